/*
 * Implements the Env interface on the platform layer's clock, sleep and timer queue. Calls are
 * forwarded unchanged, with queue and timer handles cast to the opaque Env types on the way out
 * and back on the way in. DefaultEnv hands out one shared instance, which keeps no state of its
 * own.
 */
#include "transport/env/env.h"

#include <new>

#include "platform/clock.h"
#include "platform/thread.h"
#include "platform/timer_queue.h"

namespace zarv {

namespace {

// The casts are valid only for handles that PlatformEnv itself created; one from another Env must
// not be passed in.
platform::TimerQueue* Q(EnvTimerQueue* q) { return reinterpret_cast<platform::TimerQueue*>(q); }
const platform::TimerQueue* Q(const EnvTimerQueue* q) {
  return reinterpret_cast<const platform::TimerQueue*>(q);
}
platform::Timer* T(EnvTimer* t) { return reinterpret_cast<platform::Timer*>(t); }

class PlatformEnv final : public Env {
 public:
  uint32_t Tick32() override { return platform::Tick32(); }
  int64_t NowEpochSeconds() override { return platform::NowEpochSeconds(); }
  void SleepMs(uint32_t ms) override { platform::SleepMs(ms); }

  EnvTimerQueue* CreateTimerQueue() override {
    return reinterpret_cast<EnvTimerQueue*>(platform::CreateTimerQueue());
  }
  void DeleteTimerQueue(EnvTimerQueue* queue, bool wait) override {
    platform::DeleteTimerQueue(Q(queue), wait);
  }
  EnvTimer* CreateTimer(EnvTimerQueue* queue, TimerCallback callback, void* context, uint32_t dueMs,
                        uint32_t periodMs) override {
    return reinterpret_cast<EnvTimer*>(platform::CreateTimer(Q(queue), callback, context, dueMs, periodMs));
  }
  bool ChangeTimer(EnvTimerQueue* queue, EnvTimer* timer, uint32_t dueMs, uint32_t periodMs) override {
    return platform::ChangeTimer(Q(queue), T(timer), dueMs, periodMs);
  }
  void DeleteTimer(EnvTimerQueue* queue, EnvTimer* timer, bool wait) override {
    platform::DeleteTimer(Q(queue), T(timer), wait);
  }
  bool OnTimerThread(const EnvTimerQueue* queue) override { return platform::OnTimerThread(Q(queue)); }
};

}  // namespace

Env* DefaultEnv() {
  // Never destroyed (threads may use it while statics are torn down) and not on
  // the heap, so an unloaded copy of the library leaves nothing behind.
  alignas(PlatformEnv) static unsigned char storage[sizeof(PlatformEnv)];
  // The static pointer makes the construction run once, even when several threads call first, and
  // having no destructor it leaves the object alive at exit.
  static Env* env = new (storage) PlatformEnv();
  return env;
}

}  // namespace zarv
