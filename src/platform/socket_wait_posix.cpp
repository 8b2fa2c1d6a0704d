/*
 * Polls one socket for readability against a fixed steady-clock deadline, so repeated signals
 * don't restart the full timeout.
 */
#include <poll.h>

#include <cerrno>
#include <chrono>

#include "platform/socket_wait.h"

namespace zarv::platform {

int WaitReadable(SocketHandle s, uint32_t timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Past the deadline after an interrupted poll, a negative timeout would block forever; 0
    // checks once more.
    if (left < 0) left = 0;
    pollfd p{static_cast<int>(s), POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left));
    if (r > 0) return 1;
    if (r == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

}  // namespace zarv::platform
