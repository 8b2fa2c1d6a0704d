// The error log under a flood: repeats of one message are limited per second
// and summed up, and each day's lines are bounded in bytes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "log/log.h"
#include "log_test_util.h"
#include "platform/thread.h"

namespace zarv::log::testing {
namespace {

using ErrorLogLimits = LogFixture;

std::string At(const char* time) {
  return std::string(time) + " [" + std::to_string(platform::CurrentThreadId()) + "] ";
}
const std::string kT = "2019.08.27 09:30:01.045";
const std::string kOpened = kT + " ErrorLog File is Opened Successfully!";

// 100,000 "Unknown msgType" lines in one second leave five of them, an unrelated
// line in its place, and one summary with the exact count once the second is over.
TEST_F(ErrorLogLimits, FloodOfOneMessageIsCutToFiveASecond) {
  for (unsigned i = 0; i < 100000; ++i) {
    ZLOG_ERROR("Unknown msgType: %u", i);
    if (i == 50000) ZLOG_ERROR("Invalid PacketID at %d of %d", 3, 9);
  }
  g_fakeTick += 999;  // still the same second
  ZLOG_ERROR("Unknown msgType: %u", 1u);
  g_fakeTick += 1;
  ZLOG_ERROR("Unknown msgType: %u", 2u);

  const std::vector<std::string> expected = {
      kOpened,
      At(kT.c_str()) + "Unknown msgType: 0",
      At(kT.c_str()) + "Unknown msgType: 1",
      At(kT.c_str()) + "Unknown msgType: 2",
      At(kT.c_str()) + "Unknown msgType: 3",
      At(kT.c_str()) + "Unknown msgType: 4",
      At(kT.c_str()) + "Invalid PacketID at 3 of 9",
      At(kT.c_str()) + "Suppressed 99996 repeats of: Unknown msgType: %u",
      At(kT.c_str()) + "Unknown msgType: 2",
  };
  EXPECT_EQ(Lines(ErrorLogPath()), expected);
  EXPECT_LT(fs::file_size(ErrorLogPath()), 1000u);
}

// Each read of the local time moves it on by a millisecond, so the stamps show
// which lines shared one reading. A suppressed repeat reads no time at all; a
// summary written by the next line's call carries that line's own stamp.
std::atomic<int> g_nowReads{0};
platform::LocalTime SteppingNow() {
  platform::LocalTime t = g_fakeNow;
  t.millisecond = 100 + g_nowReads.fetch_add(1);
  return t;
}

TEST_F(ErrorLogLimits, RepeatsReadNoClockAndASummarySharesItsLineStamp) {
  ZLOG_ERROR("Invalid PacketID at %d of %d", 0, 0);  // opens the file
  SetClocksForTesting(SteppingNow, FakeTick);
  g_nowReads = 0;
  for (int i = 1; i < 1000; ++i) ZLOG_ERROR("Invalid PacketID at %d of %d", i, 0);
  EXPECT_EQ(g_nowReads.load(), 4);  // the four lines written; 995 repeats read nothing
  g_fakeTick += 1000;
  ZLOG_ERROR("Unknown msgType: %u", 7u);
  EXPECT_EQ(g_nowReads.load(), 5);
  const std::vector<std::string> lines = Lines(ErrorLogPath());
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[2], At("2019.08.27 09:30:01.100") + "Invalid PacketID at 1 of 0");
  EXPECT_EQ(lines[5], At("2019.08.27 09:30:01.103") + "Invalid PacketID at 4 of 0");
  EXPECT_EQ(lines[6],
            At("2019.08.27 09:30:01.104") + "Suppressed 995 repeats of: Invalid PacketID at %d of %d");
  EXPECT_EQ(lines[7], At("2019.08.27 09:30:01.104") + "Unknown msgType: 7");
}

// A flood that goes on: each second writes five lines and then sums up the last one.
TEST_F(ErrorLogLimits, LongFloodSumsUpEverySecond) {
  for (int ms = 0; ms < 3000; ++ms) {
    for (int k = 0; k < 4; ++k) ZLOG_ERROR("Invalid PacketID at %d of %d", ms, k);
    ++g_fakeTick;
  }
  UpdateDebugLog();  // the timers' call writes the last second's summary

  std::vector<std::string> kept;
  for (const std::string& line : Lines(ErrorLogPath())) {
    size_t at = line.find("] ");
    if (at != std::string::npos) kept.push_back(line.substr(at + 2));
  }
  std::vector<std::string> expected;
  for (int second = 0; second < 3; ++second) {
    const int ms = second * 1000;
    expected.push_back("Invalid PacketID at " + std::to_string(ms) + " of 0");
    expected.push_back("Invalid PacketID at " + std::to_string(ms) + " of 1");
    expected.push_back("Invalid PacketID at " + std::to_string(ms) + " of 2");
    expected.push_back("Invalid PacketID at " + std::to_string(ms) + " of 3");
    expected.push_back("Invalid PacketID at " + std::to_string(ms + 1) + " of 0");
    expected.push_back("Suppressed 3995 repeats of: Invalid PacketID at %d of %d");
  }
  EXPECT_EQ(kept, expected);
}

// Repeats past the cap are counted apart from the lines that pass, so one
// message's flood must not hold back another's summary: the second's summary
// is written at the first line after its own window ends, whatever message
// that line is.
TEST_F(ErrorLogLimits, AFloodDoesNotHoldBackAnotherMessagesSummary) {
  for (int i = 0; i < 8; ++i) ZLOG_ERROR("Unknown msgType: %u", 1u);
  g_fakeTick += 500;
  for (int i = 0; i < 8; ++i) ZLOG_ERROR("Invalid PacketID at %d of %d", i, 9);
  g_fakeTick += 500;  // the first message's window is over, the second's is not
  ZLOG_ERROR("Invalid PacketID at %d of %d", 100, 9);
  std::vector<std::string> lines = Lines(ErrorLogPath());
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[11], At(kT.c_str()) + "Suppressed 3 repeats of: Unknown msgType: %u");

