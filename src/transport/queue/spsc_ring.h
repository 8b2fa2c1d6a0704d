// A bounded ring between exactly one producer thread and one consumer thread.
//
// Each index is written by one side only and lives on its own cache line. The
// producer keeps a copy of the consumer's index and reads the real one only
// when its copy says the ring is full. The consumer takes every element
// published so far in one step. A side sleeps only after it raised its
// flag and looked again; the other side wakes it only when that flag is up, so
// a busy pair makes no system call at all.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <utility>

#include "base/thread_annotations.h"

namespace zarv {

inline constexpr size_t kCacheLine = 64;

// One side's sleep, and the other side's wake-up when (and only when) that side
// sleeps. Whoever makes the sleeper's condition true calls WakeIfAsleep after
// its store.
class Sleeper {
 public:
  // Returns once ready() holds. Before sleeping, looks spins times, giving the
  // processor away in between (a producer that shares the core then runs).
  template <class Ready>
  void SleepUntil(Ready&& ready, int spins = 0) {
    for (int i = 0; i < spins; ++i) {
      if (ready()) return;
      std::this_thread::yield();
    }
    if (ready()) return;
    // A condition variable, not std::atomic's wait: the latter lost wake-ups
    // in one of the standard libraries we build with. The flag is set and
    // ready() looked at under the mutex, and a waker that sees the flag takes
    // the mutex before it notifies: so it either comes before that look (and
    // ready() sees its store) or finds this side waiting.
    UniqueMutexLock lock(m_mutex);
    m_asleep.exchange(1, std::memory_order_acq_rel);
    while (!ready()) m_wake.wait(lock.native());
    m_asleep.store(0, std::memory_order_relaxed);
  }

  void WakeIfAsleep() {
    if (m_asleep.fetch_add(0, std::memory_order_acq_rel) != 0) Wake();
  }

  void Wake() {
    m_wakes.fetch_add(1, std::memory_order_relaxed);
    { MutexLock lock(m_mutex); }
    m_wake.notify_all();
  }

  bool Asleep() const { return m_asleep.load(std::memory_order_relaxed) != 0; }
  // How many wake-ups were sent so far.
  uint32_t Wakes() const { return m_wakes.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint32_t> m_wakes{0};
  std::atomic<uint32_t> m_asleep{0};
  Mutex m_mutex;
  std::condition_variable m_wake;
};

template <class T>
class SpscRing {
 public:
  // Room for at least minCapacity elements (a power of two, at least 2).
  explicit SpscRing(size_t minCapacity) : m_capacity(RoundUp(minCapacity)), m_slots(new T[m_capacity]) {}
  SpscRing(const SpscRing&) = delete;
  SpscRing& operator=(const SpscRing&) = delete;

  size_t Capacity() const { return m_capacity; }

  // --- The producer ---

  // Whether TryPush has room now (only the producer fills the ring, so it
  // still has when the producer pushes next).
  bool HasRoom() {
    const uint64_t tail = m_prod.tail.load(std::memory_order_relaxed);
    if (tail - m_prod.headCache == m_capacity) m_prod.headCache = m_cons.head.load(std::memory_order_acquire);
    return tail - m_prod.headCache != m_capacity;
  }

  // Moves value in and publishes it; false (value untouched) when full. With
  // wake false a sleeping consumer is not woken: the caller does it later
  // through ConsumerSleeper().WakeIfAsleep(), before it could wait itself.
  bool TryPush(T& value, bool wake = true) {
    const uint64_t tail = m_prod.tail.load(std::memory_order_relaxed);
    if (tail - m_prod.headCache == m_capacity) {
      m_prod.headCache = m_cons.head.load(std::memory_order_acquire);
      if (tail - m_prod.headCache == m_capacity) return false;
    }
    m_slots[tail & (m_capacity - 1)] = std::move(value);
    m_prod.tail.store(tail + 1, std::memory_order_release);
    if (wake) m_consumerSleep.WakeIfAsleep();
    return true;
  }

  // Waits until TryPush has room, or stop is set; false when stopped.
  bool WaitForRoom(const std::atomic<bool>& stop) {
    m_producerSleep.SleepUntil([&] { return stop.load(std::memory_order_acquire) || !FullForProducer(); });
    return !stop.load(std::memory_order_acquire);
  }

  // Positions [Head(), Tail()) are published and not yet given back: the
  // producer may look at them (what the consumer has not taken is its to read).
  uint64_t Tail() const { return m_prod.tail.load(std::memory_order_relaxed); }
  uint64_t Head() const { return m_cons.head.load(std::memory_order_acquire); }

  // --- The consumer ---

  // Everything published so far: positions [begin, end).
  struct Span {
    uint64_t begin;
    uint64_t end;
    bool empty() const { return begin == end; }
    uint64_t size() const { return end - begin; }
  };
  Span Ready() {
    return Span{m_cons.head.load(std::memory_order_relaxed), m_prod.tail.load(std::memory_order_acquire)};
  }
  // Positions before end may be written again. With wake false a producer
  // waiting for room is not woken (one that never waits on this ring).
  void Release(uint64_t end, bool wake = true) {
    m_cons.head.store(end, std::memory_order_release);
    if (wake) m_producerSleep.WakeIfAsleep();
  }

  // Takes every element ready, in order: sink(T&&) for each; how many.
  template <class Sink>
  size_t TakeAll(Sink&& sink) {
    const Span span = Ready();
    for (uint64_t p = span.begin; p != span.end; ++p) sink(std::move(At(p)));
    if (!span.empty()) Release(span.end);
    return static_cast<size_t>(span.size());
  }

  // Waits until something is ready, or stop is set; false when stopped.
  bool WaitForData(const std::atomic<bool>& stop, int spins = 0) {
    m_consumerSleep.SleepUntil([&] { return stop.load(std::memory_order_acquire) || !Ready().empty(); },
                               spins);
    return !stop.load(std::memory_order_acquire);
  }

  // --- Either side ---

  T& At(uint64_t position) { return m_slots[position & (m_capacity - 1)]; }

  // Wakes both sides (after the stop flag they wait on was set).
  void WakeAll() {
    m_consumerSleep.Wake();
    m_producerSleep.Wake();
  }

  Sleeper& ConsumerSleeper() { return m_consumerSleep; }
  Sleeper& ProducerSleeper() { return m_producerSleep; }

 private:
  static size_t RoundUp(size_t n) {
    size_t c = 2;
    while (c < n) c *= 2;
    return c;
  }
  bool FullForProducer() {
    m_prod.headCache = m_cons.head.load(std::memory_order_acquire);
    return m_prod.tail.load(std::memory_order_relaxed) - m_prod.headCache == m_capacity;
  }

  const size_t m_capacity;
  const std::unique_ptr<T[]> m_slots;
  struct alignas(kCacheLine) Producer {
    std::atomic<uint64_t> tail{0};
    uint64_t headCache = 0;
  } m_prod;
  struct alignas(kCacheLine) Consumer {
    std::atomic<uint64_t> head{0};
  } m_cons;
  alignas(kCacheLine) Sleeper m_consumerSleep;
  alignas(kCacheLine) Sleeper m_producerSleep;
};

}  // namespace zarv
