/*
 * Runs timers on a clock that moves only in Advance, so tests decide when they fire. Advance picks
 * the earliest due timer, sets the clock to its due time and calls it with the lock released, so
 * callbacks can create, change or delete timers. The running timer, its queue and the stepping
 * thread are noted meanwhile, and the delete methods use them to wait for a callback or to see
 * that they are inside one.
 */
#include "fake_env.h"

#include <chrono>

namespace zarvtest {

namespace {
// Stands in for the calendar: some fixed second, moving with the fake clock.
constexpr int64_t kEpochBase = 1767225600;  // 2026-01-01
}  // namespace

FakeEnv::FakeEnv() = default;
FakeEnv::~FakeEnv() = default;

void FakeEnv::Advance(uint64_t ms) {
  std::unique_lock<std::mutex> lock(lock_);
  const uint64_t target = now_ + ms;
  while (true) {
    Timer* next = nullptr;
    for (Queue& q : queues_) {
      for (Timer& t : q.timers) {
        // The strict comparison lets the timer found first win a tie, in order of creation within
        // a queue.
        if (t.armed && !t.deleted && t.dueAt <= target && (next == nullptr || t.dueAt < next->dueAt))
          next = &t;
      }
    }
    if (next == nullptr) break;
    now_ = next->dueAt;
    if (next->periodMs != 0) {
      // Rescheduled before the callback, so a ChangeTimer made inside it has the last word. With
      // the clock at 1000 and a 100 ms timer due at 1100, Advance(250) fires at 1100 and 1200 and
      // ends at 1250.
      next->dueAt += next->periodMs;
    } else {
      next->armed = false;
    }
    running_ = next;
    runningQueue_ = next->queue;
    stepper_ = std::this_thread::get_id();
    const TimerCallback callback = next->callback;
    void* const context = next->context;
    lock.unlock();
    callback(context);
    lock.lock();
    running_ = nullptr;
    runningQueue_ = nullptr;
    stepper_ = std::thread::id();
    callbackDone_.notify_all();
  }
  now_ = target;
}

uint64_t FakeEnv::NowMs() {
  std::lock_guard<std::mutex> lock(lock_);
  return now_;
}

size_t FakeEnv::ArmedCount() {
  std::lock_guard<std::mutex> lock(lock_);
  size_t n = 0;
  for (const Queue& q : queues_) {
    for (const Timer& t : q.timers) n += t.armed && !t.deleted ? 1 : 0;
  }
  return n;
}

uint32_t FakeEnv::Tick32() { return static_cast<uint32_t>(NowMs()); }

int64_t FakeEnv::NowEpochSeconds() { return kEpochBase + static_cast<int64_t>(NowMs() / 1000); }

void FakeEnv::SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

zarv::EnvTimerQueue* FakeEnv::CreateTimerQueue() {
  std::lock_guard<std::mutex> lock(lock_);
  queues_.emplace_back();
  return reinterpret_cast<zarv::EnvTimerQueue*>(&queues_.back());
}

void FakeEnv::DeleteTimerQueue(zarv::EnvTimerQueue* queue, bool wait) {
  auto* q = reinterpret_cast<Queue*>(queue);
  std::unique_lock<std::mutex> lock(lock_);
  // A callback that deletes its own queue must not wait, since it would be waiting for itself to
  // return.
  if (wait && stepper_ != std::this_thread::get_id()) {
    callbackDone_.wait(lock, [&] { return runningQueue_ != q; });
  }
  // A callback of this queue still running (on the calling thread) returns
  // into its own frame only: the queue's memory goes once it is done.
  for (Timer& t : q->timers) t.deleted = true;
  if (runningQueue_ == q) return;
  queues_.remove_if([q](const Queue& each) { return &each == q; });
}

zarv::EnvTimer* FakeEnv::CreateTimer(zarv::EnvTimerQueue* queue, TimerCallback callback, void* context,
                                     uint32_t dueMs, uint32_t periodMs) {
  auto* q = reinterpret_cast<Queue*>(queue);
  std::lock_guard<std::mutex> lock(lock_);
  Timer& t = q->timers.emplace_back();
  t.queue = q;
  t.callback = callback;
  t.context = context;
  t.armed = true;
  t.dueAt = now_ + dueMs;
  t.periodMs = periodMs;
  return reinterpret_cast<zarv::EnvTimer*>(&t);
}

bool FakeEnv::ChangeTimer(zarv::EnvTimerQueue*, zarv::EnvTimer* timer, uint32_t dueMs, uint32_t periodMs) {
  auto* t = reinterpret_cast<Timer*>(timer);
  std::lock_guard<std::mutex> lock(lock_);
  if (t->deleted) return false;
  // Zero for both times disarms the timer, while CreateTimer with the same values arms it to fire
  // at once on the next Advance.
  t->armed = !(dueMs == 0 && periodMs == 0);
  t->dueAt = now_ + dueMs;
  t->periodMs = periodMs;
  return true;
}

void FakeEnv::DeleteTimer(zarv::EnvTimerQueue*, zarv::EnvTimer* timer, bool wait) {
  auto* t = reinterpret_cast<Timer*>(timer);
  std::unique_lock<std::mutex> lock(lock_);
  // Only marked: the Timer stays in its queue's list, so a later ChangeTimer on the handle can
  // still read the mark and return false.
  t->deleted = true;
  t->armed = false;
  if (wait && stepper_ != std::this_thread::get_id()) callbackDone_.wait(lock, [&] { return running_ != t; });
}

bool FakeEnv::OnTimerThread(const zarv::EnvTimerQueue* queue) {
  std::lock_guard<std::mutex> lock(lock_);
  // True only inside a callback of this very queue; another queue's callback on the same thread
  // gives false.
  return stepper_ == std::this_thread::get_id() && runningQueue_ == reinterpret_cast<const Queue*>(queue);
}

}  // namespace zarvtest
