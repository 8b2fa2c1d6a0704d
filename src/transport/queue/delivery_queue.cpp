#include "transport/queue/delivery_queue.h"

#include <new>

#include "transport/stats/stats.h"

namespace zarv {

DeliveryQueue::DeliveryQueue(const LibraryOptions& options)
    : m_maxBytes(options.queueMaxBytes),
      m_highBytes(options.queueMaxBytes * options.queueHighPercent / 100),
      m_lowBytes(options.queueMaxBytes * options.queueLowPercent / 100) {}

DeliveryQueue::~DeliveryQueue() {
  MutexLock lock(m_lock);
  for (Node* node : m_nodes) {
    Release(node->item);
    DeleteNode(node);
  }
}

DeliveryQueue::Node* DeliveryQueue::NewNode(const QueuedRecord& item) {
  void* block = PoolAlloc(sizeof(Node));
  if (block == nullptr) throw std::bad_alloc();
  return new (block) Node{item};
}

void DeliveryQueue::DeleteNode(Node* node) {
  node->~Node();
  PoolFree(node);
}

void DeliveryQueue::Release(QueuedRecord& item) { item.Release(); }

void DeliveryQueue::CountConflated(uint64_t n) {
  m_conflated.fetch_add(n, std::memory_order_relaxed);
  Stats().NoteConflated(n);
}

void DeliveryQueue::NoteHighWater(uint64_t bytes) {
  if (bytes > m_highWater.load(std::memory_order_relaxed))
    m_highWater.store(bytes, std::memory_order_relaxed);
  Stats().NoteQueueBytes(bytes);
}

uint64_t DeliveryQueue::Bytes() const {
  MutexLock lock(m_lock);
  return m_bytes;
}

void DeliveryQueue::BuildIndex() {
  m_indexed = true;
  for (Node* node : m_nodes) Index(node);  // oldest first: the newest of each security stays
}

void DeliveryQueue::Index(Node* node) {
  Securities securities(node->item);
  SecurityKey key;
  void* part = nullptr;
  try {
    while (securities.Next(key, part)) m_latest[key] = Target{node, part};
  } catch (const std::bad_alloc&) {
    // Out of memory: a security not indexed is only never merged into.
  }
}

void DeliveryQueue::Unindex(Node* node) {
  Securities securities(node->item);
  SecurityKey key;
  void* part = nullptr;
  while (securities.Next(key, part)) {
    auto it = m_latest.find(key);
    if (it != m_latest.end() && it->second.node == node) m_latest.erase(it);
  }
}

bool DeliveryQueue::ConflateInto(Node* fresh) {
  // The queued record of the part found last; its size follows each merge.
  struct Targets final : MergeTargets {
    decltype(m_latest)& latest;
    uint64_t& bytes;
    Node* found = nullptr;
    Targets(decltype(m_latest)& l, uint64_t& b) : latest(l), bytes(b) {}
    void* Find(const SecurityKey& key) override {
      auto it = latest.find(key);
      found = it != latest.end() ? it->second.node : nullptr;
      return found != nullptr ? it->second.part : nullptr;
    }
    void Merged() override {
      const uint64_t before = found->item.bytes;
      found->item.bytes = RecordBytes(found->item, 0);
      bytes = bytes - before + found->item.bytes;
    }
  } targets(m_latest, m_bytes);
  const uint64_t merged = MergeIntoQueued(fresh->item, targets);
  if (merged != 0) CountConflated(merged);
  if (fresh->item.record == nullptr) return true;  // all merged: released
  fresh->item.bytes = RecordBytes(fresh->item, 0);
  return false;
}

void DeliveryQueue::Append(Node* node) {
  m_nodes.push_back(node);
  m_bytes += node->item.bytes;
  if (m_indexed) Index(node);
  NoteHighWater(m_bytes);
}

void DeliveryQueue::PushHighMark() {
  Node* mark = NewNode(QueuedRecord{{nullptr, nullptr, ZARV_MSG_QUEUE_HIGH, 0}, 0});
  m_nodes.push_back(mark);
  m_pendingHigh = mark;
}

void DeliveryQueue::PushLowMark() {
  Node* mark = NewNode(QueuedRecord{{nullptr, nullptr, ZARV_MSG_QUEUE_LOW, 0}, 0});
  // Never ahead of a high mark not delivered yet.
  auto at = m_nodes.begin();
  if (m_pendingHigh != nullptr) {
    while (at != m_nodes.end() && *at != m_pendingHigh) ++at;
    if (at != m_nodes.end()) ++at;
  }
  m_nodes.insert(at, mark);
}

bool DeliveryQueue::Full(const Node* fresh) const {
  // Marks hold no bytes: a queue of marks alone counts as empty.
  return m_bytes != 0 && m_bytes + fresh->item.bytes > m_maxBytes;
}

bool DeliveryQueue::Push(const DecodedRecord& record, uint32_t frameSize) {
  Node* node = NewNode(QueuedRecord{record, RecordBytes(record, frameSize)});
  MutexLock lock(m_lock);
  if (!m_stopped && Full(node) && IsConflatable(record)) {
    if (!m_indexed) BuildIndex();
    if (ConflateInto(node)) {
      DeleteNode(node);
      return true;
    }
  }
  while (!m_stopped && Full(node)) {
    ++m_roomWaiters;
    m_room.wait(m_lock);
    --m_roomWaiters;
  }
  if (m_stopped) {
    Release(node->item);
    DeleteNode(node);
    return false;
  }
  Append(node);
  if (!m_aboveHigh && m_bytes > m_highBytes) {
    m_aboveHigh = true;
    PushHighMark();
  }
  if (m_readyWaiters != 0) m_ready.notify_one();
  return true;
}

bool DeliveryQueue::Pop(QueuedRecord& out) {
  MutexLock lock(m_lock);
  while (!m_stopped && m_nodes.empty()) {
    ++m_readyWaiters;
    m_ready.wait(m_lock);
    --m_readyWaiters;
  }
  if (m_stopped) return false;
  Node* node = m_nodes.front();
  m_nodes.pop_front();
  if (m_indexed) {
    Unindex(node);
    // Every entry named a queued record: with none left, none is left.
    if (m_nodes.empty()) {
      m_latest.clear();
      m_indexed = false;
    }
  }
  m_bytes -= node->item.bytes;
  out = node->item;
  if (node == m_pendingHigh) m_pendingHigh = nullptr;
  DeleteNode(node);
  if (m_aboveHigh && m_bytes < m_lowBytes) {
    m_aboveHigh = false;
    PushLowMark();
  }
  if (m_roomWaiters != 0) m_room.notify_all();
  return true;
}

void DeliveryQueue::Stop() {
  MutexLock lock(m_lock);
  m_stopped = true;
  m_room.notify_all();
  m_ready.notify_all();
}

}  // namespace zarv
