// Stand-in until the SSPI backend is in the tree: the system offers no security
// interface, so integrated proxy authentication reports itself unavailable.
#include "platform/security.h"

namespace zarv::platform {

struct SecCredentials {};
struct SecContext {};

bool SecAvailable() { return false; }

bool SecQueryPackage(const char*, uint32_t& maxToken) {
  maxToken = 0;
  return false;
}

bool SecAcquireCredentials(const char*, const char*, const char*, const char*, SecCredentials*& cred,
                           SecStatus& status) {
  cred = nullptr;
  status = SecStatus{};
  return false;
}

void SecFreeCredentials(SecCredentials*& cred) { cred = nullptr; }

SecStep SecInitContext(SecCredentials*, SecContext*& ctx, const char*, const uint8_t*, size_t, uint8_t*, size_t,
                       size_t& produced, SecStatus& status) {
  ctx = nullptr;
  produced = 0;
  status = SecStatus{};
  return SecStep::kFailed;
}

void SecDeleteContext(SecContext*& ctx) { ctx = nullptr; }

std::string SecStatusText(const SecStatus& status) {
  return "no security interface (" + std::to_string(status.major) + ")";
}

}  // namespace zarv::platform