  g_fakeTick += 499;
  ZLOG_ERROR("Invalid PacketID at %d of %d", 101, 9);
  g_fakeTick += 1;
  ZLOG_ERROR("Invalid PacketID at %d of %d", 102, 9);
  lines = Lines(ErrorLogPath());
  ASSERT_EQ(lines.size(), 14u);
  EXPECT_EQ(lines[12], At(kT.c_str()) + "Suppressed 5 repeats of: Invalid PacketID at %d of %d");
  EXPECT_EQ(lines[13], At(kT.c_str()) + "Invalid PacketID at 102 of 9");
}

// A bare "%s" passes whole messages: each text counts on its own.
TEST_F(ErrorLogLimits, WholeMessagesPassedAsTextAreKeyedByText) {
  for (int i = 0; i < 7; ++i) ZLOG_ERROR("%s", "Http Proxy Error");
  for (int i = 0; i < 2; ++i) ZLOG_ERROR("%s", "Cannot receive server response.");
  g_fakeTick += 1000;
  ZLOG_ERROR("%s", "next");

  const std::vector<std::string> lines = Lines(ErrorLogPath());
  std::vector<std::string> kept;
  for (size_t i = 1; i < lines.size(); ++i) kept.push_back(lines[i].substr(lines[i].find("] ") + 2));
  const std::vector<std::string> expected = {
      "Http Proxy Error",
      "Http Proxy Error",
      "Http Proxy Error",
      "Http Proxy Error",
      "Http Proxy Error",
      "Cannot receive server response.",
      "Cannot receive server response.",
      "Suppressed 2 repeats of: Http Proxy Error",
      "next",
  };
  EXPECT_EQ(kept, expected);
}

