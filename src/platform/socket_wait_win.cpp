// Bounded wait on a socket with select, which Windows Sockets 1.1 offers.
#include <winsock2.h>

#include "platform/socket_wait.h"

namespace zarv::platform {

int WaitReadable(SocketHandle s, uint32_t timeoutMs) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(static_cast<SOCKET>(s), &readable);
  timeval tv{static_cast<long>(timeoutMs / 1000), static_cast<long>(timeoutMs % 1000) * 1000L};
  // The first argument is ignored on Windows; select does not return early for signals.
  int r = select(0, &readable, nullptr, nullptr, &tv);
  if (r > 0) return 1;
  if (r == 0) return 0;
  return -1;
}

}  // namespace zarv::platform
