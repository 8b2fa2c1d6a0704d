// The timer queues' shared steps, without a queue thread: which timer is due
// next, how a due timer is re-armed, and how its callback is called.
#include "platform/timer_queue_common.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <vector>

namespace zarv::platform {
namespace {

using std::chrono::milliseconds;

// Fixed points counted from the clock's epoch, so the due and re-arm checks don't depend on the
// real time.
TimerClock::time_point At(int ms) { return TimerClock::time_point{} + milliseconds(ms); }

Timer Armed(int dueMs, uint32_t periodMs = 0) {
  Timer t;
  t.due = At(dueMs);
  t.periodMs = periodMs;
  t.armed = true;
  return t;
}

TEST(TimerQueueCommon, NextDueIsTheEarliestArmedTimer) {
  Timer late = Armed(30);
  Timer early = Armed(10);
  Timer disarmed = Armed(5);
  disarmed.armed = false;
  // The armed timer due first is put last, and the disarmed one has the smallest due time, so
  // neither list position nor due time alone gives the right answer.
  std::vector<Timer*> timers{&late, &disarmed, &early};
  EXPECT_EQ(timers::NextDue(timers), &early);
  early.armed = false;
  EXPECT_EQ(timers::NextDue(timers), &late);
  late.armed = false;
  EXPECT_EQ(timers::NextDue(timers), nullptr);
  EXPECT_EQ(timers::NextDue({}), nullptr);
}

TEST(TimerQueueCommon, RearmDisarmsOneShotsAndKeepsPeriodsWithoutCatchUp) {
  struct Case {
    const char* name;
    int dueMs;
    uint32_t periodMs;
    int nowMs;
    bool armedAfter;
    int dueAfterMs;
  };
  // With due 100 and period 50, the next beat is 150. At 140 that is still ahead and is kept; at
  // 260 it has passed, so the due time becomes 260 + 50 = 310 and the missed beats are dropped. A
  // one-shot keeps its old due time and is only disarmed.
  const Case cases[] = {
      {"one shot", 100, 0, 100, false, 100},
      {"on time: one period on from its due", 100, 50, 103, true, 150},
      {"late within a period: still on its beat", 100, 50, 140, true, 150},
      {"a period or more behind: one period from now", 100, 50, 260, true, 310},
  };
  for (const Case& c : cases) {
    Timer t = Armed(c.dueMs, c.periodMs);
    timers::Rearm(&t, At(c.nowMs));
    EXPECT_EQ(t.armed, c.armedAfter) << c.name;
    EXPECT_EQ(t.due, At(c.dueAfterMs)) << c.name;
  }
}

TEST(TimerQueueCommon, ArmSetsDueFromNowAndLinkedComparesPointersOnly) {
  Timer t;
  // Arm reads the clock somewhere between this reading and the one in the upper check, so the due
  // time must lie within both plus 40 ms.
  const auto before = TimerClock::now();
  timers::Arm(&t, 40, 7);
  EXPECT_TRUE(t.armed);
  EXPECT_EQ(t.periodMs, 7u);
  EXPECT_GE(t.due, before + milliseconds(40));
  EXPECT_LE(t.due, TimerClock::now() + milliseconds(40));

  Timer other;
  std::vector<Timer*> timers{&t};
  EXPECT_TRUE(timers::Linked(timers, &t));
  EXPECT_FALSE(timers::Linked(timers, &other));
  EXPECT_FALSE(timers::Linked({}, &t));
}

int g_calls = 0;
int g_hookCalls = 0;
// Holds g_calls as the hook saw it: 0 if the hook came before the first callback, 1 if after, and
// still -1 if it never ran.
int g_callsWhenHookRan = -1;

void Count(void* context) {
  ++g_calls;
  ++*static_cast<int*>(context);
}
void Throw(void*) {
  // Counted before the throw, so the total shows that the callback was really entered.
  ++g_calls;
  throw std::runtime_error("callback failed");
}
void Hook() {
  ++g_hookCalls;
  g_callsWhenHookRan = g_calls;
}

TEST(TimerQueueCommon, RunCallbackRunsTheHookFirstAndContainsAThrow) {
  g_calls = g_hookCalls = 0;
  SetCallbackHookForTesting(&Hook);
  int mine = 0;
  timers::RunCallback(&Count, &mine);
  EXPECT_EQ(mine, 1);
  EXPECT_EQ(g_callsWhenHookRan, 0);  // the hook ran before the callback
  EXPECT_NO_THROW(timers::RunCallback(&Throw, nullptr));
  EXPECT_EQ(g_calls, 2);
  EXPECT_EQ(g_hookCalls, 2);
  SetCallbackHookForTesting(nullptr);
  // With the hook removed the callback still runs, taking mine to 2, while g_hookCalls stays at 2.
  timers::RunCallback(&Count, &mine);
  EXPECT_EQ(mine, 2);
  EXPECT_EQ(g_hookCalls, 2);
}

}  // namespace
}  // namespace zarv::platform
