// The error log's writer thread: lines reach the file in the order they were
// made, with the stamp of when they were made; Shutdown writes what is queued;
// a full queue drops lines without blocking and says how many in one line.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "log/log.h"
#include "log_test_util.h"
#include "platform/thread.h"

namespace zarv::log::testing {
namespace {

using ErrorLogWriter = LogFixture;

std::string Stamp(int second, int ms) {
  char text[64];
  std::snprintf(text, sizeof(text), "2019.08.27 09:30:%02d.%03d [%d] ", second, ms,
                static_cast<int>(platform::CurrentThreadId()));
  return text;
}
const std::string kOpened = "2019.08.27 09:30:01.045 ErrorLog File is Opened Successfully!";

// The clock moves between lines while the writer is held: each line keeps the
// time it was made at, not the time it was written.
TEST_F(ErrorLogWriter, HeldLinesKeepTheirOrderAndTheirOwnStamps) {
  SetErrorLogLimitsForTesting(100, 0);
  SetErrorQueueForTesting(0, true);
  // The file opens with the first line, so it takes that line's time.
  std::vector<std::string> expected = {"2019.08.27 09:30:01.000 ErrorLog File is Opened Successfully!"};
  for (int i = 0; i < 40; ++i) {
    g_fakeNow.second = 1 + i / 10;
    g_fakeNow.millisecond = 7 * i;
    ZLOG_ERROR("Line %d of %s", i, "forty");
    expected.push_back(Stamp(g_fakeNow.second, g_fakeNow.millisecond) + "Line " + std::to_string(i) +
                       " of forty");
  }
  // A long line takes the heap path of the formatter and must come out whole.
  const std::string longText(3000, 'x');
  ZLOG_ERROR("%s", longText.c_str());
  expected.push_back(Stamp(g_fakeNow.second, g_fakeNow.millisecond) + longText);

  g_fakeNow.second = 59;  // the writer runs now; none of the lines may take this time
  SetErrorQueueForTesting(0, false);
  EXPECT_EQ(Lines(ErrorLogPath()), expected);
}

// Unload writes every queued line, summaries of repeats included, before the file closes.
TEST_F(ErrorLogWriter, ShutdownWritesEverythingQueued) {
  SetErrorQueueForTesting(0, true);
  for (int i = 0; i < 8; ++i) ZLOG_ERROR("Repeated %d", i);
  Shutdown();
  const std::string at = Stamp(1, 45);
  std::vector<std::string> expected = {kOpened};
  for (int i = 0; i < 5; ++i) expected.push_back(at + "Repeated " + std::to_string(i));
  expected.push_back(at + "Suppressed 3 repeats of: Repeated %d");
  EXPECT_EQ(Lines(ErrorLogPath()), expected);

  ZLOG_ERROR("after unload");  // dropped: the log stays closed
  EXPECT_EQ(Lines(ErrorLogPath()), expected);
}

// A queue of 4 with the writer held: the 4 first lines queue, the next 6 are
// dropped at once (the caller never waits), and the next line that finds room
// is preceded by one line with the count. The day's byte count ignores the dropped.
TEST_F(ErrorLogWriter, FullQueueDropsAndCountsInOneLine) {
  SetErrorLogLimitsForTesting(100, 0);  // the repeat limit is not what this is about
  SetErrorQueueForTesting(4, true);
  for (int i = 0; i < 10; ++i) ZLOG_ERROR("Burst %d", i);
  SetErrorQueueForTesting(0, false);
  Flush();
  ZLOG_ERROR("After the burst");
  const std::string at = Stamp(1, 45);
  std::vector<std::string> expected = {kOpened};
  for (int i = 0; i < 4; ++i) expected.push_back(at + "Burst " + std::to_string(i));
  expected.push_back(at + "Error log writer fell behind: 6 lines were dropped");
  expected.push_back(at + "After the burst");
  EXPECT_EQ(Lines(ErrorLogPath()), expected);
}

// Drops reported with no line after them: Flush (and so unload) names them.
TEST_F(ErrorLogWriter, DropsAreReportedEvenWhenNoLineFollows) {
  SetErrorQueueForTesting(2, true);
  for (int i = 0; i < 5; ++i) ZLOG_ERROR("Only %d", i);
  SetErrorQueueForTesting(0, false);
  Shutdown();
  const std::string at = Stamp(1, 45);
  const std::vector<std::string> expected = {kOpened, at + "Only 0", at + "Only 1",
                                             at + "Error log writer fell behind: 3 lines were dropped"};
  EXPECT_EQ(Lines(ErrorLogPath()), expected);
}

// Many threads log through the writer while one flushes and another resets the
// queue's size: every line arrives exactly once and each thread's lines keep
// their order (TSan runs this folder).
TEST_F(ErrorLogWriter, ThreadsLoggingWhileFlushing) {
  constexpr int kThreads = 4;
  constexpr int kLines = 300;
  SetErrorLogLimitsForTesting(kThreads * kLines, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) ZLOG_ERROR("thread %d line %d", t, i);
    });
  }
  threads.emplace_back([] {
    for (int i = 0; i < 50; ++i) Flush();
  });
  for (auto& th : threads) th.join();
  const std::vector<std::string> lines = Lines(ErrorLogPath());
  ASSERT_EQ(lines.size(), 1u + kThreads * kLines);
  std::vector<int> next(kThreads, 0);
  for (size_t i = 1; i < lines.size(); ++i) {
    const size_t at = lines[i].find("thread ");
    ASSERT_NE(at, std::string::npos) << lines[i];
    int t = -1;
    int n = -1;
    ASSERT_EQ(std::sscanf(lines[i].c_str() + at, "thread %d line %d", &t, &n), 2);
    ASSERT_TRUE(t >= 0 && t < kThreads);
    EXPECT_EQ(n, next[t]++);
  }
}

