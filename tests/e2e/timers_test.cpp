// Heartbeats, the watchdog, login repeats, the code-rule interval, status
// while connected, and disconnecting from inside the callback.
#include <atomic>
#include <chrono>

#include "e2e_fixture.h"

namespace {

using e2e::E2eTest;
using e2e::SleepMs;

std::atomic<uint32_t> g_fakeTick{1000};
uint32_t FakeTick() { return g_fakeTick.load(); }

TEST_F(E2eTest, HeartbeatsAreSpacedByTheirPeriod) {
  zarvsim::ServerOptions options;
  options.keepAliveMs = 50;
  Connect(options);
  const uint32_t start = server_->HeartbeatCount();
  const auto t0 = std::chrono::steady_clock::now();
  SleepMs(1000);
  const uint32_t beats = server_->HeartbeatCount() - start;
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  // 100 ms period: loose bounds around elapsed / 100.
  EXPECT_GE(beats, static_cast<uint32_t>(elapsed / 100 / 2));
  EXPECT_LE(beats, static_cast<uint32_t>(elapsed / 100 + 3));
}

TEST_F(E2eTest, KeepAlivesHoldOffTheWatchdogAndAreNeverDelivered) {
  zarvsim::ServerOptions options;
  options.keepAliveMs = 50;
  Connect(options);
  SleepMs(1500);  // almost four watchdog periods
  EXPECT_EQ(Count(505), 0u);
  EXPECT_GT(server_->KeepAliveSentCount(), 10u);
  for (const auto& d : zarvtest::Sink().Snapshot()) EXPECT_NE(d.msgType, 58);
}

TEST_F(E2eTest, SilentServerTriggersTheWatchdogRepeatedly) {
  Connect();
  EXPECT_TRUE(zarvtest::Sink().WaitCount(505, 2, 3000));
  EXPECT_EQ(comm_->GetZarvStatus(900, nullptr), 1);
}

struct LoginRow {
  uint32_t answerDelayMs;
  uint32_t expectedLogins;
};

class LoginRepeatTest : public E2eTest, public ::testing::WithParamInterface<LoginRow> {};

// The login repeat period is 300 ms: an answer at 100 ms stops it before the
// first repeat; one at 420 ms lets exactly one repeat go out.
TEST_P(LoginRepeatTest, RepeatsUntilAnsweredThenDeletesItsTimer) {
  zarvsim::ServerOptions options;
  options.login = zarvsim::LoginAnswer::Delayed;
  options.loginDelayMs = GetParam().answerDelayMs;
  options.keepAliveMs = 50;
  Connect(options, false);
  ASSERT_TRUE(zarvtest::Sink().WaitCount(80, 1, 3000));
  ASSERT_TRUE(server_->WaitFor([&] { return !comm_->HasLoginTimerForTesting(); }, 3000));
  SleepMs(400);
  EXPECT_EQ(server_->LoginCount(), GetParam().expectedLogins);
  EXPECT_FALSE(comm_->HasLoginTimerForTesting());
}

INSTANTIATE_TEST_SUITE_P(AnswerTimes, LoginRepeatTest, ::testing::Values(LoginRow{100, 1}, LoginRow{420, 2}));

TEST_F(E2eTest, CodeRulesAskedOncePerInterval) {
  zarv::ResetCodeRuleClockForTesting();
  zarv::SetTickSourceForTesting(&FakeTick);
  zarvsim::ServerOptions options;
  options.keepAliveMs = 50;
  Connect(options);
  ASSERT_TRUE(server_->WaitFor([&] { return server_->CodeRuleRequestCount() == 1; }, 3000));

  struct Step {
    uint32_t advanceMs;
    uint32_t expectedRequests;
  } steps[] = {{3600000u, 1}, {43200001u, 2}};
  for (const Step& s : steps) {
    g_fakeTick += s.advanceMs;
    ASSERT_EQ(comm_->Disconnect(), 0);
    const size_t answers = Count(80);
    ASSERT_EQ(comm_->Connect(nullptr), 0);
    ASSERT_TRUE(zarvtest::Sink().WaitCount(80, answers + 1, 3000));
    SleepMs(150);
    EXPECT_EQ(server_->CodeRuleRequestCount(), s.expectedRequests) << s.advanceMs;
  }
  zarv::SetTickSourceForTesting(nullptr);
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

TEST_F(E2eTest, DisconnectFromTheCallbackOnTheTimerThread) {
  Connect();  // silent server: the watchdog fires
  std::atomic<int> calls{0};
  zarv::ZarvComm* comm = comm_.get();
  zarvtest::Sink().SetAction([comm, &calls](const zarvtest::Delivery& d) {
    if (d.msgType == 505) {
      comm->Disconnect();
      ++calls;
    }
  });
  ASSERT_TRUE(server_->WaitFor([&] { return calls.load() >= 1; }, 3000));
  EXPECT_EQ(comm_->GetZarvStatus(900, nullptr), 0);
  // The watchdog went with the disconnect: no more reports.
  SleepMs(1000);
  EXPECT_EQ(calls.load(), 1);
}

}  // namespace
