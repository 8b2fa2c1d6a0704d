// The delivery queue of the opt-in dispatcher: the receive thread pushes
// decoded records, the dispatcher thread pops and delivers them.
//
// Bounded in bytes (conflate.h says how a record is counted). A push that does
// not fit first merges quote updates into queued ones of the same security;
// whatever is left waits until the dispatcher has made room, so the receive
// thread stops reading and TCP holds the rest. An empty queue always takes a
// record: the queue never holds more than its bound plus one record.
//
// Passing the high watermark queues a ZARV_MSG_QUEUE_HIGH mark behind the
// record that passed it; falling under the low one puts a ZARV_MSG_QUEUE_LOW
// mark at the front, so it is the next delivery (behind the high mark when
// that is still queued). Marks carry no record and no bytes.
//
// One receive thread and one dispatcher: records go through a single-producer
// ring (spsc_ring.h) that the dispatcher takes in one step, and on into an
// overflow list while the ring is full. The dispatcher claims each record as
// it hands it out; a merge, made under a side lock, goes only into records not
// claimed. Delivered records come back on a second ring and the receive
// thread releases them, so that their blocks stay with the thread that takes
// them.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <unordered_map>

#include "base/record_pool.h"
#include "base/thread_annotations.h"
#include "messages/conflate.h"
#include "messages/record.h"
#include "transport/options.h"
#include "transport/queue/spsc_ring.h"
#include "zarvcomm.h"

namespace zarv {

// The record is owned by the queue while queued; without one the type is
// delivered without a record.
struct QueuedRecord : DecodedRecord {
  uint64_t bytes = 0;
};

class DeliveryQueue {
 public:
  explicit DeliveryQueue(const LibraryOptions& options);
  ~DeliveryQueue();  // releases whatever is still queued
  DeliveryQueue(const DeliveryQueue&) = delete;
  DeliveryQueue& operator=(const DeliveryQueue&) = delete;

  // The receive thread (one). Takes the record (frameSize: the frame it was
  // decoded from); waits while the queue is full. False when the queue was
  // stopped: the record was released.
  bool Push(const DecodedRecord& record, uint32_t frameSize);
  // A record of a delivered type (its row looked up), or a type without one.
  bool Push(int msgType, uint32_t packetID, void* record, uint32_t frameSize) {
    return Push(AdoptRecord(msgType, packetID, record), frameSize);
  }
  // The dispatcher (one). The next record, waiting for one; false once stopped
  // (what is still queued is never delivered). Takes everything queued at once
  // and hands it out one by one; a record not handed out is still queued (a
  // merge may go into it).
  bool Pop(QueuedRecord& out);
  // The dispatcher, once the callback has returned: the record goes back to
  // the receive thread, which releases it with its next reads, so that its
  // blocks go back to the cache they came from. Released here when the way
  // back is full.
  void Return(DecodedRecord& record);
  // The receive thread: from now on a push wakes a sleeping dispatcher only
  // every few records and at Flush, which it calls before it reads again.
  void DeferWakes() { m_deferWakes = true; }
  void Flush();
  // Wakes both sides; every later Push and Pop fails.
  void Stop();

  // Bytes held: what the dispatcher handed out counts until it has handed out
  // everything it took in one step.
  uint64_t Bytes() const;
  uint64_t MaxBytes() const { return m_maxBytes; }
  uint64_t HighWaterBytes() const { return m_highWater.load(std::memory_order_relaxed); }
  uint64_t ConflatedCount() const { return m_conflated.load(std::memory_order_relaxed); }
  bool Stopped() const { return m_stopped.load(std::memory_order_acquire); }

 private:
  // A queued record and its place in the order of pushes.
  struct Slot {
    QueuedRecord item;
    uint64_t seq = 0;
  };
  struct Target {
    uint64_t seq;
    QueuedRecord* item;
    void* part;  // the security's values within the item's record
  };
  using Overflow = std::deque<Slot, PoolAllocator<Slot>>;

