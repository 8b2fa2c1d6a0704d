// Heartbeats, the watchdog, login repeats, the code-rule interval, status
// while connected, and disconnecting from inside the callback.
#include <atomic>
#include <string>

#include "e2e_fixture.h"

namespace {

using e2e::E2eTest;
using e2e::FakeClockTest;

// A server that says nothing after the login answer (no rules either), so only
// the fake clock moves the timers.
zarvsim::ServerOptions Silent() {
  zarvsim::ServerOptions options;
  options.answerCodeRules = false;
  return options;
}

// Heartbeat every 100 ms of the fake clock (FastTiming), counted at the server
// once everything the steps queued has arrived.
TEST_F(FakeClockTest, HeartbeatsAreSpacedByTheirPeriod) {
  Connect(Silent());
  const uint32_t start = server_->HeartbeatCount();
  struct Step {
    uint32_t advanceMs;
    uint32_t expectedBeats;  // since the connect
  } steps[] = {{99, 0}, {1, 1}, {98, 1}, {1, 1}, {1, 2}, {250, 4}, {650, 11}, {1000, 21}};
  for (const Step& s : steps) {
    env_.Advance(s.advanceMs);
    ASSERT_TRUE(zarvtest::SendBarrier(*server_, *comm_));
    EXPECT_EQ(server_->HeartbeatCount() - start, s.expectedBeats) << "at " << env_.NowMs();
  }
}

// The client's keep-alives, one per 100 ms of the fake clock, hold off the
// 400 ms watchdog for four periods and are never delivered; the first silence
// of a whole period after the last one gives the 505.
TEST_F(FakeClockTest, KeepAlivesHoldOffTheWatchdogAndAreNeverDelivered) {
  Connect(Silent());
  for (int i = 0; i < 16; ++i) {
    ASSERT_TRUE(zarvtest::FeedFrames(*server_, zarvsim::EncodeKeepAlive(), 1)) << i;
    env_.Advance(100);
    ASSERT_EQ(Count(505), 0u) << "at " << env_.NowMs();
  }
  env_.Advance(299);  // 399 ms since the last keep-alive
  EXPECT_EQ(Count(505), 0u);
  env_.Advance(1);
  EXPECT_EQ(Count(505), 1u);
  for (const auto& d : zarvtest::Sink().Snapshot()) EXPECT_NE(d.msgType, 58);
}

// The same on the real clock and the platform's timer queue: the server's
// keep-alives every 50 ms hold the 400 ms watchdog off past its period.
TEST_F(E2eTest, RealKeepAlivesHoldOffTheRealWatchdog) {
  zarvsim::ServerOptions options;
  options.keepAliveMs = 50;
  Connect(options);
  ASSERT_TRUE(server_->WaitFor([&] { return server_->KeepAliveSentCount() >= 10; }, 5000));
  EXPECT_EQ(Count(505), 0u);
  for (const auto& d : zarvtest::Sink().Snapshot()) EXPECT_NE(d.msgType, 58);
}

// Watchdog 400 ms: one 505 per period of silence, delivered on the stepping
// thread, while the object still counts itself connected.
TEST_F(FakeClockTest, SilentServerTriggersTheWatchdogRepeatedly) {
  Connect(Silent());
  struct Step {
    uint32_t advanceMs;
    size_t expected505;
  } steps[] = {{399, 0}, {1, 1}, {399, 1}, {1, 2}, {800, 4}};
  for (const Step& s : steps) {
    env_.Advance(s.advanceMs);
    EXPECT_EQ(Count(505), s.expected505) << "at " << env_.NowMs();
  }
  EXPECT_EQ(comm_->GetZarvStatus(900, nullptr), 1);
}

// Data pushes the watchdog back only when the received flag has been reset
// since the last push (flag reset 50 ms here): a frame at 300 ms moves the 505
// from 400 to 700 ms; with a flag reset slower than the frame it does not.
struct FlagRow {
  uint32_t flagResetMs;
  uint64_t first505AfterMs;
};

class ReceivedFlagTest : public FakeClockTest, public ::testing::WithParamInterface<FlagRow> {
 protected:
  zarv::TimingSettings Timing() override {
    zarv::TimingSettings t = zarvtest::FastTiming();
    t.flagResetMs = GetParam().flagResetMs;
    return t;
  }
};

TEST_P(ReceivedFlagTest, DataPushesTheWatchdogBackOncePerFlagPeriod) {
  Connect(Silent());
  const uint64_t connected = env_.NowMs();
  env_.Advance(300);
  ASSERT_TRUE(zarvtest::FeedFrames(*server_, zarvsim::EncodeType48("data"), 1));
  EXPECT_EQ(Count(48), 1u);
  const uint64_t due = connected + GetParam().first505AfterMs;
  env_.Advance(due - 1 - env_.NowMs());
  EXPECT_EQ(Count(505), 0u);
  env_.Advance(1);
  EXPECT_EQ(Count(505), 1u);
}

INSTANTIATE_TEST_SUITE_P(FlagPeriods, ReceivedFlagTest,
                         ::testing::Values(FlagRow{50, 700}, FlagRow{1000, 400}));

// Login repeat every 300 ms of the fake clock until an answer has come (the
// test answers itself, after the repeats of its row); the first tick after the
// answer deletes the timer.
struct LoginRow {
  const char* name;
  uint32_t repeatsBefore;  // 300 ms steps taken before the answer
  bool answered;
  uint32_t expectedLogins;
};

class LoginRepeatTest : public FakeClockTest, public ::testing::WithParamInterface<LoginRow> {};

TEST_P(LoginRepeatTest, RepeatsUntilAnsweredThenDeletesItsTimer) {
  const LoginRow& row = GetParam();
  zarvsim::ServerOptions options = Silent();
  options.login = zarvsim::LoginAnswer::Never;
  Connect(options, false);
  ASSERT_TRUE(ServerCountIs(&zarvsim::Server::LoginCount, 1));
  for (uint32_t i = 0; i < row.repeatsBefore; ++i) {
    env_.Advance(299);
    ASSERT_TRUE(zarvtest::SendBarrier(*server_, *comm_));
    ASSERT_EQ(server_->LoginCount(), 1 + i) << "a repeat before its period";
    env_.Advance(1);
    ASSERT_TRUE(ServerCountIs(&zarvsim::Server::LoginCount, 2 + i));
  }
  if (!row.answered) {
    EXPECT_TRUE(comm_->TimersPart().HasLoginTimerForTesting());
    return;
  }
  ASSERT_TRUE(server_->SendServerInfo(zarvsim::DefaultServerInfo("zarvsim")));
  ASSERT_TRUE(zarvtest::Sink().WaitCount(80, 1, 5000));
  env_.Advance(300);
  EXPECT_FALSE(comm_->TimersPart().HasLoginTimerForTesting());
  env_.Advance(900);
  ASSERT_TRUE(zarvtest::SendBarrier(*server_, *comm_));  // a stray repeat would be in front of it
  EXPECT_EQ(server_->LoginCount(), row.expectedLogins);
}

INSTANTIATE_TEST_SUITE_P(Answers, LoginRepeatTest,
                         ::testing::Values(LoginRow{"immediate", 0, true, 1},
                                           LoginRow{"after one repeat", 1, true, 2},
                                           LoginRow{"never", 3, false, 4}),
                         [](const ::testing::TestParamInfo<LoginRow>& row) {
                           std::string name = row.param.name;
                           for (char& c : name) c = c == ' ' ? '_' : c;
                           return name;
                         });

// The code-rule request goes out after a login answer at most once per 12 h
// of the tick, also across reconnects: not at exactly 12 h, one millisecond later.
TEST_F(FakeClockTest, CodeRulesAskedOncePerInterval) {
  zarv::ResetCodeRuleClockForTesting();
  Connect();
  ASSERT_TRUE(ServerCountIs(&zarvsim::Server::CodeRuleRequestCount, 1));
  const uint64_t asked = env_.NowMs();

  struct Step {
    uint64_t sinceAskedMs;
    uint32_t expectedRequests;
  } steps[] = {{3600000u, 1}, {43200000u, 1}, {43200001u, 2}};
  for (const Step& s : steps) {
    ASSERT_EQ(comm_->Disconnect(), 0);
    env_.Advance(asked + s.sinceAskedMs - env_.NowMs());  // disconnected: no timer is armed
    const size_t answers = Count(80);
    ASSERT_EQ(comm_->Connect(nullptr), 0);
    ASSERT_TRUE(zarvtest::Sink().WaitCount(80, answers + 1, 3000));
    // The request is queued before the answer is delivered: it is in front of the barrier.
    ASSERT_TRUE(zarvtest::SendBarrier(*server_, *comm_));
    EXPECT_EQ(server_->CodeRuleRequestCount(), s.expectedRequests) << s.sinceAskedMs;
  }
}

TEST_F(E2eTest, StatusWhileConnectedAndAfterDisconnect) {
  zarvsim::ServerOptions options;
  options.keepAliveMs = 50;
  Connect(options);
  EXPECT_EQ(comm_->GetZarvStatus(900, nullptr), 1);
  intptr_t cell = 0;
  EXPECT_EQ(comm_->GetZarvStatus(901, &cell), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(cell)), "127.0.0.1:" + std::to_string(server_->Port()));
  EXPECT_LE(comm_->GetZarvStatus(902, nullptr), 2);
  // The login went out; the send thread counts it just after the write, which
  // can be after the server has already answered.
  cell = 0;
  EXPECT_TRUE(server_->WaitFor([&] { return comm_->GetZarvStatus(910, &cell) == 1 && cell > 0; }, 3000));
  cell = 0;
  EXPECT_EQ(comm_->GetZarvStatus(911, &cell), 1);
  EXPECT_GT(cell, 0);
  cell = 0;
  EXPECT_EQ(comm_->GetZarvStatus(912, &cell), 0);
  ASSERT_NE(cell, 0);
  EXPECT_STREQ(reinterpret_cast<const ConnectInfo*>(cell)->AddressList, info_.AddressList);
  // No login IDs in the settings: the login still goes out, with an empty list.
  const auto logins = server_->Logins();
  ASSERT_FALSE(logins.empty());
  EXPECT_TRUE(logins[0].wellFormed);
  EXPECT_TRUE(logins[0].loginIds.empty());
  EXPECT_EQ(logins[0].userName, "e2e");