// The file's bytes as they are, without flushing the writer first.
std::string BytesNow(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Polls for at most 5 s (the writer ends 200 ms after its last line).
bool NoLibraryThreadWithin5s() {
  for (int i = 0; i < 500 && platform::LiveThreadCount() != 0; ++i) platform::SleepMs(10);
  return platform::LiveThreadCount() == 0;
}

// The unload's order: the writer is stopped first (mayWait as the unload has
// it: false under the system's loader lock), the teardown still logs, then the
// log shuts. Lines made just before all reach the file, in order, and so do
// the teardown's, written by their caller.
class ErrorLogUnload : public LogFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(ErrorLogUnload, LinesQueuedJustBeforeAreAllWrittenInOrder) {
  constexpr int kLines = 2000;
  SetErrorLogLimitsForTesting(kLines + 10, 0);
  const std::string at = Stamp(1, 45);
  std::vector<std::string> expected = {kOpened};
  for (int i = 0; i < kLines; ++i) {
    ZLOG_ERROR("Queued %d", i);
    expected.push_back(at + "Queued " + std::to_string(i));
  }
  StopWriter(GetParam());
  EXPECT_TRUE(NoLibraryThreadWithin5s());
  for (int i = 0; i < 3; ++i) {
    ZLOG_ERROR("Teardown %d", i);
    expected.push_back(at + "Teardown " + std::to_string(i));
  }
  // Written by the caller: in the file before any flush, and no writer started.
  EXPECT_EQ(BytesNow(ErrorLogPath()).rfind(AsWritten(expected.back() + "\n")),
            BytesNow(ErrorLogPath()).size() - AsWritten(expected.back() + "\n").size());
  EXPECT_EQ(platform::LiveThreadCount(), 0u);
  Shutdown(GetParam());
  EXPECT_EQ(Lines(ErrorLogPath()), expected);
  // A writer given up without a wait is joined by the next start or the unload;
  // join it here, so that no test leaves an unjoined thread behind.
  platform::WaitForLibraryThreads();
}

INSTANTIATE_TEST_SUITE_P(MayWait, ErrorLogUnload, ::testing::Bool());

// The writer ends once idle, so that an idle library keeps no thread; the
// next line starts another and still arrives.
TEST_F(ErrorLogWriter, EndsWhenIdleAndTheNextLineStartsAnother) {
  ZLOG_ERROR("First");
  Flush();
  EXPECT_TRUE(NoLibraryThreadWithin5s());
  ZLOG_ERROR("Second");
  const std::string at = Stamp(1, 45);
  EXPECT_EQ(Lines(ErrorLogPath()), (std::vector<std::string>{kOpened, at + "First", at + "Second"}));
  EXPECT_TRUE(NoLibraryThreadWithin5s());
}

// With no writer thread each line is in the file when its call returns.
TEST_F(ErrorLogWriter, WithoutAThreadTheCallerWritesEachLine) {
  SetErrorWriterThreadForTesting(false);
  ZLOG_ERROR("Alone %d", 1);
  EXPECT_EQ(BytesNow(ErrorLogPath()), AsWritten(kOpened + "\n" + Stamp(1, 45) + "Alone 1\n"));
  EXPECT_EQ(platform::LiveThreadCount(), 0u);
}

// Process exit with the writer's lines still queued (held here, as a writer
// ended by the exit leaves them): they are written, in order, and the lines
// after it by their callers.
TEST_F(ErrorLogWriter, ProcessExitWritesWhatIsQueued) {
  SetErrorQueueForTesting(0, true);
  ZLOG_ERROR("Queued %d", 1);
  ZLOG_ERROR("Queued %d", 2);
  const std::string at = Stamp(1, 45);
  EXPECT_EQ(BytesNow(ErrorLogPath()), AsWritten(kOpened + "\n"));
  WriteQueuedAtExit();
  EXPECT_EQ(BytesNow(ErrorLogPath()), AsWritten(kOpened + "\n" + at + "Queued 1\n" + at + "Queued 2\n"));
  ZLOG_ERROR("After %s", "exit");
  EXPECT_EQ(BytesNow(ErrorLogPath()),
            AsWritten(kOpened + "\n" + at + "Queued 1\n" + at + "Queued 2\n" + at + "After exit\n"));
}

// One fixed run of lines: the clock moving, repeats past the limit and their
// summaries, a bare "%s", a line longer than the formatter's buffer, the day's
// bound, and unload. Written through the writer thread and by each caller, the
// file holds the same bytes.
// threads: the library's threads right after the first line.
std::string FixedRun(const std::string& path, uint32_t& threads) {
  SetErrorLogLimitsForTesting(3, 1200);
  g_fakeNow = {2019, 8, 27, 9, 30, 1, 45};
  for (int i = 0; i < 6; ++i) {
    ZLOG_ERROR("Unknown msgType: %u", 100u + i);
    if (i == 0) threads = platform::LiveThreadCount();
  }
  ZLOG_ERROR("%s", "A whole message");
  g_fakeNow.millisecond = 900;
  ZLOG_ERROR("%s", std::string(700, 'y').c_str());
  g_fakeTick += 1000;  // the repeats' second is over: the summary comes before the next line
  g_fakeNow.second = 2;
  ZLOG_ERROR("Server: %s", "quote.example");
  UpdateDebugLog();
  for (int i = 0; i < 10; ++i) ZLOG_ERROR("Filler %d to the day's bound", i);
  Shutdown();
  return BytesNow(path);
}

TEST_F(ErrorLogWriter, SameBytesAsTheCallersOwnWrites) {
  uint32_t writers = 9;
  SetErrorWriterThreadForTesting(false);
  const std::string synchronous = FixedRun(ErrorLogPath(), writers);
  EXPECT_EQ(writers, 0u);
  UseRoot(root_ + "threaded/", kStem);
  const std::string threaded = FixedRun(ErrorLogPath(), writers);
  EXPECT_EQ(writers, 1u);
  EXPECT_EQ(threaded, synchronous);
  // Both runs reached every part of the script.
  for (const char* part : {"Unknown msgType: 102", "Suppressed 3 repeats of: Unknown msgType: %u",
                           "A whole message", "Server: quote.example", "Error log reached"}) {
    EXPECT_NE(synchronous.find(part), std::string::npos) << part;
  }
}

}  // namespace
}  // namespace zarv::log::testing
