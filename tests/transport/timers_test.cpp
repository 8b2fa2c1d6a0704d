// The timers on their own, on a fake clock: no sockets, no threads but the
// test's own.
#include "transport/timers/timers.h"

#include <gtest/gtest.h>

#include <vector>

#include "core_sink.h"
#include "fake_env.h"
#include "transport/settings.h"
#include "wire_bytes.h"

namespace {

using zarvtest::Bytes;

class Recorder : public zarv::TimerEvents {
 public:
  zarv::Result QueuePacket(const uint8_t* data, int64_t length) override {
    packets.emplace_back(data, data + length);
    return zarv::Result::kOk;
  }
  void ReportConnectionLost() override { ++lost; }
  void OnReconnectDue() override { ++reconnectsDue; }

  size_t Heartbeats() const {
    size_t n = 0;
    for (const Bytes& p : packets) n += p == zarvtest::Hex("81 BA BA") ? 1 : 0;
    return n;
  }
  size_t Others() const { return packets.size() - Heartbeats(); }

  std::vector<Bytes> packets;
  int lost = 0;
  int reconnectsDue = 0;
};

class TimersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zarv::SetTimingForTesting(zarvtest::FastTiming());  // 100 / 400 / 50 / 300 ms
    ASSERT_TRUE(timers_.StartQueue());
  }
  void TearDown() override {
    timers_.DeleteQueue(true);
    zarv::SetTimingForTesting(zarv::TimingSettings{});
  }

  zarvtest::FakeEnv env_;
  Recorder events_;
  zarv::Timers timers_{env_, events_};
};

TEST_F(TimersTest, HeartbeatEveryPeriodAndWatchdogEveryPeriodOfSilence) {
  timers_.CreateHeartBeatTimers();
  EXPECT_EQ(env_.ArmedCount(), 3u);
  struct Step {
    uint32_t advanceMs;
    size_t beats;
    int lost;
  } steps[] = {{99, 0, 0}, {1, 1, 0}, {299, 3, 0}, {1, 4, 1}, {600, 10, 2}};
  for (const Step& s : steps) {
    env_.Advance(s.advanceMs);
    EXPECT_EQ(events_.Heartbeats(), s.beats) << "at " << env_.NowMs();
    EXPECT_EQ(events_.lost, s.lost) << "at " << env_.NowMs();
  }
  EXPECT_EQ(events_.Others(), 0u);
}

// Data pushes the watchdog back only once the received flag has been reset
// since the last push.
TEST_F(TimersTest, DataPushesTheWatchdogBackOncePerFlagPeriod) {
  struct Row {
    uint32_t flagResetMs;
    uint64_t lostAtMs;  // after the timers were made
  } rows[] = {{50, 700}, {1000, 400}};
  for (const Row& r : rows) {
    zarv::TimingSettings t = zarvtest::FastTiming();
    t.flagResetMs = r.flagResetMs;
    zarv::SetTimingForTesting(t);
    events_.lost = 0;
    const uint64_t start = env_.NowMs();
    timers_.NoteDataReceived();  // the flag is set, as after the login answer
    timers_.CreateHeartBeatTimers();
    env_.Advance(300);
    timers_.NoteDataReceived();
    env_.Advance(start + r.lostAtMs - 1 - env_.NowMs());
    EXPECT_EQ(events_.lost, 0) << r.flagResetMs;
    env_.Advance(1);
    EXPECT_EQ(events_.lost, 1) << r.flagResetMs;
    timers_.DeleteAllTimers();
  }
}

TEST_F(TimersTest, LoginRepeatsUntilAnsweredThenDeletesItsTimer) {
  timers_.SetLogin(7, {1, 2}, "TESTER");
  timers_.StartLoginTimer();
  EXPECT_TRUE(timers_.HasLoginTimerForTesting());
  env_.Advance(299);
  EXPECT_EQ(events_.Others(), 0u);
  env_.Advance(1);
  EXPECT_EQ(events_.Others(), 1u);
  env_.Advance(300);
  EXPECT_EQ(events_.Others(), 2u);
  timers_.NoteLoginAnswered();
  env_.Advance(300);  // the tick after the answer deletes the timer
  EXPECT_FALSE(timers_.HasLoginTimerForTesting());
  EXPECT_EQ(env_.ArmedCount(), 0u);
  env_.Advance(3000);
  EXPECT_EQ(events_.Others(), 2u);
}

TEST_F(TimersTest, DeletedTimersFireNoMore) {
  timers_.CreateHeartBeatTimers();
  timers_.StartLoginTimer();
  EXPECT_EQ(env_.ArmedCount(), 4u);
  timers_.DeleteAllTimers();
  EXPECT_EQ(env_.ArmedCount(), 0u);
  env_.Advance(5000);
  EXPECT_TRUE(events_.packets.empty());
  EXPECT_EQ(events_.lost, 0);
  // The watchdog alone after a connect that reached no server.
  timers_.ArmWatchdogAlone();
  EXPECT_EQ(env_.ArmedCount(), 1u);
  env_.Advance(800);
  EXPECT_EQ(events_.lost, 2);
  EXPECT_TRUE(events_.packets.empty());
}

}  // namespace

// The reconnect wait: once, at its due time; re-arming moves it; cancelling and
// the connection's teardown of its own timers are separate.
namespace {

TEST_F(TimersTest, ReconnectWaitFiresOnceAndSurvivesTheConnectionTimers) {
  timers_.CreateHeartBeatTimers();
  ASSERT_TRUE(timers_.ArmReconnect(250));
  timers_.DeleteAllTimers();  // a teardown leaves the wait
  EXPECT_EQ(env_.ArmedCount(), 1u);
  env_.Advance(249);
  EXPECT_EQ(events_.reconnectsDue, 0);
  env_.Advance(1);
  EXPECT_EQ(events_.reconnectsDue, 1);
  env_.Advance(10000);
  EXPECT_EQ(events_.reconnectsDue, 1);
  EXPECT_EQ(env_.ArmedCount(), 0u);
  EXPECT_EQ(events_.lost, 0);

  ASSERT_TRUE(timers_.ArmReconnect(100));
  ASSERT_TRUE(timers_.ArmReconnect(300));  // re-armed: only the later one
  env_.Advance(299);
  EXPECT_EQ(events_.reconnectsDue, 1);
  env_.Advance(1);
  EXPECT_EQ(events_.reconnectsDue, 2);
}

TEST_F(TimersTest, CancelledReconnectWaitNeverFires) {
  ASSERT_TRUE(timers_.ArmReconnect(100));
  timers_.CancelReconnect();
  timers_.CancelReconnect();  // twice is harmless
  EXPECT_EQ(env_.ArmedCount(), 0u);
  env_.Advance(1000);
  EXPECT_EQ(events_.reconnectsDue, 0);
}

}  // namespace
