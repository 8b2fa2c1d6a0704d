// Bounded waits on a socket, for handshakes that must not block forever on a
// silent peer, and a cancel that wakes them from another thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/socket.h"

namespace zarv::platform {

// Set once by one thread (a disconnect) to end the waits of another (a
// connect). POSIX waits poll an eventfd beside the socket; where the system
// gives none (Windows, or no descriptor left) they look at the flag every few
// milliseconds.
class CancelEvent {
 public:
  CancelEvent();
  ~CancelEvent();
  CancelEvent(const CancelEvent&) = delete;
  CancelEvent& operator=(const CancelEvent&) = delete;

  void Set();
  bool IsSet() const { return m_bSet.load(std::memory_order_acquire); }
  // The descriptor a wait polls for readability, or -1.
  intptr_t WaitHandle() const { return m_handle; }

 private:
  std::atomic<bool> m_bSet{false};
  intptr_t m_handle = -1;
};

// How often a wait without a wake handle looks at the flag.
inline constexpr uint32_t kCancelSliceMs = 20;

// The result of a wait that cancel ended.
inline constexpr int kWaitCancelled = -2;

// Waits until s is readable (data, or the peer closed). 1 ready, 0 timed out,
// -1 error, kWaitCancelled once cancel (may be null) is set.
int WaitReadable(SocketHandle s, uint32_t timeoutMs, const CancelEvent* cancel = nullptr);

// ConnectTo made without blocking: the wait for its outcome ends when cancel
// (may be null) is set, answering kSockCancelled, or after timeoutMs,
// answering kSockTimedOut; 0 leaves the bound to the system. The socket is
// blocking again afterwards. 0 or the socket error code.
int ConnectWaiting(SocketHandle s, const NetAddress& address, uint16_t port, uint32_t timeoutMs,
                   const CancelEvent* cancel);

}  // namespace zarv::platform
