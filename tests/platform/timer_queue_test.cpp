// Timer queue semantics. Ordering is proved with "barrier" timers: callbacks run
// one at a time on the queue thread, so when a later timer fires, everything an
// earlier change allowed has already happened.
#include "platform/timer_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/thread.h"

namespace zarv::platform {
namespace {

constexpr uint32_t kLimitMs = 2000;
constexpr uint32_t kFarMs = 60000;

struct Counter {
  std::atomic<int> calls{0};
  Semaphore fired;
};

void Count(void* p) {
  auto* c = static_cast<Counter*>(p);
  c->calls.fetch_add(1);
  c->fired.Release();
}

// Runs a one-shot timer on the queue and waits for it: everything due earlier
// has run by then.
void Barrier(TimerQueue* q, uint32_t dueMs = 20) {
  Counter c;
  Timer* t = CreateTimer(q, Count, &c, dueMs, 0);
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(c.fired.Wait(kLimitMs));
  DeleteTimer(q, t, true);
}

class TimerQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    q_ = CreateTimerQueue();
    ASSERT_NE(q_, nullptr);
  }
  void TearDown() override {
    if (q_ != nullptr) DeleteTimerQueue(q_, true);
  }
  TimerQueue* q_ = nullptr;
};

TEST_F(TimerQueueTest, PeriodicFiresRepeatedlyAndNeverFasterThanItsPeriod) {
  constexpr uint32_t kPeriod = 5;
  Counter c;
  auto start = std::chrono::steady_clock::now();
  Timer* t = CreateTimer(q_, Count, &c, 1, kPeriod);
  ASSERT_NE(t, nullptr);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(c.fired.Wait(kLimitMs));
  DeleteTimer(q_, t, true);
  auto elapsedMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  int calls = c.calls.load();
  EXPECT_GE(calls, 4);
  EXPECT_LE(calls, elapsedMs / kPeriod + 1);
  Barrier(q_);
  EXPECT_EQ(c.calls.load(), calls) << "a deleted timer fired";
}

TEST_F(TimerQueueTest, OneShotFiresOnce) {
  Counter c;
  ASSERT_NE(CreateTimer(q_, Count, &c, 0, 0), nullptr);
  ASSERT_TRUE(c.fired.Wait(kLimitMs));
  Barrier(q_, 30);
  EXPECT_EQ(c.calls.load(), 1);
}

TEST_F(TimerQueueTest, ChangeToZeroDisarmsAndChangeRearms) {
  Counter c;
  Timer* t = CreateTimer(q_, Count, &c, 1, 1);
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(c.fired.Wait(kLimitMs));
  ASSERT_TRUE(ChangeTimer(q_, t, 0, 0));
  Barrier(q_);  // a callback already running when the change came has ended
  int calls = c.calls.load();
  Barrier(q_);
  EXPECT_EQ(c.calls.load(), calls);

  ASSERT_TRUE(ChangeTimer(q_, t, 1, 0));
  Barrier(q_);
  EXPECT_EQ(c.calls.load(), calls + 1);
  DeleteTimer(q_, t, true);
}

// A one-shot timer that has fired is armed again by a change (the system's own
// timers refuse to change once a one-shot has expired).
TEST_F(TimerQueueTest, FiredOneShotIsArmedAgainByAChange) {
  Counter c;
  Timer* t = CreateTimer(q_, Count, &c, 1, 0);
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(c.fired.Wait(kLimitMs));
  Barrier(q_);
  ASSERT_TRUE(ChangeTimer(q_, t, 1, 0));
  ASSERT_TRUE(c.fired.Wait(kLimitMs));
  Barrier(q_);
  EXPECT_EQ(c.calls.load(), 2);
  DeleteTimer(q_, t, true);
}

