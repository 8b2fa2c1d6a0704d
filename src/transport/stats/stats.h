// Process-wide counters since the library was loaded (status 960). Bumped from
// the receive thread, the delivery queue and the reconnect loop without a lock:
// relaxed atomics, read as a snapshot that may be a frame or two apart between
// counters. The per-read and per-frame counters have one writer, the receive
// thread (one link at a time), so they are bumped by a plain load and store
// rather than a locked read-modify-write.
#pragma once

#include <atomic>
#include <cstdint>

#include "zarvcomm.h"

namespace zarv {

class LinkStatistics {
 public:
  // A read of n bytes from the socket.
  void NoteBytes(uint64_t n) { Bump(bytesReceived_, n); }

  // One frame cut (keep-alives included), counted under the message type it
  // carries. The frame is whole: a prefix whose last byte has the stop bit, the
  // type, the rest. framesReceived is the sum of these counts.
  void NoteFrame(const uint8_t* frame, uint32_t size) {
    uint32_t p = 0;
    while (p < size && (frame[p] & 0x80) == 0) ++p;
    ++p;
    // One byte with the stop bit: 0..127. Anything longer (or an overlong
    // encoding) counts with the rest.
    const uint32_t type = p < size && (frame[p] & 0x80) != 0 ? frame[p] & 0x7Fu : ZARV_STATS_TYPES;
    Bump(byType_[type], 1);
  }
  // The tick of the last frame cut (once per read that cut any).
  void NoteFrameTick(uint32_t tick) {
    lastFrameTick_.store(tick, std::memory_order_relaxed);
    if (!anyFrame_.load(std::memory_order_relaxed)) anyFrame_.store(true, std::memory_order_relaxed);
  }

  // A frame whose type carries a record gave none: refused as invalid (length,
  // size), of an unknown type, or its decoder returned nothing.
  void NoteDecodeError() { decodeErrors_.fetch_add(1, std::memory_order_relaxed); }
  // A frame thrown away by the receive buffer's full rule or skipped as too big.
  void NoteFrameDropped() { framesDropped_.fetch_add(1, std::memory_order_relaxed); }

  // The delivery queue: quote updates replaced by newer ones, and the bytes it
  // holds (the most ever held is kept).
  void NoteConflated(uint64_t n = 1) { framesConflated_.fetch_add(n, std::memory_order_relaxed); }
  void NoteQueueBytes(uint64_t held) {
    uint64_t high = queueHighWater_.load(std::memory_order_relaxed);
    while (held > high && !queueHighWater_.compare_exchange_weak(high, held, std::memory_order_relaxed)) {
    }
  }
  // The reconnect option restored a link.
  void NoteReconnect() { reconnects_.fetch_add(1, std::memory_order_relaxed); }

  // The timing probe: the last one sent (its packet ID and the tick it was
  // queued at), and an answer of type 59. An answer counts only when it carries
  // the packet ID of the last probe not yet answered.
  // Called before the probe is queued: its answer can arrive before
  // SchedulePacket returns. CancelProbe forgets it when it was not queued.
  void NoteProbeSent(uint32_t packetID, uint32_t tick);
  void CancelProbe(uint32_t packetID);
  void NoteProbeAnswer(uint32_t packetID, uint32_t tick);

  // Every counter into out (the size field is left alone); nowTick for the
  // time since the last frame.
  void Snapshot(ZarvStatistics& out, uint32_t nowTick) const;

  void ResetForTesting();

 private:
  static constexpr uint64_t kNoProbe = UINT64_MAX;

  static void Bump(std::atomic<uint64_t>& counter, uint64_t n) {
    counter.store(counter.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
  }

  // Receive thread.
  alignas(64) std::atomic<uint64_t> byType_[ZARV_STATS_TYPES + 1] = {};
  std::atomic<uint64_t> bytesReceived_{0};
  std::atomic<uint64_t> decodeErrors_{0};
  std::atomic<uint64_t> framesDropped_{0};
  std::atomic<uint32_t> lastFrameTick_{0};
  std::atomic<bool> anyFrame_{false};
  // Other threads.
  alignas(64) std::atomic<uint64_t> framesConflated_{0};
  std::atomic<uint64_t> queueHighWater_{0};
  std::atomic<uint64_t> reconnects_{0};
  std::atomic<uint64_t> probe_{kNoProbe};  // packet ID << 32 | send tick, until answered
  std::atomic<int64_t> roundTripUs_{-1};
};

// The one instance of the process.
LinkStatistics& Stats();

}  // namespace zarv