  ASSERT_EQ(comm_->Disconnect(), 0);
  const intptr_t kUntouched = 0x77;
  for (int code : {910, 911, 912}) {
    cell = kUntouched;
    EXPECT_EQ(comm_->GetZarvStatus(code, &cell), 0) << code;
    EXPECT_EQ(cell, kUntouched) << code;
  }
  EXPECT_EQ(comm_->GetZarvStatus(900, nullptr), 0);
  EXPECT_EQ(comm_->GetZarvStatus(902, nullptr), 0);
  cell = 0;
  comm_->GetZarvStatus(901, &cell);
  EXPECT_STREQ(reinterpret_cast<const char*>(cell), "Not Connected");
}

TEST_F(E2eTest, DisconnectFromTheCallbackOnTheReceiveThread) {
  zarvsim::ServerOptions options;
  options.keepAliveMs = 50;
  Connect(options);
  std::atomic<int> results{0};
  zarv::ZarvComm* comm = comm_.get();
  zarvtest::Sink().SetAction([comm, &results](const zarvtest::Delivery& d) {
    if (d.msgType == 48) results += comm->Disconnect() == 0 ? 1 : 100;
  });
  ASSERT_TRUE(server_->SendType48("bye"));
  ASSERT_TRUE(server_->WaitFor([&] { return results.load() >= 1; }, 3000));
  EXPECT_EQ(results.load(), 1);
  EXPECT_EQ(comm_->GetZarvStatus(900, nullptr), 0);
  EXPECT_TRUE(server_->WaitFor([&] { return server_->ClientClosedCount() >= 1; }, 3000));
  zarvtest::Sink().SetAction(nullptr);
  // The object connects again normally.
  ASSERT_EQ(comm_->Connect(nullptr), 0);
  EXPECT_TRUE(zarvtest::Sink().WaitCount(80, 2, 3000));
}

// The watchdog's 505 on the stepping thread, disconnecting from inside: every
// timer goes with the disconnect and no further report comes.
TEST_F(FakeClockTest, DisconnectFromTheCallbackOnTheTimerThread) {
  Connect(Silent());
  std::atomic<int> calls{0};
  zarv::ZarvComm* comm = comm_.get();
  zarvtest::Sink().SetAction([comm, &calls](const zarvtest::Delivery& d) {
    if (d.msgType == 505) {
      comm->Disconnect();
      ++calls;
    }
  });
  env_.Advance(399);
  EXPECT_EQ(calls.load(), 0);
  env_.Advance(1);
  ASSERT_EQ(calls.load(), 1);
  EXPECT_EQ(comm_->GetZarvStatus(900, nullptr), 0);
  EXPECT_EQ(env_.ArmedCount(), 0u);
  env_.Advance(4000);  // ten watchdog periods
  EXPECT_EQ(calls.load(), 1);
}

}  // namespace
