// MD5 from nettle; random bytes from the kernel.
#include <nettle/md5.h>
#include <sys/random.h>

#include <cerrno>

#include "platform/crypto.h"

namespace zarv::platform {

// Hashes in one pass with a context on the stack; nettle takes the length before the data.
void Md5(const void* data, size_t n, uint8_t out[kMd5Size]) {
  md5_ctx ctx;
  md5_init(&ctx);
  md5_update(&ctx, n, static_cast<const uint8_t*>(data));
  md5_digest(&ctx, kMd5Size, out);
}

bool RandomBytes(void* out, size_t n) {
  auto* p = static_cast<uint8_t*>(out);
  while (n > 0) {
    // getrandom may return fewer bytes than asked for, so the loop requests the rest.
    ssize_t got = getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Part of out may already be filled, so callers must discard it.
      return false;
    }
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

}  // namespace zarv::platform
