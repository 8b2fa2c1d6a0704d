// The clock, the tick and the timer queue the transport runs on, from one
// object passed in, so that tests can replace them (a fake whose timers fire
// when the test steps its clock). The default is the platform's.
#pragma once

#include <cstdint>

namespace zarv {

// Opaque handles: each Env hands out and takes back its own kind.
struct EnvTimerQueue;
struct EnvTimer;

class Env {
 public:
  using TimerCallback = void (*)(void* context);

  virtual ~Env() = default;

  // The 32-bit millisecond tick, wrapping like the system's.
  virtual uint32_t Tick32() = 0;
  // Seconds since the epoch (calendar time).
  virtual int64_t NowEpochSeconds() = 0;
  virtual void SleepMs(uint32_t ms) = 0;

  // Timer queue: every callback runs on the queue's one thread. Same contract
  // as platform/timer_queue.h: dueMs first, then every periodMs (0 = once);
  // 0/0 disarms; with wait, a delete returns after a running callback ended,
  // never waiting for the calling callback itself.
  virtual EnvTimerQueue* CreateTimerQueue() = 0;
  virtual void DeleteTimerQueue(EnvTimerQueue* queue, bool wait) = 0;
  virtual EnvTimer* CreateTimer(EnvTimerQueue* queue, TimerCallback callback, void* context, uint32_t dueMs,
                                uint32_t periodMs) = 0;
  virtual bool ChangeTimer(EnvTimerQueue* queue, EnvTimer* timer, uint32_t dueMs, uint32_t periodMs) = 0;
  virtual void DeleteTimer(EnvTimerQueue* queue, EnvTimer* timer, bool wait) = 0;
  virtual bool OnTimerThread(const EnvTimerQueue* queue) = 0;
};

// The platform's clock, tick and timer queue; lives as long as the process.
Env* DefaultEnv();

}  // namespace zarv
