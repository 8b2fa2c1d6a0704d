// An Env whose clock moves only when the test steps it: timers fire on the
// stepping thread, in due order, each at its own due time.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <thread>

#include "transport/env/env.h"

namespace zarvtest {

class FakeEnv final : public zarv::Env {
 public:
  FakeEnv();
  ~FakeEnv() override;

  // Moves the clock on by ms, firing every timer that falls due on the way
  // (a periodic one as often as its period fits). Not from a timer callback.
  void Advance(uint64_t ms);
  uint64_t NowMs();
  // Timers armed right now, over every queue.
  size_t ArmedCount();

  uint32_t Tick32() override;
  int64_t NowEpochSeconds() override;
  // Sleeps for real: the pause after a connect lets the threads start.
  void SleepMs(uint32_t ms) override;

  zarv::EnvTimerQueue* CreateTimerQueue() override;
  void DeleteTimerQueue(zarv::EnvTimerQueue* queue, bool wait) override;
  zarv::EnvTimer* CreateTimer(zarv::EnvTimerQueue* queue, TimerCallback callback, void* context,
                              uint32_t dueMs, uint32_t periodMs) override;
  bool ChangeTimer(zarv::EnvTimerQueue* queue, zarv::EnvTimer* timer, uint32_t dueMs,
                   uint32_t periodMs) override;
  void DeleteTimer(zarv::EnvTimerQueue* queue, zarv::EnvTimer* timer, bool wait) override;
  bool OnTimerThread(const zarv::EnvTimerQueue* queue) override;

 private:
  struct Queue;
  struct Timer {
    Queue* queue = nullptr;
    TimerCallback callback = nullptr;
    void* context = nullptr;
    bool armed = false;
    bool deleted = false;
    uint64_t dueAt = 0;
    uint32_t periodMs = 0;
  };
  struct Queue {
    std::list<Timer> timers;  // stable addresses; freed with the queue
  };

  std::mutex lock_;
  std::condition_variable callbackDone_;
  uint64_t now_ = 1000;
  std::list<Queue> queues_;
  const Timer* running_ = nullptr;  // the timer whose callback runs now
  const Queue* runningQueue_ = nullptr;
  std::thread::id stepper_;  // the thread running callbacks
};

}  // namespace zarvtest
