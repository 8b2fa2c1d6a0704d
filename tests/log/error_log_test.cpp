// The dated error log: its path, its line frame and its failures.
#include <gtest/gtest.h>

#include <cinttypes>
#include <filesystem>
#include <string>

#include "log/log.h"
#include "log_test_util.h"
#include "platform/files.h"
#include "platform/thread.h"

namespace zarv::log::testing {
namespace {

using ErrorLog = LogFixture;

std::string Tid() { return std::to_string(platform::CurrentThreadId()); }

TEST_F(ErrorLog, DatedFileOpeningLineAndFramedLines) {
  ZLOG_ERROR("ZarvComm Created.");
  ZLOG_ERROR("Address Count: %d, AddressList: %s.", 2, "a;b");
  auto lines = Lines(ErrorLogPath());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "2019.08.27 09:30:01.045 ErrorLog File is Opened Successfully!");
  EXPECT_EQ(lines[1], "2019.08.27 09:30:01.045 [" + Tid() + "] ZarvComm Created.");
  EXPECT_EQ(lines[2], "2019.08.27 09:30:01.045 [" + Tid() + "] Address Count: 2, AddressList: a;b.");
}

TEST_F(ErrorLog, ValuesKeepTheirFormats) {
  const char* wire = "100%s %n%d";  // text from the wire is an argument, never the format
  uint64_t big = 18446744073709551615ull;
  int64_t negative = -9223372036854775807ll - 1;
  ZLOG_ERROR("text=%s u=%" PRIu64 " i=%" PRId64, wire, big, negative);
  auto lines = Lines(ErrorLogPath());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "2019.08.27 09:30:01.045 [" + Tid() +
                          "] text=100%s %n%d u=18446744073709551615 i=-9223372036854775808");
}

TEST_F(ErrorLog, TimestampPadsEveryField) {
  g_fakeNow = {2021, 1, 2, 3, 4, 5, 6};
  ZLOG_ERROR("x");
  auto lines = Lines(root_ + "log/zarv/zt_2021-01-02.log");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "2021.01.02 03:04:05.006 [" + Tid() + "] x");
}

TEST_F(ErrorLog, DayChangeKeepsTheFirstDaysFile) {
  ZLOG_ERROR("before midnight");
  g_fakeNow = {2019, 8, 28, 0, 0, 0, 1};
  ZLOG_ERROR("after midnight");
  EXPECT_FALSE(fs::exists(root_ + "log/zarv/zt_2019-08-28.log"));
  auto lines = Lines(ErrorLogPath());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], "2019.08.28 00:00:00.001 [" + Tid() + "] after midnight");
}

TEST_F(ErrorLog, MakesTheRootFolderAndTheTreeBelowIt) {
  UseRoot(root_ + "fresh/", kStem);
  ZLOG_ERROR("first");
  EXPECT_TRUE(fs::is_directory(root_ + "log/zarv"));
  EXPECT_EQ(Lines(ErrorLogPath()).size(), 2u);
}

TEST_F(ErrorLog, AppendsToTheDaysFile) {
  WriteText(ErrorLogPath(), AsWritten("earlier run\n"));  // as an earlier run wrote it
  ZLOG_ERROR("again");
  auto lines = Lines(ErrorLogPath());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "earlier run");
  EXPECT_EQ(lines[1], "2019.08.27 09:30:01.045 ErrorLog File is Opened Successfully!");
}

// A folder that cannot be made closes the error log for good.
TEST_F(ErrorLog, FolderFailureDropsEveryLine) {
  WriteText(root_ + "log", "a file where the folder belongs");
  ZLOG_ERROR("lost");
  fs::remove(root_ + "log");
  ZLOG_ERROR("lost too");
  EXPECT_FALSE(fs::exists(root_ + "log"));
}

// A file that does not open is tried again by each later line.
TEST_F(ErrorLog, OpenFailureRetriesOnTheNextLine) {
  fs::create_directories(ErrorLogPath());  // a folder in the file's place
  ZLOG_ERROR("lost");
  fs::remove(ErrorLogPath());
  ZLOG_ERROR("kept");
  auto lines = Lines(ErrorLogPath());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "2019.08.27 09:30:01.045 ErrorLog File is Opened Successfully!");
  EXPECT_EQ(lines[1], "2019.08.27 09:30:01.045 [" + Tid() + "] kept");
}

TEST_F(ErrorLog, ShutdownDropsLaterLines) {
  ZLOG_ERROR("last");
  Shutdown();
  ZLOG_ERROR("after unload");
  EXPECT_EQ(Lines(ErrorLogPath()).size(), 2u);
}

// When the dated name does not fit, the undated one is used; when neither fits the
// log stays closed rather than open a name cut short.
TEST_F(ErrorLog, LongRootFallsBackToTheUndatedName) {
  const size_t maxChars = platform::kMaxPath - 1;
  // {root}log/zarv/zt.log is 15 characters longer than the root; the dated name 26.
  if (maxChars - 15 + 8 >= platform::kMaxFolderPath) {
    GTEST_SKIP() << "this system makes no folder as long as {root}log/zarv at this root length";
  }
  std::string root = DeepRoot(root_, maxChars - 15);
  UseRoot(root, kStem);
  ZLOG_ERROR("undated");
  auto lines = Lines(root + "log/zarv/zt.log");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "2019.08.27 09:30:01.045 [" + Tid() + "] undated");

  UseRoot(root, "zt2");  // one character more: nothing fits
  ZLOG_ERROR("dropped");
  for (const auto& entry : fs::directory_iterator(root + "log/zarv")) {
    EXPECT_EQ(entry.path().filename().string(), "zt.log");
  }
}

}  // namespace
}  // namespace zarv::log::testing
