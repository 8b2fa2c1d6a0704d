// Bounded waits on a socket with select, which Windows Sockets 1.1 offers; a
// cancel is looked at between short slices (select waits on sockets only).
#include <winsock2.h>

#include <chrono>

#include "platform/socket_wait.h"

namespace zarv::platform {

CancelEvent::CancelEvent() = default;

CancelEvent::~CancelEvent() = default;

void CancelEvent::Set() { m_bSet.store(true, std::memory_order_release); }

int WaitReadable(SocketHandle s, uint32_t timeoutMs, const CancelEvent* cancel) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (cancel != nullptr && cancel->IsSet()) return kWaitCancelled;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left < 0) left = 0;
    const bool sliced = cancel != nullptr && left > kCancelSliceMs;
    const long wait = static_cast<long>(sliced ? kCancelSliceMs : left);
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(static_cast<SOCKET>(s), &readable);
    timeval tv{wait / 1000, (wait % 1000) * 1000L};
    // The first argument is ignored on Windows; select does not return early for signals.
    int r = select(0, &readable, nullptr, nullptr, &tv);
    if (cancel != nullptr && cancel->IsSet()) return kWaitCancelled;
    if (r > 0) return 1;
    if (r < 0) return -1;
    if (!sliced) return 0;
  }
}

}  // namespace zarv::platform
