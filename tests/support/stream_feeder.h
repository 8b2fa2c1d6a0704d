// Deterministic feeding of a connection over loopback. Each helper returns only
// once the library has wholly handled what was written, or the server has
// received what the library queued, so that the test's next step (a step of a
// fake clock above all) cannot overtake it and a check that nothing more
// happened needs no sleep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "lib/server.h"

namespace zarv {
class Link;
class ZarvComm;
}  // namespace zarv

namespace zarvtest {

// Every frame the receive threads cut, in order, and the end of every read, as
// the two observers report them. One per process; Install clears it and sets
// the observers (the e2e fixture's teardown removes them).
class FrameLog {
 public:
  void Install();
  std::vector<int> Slots() const;
  std::vector<uint32_t> Sizes() const;
  size_t Count() const;
  // Polls until at least n frames were cut or timeoutMs passes.
  bool WaitCount(size_t n, uint32_t timeoutMs) const;
  // Polls until a read that cut the n-th frame has been wholly handled.
  bool WaitHandled(size_t n, uint32_t timeoutMs) const;
  // Polls until a read of link ended after the read-end numbered `after`, with
  // at least `bytes` received on that link.
  bool WaitReadEnd(const zarv::Link* link, uint64_t after, uint64_t bytes, uint32_t timeoutMs) const;
  uint64_t ReadEnds() const;

 private:
  static void ObserveFrame(int slot, uint32_t size);
  static void ObserveReadEnd(const zarv::Link* link, uint64_t bytesReceived);

  mutable std::mutex lock_;
  std::vector<int> slots_;
  std::vector<uint32_t> sizes_;
  uint64_t readEnds_ = 0;
  size_t framesAtReadEnd_ = 0;
  const zarv::Link* lastLink_ = nullptr;
  uint64_t lastLinkBytes_ = 0;
};

FrameLog& Frames();

// Writes the bytes in one send and returns once the receive thread has read and
// handled all of them, so that the next write lands in a later read. Needs
// Frames() installed (false after the wait otherwise).
bool FeedRead(zarvsim::Server& server, zarv::ZarvComm& comm, const zarvsim::Bytes& bytes);

// Writes bytes that hold `frames` whole frames and returns once the receive
// thread has cut and handled them all. Needs Frames() installed.
bool FeedFrames(zarvsim::Server& server, const zarvsim::Bytes& bytes, size_t frames);

// Returns once every byte the connection has counted so far is in a read that
// has been wholly handled (after a wait for a delivery, say). Needs Frames().
bool SettleReads(zarv::ZarvComm& comm);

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
