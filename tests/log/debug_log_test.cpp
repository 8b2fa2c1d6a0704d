// The debug log: the switch file, the numbered file, hex dumps and the 2 GiB wrap.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "log/log.h"
#include "log_test_util.h"
#include "platform/files.h"
#include "platform/thread.h"

namespace zarv::log::testing {
namespace {

using DebugLog = LogFixture;

std::string Frame() {
  return "2019.08.27 09:30:01.045 [" + std::to_string(platform::CurrentThreadId()) + "] ";
}

int g_evaluated = 0;
int Evaluated() { return ++g_evaluated; }

TEST_F(DebugLog, ClosedWithoutTheSwitchFile) {
  UpdateDebugLog();
  EXPECT_FALSE(DebugEnabled());
  g_evaluated = 0;
  ZLOG_DEBUG("value %d", Evaluated());  // nothing is formatted while closed
  uint8_t byte = 1;
  ZLOG_HEXDUMP("Received: ", &byte, 1);
  DebugWrite("direct");
  HexDump("direct", &byte, 1);
  EXPECT_EQ(g_evaluated, 0);
  EXPECT_FALSE(fs::exists(root_ + "log"));
}

TEST_F(DebugLog, SwitchFileOpensTheFirstNumberedFile) {
  SwitchOn();
  UpdateDebugLog();
  ASSERT_TRUE(DebugEnabled());
  ZLOG_DEBUG("Connect API Called.");
  ZLOG_DEBUG("Data sent: %d, Queue size: %zu", 12, static_cast<size_t>(3));
  auto lines = Lines(DebugLogPath(1));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], Frame() + "Connect API Called.");
  EXPECT_EQ(lines[1], Frame() + "Data sent: 12, Queue size: 3");
  EXPECT_FALSE(fs::exists(DebugLogPath(2)));
}

TEST_F(DebugLog, SwitchTestIsRateLimited) {
  struct Step {
    const char* name;
    uint64_t advanceMs;
    bool switchOn;
    int state;
  };
  const Step steps[] = {
      {"first call always tests", 0, false, 2},        {"same instant", 0, true, 0},
      {"exactly 5000 ms later", 5000, true, 0},        {"more than 5000 ms after the last test", 1, true, 1},
      {"within 5000 ms of that test", 4999, false, 0}, {"past it again", 2, false, 2},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    g_fakeTick += s.advanceMs;
    s.switchOn ? SwitchOn() : SwitchOff();
    EXPECT_EQ(DebugSwitchState(), s.state);
  }
}

TEST_F(DebugLog, SwitchOffClosesAndSwitchOnEmptiesTheFirstFileAgain) {
  SwitchOn();
  UpdateDebugLog();
  ZLOG_DEBUG("first session");
  SwitchOff();
  g_fakeTick += 5000;
  UpdateDebugLog();  // too soon: still open
  EXPECT_TRUE(DebugEnabled());
  NextSwitchTest();
  EXPECT_FALSE(DebugEnabled());
  ZLOG_DEBUG("while closed");
  SwitchOn();
  NextSwitchTest();
  ASSERT_TRUE(DebugEnabled());
  ZLOG_DEBUG("second session");
  auto lines = Lines(DebugLogPath(1));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], Frame() + "second session");
}

TEST_F(DebugLog, SkipsNumbersThatDoNotOpen) {
  fs::create_directories(DebugLogPath(1));  // folders in the files' places
  fs::create_directories(DebugLogPath(2));
  SwitchOn();
  UpdateDebugLog();
  ASSERT_TRUE(DebugEnabled());
  ZLOG_DEBUG("third");
  EXPECT_EQ(Lines(DebugLogPath(3)), std::vector<std::string>{Frame() + "third"});
}

TEST_F(DebugLog, GivesUpAfterNinetyNineFiles) {
  for (int n = 1; n <= 99; ++n) fs::create_directories(DebugLogPath(n));
  SwitchOn();
  UpdateDebugLog();
  EXPECT_FALSE(DebugEnabled());
  EXPECT_FALSE(fs::exists(DebugLogPath(100)));
}

TEST_F(DebugLog, FolderFailureLeavesItClosed) {
  WriteText(root_ + "log/zarv", "a file where the folder belongs");
  SwitchOn();
  UpdateDebugLog();
  EXPECT_FALSE(DebugEnabled());
}

// A name that does not fit its buffer is never opened cut short: "wt" would empty
// the file that the cut name happens to denote.
TEST_F(DebugLog, NameTooLongIsNotOpenedCutShort) {
  const size_t maxChars = platform::kMaxPath - 1;
  const char* stem = "zarvtest12";
  // The switch file name is the root plus 19 characters and must fit; the debug
  // file name is the root plus 23 characters and must not.
  std::string root = DeepRoot(root_, maxChars - 19);
  UseRoot(root, stem);
  SwitchOn();
  std::string full = DebugLogPath(1, stem);
  ASSERT_GT(full.size(), maxChars);
  std::string cut = full.substr(0, maxChars);
  WriteText(cut, "someone else's file\n");
  UpdateDebugLog();
  EXPECT_FALSE(DebugEnabled());
  EXPECT_EQ(ReadAll(cut), "someone else's file\n");  // written by the test, in binary
}