// Whatever state a timer was deleted in, it never fires again and a later change
// or delete of it fails cleanly.
TEST_F(TimerQueueTest, ChangeAndDeleteAfterDeleteFailCleanly) {
  struct Case {
    const char* name;
    uint32_t dueMs, periodMs;
    bool disarmFirst, wait;
  } cases[] = {
      {"pending one-shot, waiting delete", kFarMs, 0, false, true},
      {"pending one-shot, delete without wait", kFarMs, 0, false, false},
      {"periodic, waiting delete", 1, 1, false, true},
      {"periodic, delete without wait", 1, 1, false, false},
      {"disarmed", kFarMs, 0, true, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Counter c;
    Timer* t = CreateTimer(q_, Count, &c, k.dueMs, k.periodMs);
    ASSERT_NE(t, nullptr);
    if (k.disarmFirst) {
      ASSERT_TRUE(ChangeTimer(q_, t, 0, 0));
    }
    if (k.periodMs != 0) {
      ASSERT_TRUE(c.fired.Wait(kLimitMs));
    }
    DeleteTimer(q_, t, k.wait);
    Barrier(q_);  // a callback running at the delete has ended
    const int calls = c.calls.load();
    EXPECT_FALSE(ChangeTimer(q_, t, 1, 1));
    DeleteTimer(q_, t, true);  // a second delete is a no-op
    Barrier(q_, 30);
    EXPECT_EQ(c.calls.load(), calls);
  }
}

struct ThreadProbe {
  TimerQueue* queue = nullptr;
  std::atomic<int> inside{-1};
  Semaphore fired;
};

void ProbeThread(void* p) {
  auto* probe = static_cast<ThreadProbe*>(p);
  probe->inside = OnTimerThread(probe->queue) ? 1 : 0;
  probe->fired.Release();
}

TEST_F(TimerQueueTest, OnTimerThreadOnlyInsideItsCallbacks) {
  ThreadProbe probe;
  probe.queue = q_;
  Timer* t = CreateTimer(q_, ProbeThread, &probe, 1, 0);
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(probe.fired.Wait(kLimitMs));
  EXPECT_EQ(probe.inside.load(), 1);
  EXPECT_FALSE(OnTimerThread(q_));
  TimerQueue* other = CreateTimerQueue();
  ASSERT_NE(other, nullptr);
  EXPECT_FALSE(OnTimerThread(other));
  DeleteTimerQueue(other, true);
  DeleteTimer(q_, t, true);
}

TEST_F(TimerQueueTest, ChangePushesTheDueTimeBack) {
  Counter c;
  Timer* t = CreateTimer(q_, Count, &c, 10, 0);
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(ChangeTimer(q_, t, kFarMs, kFarMs));
  Barrier(q_, 30);
  EXPECT_EQ(c.calls.load(), 0);
  DeleteTimer(q_, t, true);
}

struct SelfDeleting {
  TimerQueue* queue = nullptr;
  std::atomic<Timer*> timer{nullptr};
  std::atomic<int> calls{0};
  std::atomic<bool> onTimerThread{false};
};

void DeleteSelf(void* p) {
  auto* s = static_cast<SelfDeleting*>(p);
  s->calls.fetch_add(1);
  s->onTimerThread = OnTimerThread(s->queue);
  DeleteTimer(s->queue, s->timer.load(), true);  // must not wait for itself
}

TEST_F(TimerQueueTest, CallbackDeletesItsOwnTimer) {
  SelfDeleting s;
  s.queue = q_;
  Timer* t = CreateTimer(q_, DeleteSelf, &s, kFarMs, 0);
  ASSERT_NE(t, nullptr);
  s.timer = t;
  ASSERT_TRUE(ChangeTimer(q_, t, 1, 1));
  Barrier(q_, 30);
  EXPECT_EQ(s.calls.load(), 1);
  EXPECT_TRUE(s.onTimerThread.load());
  EXPECT_FALSE(OnTimerThread(q_));
  EXPECT_FALSE(ChangeTimer(q_, t, 1, 1)) << "a deleted timer is no longer known";
}

// Another timer's delete with waiting, made on the queue thread, returns too:
// the host disconnecting from inside a timer callback does exactly this.
struct DeletesOthers {
  TimerQueue* queue = nullptr;
  Timer* victims[2] = {nullptr, nullptr};
  std::atomic<Timer*> self{nullptr};
  Semaphore done;
};

void DeleteAll(void* p) {
  auto* d = static_cast<DeletesOthers*>(p);
  for (Timer* v : d->victims) DeleteTimer(d->queue, v, true);
  DeleteTimer(d->queue, d->self.load(), true);
  d->done.Release();
}

TEST_F(TimerQueueTest, DeletingFromTheQueueThreadDoesNotDeadlock) {
  Counter victim;
  DeletesOthers d;
  d.queue = q_;
  d.victims[0] = CreateTimer(q_, Count, &victim, kFarMs, 0);
  d.victims[1] = CreateTimer(q_, Count, &victim, kFarMs, kFarMs);
  Timer* t = CreateTimer(q_, DeleteAll, &d, kFarMs, 0);
  ASSERT_NE(t, nullptr);
  d.self = t;
  ASSERT_TRUE(ChangeTimer(q_, t, 1, 0));
  ASSERT_TRUE(d.done.Wait(kLimitMs));
  EXPECT_FALSE(ChangeTimer(q_, d.victims[0], 1, 0));
  EXPECT_FALSE(ChangeTimer(q_, d.victims[1], 1, 0));
  EXPECT_EQ(victim.calls.load(), 0);
}

struct Blocking {
  Semaphore entered;
  Semaphore proceed;
  std::atomic<bool> ended{false};
};

void Block(void* p) {
  auto* b = static_cast<Blocking*>(p);
  b->entered.Release();
  b->proceed.Wait(kLimitMs);
  b->ended = true;
}

// The delete takes the timer out of the queue and starts its wait under the
// queue's lock, so once a change of the timer fails the deleter is waiting
// (or, were it not to wait, has returned): no sleep is needed to get there.
TEST_F(TimerQueueTest, DeleteWithWaitReturnsOnlyAfterTheRunningCallback) {
  Blocking b;
  Timer* t = CreateTimer(q_, Block, &b, 1, 0);
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(b.entered.Wait(kLimitMs));
  std::atomic<bool> returned{false};
  std::atomic<bool> endedWhenReturned{false};
  std::thread deleter([&] {
    DeleteTimer(q_, t, true);
    endedWhenReturned = b.ended.load();
    returned = true;
  });
  // The callback still runs, so t is not freed yet.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLimitMs);
  bool taken = !ChangeTimer(q_, t, kFarMs, 0);
  while (!taken && std::chrono::steady_clock::now() < limit) {
    std::this_thread::yield();
    taken = !ChangeTimer(q_, t, kFarMs, 0);
  }
  EXPECT_TRUE(taken) << "the delete never took the timer out";
  EXPECT_FALSE(returned.load());
  b.proceed.Release();
  deleter.join();
  EXPECT_TRUE(endedWhenReturned.load());
}

TEST_F(TimerQueueTest, DeleteWithoutWaitReturnsWhileTheCallbackRuns) {
  Blocking b;
  Timer* t = CreateTimer(q_, Block, &b, 1, 1);
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(b.entered.Wait(kLimitMs));
  DeleteTimer(q_, t, false);
  EXPECT_FALSE(b.ended.load());
  b.proceed.Release();
  Barrier(q_);  // the queue thread freed the timer after the callback
  EXPECT_TRUE(b.ended.load());
  EXPECT_FALSE(b.entered.Wait(0)) << "a deleted periodic timer ran again";
}

TEST(TimerQueue, DeleteQueueWithPendingTimers) {
  TimerQueue* q = CreateTimerQueue();
  ASSERT_NE(q, nullptr);
  Counter c;
  for (int i = 0; i < 5; ++i) ASSERT_NE(CreateTimer(q, Count, &c, kFarMs, i), nullptr);
  ASSERT_NE(CreateTimer(q, Count, &c, 1, 1), nullptr);
  ASSERT_TRUE(c.fired.Wait(kLimitMs));
  DeleteTimerQueue(q, true);
  int calls = c.calls.load();
  SleepMs(20);
  EXPECT_EQ(c.calls.load(), calls);
}

TEST(TimerQueue, DeleteQueueWithoutWaitLetsTheRunningCallbackFinish) {
  TimerQueue* q = CreateTimerQueue();
  ASSERT_NE(q, nullptr);
  Blocking b;
  Semaphore after;
  ASSERT_NE(CreateTimer(q, Block, &b, 1, 0), nullptr);
  ASSERT_TRUE(b.entered.Wait(kLimitMs));
  DeleteTimerQueue(q, false);
  EXPECT_FALSE(b.ended.load());
  b.proceed.Release();
  // The queue thread ends on its own; nothing is left to observe but that
  // the callback finished and no sanitizer complains.
  for (int i = 0; i < 200 && !b.ended.load(); ++i) SleepMs(5);
  EXPECT_TRUE(b.ended.load());
}

struct QueueDeleter {
  TimerQueue* queue = nullptr;
  Semaphore done;
};

void DeleteOwnQueue(void* p) {
  auto* d = static_cast<QueueDeleter*>(p);
  DeleteTimerQueue(d->queue, true);  // from its own thread: must not join itself
  d->done.Release();
}

TEST(TimerQueue, DeleteQueueFromItsOwnThread) {
  static QueueDeleter d;  // outlives the detached queue thread's last touch
  d.queue = CreateTimerQueue();
  ASSERT_NE(d.queue, nullptr);
  Counter pending;
  ASSERT_NE(CreateTimer(d.queue, Count, &pending, kFarMs, 0), nullptr);
  ASSERT_NE(CreateTimer(d.queue, DeleteOwnQueue, &d, 1, 0), nullptr);
  ASSERT_TRUE(d.done.Wait(kLimitMs));
  EXPECT_EQ(pending.calls.load(), 0);
}

TEST(TimerQueue, NullArgumentsAreRefused) {
  EXPECT_EQ(CreateTimer(nullptr, Count, nullptr, 1, 0), nullptr);
  TimerQueue* q = CreateTimerQueue();
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(CreateTimer(q, nullptr, nullptr, 1, 0), nullptr);
  EXPECT_FALSE(ChangeTimer(q, nullptr, 1, 0));
  DeleteTimer(q, nullptr, true);
  DeleteTimerQueue(q, true);
  DeleteTimerQueue(nullptr, true);
}

}  // namespace
}  // namespace zarv::platform