// Lines the host's own actions cause pass the repeat limit whole, and take
// nothing from the allowance of the lines around them; the day's bound still
// holds for them.
TEST_F(ErrorLogLimits, HostLinesAreNeverThinnedButStayWithinTheDay) {
  for (int i = 0; i < 20; ++i) {
    ZLOG_HOST("Connecting..., m_IPIndex = %d", i);
    ZLOG_ERROR("Unknown msgType: %u", static_cast<unsigned>(i));
  }
  for (int i = 0; i < 8; ++i) ZLOG_HOST("%s", "Connect refused: a connect is in progress.");
  g_fakeTick += 1000;
  ZLOG_ERROR("%s", "next");

  std::vector<std::string> expected;
  for (int i = 0; i < 20; ++i) {
    expected.push_back("Connecting..., m_IPIndex = " + std::to_string(i));
    if (i < 5) expected.push_back("Unknown msgType: " + std::to_string(i));
  }
  expected.insert(expected.end(), 8, "Connect refused: a connect is in progress.");
  expected.push_back("Suppressed 15 repeats of: Unknown msgType: %u");
  expected.push_back("next");
  const std::vector<std::string> lines = Lines(ErrorLogPath());
  std::vector<std::string> kept;
  for (size_t i = 1; i < lines.size(); ++i) kept.push_back(lines[i].substr(lines[i].find("] ") + 2));
  EXPECT_EQ(kept, expected);

  UseRoot(root_, "zh");
  SetErrorLogLimitsForTesting(0, 4096);
  for (int i = 0; i < 1000; ++i) ZLOG_HOST("ExtractServers %d = %s", i, "127.0.0.1");
  EXPECT_LT(fs::file_size(ErrorLogPath("zh")), 4096u + 200u);
  EXPECT_NE(Lines(ErrorLogPath("zh")).back().find("] Error log reached "), std::string::npos);
}

// The count of a flood cut short by unload is not lost.
TEST_F(ErrorLogLimits, ShutdownWritesThePendingSummary) {
  for (int i = 0; i < 9; ++i) ZLOG_ERROR("Unknown msgType: %u", 200u);
  Shutdown();
  const std::vector<std::string> lines = Lines(ErrorLogPath());
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[6], At(kT.c_str()) + "Suppressed 4 repeats of: Unknown msgType: %u");
}

// Past the day's bytes one line says so and the rest of the day is dropped; the
// next date starts a new allowance (in the same file: the log keeps its first day's name).
TEST_F(ErrorLogLimits, DailyBoundDropsTheRestOfTheDay) {
  SetErrorLogLimitsForTesting(1000000, 4096);
  for (int i = 0; i < 1000; ++i) ZLOG_ERROR("line %04d of a busy day", i);
  std::vector<std::string> lines = Lines(ErrorLogPath());
  ASSERT_GE(lines.size(), 3u);
  const uint64_t firstDay = fs::file_size(ErrorLogPath());
  EXPECT_GE(firstDay, 4096u);
  EXPECT_LT(firstDay, 4096u + 200u);
  for (size_t i = 1; i + 1 < lines.size(); ++i) {
    char text[48];
    std::snprintf(text, sizeof(text), "line %04zu of a busy day", i - 1);
    EXPECT_EQ(lines[i], At(kT.c_str()) + text);
  }
  const std::string last = lines.back();
  const std::string reached = At(kT.c_str()) + "Error log reached ";
  ASSERT_EQ(last.compare(0, reached.size(), reached), 0) << last;
  EXPECT_GE(std::stoll(last.substr(reached.size())), 4096);
  EXPECT_NE(last.find(" bytes today; further lines are dropped until the date changes"), std::string::npos);

  g_fakeNow = {2019, 8, 28, 0, 0, 0, 1};
  ZLOG_ERROR("a new day");
  lines = Lines(ErrorLogPath());
  EXPECT_EQ(lines.back(), At("2019.08.28 00:00:00.001") + "a new day");
  EXPECT_FALSE(fs::exists(root_ + "log/zarv/zt_2019-08-28.log"));
}

// What an earlier run wrote to today's file counts against today's bound.
TEST_F(ErrorLogLimits, DailyBoundCountsEarlierRunsOfTheDay) {
  SetErrorLogLimitsForTesting(0, 4096);
  WriteText(ErrorLogPath(), AsWritten(std::string(5000, 'x') + "\n"));
  ZLOG_ERROR("one more");
  ZLOG_ERROR("and another");
  const std::vector<std::string> lines = Lines(ErrorLogPath());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], kOpened);
  EXPECT_NE(lines[2].find("] Error log reached 50"), std::string::npos) << lines[2];
}

}  // namespace
}  // namespace zarv::log::testing