  // --- The receive thread ---
  uint64_t Held() const;
  bool Full(uint64_t fresh) const { return Held() != 0 && Held() + fresh > m_maxBytes; }
  // Merges what it can of a quote update packet into queued ones that the
  // dispatcher has not taken; true when nothing of it is left (it was released).
  bool Conflate(QueuedRecord& fresh) EXCLUDES(m_side);
  bool ConflateInto(QueuedRecord& fresh, uint64_t claimed) REQUIRES(m_side);
  // The index is kept only from the first push that finds the queue full until
  // the dispatcher has taken everything: nothing else reads it.
  void BuildIndex(uint64_t claimed) REQUIRES(m_side);
  // Indexes the securities of record (read here) as those of target, where
  // the record is or is about to be queued.
  void Index(uint64_t seq, const QueuedRecord& record, QueuedRecord* target);
  void Append(const QueuedRecord& item) EXCLUDES(m_side);
  void ReleaseReturned();
  static void Release(QueuedRecord& item);

  // --- The dispatcher ---
  // The next record, waiting for one; false once stopped.
  bool Next(QueuedRecord& out) EXCLUDES(m_side);
  // From here on no merge goes into the record of seq.
  void Claim(uint64_t seq) EXCLUDES(m_side);
  bool TakeOverflow(QueuedRecord& out) EXCLUDES(m_side);
  void PublishPopped();

  // The hooks the statistics read: quote updates merged, most bytes held.
  void CountConflated(uint64_t n);
  void NoteHighWater(uint64_t bytes);

  const uint64_t m_maxBytes;
  const uint64_t m_highBytes;
  const uint64_t m_lowBytes;

  SpscRing<Slot> m_ring;
  SpscRing<DecodedRecord> m_returns;  // dispatcher -> receive thread: records to release
  std::atomic<bool> m_stopped{false};

  // Written by the receive thread only.
  alignas(kCacheLine) std::atomic<uint64_t> m_pushedBytes{0};  // added at each push, moved by merges
  uint64_t m_nextSeq = 0;
  bool m_deferWakes = false;
  uint32_t m_unflushed = 0;  // records pushed since the dispatcher was last woken, if it sleeps
  bool m_indexed = false;
  std::unordered_map<SecurityKey, Target, SecurityKeyHash, std::equal_to<SecurityKey>,
                     PoolAllocator<std::pair<const SecurityKey, Target>>>
      m_latest;  // security -> its newest queued record, while m_indexed
  std::atomic<bool> m_aboveHigh{
      false};  // set here at the high mark, cleared by the dispatcher at the low one

  // Written by the dispatcher only.
  alignas(kCacheLine) std::atomic<uint64_t> m_claimed{0};  // the seq of the first record not taken
  std::atomic<uint64_t> m_poppedBytes{0};                  // published once a batch is handed out
  uint64_t m_poppedLocal = 0;
  uint64_t m_at = 0;             // the ring positions taken in one step,
  uint64_t m_end = 0;            // handed out one by one
  bool m_highDelivered = false;  // a high mark was handed out, the low one not yet
  bool m_lowDue = false;         // the low mark is the next delivery

  // When the ring is full the receive thread goes on in an overflow list,
  // which the dispatcher takes whole once the ring is empty. The same lock
  // keeps the dispatcher from taking records while they are merged into.
  alignas(kCacheLine) mutable Mutex m_side;
  Overflow m_overflow GUARDED_BY(m_side);
  std::atomic<bool> m_spilled{false};  // m_overflow holds records
  std::atomic<uint32_t> m_merging{0};  // the receive thread merges: a take waits on m_side
  Sleeper m_roomSleep;                 // the receive thread waits for bytes to be taken out

  std::atomic<uint64_t> m_highWater{0};
  std::atomic<uint64_t> m_conflated{0};
};

}  // namespace zarv
