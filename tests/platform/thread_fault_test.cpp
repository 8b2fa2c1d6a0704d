// An exception at the top of a library thread or of a timer callback: one
// report each, the process goes on, the thread ends (and is waited for as
// usual) and the timer keeps its schedule.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/thread.h"
#include "platform/timer_queue.h"

namespace zarv::platform {
namespace {

constexpr uint32_t kLimitMs = 2000;

struct Report {
  std::string where;
  std::string what;
};

// Guards g_reports, since reports are made on a library or timer thread while the test reads them
// from its own.
std::mutex g_mu;
std::vector<Report> g_reports;

// Copies both texts into strings, because what() text need not outlive the exception it came from.
void Capture(const char* where, const char* what) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_reports.push_back({where, what});
}

std::vector<Report> Reports() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_reports;
}

struct Thrower {
  const char* name;
  void (*raise)();
  const char* wantWhat;  // null: the platform's own text for unknown types
};

const Thrower kThrowers[] = {
    {"bad_alloc", [] { throw std::bad_alloc(); }, nullptr},
    {"runtime_error", [] { throw std::runtime_error("reconnect failed hard"); }, "reconnect failed hard"},
    {"int", [] { throw 7; }, "an exception of unknown type"},
};

// A null wantWhat stands for the text of std::bad_alloc().what(), which differs between standard
// libraries and so is asked for at run time. The size check comes first because reports[0] needs
// an entry.
void ExpectOneReport(const Thrower& c, const char* where) {
  const std::vector<Report> reports = Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].where, where);
  if (c.wantWhat != nullptr) {
    EXPECT_EQ(reports[0].what, c.wantWhat);
  } else {
    EXPECT_EQ(reports[0].what, std::bad_alloc().what());
  }
}

class ThreadFault : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard<std::mutex> lock(g_mu);
      g_reports.clear();
    }
    SetFaultReporter(&Capture);
  }
  void TearDown() override { SetFaultReporter(nullptr); }
};

TEST_F(ThreadFault, ThreadBodyThatThrowsIsReportedAndEnds) {
  for (const Thrower& c : kThrowers) {
    SCOPED_TRACE(c.name);
    // The fixture's own SetUp ran once for the whole test; calling it per case empties g_reports,
    // so each thrower is held to exactly one report.
    SetUp();
    // Taken before the start, so equality after the wait shows that the thrown-out thread is no
    // longer counted.
    const uint32_t before = LiveThreadCount();
    int error = -1;
    ThreadHandle* t = StartThread([&c] { c.raise(); }, error);
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(WaitThread(t, kLimitMs));
    EXPECT_EQ(LiveThreadCount(), before);
    ExpectOneReport(c, "library thread");
    // The next thread starts and runs as ever.
    std::atomic<bool> ran{false};
    t = StartThread([&ran] { ran = true; }, error);
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(WaitThread(t, kLimitMs));
    EXPECT_TRUE(ran.load());
  }
}

struct Ticks {
  const Thrower* thrower = nullptr;
  std::atomic<int> calls{0};
  Semaphore second;
};

void ThrowOnFirst(void* p) {
  auto* s = static_cast<Ticks*>(p);
  // fetch_add returns the old count: call one sees 0 and leaves by the throw, so the semaphore is
  // released from call two on.
  if (s->calls.fetch_add(1) == 0) s->thrower->raise();
  s->second.Release();
}

TEST_F(ThreadFault, TimerCallbackThatThrowsIsReportedAndTheTimerGoesOn) {
  for (const Thrower& c : kThrowers) {
    SCOPED_TRACE(c.name);
    SetUp();
    TimerQueue* q = CreateTimerQueue();
    ASSERT_NE(q, nullptr);
    Ticks ticks;
    ticks.thrower = &c;
    Timer* t = CreateTimer(q, ThrowOnFirst, &ticks, 1, 5);
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(ticks.second.Wait(kLimitMs));
    // Deletes with waiting, since the callback uses ticks, which dies at the end of this pass.
    // More than two calls may have run by then, but only the first threw.
    DeleteTimer(q, t, true);
    DeleteTimerQueue(q, true);
    EXPECT_GE(ticks.calls.load(), 2);
    ExpectOneReport(c, "timer callback");
  }
}

}  // namespace
}  // namespace zarv::platform