TEST_F(DebugLog, HexDumpLines) {
  SwitchOn();
  UpdateDebugLog();
  ASSERT_TRUE(DebugEnabled());
  const uint8_t bytes[] = {0x01, 0xAB, 0xFF, 0x00};
  ZLOG_HEXDUMP("Encoded Data:", bytes, 4);
  ZLOG_HEXDUMP("Invalid code", bytes, 0);
  HexDump("Received: ", nullptr, 5);  // no bytes to show, no crash
  auto lines = Lines(DebugLogPath(1));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], Frame() + "(Length:4)Encoded Data:01 AB FF 00 ");
  EXPECT_EQ(lines[1], Frame() + "(Length:0)Invalid code");
  EXPECT_EQ(lines[2], Frame() + "(Length:5)Received: ");
}

TEST_F(DebugLog, HexDumpShowsAtMost240000Bytes) {
  struct Case {
    size_t length;
    bool note;
    size_t shown;
  };
  const Case cases[] = {{240000, false, 240000}, {240001, true, 240000}, {500000, true, 240000}};
  std::vector<uint8_t> data(500000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  SwitchOn();
  UpdateDebugLog();
  ASSERT_TRUE(DebugEnabled());
  for (const Case& c : cases) HexDump("A Packet Received from socket: ", data.data(), c.length);
  auto lines = Lines(DebugLogPath(1));
  ASSERT_EQ(lines.size(), std::size(cases));
  for (size_t k = 0; k < std::size(cases); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(c.length);
    std::string head = Frame() + "(Length:" + std::to_string(c.length) + ")A Packet Received from socket: ";
    if (c.note) head += "The first 240000 bytes are: ";
    ASSERT_EQ(lines[k].compare(0, head.size(), head), 0);
    std::string body = lines[k].substr(head.size());
    ASSERT_EQ(body.size(), 3 * c.shown);
    char expected[4];
    std::snprintf(expected, sizeof(expected), "%02X ", data[c.shown - 1]);
    EXPECT_EQ(body.substr(body.size() - 3), expected);
    EXPECT_EQ(body.substr(0, 6), "00 07 ");
  }
}

// The wrap at 2 GiB, reached by seeking instead of writing: the file stays sparse.
TEST_F(DebugLog, WrapsToTheStartAtTwoGiB) {
  const int64_t limit = 2147483648;
  SwitchOn();
  UpdateDebugLog();
  ASSERT_TRUE(DebugEnabled());
  ZLOG_DEBUG("old head line that will be overwritten");

  // Just below the limit: the line is written there and the file grows past 2 GiB.
  ASSERT_TRUE(SeekDebugLogForTesting(limit - 1));
  ZLOG_DEBUG("last before wrap");
  const std::string last = Frame() + AsWritten("last before wrap\n");  // the bytes really written
  const int64_t grown = limit - 1 + static_cast<int64_t>(last.size());
  EXPECT_EQ(static_cast<int64_t>(fs::file_size(DebugLogPath(1))), grown);

  // At or past the limit: the next line starts at offset 0; the length stays.
  ZLOG_DEBUG("first after wrap");
  const std::string first = Frame() + AsWritten("first after wrap\n");
  EXPECT_EQ(static_cast<int64_t>(fs::file_size(DebugLogPath(1))), grown);
  std::ifstream in(DebugLogPath(1), std::ios::binary);
  std::string head(first.size(), '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  EXPECT_EQ(head, first);
  in.seekg(limit - 1);
  std::string tail(last.size(), '\0');
  in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
  EXPECT_EQ(tail, last);
}

TEST_F(DebugLog, WrapCutsTheStaleTail) {
  const int64_t limit = 2147483648;
  SwitchOn();
  UpdateDebugLog();
  ASSERT_TRUE(SeekDebugLogForTesting(limit + 100));
  ZLOG_DEBUG("wraps");  // position 2 GiB + 100: the length becomes that and the line goes to 0
  EXPECT_EQ(static_cast<int64_t>(fs::file_size(DebugLogPath(1))), limit + 100);
  // A later pass reaching the limit exactly cuts what lies behind it.
  ASSERT_TRUE(SeekDebugLogForTesting(limit));
  ZLOG_DEBUG("wraps again");
  EXPECT_EQ(static_cast<int64_t>(fs::file_size(DebugLogPath(1))), limit);
  std::ifstream in(DebugLogPath(1), std::ios::binary);
  std::string line(Frame().size() + AsWritten("wraps again\n").size(), '\0');
  in.read(line.data(), static_cast<std::streamsize>(line.size()));
  EXPECT_EQ(line, Frame() + AsWritten("wraps again\n"));
}

TEST_F(DebugLog, ShutdownClosesAndKeepsItClosed) {
  SwitchOn();
  UpdateDebugLog();
  ASSERT_TRUE(DebugEnabled());
  Shutdown();
  EXPECT_FALSE(DebugEnabled());
  NextSwitchTest();
  EXPECT_FALSE(DebugEnabled());
  EXPECT_FALSE(SeekDebugLogForTesting(0));
}

}  // namespace
}  // namespace zarv::log::testing
