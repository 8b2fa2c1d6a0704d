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
#include "platform/timer_queue_common.h"

namespace zarv::platform {

namespace {
using Clock = TimerClock;
}  // namespace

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

void FreeQueue(TimerQueue* q) {
  {
    // No other thread is left; taken so that the guarded list is read under it.
    MutexLock lock(q->mu);
    for (Timer* t : q->timers) delete t;
  }
  delete q;
}

void RunQueue(TimerQueue* q) {
  UniqueMutexLock lock(q->mu);
  while (!q->stopping) {
    Timer* next = timers::NextDue(q->timers);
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
    timers::Rearm(next, now);
    next->running = true;
    q->running = next;
    ++q->callbacksStarted;
    TimerCallback callback = next->callback;
    void* context = next->context;
    lock.unlock();
    timers::RunCallback(callback, context);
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
  timers::Arm(t, dueMs, periodMs);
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
  if (!timers::Linked(queue->timers, timer)) return false;
  if (dueMs == 0 && periodMs == 0) {
    timer->armed = false;
  } else {
    timers::Arm(timer, dueMs, periodMs);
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

bool OnTimerThread(const TimerQueue* queue) {
  if (queue == nullptr) return false;
  MutexLock lock(queue->mu);
  return std::this_thread::get_id() == queue->workerId;
}

}  // namespace zarv::platform
