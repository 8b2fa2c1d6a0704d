/*
 * Schedules timers and runs their callbacks for the queue threads, which call NextDue, Rearm and
 * RunCallback in turn. Only RunCallback runs without the queue's lock.
 */
#include "platform/timer_queue_common.h"

#include <algorithm>
#include <atomic>

#include "platform/thread.h"

namespace zarv::platform {

namespace {
std::atomic<void (*)()> g_callbackHook{nullptr};
}  // namespace

void SetCallbackHookForTesting(void (*hook)()) { g_callbackHook.store(hook); }

namespace timers {

bool Linked(const std::vector<Timer*>& timers, const Timer* t) {
  return std::find(timers.begin(), timers.end(), t) != timers.end();
}

void Arm(Timer* t, uint32_t dueMs, uint32_t periodMs) {
  t->due = TimerClock::now() + std::chrono::milliseconds(dueMs);
  t->periodMs = periodMs;
  t->armed = true;
}

Timer* NextDue(const std::vector<Timer*>& timers) {
  Timer* next = nullptr;
  for (Timer* t : timers) {
    if (t->armed && (next == nullptr || t->due < next->due)) next = t;
  }
  return next;
}

void Rearm(Timer* t, TimerClock::time_point now) {
  if (t->periodMs == 0) {
    t->armed = false;
    return;
  }
  // Steps from the old due time, so small delays do not add up: due 1000, period 100, now 1030
  // gives 1100. At now 1250 that is already past, so it becomes 1350.
  t->due += std::chrono::milliseconds(t->periodMs);
  if (t->due <= now) t->due = now + std::chrono::milliseconds(t->periodMs);
}

void RunCallback(TimerCallback callback, void* context) {
  try {
    // Loaded once, so a hook cleared meanwhile cannot turn null between test and call.
    if (void (*hook)() = g_callbackHook.load()) hook();
    callback(context);
  } catch (...) {
    // One failed call, not the queue: the timer keeps its schedule.
    ReportCurrentException("timer callback");
  }
}

}  // namespace timers
}  // namespace zarv::platform
