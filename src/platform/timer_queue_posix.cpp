// Timer queue on one std::thread per queue.
//
// Ownership: the queue owns its timers. A timer deleted while its callback runs
// is unlinked at once and freed by the queue thread when the callback returns,
// so neither the callback nor the queue thread ever touches freed memory. No
// lock is held while a callback runs. Queues hold a handful of timers, so the
// next due timer is found by a linear scan.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "base/thread_annotations.h"
#include "platform/thread.h"
#include "platform/timer_queue.h"

namespace zarv::platform {

namespace {
using Clock = std::chrono::steady_clock;
}  // namespace

// Under its queue's lock.
struct Timer {
  TimerCallback callback = nullptr;
  void* context = nullptr;
  Clock::time_point due{};
  uint32_t periodMs = 0;
  bool armed = false;
  bool running = false;
  bool deleted = false;  // unlinked while running; the queue thread frees it
};

struct TimerQueue {
  mutable Mutex mu;
  std::condition_variable wake;      // a timer changed or the queue stops
  std::condition_variable finished;  // a callback returned
  std::vector<Timer*> timers GUARDED_BY(mu);
  Timer* running GUARDED_BY(mu) = nullptr;
  uint64_t callbacksStarted GUARDED_BY(mu) = 0;
  uint64_t callbacksFinished GUARDED_BY(mu) = 0;
  bool stopping GUARDED_BY(mu) = false;
  bool threadFreesQueue GUARDED_BY(mu) = false;  // deleted without waiting, or from its own thread
  std::thread worker;  // started under mu; joined outside it, by the one delete that waits
  std::thread::id workerId GUARDED_BY(mu);
};

namespace {

std::atomic<void (*)()> g_callbackHook{nullptr};

void FreeQueue(TimerQueue* q) {
  {
    // No other thread is left; taken so that the guarded list is read under it.
    MutexLock lock(q->mu);
    for (Timer* t : q->timers) delete t;
  }
  delete q;
}

bool Linked(const TimerQueue* q, const Timer* t) REQUIRES(q->mu) {
  return std::find(q->timers.begin(), q->timers.end(), t) != q->timers.end();
}

void Arm(Timer* t, uint32_t dueMs, uint32_t periodMs) {
  t->due = Clock::now() + std::chrono::milliseconds(dueMs);
  t->periodMs = periodMs;
  t->armed = true;
}

void RunQueue(TimerQueue* q) {
  UniqueMutexLock lock(q->mu);
  while (!q->stopping) {
    Timer* next = nullptr;
    for (Timer* t : q->timers) {
      if (t->armed && (next == nullptr || t->due < next->due)) next = t;
    }
    if (next == nullptr) {
      q->wake.wait(lock.native());
      continue;
    }
    Clock::time_point now = Clock::now();
    if (next->due > now) {
      // A copy: wait_until reads the deadline again after waking, when the
      // timer may have been deleted.
      const Clock::time_point due = next->due;
      q->wake.wait_until(lock.native(), due);
      continue;
    }
    // Re-arm before the call so that a change made by the callback wins.
    if (next->periodMs == 0) {
      next->armed = false;
    } else {
      next->due += std::chrono::milliseconds(next->periodMs);
      if (next->due <= now)
        next->due = now + std::chrono::milliseconds(next->periodMs);  // no catch-up bursts
    }
    next->running = true;
    q->running = next;
    ++q->callbacksStarted;
    TimerCallback callback = next->callback;
    void* context = next->context;
    lock.unlock();
    try {
      if (void (*hook)() = g_callbackHook.load()) hook();
      callback(context);
    } catch (...) {
      // One failed call, not the queue: the timer keeps its schedule.
      ReportCurrentException("timer callback");
    }
    lock.lock();
    next->running = false;
    q->running = nullptr;
    ++q->callbacksFinished;
    if (next->deleted) delete next;
    q->finished.notify_all();
  }
  bool freeHere = q->threadFreesQueue;
  lock.unlock();
  if (freeHere) FreeQueue(q);
}

}  // namespace

TimerQueue* CreateTimerQueue() {
  auto* q = new (std::nothrow) TimerQueue;
  if (q == nullptr) return nullptr;
  try {
    MutexLock lock(q->mu);
    q->worker = std::thread(RunQueue, q);
    q->workerId = q->worker.get_id();
  } catch (const std::system_error&) {
    delete q;
    return nullptr;
  }
  return q;
}

void DeleteTimerQueue(TimerQueue* queue, bool wait) {
  if (queue == nullptr) return;
  UniqueMutexLock lock(queue->mu);
  queue->stopping = true;
  bool self = std::this_thread::get_id() == queue->workerId;
  if (self || !wait) {
    // The queue thread ends after its current callback and frees everything.
    queue->threadFreesQueue = true;
    queue->worker.detach();
    queue->wake.notify_all();
    return;
  }
  queue->wake.notify_all();
  lock.unlock();
  queue->worker.join();
  FreeQueue(queue);
}

Timer* CreateTimer(TimerQueue* queue, TimerCallback callback, void* context, uint32_t dueMs,
                   uint32_t periodMs) {
  if (queue == nullptr || callback == nullptr) return nullptr;
  auto* t = new (std::nothrow) Timer;
  if (t == nullptr) return nullptr;
  t->callback = callback;
  t->context = context;
  Arm(t, dueMs, periodMs);
  MutexLock lock(queue->mu);
  if (queue->stopping) {
    delete t;
    return nullptr;
  }
  try {
    queue->timers.push_back(t);
  } catch (const std::bad_alloc&) {
    delete t;
    return nullptr;
  }
  queue->wake.notify_all();
  return t;
}

bool ChangeTimer(TimerQueue* queue, Timer* timer, uint32_t dueMs, uint32_t periodMs) {
  if (queue == nullptr || timer == nullptr) return false;
  MutexLock lock(queue->mu);
  if (!Linked(queue, timer)) return false;  // compares the pointer only; never dereferences a stale one
  if (dueMs == 0 && periodMs == 0) {
    timer->armed = false;
  } else {
    Arm(timer, dueMs, periodMs);
  }
  queue->wake.notify_all();
  return true;
}

void DeleteTimer(TimerQueue* queue, Timer* timer, bool wait) {
  if (queue == nullptr || timer == nullptr) return;
  UniqueMutexLock lock(queue->mu);
  auto it = std::find(queue->timers.begin(), queue->timers.end(), timer);
  if (it == queue->timers.end()) return;
  queue->timers.erase(it);
  if (!timer->running) {
    delete timer;
    return;
  }
  timer->deleted = true;
  // Callbacks run one at a time on the queue thread: a delete made there can
  // only be racing its own callback, which it must not wait for.
  if (!wait || std::this_thread::get_id() == queue->workerId) return;
  uint64_t run = queue->callbacksStarted;
  queue->finished.wait(lock.native(), [&]() REQUIRES(queue->mu) { return queue->callbacksFinished >= run; });
}

void SetCallbackHookForTesting(void (*hook)()) { g_callbackHook.store(hook); }

bool OnTimerThread(const TimerQueue* queue) {
  if (queue == nullptr) return false;
  MutexLock lock(queue->mu);
  return std::this_thread::get_id() == queue->workerId;
}

}  // namespace zarv::platform
