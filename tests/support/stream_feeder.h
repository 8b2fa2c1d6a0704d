// Deterministic feeding of a connection over loopback. Each helper returns only
// once the library has taken in what was written, or the server has received
// what the library queued, so that the test's next step cannot overtake it and
// a check that nothing more happened needs no sleep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "lib/server.h"

namespace zarv {
class ZarvComm;
}

namespace zarvtest {

// Every frame the receive threads cut, in order, as the frame observer reports
// them. One per process; Install clears it and sets the observer (the e2e
// fixture's teardown removes it).
class FrameLog {
 public:
  void Install();
  std::vector<int> Slots() const;
  std::vector<uint32_t> Sizes() const;
  size_t Count() const;
  // Polls until at least n frames were cut or timeoutMs passes.
  bool WaitCount(size_t n, uint32_t timeoutMs) const;

 private:
  static void Observe(int slot, uint32_t size);

  mutable std::mutex lock_;
  std::vector<int> slots_;
  std::vector<uint32_t> sizes_;
};

FrameLog& Frames();

// Writes the bytes in one send and returns once the receive thread has read all
// of them, so that the next write lands in a later read.
bool FeedRead(zarvsim::Server& server, zarv::ZarvComm& comm, const zarvsim::Bytes& bytes);

// Writes bytes that hold `frames` whole frames and returns once the receive
// thread has cut them all: it has noted the data for the watchdog by then.
// Needs Frames() installed (false after the wait otherwise).
bool FeedFrames(zarvsim::Server& server, const zarvsim::Bytes& bytes, size_t frames);

// Queues a raw frame behind everything the library has queued so far and returns
// once the server has it: whatever was queued before has arrived as well.
bool SendBarrier(zarvsim::Server& server, zarv::ZarvComm& comm);

// The packet ID of the frame DeliveryBarrier sends.
inline constexpr uint32_t kBarrierPacketID = 0x5EA1;

// Sends a 61 report with kBarrierPacketID behind every byte written so far and
// returns once it is delivered: the bytes before it have all been delivered
// (or dropped) by then. Counts as one 61 delivery.
bool DeliveryBarrier(zarvsim::Server& server);

}  // namespace zarvtest
