/*
 * Lets another thread end a poll on a socket by polling an eventfd beside it: Set raises a flag,
 * then writes the eventfd, and WaitReadable reads the flag to tell a cancel from socket data.
 */
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/socket_wait.h"

namespace zarv::platform {

CancelEvent::CancelEvent() {
  const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd >= 0) m_handle = fd;
}

CancelEvent::~CancelEvent() {
  if (m_handle >= 0) close(static_cast<int>(m_handle));
}

void CancelEvent::Set() {
  // The flag goes first: a waiter woken by the write must find it set, or it would report the
  // socket ready.
  m_bSet.store(true, std::memory_order_release);
  if (m_handle < 0) return;
  const uint64_t one = 1;
  // Readable from now on: nothing ever reads it back.
  ssize_t r = 0;
  do {
    r = write(static_cast<int>(m_handle), &one, sizeof(one));
  } while (r < 0 && errno == EINTR);
}

int WaitReadable(SocketHandle s, uint32_t timeoutMs, const CancelEvent* cancel) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  const int wake = cancel != nullptr ? static_cast<int>(cancel->WaitHandle()) : -1;
  for (;;) {
    if (cancel != nullptr && cancel->IsSet()) return kWaitCancelled;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left < 0) left = 0;
    // Without a wake descriptor the flag is looked at between short slices.
    const bool sliced = cancel != nullptr && wake < 0 && left > kCancelSliceMs;
    pollfd p[2] = {{static_cast<int>(s), POLLIN, 0}, {wake, POLLIN, 0}};
    int r = poll(p, wake >= 0 ? 2 : 1, static_cast<int>(sliced ? kCancelSliceMs : left));
    // Comes before the test of r, since a readable eventfd also makes r positive.
    if (cancel != nullptr && cancel->IsSet()) return kWaitCancelled;
    if (r > 0) return 1;
    // With a cancel but no eventfd, 50 ms is polled as about 20, 20 and 10; only the last,
    // unsliced poll can time out.
    if (r == 0 && !sliced) return 0;
    if (r < 0 && errno != EINTR) return -1;
  }
}

}  // namespace zarv::platform
