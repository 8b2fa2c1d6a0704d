#include "transport/queue/delivery_queue.h"

#include <new>

#include "transport/stats/stats.h"

namespace zarv {

// Enough slots that a dispatcher keeping up never meets the overflow list;
// few enough that the ring stays in the caches the two threads share.
constexpr size_t kRingSlots = 1024;
// Records on their way back to be released: a few reads' worth.
constexpr size_t kReturnSlots = 1024;
// With deferred wake-ups: a sleeping dispatcher is woken after this many
// records at the latest, so that the first of a long read waits only a few decodes.
constexpr uint32_t kWakeEvery = 32;

DeliveryQueue::DeliveryQueue(const LibraryOptions& options)
    : m_maxBytes(options.queueMaxBytes),
      m_highBytes(options.queueMaxBytes * options.queueHighPercent / 100),
      m_lowBytes(options.queueMaxBytes * options.queueLowPercent / 100),
      m_ring(kRingSlots),
      m_returns(kReturnSlots) {}

DeliveryQueue::~DeliveryQueue() {
  ReleaseReturned();
  for (uint64_t p = m_ring.Head(); p != m_ring.Tail(); ++p) Release(m_ring.At(p).item);
  MutexLock lock(m_side);
  for (Slot& slot : m_overflow) Release(slot.item);
}

void DeliveryQueue::Release(QueuedRecord& item) { item.Release(); }

void DeliveryQueue::CountConflated(uint64_t n) {
  m_conflated.fetch_add(n, std::memory_order_relaxed);
  Stats().NoteConflated(n);
}

void DeliveryQueue::NoteHighWater(uint64_t bytes) {
  if (bytes > m_highWater.load(std::memory_order_relaxed)) {
    m_highWater.store(bytes, std::memory_order_relaxed);
    Stats().NoteQueueBytes(bytes);
  }
}

uint64_t DeliveryQueue::Bytes() const {
  return m_pushedBytes.load(std::memory_order_acquire) - m_poppedBytes.load(std::memory_order_acquire);
}

// --- The receive thread ---------------------------------------------------------

uint64_t DeliveryQueue::Held() const {
  return m_pushedBytes.load(std::memory_order_relaxed) - m_poppedBytes.load(std::memory_order_acquire);
}

void DeliveryQueue::BuildIndex(uint64_t claimed) {
  m_indexed = true;
  // Oldest first: the newest of each security stays. What the dispatcher has
  // taken (seq below claimed) may be in the host's hands already: not read.
  for (uint64_t p = m_ring.Head(); p != m_ring.Tail(); ++p) {
    Slot& slot = m_ring.At(p);
    if (slot.seq >= claimed) Index(slot.seq, slot.item, &slot.item);
  }
  for (Slot& slot : m_overflow) Index(slot.seq, slot.item, &slot.item);
}

void DeliveryQueue::Index(uint64_t seq, const QueuedRecord& record, QueuedRecord* target) {
  Securities securities(record);
  SecurityKey key;
  void* part = nullptr;
  try {
    while (securities.Next(key, part)) m_latest[key] = Target{seq, target, part};
  } catch (const std::bad_alloc&) {
    // Out of memory: a security not indexed is only never merged into.
  }
}

bool DeliveryQueue::Conflate(QueuedRecord& fresh) {
  MutexLock lock(m_side);
  // Pairs with the read-modify-write in Claim, ordered one after the other:
  // either the dispatcher's comes later, sees m_merging and waits for the
  // lock, or this one reads what it wrote and sees its claim, and that record
  // is left alone.
  m_merging.exchange(1, std::memory_order_acq_rel);
  const uint64_t claimed = m_claimed.load(std::memory_order_acquire);
  if (!m_indexed) BuildIndex(claimed);
  const bool gone = ConflateInto(fresh, claimed);
  m_merging.store(0, std::memory_order_release);
  return gone;
}

bool DeliveryQueue::ConflateInto(QueuedRecord& fresh, uint64_t claimed) {
  // The queued record of the part found last; its size follows each merge.
  struct Targets final : MergeTargets {
    decltype(m_latest)& latest;
    std::atomic<uint64_t>& pushed;
    const uint64_t claimed;
    QueuedRecord* found = nullptr;
    Targets(decltype(m_latest)& l, std::atomic<uint64_t>& p, uint64_t c) : latest(l), pushed(p), claimed(c) {}
    void* Find(const SecurityKey& key) override {
      found = nullptr;
      auto it = latest.find(key);
      if (it == latest.end()) return nullptr;
      if (it->second.seq < claimed) {
        latest.erase(it);  // taken since it was indexed: perhaps in the host's hands
        return nullptr;
      }
      found = it->second.item;
      return it->second.part;
    }
    void Merged() override {
      const uint64_t before = found->bytes;
      found->bytes = RecordBytes(*found, 0);
      pushed.store(pushed.load(std::memory_order_relaxed) - before + found->bytes, std::memory_order_release);
    }
  } targets(m_latest, m_pushedBytes, claimed);
  const uint64_t merged = MergeIntoQueued(fresh, targets);
  if (merged != 0) CountConflated(merged);
  if (fresh.record == nullptr) return true;  // all merged: released
  fresh.bytes = RecordBytes(fresh, 0);
  return false;
}

void DeliveryQueue::Append(const QueuedRecord& item) {
  Slot slot{item, m_nextSeq++};
  // Counted before it is seen, so that the dispatcher never takes out more than was put in.
  m_pushedBytes.store(m_pushedBytes.load(std::memory_order_relaxed) + item.bytes, std::memory_order_release);
  if (!m_spilled.load(std::memory_order_acquire) && m_ring.HasRoom()) {
    // Indexed before it is published: once published the dispatcher may hand
    // it out and the host release it.
    if (m_indexed) Index(slot.seq, slot.item, &m_ring.At(m_ring.Tail()).item);
    m_ring.TryPush(slot, false);  // cannot fail: there was room
    return;
  }
  // The ring is full, or records wait in the overflow list: behind them, in order.
  {
    MutexLock lock(m_side);
    m_overflow.push_back(slot);
    m_spilled.store(true, std::memory_order_release);
    if (m_indexed) Index(slot.seq, slot.item, &m_overflow.back().item);
  }
}

void DeliveryQueue::Flush() {
  m_unflushed = 0;
  m_ring.ConsumerSleeper().WakeIfAsleep();
  ReleaseReturned();
}

void DeliveryQueue::ReleaseReturned() {
  m_returns.TakeAll([](DecodedRecord&& r) { r.Release(); });
}

bool DeliveryQueue::Push(const DecodedRecord& record, uint32_t frameSize) {
  QueuedRecord item{record, RecordBytes(record, frameSize)};
  if (m_indexed && m_claimed.load(std::memory_order_acquire) == m_nextSeq) {
    // Everything was taken: every entry names a record the queue no longer holds.
    m_latest.clear();
    m_indexed = false;
  }
  if (!m_stopped.load(std::memory_order_acquire) && Full(item.bytes) && IsConflatable(record)) {
    if (Conflate(item)) return true;
  }
  if (Full(item.bytes)) {
    Flush();  // the dispatcher must not sleep on what makes this side wait
    m_roomSleep.SleepUntil([&] { return m_stopped.load(std::memory_order_acquire) || !Full(item.bytes); });
  }
  if (m_stopped.load(std::memory_order_acquire)) {
    Release(item);
    return false;
  }
  Append(item);
  const uint64_t held = Held();
  NoteHighWater(held);
  if (!m_aboveHigh.load(std::memory_order_acquire) && held > m_highBytes) {
    m_aboveHigh.store(true, std::memory_order_relaxed);
    Append(QueuedRecord{{nullptr, nullptr, ZARV_MSG_QUEUE_HIGH, 0}, 0});
  }
  if (!m_deferWakes || ++m_unflushed >= kWakeEvery) Flush();
  return true;
}

// --- The dispatcher -------------------------------------------------------------

void DeliveryQueue::PublishPopped() {
  m_poppedBytes.store(m_poppedLocal, std::memory_order_release);
  m_roomSleep.WakeIfAsleep();
}

void DeliveryQueue::Claim(uint64_t seq) {
  m_claimed.store(seq + 1, std::memory_order_relaxed);
  // Pairs with the exchange in Conflate: either the merge sees the claim and
  // leaves the record alone, or this side sees m_merging and waits for it.
  if (m_merging.fetch_add(0, std::memory_order_acq_rel) != 0) MutexLock wait(m_side);
}

bool DeliveryQueue::TakeOverflow(QueuedRecord& out) {
  MutexLock lock(m_side);  // no merge runs meanwhile: the claim needs no more
  if (m_overflow.empty()) {
    m_spilled.store(false, std::memory_order_release);
    return false;
  }
  const Slot slot = m_overflow.front();
  m_overflow.pop_front();
  if (m_overflow.empty()) m_spilled.store(false, std::memory_order_release);
  m_claimed.store(slot.seq + 1, std::memory_order_release);
  out = slot.item;
  return true;
}

bool DeliveryQueue::Next(QueuedRecord& out) {
  for (;;) {
    if (m_stopped.load(std::memory_order_acquire)) return false;
    if (m_at != m_end) {
      Slot& slot = m_ring.At(m_at);
      Claim(slot.seq);  // written once, before the slot was published
      out = slot.item;
      m_ring.Release(++m_at, false);  // the receive thread never waits for slots
      return true;
    }
    SpscRing<Slot>::Span span = m_ring.Ready();
    if (span.empty() && m_spilled.load(std::memory_order_acquire)) {
      // What the ring holds was pushed before the overflow began.
      span = m_ring.Ready();
      if (span.empty()) {
        if (TakeOverflow(out)) return true;
        continue;
      }
    }
    if (!span.empty()) {
      m_at = span.begin;
      m_end = span.end;
      continue;
    }
    // Run dry: asleep at once (looking again a while measured no better, and
    // on a core it shares it keeps the receive thread from running).
    m_ring.ConsumerSleeper().SleepUntil([&] {
      return m_stopped.load(std::memory_order_acquire) || !m_ring.Ready().empty() ||
             m_spilled.load(std::memory_order_acquire);
    });
  }
}

bool DeliveryQueue::Pop(QueuedRecord& out) {
  if (m_stopped.load(std::memory_order_acquire)) return false;
  if (m_lowDue) {
    m_lowDue = false;
    out = QueuedRecord{{nullptr, nullptr, ZARV_MSG_QUEUE_LOW, 0}, 0};
    return true;
  }
  if (!Next(out)) return false;
  m_poppedLocal += out.bytes;
  if (out.msgType == ZARV_MSG_QUEUE_HIGH && out.record == nullptr) m_highDelivered = true;
  if (m_highDelivered && m_pushedBytes.load(std::memory_order_acquire) - m_poppedLocal < m_lowBytes) {
    m_highDelivered = false;
    m_aboveHigh.store(false, std::memory_order_release);
    m_lowDue = true;
  }
  // Room is made known once per step, or at once to a receive thread that waits for it.
  if (m_at == m_end || m_roomSleep.Asleep()) PublishPopped();
  return true;
}

void DeliveryQueue::Return(DecodedRecord& record) {
  if (record.record == nullptr) return;
  // Nobody waits on this ring: no wake-up.
  if (!m_returns.TryPush(record, false)) record.Release();
  record.record = nullptr;
}

void DeliveryQueue::Stop() {
  m_stopped.store(true, std::memory_order_seq_cst);
  m_ring.WakeAll();
  m_roomSleep.Wake();
}

}  // namespace zarv
