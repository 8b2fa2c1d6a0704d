// Timer queue on a thread of the library's own, one per queue while it has timers.
//
// The system's timer queues run callbacks on pool threads that hold no reference
// on this module, so a FreeLibrary during a callback could unmap the code under
// it. A library thread (thread.h) holds one until its last instruction: the
// module stays while a callback runs. The thread starts with the queue's first
// timer and ends once the queue has none left, its reference with it, so an idle
// library unloads at once.
//
// Ownership follows the POSIX twin: the queue owns its timers; a timer deleted
// while its callback runs is unlinked at once and freed by the queue thread when
// the callback returns. No lock is held while a callback runs. Queues hold a
// handful of timers, so the next due one is found by a scan.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <new>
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
  Mutex mu;
  std::condition_variable finished;  // a callback returned
  HANDLE wake = nullptr;             // auto-reset: a timer changed or the queue stops
  std::vector<Timer*> timers GUARDED_BY(mu);
  // The queue thread's handle, owned by whoever takes it out: the thread itself
  // when it ends, or a delete that waits for it.
  ThreadHandle* worker GUARDED_BY(mu) = nullptr;
  bool workerRunning GUARDED_BY(mu) = false;
  uint64_t callbacksStarted GUARDED_BY(mu) = 0;
  uint64_t callbacksFinished GUARDED_BY(mu) = 0;
  bool stopping GUARDED_BY(mu) = false;
  bool threadFreesQueue GUARDED_BY(mu) = false;  // deleted without waiting, or from its own thread
};

namespace {

// The queue whose thread this is, if any.
thread_local const TimerQueue* tQueue = nullptr;

void FreeQueue(TimerQueue* q) {
  {
    // No other thread is left; taken so that the guarded list is read under it.
    MutexLock lock(q->mu);
    for (Timer* t : q->timers) delete t;
  }
  if (q->wake != nullptr) CloseHandle(q->wake);
  delete q;
}

// Milliseconds to wait for a deadline, rounded up so that the wait never ends
// before it.
DWORD WaitFor(Clock::time_point due, Clock::time_point now) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - now).count();
  return left <= 0 ? 0 : static_cast<DWORD>(std::min<int64_t>(left, 0x7FFFFFFF));
}

void RunQueue(TimerQueue* q) {
  tQueue = q;
  UniqueMutexLock lock(q->mu);
  while (!q->stopping && !q->timers.empty()) {
    Timer* next = timers::NextDue(q->timers);
    const Clock::time_point now = Clock::now();
    if (next == nullptr || next->due > now) {
      const DWORD wait = next == nullptr ? INFINITE : WaitFor(next->due, now);
      lock.unlock();
      WaitForSingleObject(q->wake, wait);
      lock.lock();
      continue;
    }
    timers::Rearm(next, now);
    next->running = true;
    ++q->callbacksStarted;
    TimerCallback callback = next->callback;
    void* context = next->context;
    lock.unlock();
    timers::RunCallback(callback, context);
    lock.lock();
    next->running = false;
    ++q->callbacksFinished;
    if (next->deleted) delete next;
    q->finished.notify_all();
  }
  // Decided under the lock, so a timer created from now on starts a new thread.
  q->workerRunning = false;
  ThreadHandle* own = q->worker;  // null when a waiting delete took it
  q->worker = nullptr;
  const bool freeHere = q->threadFreesQueue;
  lock.unlock();
  // Nothing of the queue is touched from here unless this thread frees it.
  tQueue = nullptr;
  if (own != nullptr) ReleaseThread(own);
  if (freeHere) FreeQueue(q);
}

// Starts the queue thread if none runs.
bool EnsureWorker(TimerQueue* q) REQUIRES(q->mu) {
  if (q->workerRunning) return true;
  int error = 0;
  ThreadHandle* worker = nullptr;
  try {
    worker = StartThread([q] { RunQueue(q); }, error);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (worker == nullptr) return false;
  q->worker = worker;
  q->workerRunning = true;
  return true;
}

}  // namespace

TimerQueue* CreateTimerQueue() {
  auto* q = new (std::nothrow) TimerQueue;
  if (q == nullptr) return nullptr;
  q->wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (q->wake == nullptr) {
    delete q;
    return nullptr;
  }
  return q;
}

void DeleteTimerQueue(TimerQueue* queue, bool wait) {
  if (queue == nullptr) return;
  UniqueMutexLock lock(queue->mu);
  queue->stopping = true;
  if (!queue->workerRunning) {
    // No thread of it runs, so no callback either.
    lock.unlock();
    FreeQueue(queue);
    return;
  }
  SetEvent(queue->wake);
  if (!wait || tQueue == queue) {
    // The queue thread ends after its current callback and frees everything.
    queue->threadFreesQueue = true;
    return;
  }
  ThreadHandle* worker = queue->worker;
  queue->worker = nullptr;
  lock.unlock();
  WaitThread(worker, kWaitForever);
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
  if (!EnsureWorker(queue)) {
    queue->timers.pop_back();
    delete t;
    return nullptr;
  }
  SetEvent(queue->wake);
  return t;
}

bool ChangeTimer(TimerQueue* queue, Timer* timer, uint32_t dueMs, uint32_t periodMs) {
  if (queue == nullptr || timer == nullptr) return false;
  MutexLock lock(queue->mu);
  if (queue->stopping || !timers::Linked(queue->timers, timer)) return false;  // compares the pointer only
  if (dueMs == 0 && periodMs == 0) {
    timer->armed = false;
  } else {
    timers::Arm(timer, dueMs, periodMs);
  }
  SetEvent(queue->wake);
  return true;
}

void DeleteTimer(TimerQueue* queue, Timer* timer, bool wait) {
  if (queue == nullptr || timer == nullptr) return;
  UniqueMutexLock lock(queue->mu);
  auto it = std::find(queue->timers.begin(), queue->timers.end(), timer);
  if (it == queue->timers.end()) return;
  queue->timers.erase(it);
  // The last timer gone: the queue thread ends.
  if (queue->timers.empty()) SetEvent(queue->wake);
  if (!timer->running) {
    delete timer;
    return;
  }
  timer->deleted = true;
  // Callbacks run one at a time on the queue thread: a delete made there can
  // only be racing its own callback, which it must not wait for.
  if (!wait || tQueue == queue) return;
  const uint64_t run = queue->callbacksStarted;
  queue->finished.wait(lock.native(), [&]() REQUIRES(queue->mu) { return queue->callbacksFinished >= run; });
}

bool OnTimerThread(const TimerQueue* queue) { return queue != nullptr && tQueue == queue; }

}  // namespace zarv::platform
