// The parts of the socket layer that need no system call of their own.
#include "platform/socket.h"

#include <cstdint>

namespace zarv::platform {

int64_t SendAll(SocketHandle s, const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  size_t total = 0;
  while (total < n) {
    const int64_t sent = Send(s, p + total, n - total);
    if (sent < 0) return -1;
    if (sent == 0) break;
    total += static_cast<size_t>(sent);
  }
  return static_cast<int64_t>(total);
}

}  // namespace zarv::platform
