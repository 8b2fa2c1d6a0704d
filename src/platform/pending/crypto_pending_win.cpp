// Stand-in until the BCrypt backend is in the tree: no digest, no random bytes.
// The Digest and NTLM proxy schemes fail cleanly with it; nothing else uses these.
#include <cstring>

#include "platform/crypto.h"

namespace zarv::platform {

void Md5(const void*, size_t, uint8_t out[kMd5Size]) { std::memset(out, 0, kMd5Size); }

std::string Md5Hex(std::string_view) { return std::string(); }

bool RandomBytes(void*, size_t) { return false; }

}  // namespace zarv::platform
