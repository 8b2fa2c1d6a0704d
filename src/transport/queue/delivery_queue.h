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
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <unordered_map>

#include "base/record_pool.h"
#include "base/thread_annotations.h"
#include "messages/conflate.h"
#include "messages/record.h"
#include "transport/options.h"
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

  // The receive thread. Takes the record (frameSize: the frame it was decoded
  // from); waits while the queue is full. False when the queue was stopped:
  // the record was released.
  bool Push(const DecodedRecord& record, uint32_t frameSize);
  // A record of a delivered type (its row looked up), or a type without one.
  bool Push(int msgType, uint32_t packetID, void* record, uint32_t frameSize) {
    return Push(AdoptRecord(msgType, packetID, record), frameSize);
  }
  // The dispatcher. Waits for the next record; false once stopped (what is
  // still queued is never delivered).
  bool Pop(QueuedRecord& out);
  // Wakes both sides; every later Push and Pop fails.
  void Stop();

  uint64_t Bytes() const;
  uint64_t MaxBytes() const { return m_maxBytes; }
  uint64_t HighWaterBytes() const { return m_highWater.load(std::memory_order_relaxed); }
  uint64_t ConflatedCount() const { return m_conflated.load(std::memory_order_relaxed); }

 private:
  struct Node {
    QueuedRecord item;
  };
  struct Target {
    Node* node;
    void* part;  // the security's values within the node's record
  };
  // Merges what it can of a quote update packet into queued ones; true when
  // nothing of it is left (it was released).
  bool ConflateInto(Node* fresh) REQUIRES(m_lock);
  // No room for fresh while other records are queued.
  bool Full(const Node* fresh) const REQUIRES(m_lock);
  // The index is kept only from the first push that finds the queue full until
  // the queue is empty again: nothing else reads it.
  void BuildIndex() REQUIRES(m_lock);
  void Index(Node* node) REQUIRES(m_lock);
  void Unindex(Node* node) REQUIRES(m_lock);
  void Append(Node* node) REQUIRES(m_lock);
  void PushHighMark() REQUIRES(m_lock);
  void PushLowMark() REQUIRES(m_lock);
  static void Release(QueuedRecord& item);
  static Node* NewNode(const QueuedRecord& item);  // throws std::bad_alloc as new does
  static void DeleteNode(Node* node);

  // The hooks the statistics read: quote updates merged, most bytes held.
  void CountConflated(uint64_t n);
  void NoteHighWater(uint64_t bytes);

  const uint64_t m_maxBytes;
  const uint64_t m_highBytes;
  const uint64_t m_lowBytes;

  mutable Mutex m_lock;
  std::condition_variable_any m_room;   // bytes were taken out, or stop
  std::condition_variable_any m_ready;  // a record was queued, or stop
  // Nodes are made on the receive thread and freed on the dispatcher: from the pool.
  std::deque<Node*, PoolAllocator<Node*>> m_nodes GUARDED_BY(m_lock);
  std::unordered_map<SecurityKey, Target, SecurityKeyHash, std::equal_to<SecurityKey>,
                     PoolAllocator<std::pair<const SecurityKey, Target>>>
      m_latest GUARDED_BY(m_lock);  // security -> its newest queued record, while m_indexed
  bool m_indexed GUARDED_BY(m_lock) = false;
  // Who waits on m_room and m_ready: a side that nobody waits for notifies nobody.
  int m_roomWaiters GUARDED_BY(m_lock) = 0;
  int m_readyWaiters GUARDED_BY(m_lock) = 0;
  uint64_t m_bytes GUARDED_BY(m_lock) = 0;
  bool m_stopped GUARDED_BY(m_lock) = false;
  bool m_aboveHigh GUARDED_BY(m_lock) = false;
  Node* m_pendingHigh GUARDED_BY(m_lock) = nullptr;  // the high mark while still queued

  std::atomic<uint64_t> m_highWater{0};
  std::atomic<uint64_t> m_conflated{0};
};

}  // namespace zarv
