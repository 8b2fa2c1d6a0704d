// Both logs written from many threads at once: whole lines, none lost.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "log/log.h"
#include "log_test_util.h"
#include "platform/thread.h"

namespace zarv::log::testing {
namespace {

using LogThreads = LogFixture;

TEST_F(LogThreads, LinesNeverInterleave) {
  constexpr int kThreads = 8;
  constexpr int kLines = 300;
  // Every line is meant to reach the file here; repeats are limited in
  // LogThreads.RepeatGateCountsEveryThread.
  SetErrorLogLimitsForTesting(kThreads * kLines, 0);
  SwitchOn();
  UpdateDebugLog();
  ASSERT_TRUE(DebugEnabled());
  std::vector<uint32_t> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &ids] {
      ids[t] = platform::CurrentThreadId();
      const uint8_t bytes[3] = {static_cast<uint8_t>(t), 0xBA, 0xBA};
      for (int i = 0; i < kLines; ++i) {
        ZLOG_ERROR("worker %d line %d", t, i);
        ZLOG_DEBUG("worker %d line %d", t, i);
        ZLOG_HEXDUMP("Received: ", bytes, 3);
        UpdateDebugLog();  // the timer thread's call, racing the writers
      }
    });
  }
  for (auto& th : threads) th.join();

  const std::regex line(R"(2019\.08\.27 09:30:01\.045 \[(\d+)\] worker (\d) line (\d+))");
  const std::regex dump(R"(2019\.08\.27 09:30:01\.045 \[(\d+)\] \(Length:3\)Received: 0(\d) BA BA )");
  for (const std::string& path : {ErrorLogPath(), DebugLogPath(1)}) {
    SCOPED_TRACE(path);
    std::map<int, int> nextLine;
    std::map<int, int> dumps;
    int opened = 0;
    for (const std::string& text : Lines(path)) {
      if (text == "2019.08.27 09:30:01.045 ErrorLog File is Opened Successfully!") {
        ++opened;  // first use by all threads at once opens the file exactly once
        continue;
      }
      std::smatch m;
      if (std::regex_match(text, m, line)) {
        int t = std::stoi(m[2]);
        EXPECT_EQ(std::stoul(m[1]), ids[t]);
        EXPECT_EQ(std::stoi(m[3]), nextLine[t]++);  // in order, none missing
      } else if (std::regex_match(text, m, dump)) {
        int t = std::stoi(m[2]);
        EXPECT_EQ(std::stoul(m[1]), ids[t]);
        ++dumps[t];
      } else {
        ADD_FAILURE() << "broken line: " << text;
      }
    }
    EXPECT_EQ(opened, path == ErrorLogPath() ? 1 : 0);
    for (int t = 0; t < kThreads; ++t) {
      EXPECT_EQ(nextLine[t], kLines);
      EXPECT_EQ(dumps[t], path == DebugLogPath(1) ? kLines : 0);
    }
  }
}

// One message from many threads at once: five lines pass, and the summary counts
// every other line of every thread.
TEST_F(LogThreads, RepeatGateCountsEveryThread) {
  constexpr int kThreads = 8;
  constexpr int kLines = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        ZLOG_ERROR("Unknown msgType: %u", static_cast<unsigned>(t * kLines + i));
        if (i % 500 == 0) UpdateDebugLog();  // the timer thread's summary check, racing the writers
      }
    });
  }
  for (auto& th : threads) th.join();
  g_fakeTick += 1000;
  ZLOG_ERROR("after the flood");

  const std::regex passed(R"(2019\.08\.27 09:30:01\.045 \[\d+\] Unknown msgType: \d+)");
  auto lines = Lines(ErrorLogPath());
  ASSERT_EQ(lines.size(), 1u + 5u + 2u);
  for (size_t i = 1; i <= 5; ++i) EXPECT_TRUE(std::regex_match(lines[i], passed)) << lines[i];
  EXPECT_NE(lines[6].find("] Suppressed " + std::to_string(kThreads * kLines - 5) +
                          " repeats of: Unknown msgType: %u"),
            std::string::npos)
      << lines[6];
  EXPECT_NE(lines[7].find("] after the flood"), std::string::npos);
}

// Windows that end while threads flood one message: every line is either
// written or counted in exactly one summary, and no window writes more than
// five.
TEST_F(LogThreads, NoRepeatIsLostWhenWindowsEndDuringAFlood) {
  constexpr int kThreads = 4;
  constexpr int kLines = 5000;
  constexpr int kWindows = 20;
  std::atomic<int> running{kThreads};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&running] {
      for (int i = 0; i < kLines; ++i) ZLOG_ERROR("Unknown msgType: %u", static_cast<unsigned>(i));
      running.fetch_sub(1);
    });
  }
  // Moves the windows on while the threads write; bounded, and done once they are.
  for (int w = 0; w < kWindows && running.load() != 0; ++w) {
    std::this_thread::yield();
    g_fakeTick += 1000;
  }
  for (auto& th : threads) th.join();
  g_fakeTick += 1000;
  ZLOG_ERROR("after the flood");

  const std::regex passed(R"(2019\.08\.27 09:30:01\.045 \[\d+\] Unknown msgType: \d+)");
  const std::regex summary(
      R"(2019\.08\.27 09:30:01\.045 \[\d+\] Suppressed (\d+) repeats of: Unknown msgType: %u)");
  const std::vector<std::string> lines = Lines(ErrorLogPath());
  ASSERT_GE(lines.size(), 3u);
  long written = 0;
  long suppressed = 0;
  for (size_t i = 1; i + 1 < lines.size(); ++i) {
    std::smatch m;
    if (std::regex_match(lines[i], passed)) {
      ++written;
    } else if (std::regex_match(lines[i], m, summary)) {
      suppressed += std::stol(m[1]);
    } else {
      ADD_FAILURE() << "unexpected line: " << lines[i];
    }
  }
  EXPECT_EQ(written + suppressed, static_cast<long>(kThreads) * kLines);
  EXPECT_LE(written, 5L * (kWindows + 1));  // the tick moved at most kWindows times
  EXPECT_NE(lines.back().find("] after the flood"), std::string::npos);
}

}  // namespace
}  // namespace zarv::log::testing
