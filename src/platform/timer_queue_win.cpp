// Timer queue on the system's timer queues, callbacks on the timer thread itself.
//
// The system may still run a callback of a timer after a delete that did not
// wait, and a one-shot timer that has fired cannot be changed again. So the
// system timer never gets our Timer as its context: every arming gets a fresh
// id, the system timer carries that id, and the trampoline looks the id up in a
// registry of live arms. A stale id (timer changed, deleted, or its queue gone)
// finds nothing and returns at once; ChangeTimer replaces the system timer.
//
// Ownership follows the POSIX twin: a timer deleted while its callback runs is
// unlinked at once and freed by the trampoline when the callback returns.
#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "platform/timer_queue.h"

namespace zarv::platform {

struct Timer {
  TimerQueue* queue = nullptr;
  TimerCallback callback = nullptr;
  void* context = nullptr;
  HANDLE system = nullptr;  // the current system timer; null while disarmed
  uint64_t armId = 0;       // its registry key; 0 while disarmed
  bool running = false;
  bool deleted = false;  // unlinked while running; the trampoline frees it
};

struct TimerQueue {
  HANDLE system = nullptr;
  std::vector<Timer*> timers;
  uint64_t callbacksStarted = 0;
  uint64_t callbacksFinished = 0;
  bool stopping = false;
};

namespace {

// One registry for every queue; built on first use and never destroyed, so that
// a late callback at process exit still finds a valid (if empty) map.
struct Registry {
  std::mutex mu;
  std::condition_variable finished;  // a callback returned
  std::unordered_map<uint64_t, Timer*> arms;
  uint64_t nextId = 1;
};

Registry& Reg() {
  static Registry* registry = new Registry;
  return *registry;
}

// The queue whose callback this thread is running, if any.
thread_local const TimerQueue* tCallbackQueue = nullptr;

void CALLBACK Trampoline(PVOID parameter, BOOLEAN) {
  Registry& r = Reg();
  const auto id = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(parameter));
  TimerCallback callback = nullptr;
  void* context = nullptr;
  Timer* t = nullptr;
  TimerQueue* q = nullptr;
  {
    std::lock_guard<std::mutex> lock(r.mu);
    auto it = r.arms.find(id);
    if (it == r.arms.end()) return;
    t = it->second;
    q = t->queue;
    if (q->stopping || t->running) return;
    t->running = true;
    ++q->callbacksStarted;
    callback = t->callback;
    context = t->context;
  }
  const TimerQueue* outer = tCallbackQueue;
  tCallbackQueue = q;
  callback(context);
  tCallbackQueue = outer;
  std::lock_guard<std::mutex> lock(r.mu);
  t->running = false;
  ++q->callbacksFinished;
  if (t->deleted) delete t;
  r.finished.notify_all();
}

// Forgets the timer's current arm; returns its system timer for the caller to
// delete once the registry lock is released. Caller holds the registry lock.
HANDLE DropArm(Registry& r, Timer* t) {
  if (t->armId != 0) r.arms.erase(t->armId);
  t->armId = 0;
  HANDLE system = t->system;
  t->system = nullptr;
  return system;
}

// Lets a system timer go without waiting. Never called under the registry lock:
// the timer thread may be waiting for that lock inside the trampoline.
void ReleaseSystemTimer(HANDLE queue, HANDLE system) {
  // Fails with ERROR_IO_PENDING while a callback of it runs; it is deleted either way.
  if (system != nullptr) DeleteTimerQueueTimer(queue, system, nullptr);
}

// Registers a fresh arm of t; Install makes its system timer. Caller holds the
// registry lock. 0 when out of memory.
uint64_t NewArm(Registry& r, Timer* t) {
  uint64_t id = r.nextId++;
  try {
    r.arms.emplace(id, t);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  t->armId = id;
  return id;
}

// Makes the system timer for arm id of t, outside the registry lock. When the
// arm was dropped meanwhile (changed or deleted), the new system timer goes again.
bool Install(Registry& r, Timer* t, HANDLE queue, uint64_t id, uint32_t dueMs, uint32_t periodMs) {
  HANDLE system = nullptr;
  ULONG flags = WT_EXECUTEINTIMERTHREAD | (periodMs == 0 ? WT_EXECUTEONLYONCE : 0);
  const bool made =
      CreateTimerQueueTimer(&system, queue, Trampoline, reinterpret_cast<PVOID>(static_cast<uintptr_t>(id)),
                            dueMs, periodMs, flags) != 0;
  bool current = false;
  {
    std::lock_guard<std::mutex> lock(r.mu);
    // The id still naming t proves t alive: every delete drops the id first.
    auto it = r.arms.find(id);
    current = it != r.arms.end() && it->second == t;
    if (current && made) {
      t->system = system;
    } else if (current) {
      r.arms.erase(it);
      t->armId = 0;
    }
  }
  if (made && !current) ReleaseSystemTimer(queue, system);
  return made;
}

bool Linked(const TimerQueue* q, const Timer* t) {
  return std::find(q->timers.begin(), q->timers.end(), t) != q->timers.end();
}

// Waits until callbacks running now have returned. Caller holds lock on r.mu.
void AwaitRunning(Registry& r, std::unique_lock<std::mutex>& lock, TimerQueue* q) {
  uint64_t run = q->callbacksStarted;
  r.finished.wait(lock, [&] { return q->callbacksFinished >= run; });
}

}  // namespace

TimerQueue* CreateTimerQueue() {
  auto* q = new (std::nothrow) TimerQueue;
  if (q == nullptr) return nullptr;
  q->system = ::CreateTimerQueue();
  if (q->system == nullptr) {
    delete q;
    return nullptr;
  }
  return q;
}

void DeleteTimerQueue(TimerQueue* queue, bool wait) {
  if (queue == nullptr) return;
  Registry& r = Reg();
  bool anyRunning = false;
  {
    std::lock_guard<std::mutex> lock(r.mu);
    queue->stopping = true;
    for (Timer* t : queue->timers) {
      if (t->armId != 0) r.arms.erase(t->armId);
      t->armId = 0;
      t->system = nullptr;  // the queue's deletion takes the system timers with it
      if (t->running) {
        t->deleted = true;
        anyRunning = true;
      } else {
        delete t;
      }
    }
    queue->timers.clear();
  }
  const bool self = tCallbackQueue == queue;
  if (wait && !self) {
    // Returns once every callback of the queue has completed.
    DeleteTimerQueueEx(queue->system, INVALID_HANDLE_VALUE);
    delete queue;
    return;
  }
  // Without waiting, a callback may still be inside the trampoline, which reads
  // the queue: the queue's memory is left to the process (a few bytes, only on
  // the unload and self-delete paths).
  DeleteTimerQueueEx(queue->system, nullptr);
  (void)anyRunning;
}

Timer* CreateTimer(TimerQueue* queue, TimerCallback callback, void* context, uint32_t dueMs,
                   uint32_t periodMs) {
  if (queue == nullptr || callback == nullptr) return nullptr;
  auto* t = new (std::nothrow) Timer;
  if (t == nullptr) return nullptr;
  t->queue = queue;
  t->callback = callback;
  t->context = context;
  Registry& r = Reg();
  uint64_t id = 0;
  {
    std::lock_guard<std::mutex> lock(r.mu);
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
    id = NewArm(r, t);
    if (id == 0) {
      queue->timers.pop_back();
      delete t;
      return nullptr;
    }
  }
  if (!Install(r, t, queue->system, id, dueMs, periodMs)) {
    DeleteTimer(queue, t, false);
    return nullptr;
  }
  return t;
}

bool ChangeTimer(TimerQueue* queue, Timer* timer, uint32_t dueMs, uint32_t periodMs) {
  if (queue == nullptr || timer == nullptr) return false;
  Registry& r = Reg();
  HANDLE old = nullptr;
  uint64_t id = 0;
  // 0/0 disarms: no system timer at all (a zero due time would fire at once).
  const bool disarm = dueMs == 0 && periodMs == 0;
  {
    std::lock_guard<std::mutex> lock(r.mu);
    if (queue->stopping || !Linked(queue, timer)) return false;  // compares the pointer only
    old = DropArm(r, timer);
    if (!disarm) id = NewArm(r, timer);
  }
  ReleaseSystemTimer(queue->system, old);
  if (disarm) return true;
  return id != 0 && Install(r, timer, queue->system, id, dueMs, periodMs);  // 0: out of memory, left disarmed
}

void DeleteTimer(TimerQueue* queue, Timer* timer, bool wait) {
  if (queue == nullptr || timer == nullptr) return;
  Registry& r = Reg();
  HANDLE system = nullptr;
  {
    std::unique_lock<std::mutex> lock(r.mu);
    auto it = std::find(queue->timers.begin(), queue->timers.end(), timer);
    if (it == queue->timers.end()) return;
    queue->timers.erase(it);
    system = DropArm(r, timer);
    if (!timer->running) {
      delete timer;
    } else {
      timer->deleted = true;
      // Callbacks run one at a time on the timer thread: a delete made there can
      // only be racing its own callback, which it must not wait for.
      if (wait && tCallbackQueue == nullptr) {
        lock.unlock();
        ReleaseSystemTimer(queue->system, system);
        lock.lock();
        AwaitRunning(r, lock, queue);
        return;
      }
    }
  }
  ReleaseSystemTimer(queue->system, system);
}

bool OnTimerThread(const TimerQueue* queue) { return queue != nullptr && tCallbackQueue == queue; }

}  // namespace zarv::platform
