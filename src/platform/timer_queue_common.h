// What the two timer queues (timer_queue_posix.cpp, timer_queue_win.cpp) share:
// the timer itself, its arming, the scan for the next due timer and the call of
// its callback. Nothing here calls the system.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "platform/timer_queue.h"

namespace zarv::platform {

using TimerClock = std::chrono::steady_clock;

// Under its queue's lock.
struct Timer {
  TimerCallback callback = nullptr;
  void* context = nullptr;
  TimerClock::time_point due{};
  uint32_t periodMs = 0;
  bool armed = false;
  bool running = false;
  bool deleted = false;  // unlinked while running; the queue thread frees it
};

namespace timers {

// Whether t is one of timers; compares the pointer only, never dereferences a stale one.
bool Linked(const std::vector<Timer*>& timers, const Timer* t);

// Due dueMs from now, then every periodMs (0: once).
void Arm(Timer* t, uint32_t dueMs, uint32_t periodMs);

// The armed timer due first; null when none is armed. Queues hold a handful of
// timers, so a linear scan.
Timer* NextDue(const std::vector<Timer*>& timers);

// A due timer about to run: disarmed when it runs once, else due one period
// on (from now, when it fell that far behind: no catch-up bursts). Done before
// the call, so that a change the callback makes wins.
void Rearm(Timer* t, TimerClock::time_point now);

// Runs a callback (after the test hook) on the queue thread; an exception it
// throws is reported and ends that one call, not the queue.
void RunCallback(TimerCallback callback, void* context);

}  // namespace timers
}  // namespace zarv::platform
