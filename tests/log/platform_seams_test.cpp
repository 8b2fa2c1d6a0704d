// The file, clock and thread-id seams the logs stand on.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "log_test_util.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/thread.h"

namespace zarv::platform {
namespace {

using log::testing::LogFixture;
using log::testing::ReadAll;
using log::testing::WriteText;
namespace fs = std::filesystem;

using FilesSeam = LogFixture;

// MakeFolder creates one level and no missing parents. A folder that is already there counts as
// success, a plain file of that name as failure.
TEST_F(FilesSeam, MakeFolder) {
  WriteText(base_ / "plain", "x");
  fs::create_directories(base_ / "there");
  struct Case {
    const char* name;
    std::string path;
    bool made;
  };
  const Case cases[] = {
      {"new folder", (base_ / "new").string(), true},
      {"with trailing separator", (base_ / "new2/").string(), true},
      {"existing folder", (base_ / "there").string(), true},
      {"parent missing", (base_ / "no/such").string(), false},
      {"a file of that name", (base_ / "plain").string(), false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MakeFolder(c.path.c_str()), c.made);
    if (c.made) {
      EXPECT_TRUE(fs::is_directory(c.path));
    }
  }
  EXPECT_TRUE(FileExists((base_ / "plain").string().c_str()));
  // A folder counts as existing too, not just a plain file.
  EXPECT_TRUE(FileExists((base_ / "there").string().c_str()));
  EXPECT_FALSE(FileExists((base_ / "none").string().c_str()));
  EXPECT_FALSE(FileExists(""));
}

// "wt" empties an existing file and "a+t" keeps it and writes at the end. Opening for writing
// doesn't create a missing parent folder; it returns null.
TEST_F(FilesSeam, TextModesWriteEmptyAndAppend) {
  std::string path = (base_ / "f.log").string();
  WriteText(path, "old content\n");
  std::FILE* f = OpenFile(path.c_str(), "wt");
  ASSERT_NE(f, nullptr);
  std::fputs("one\n", f);
  std::fclose(f);
  const std::string eol = kTextLineEnd;  // CRLF on Windows
  EXPECT_EQ(ReadAll(path), "one" + eol);
  f = OpenFile(path.c_str(), "a+t");
  ASSERT_NE(f, nullptr);
  std::fputs("two\n", f);
  // The second line may still sit in the stdio buffer, and FileSize must count it: two lines of
  // three letters plus the line end, so 8 bytes with "\n" and 10 with CRLF.
  EXPECT_EQ(FileSize(f), static_cast<int64_t>(2 * (3 + eol.size())));
  std::fclose(f);
  EXPECT_EQ(ReadAll(path), "one" + eol + "two" + eol);
  EXPECT_EQ(OpenFile((base_ / "no/such.log").string().c_str(), "wt"), nullptr);
}

TEST_F(FilesSeam, PositionLengthAndTruncate) {
  std::string path = (base_ / "g.log").string();
  std::FILE* f = OpenFile(path.c_str(), "wt");
  ASSERT_NE(f, nullptr);
  std::fputs("0123456789", f);
  EXPECT_EQ(FilePosition(f), 10);
  // Cuts "0123456789" to "0123" but leaves the position at 10, past the new end. A caller must
  // seek before it writes on, or the text lands beyond the end.
  ASSERT_TRUE(SetFileLength(f, 4));
  EXPECT_EQ(FileSize(f), 4);
  EXPECT_EQ(FilePosition(f), 10);  // the position stays
  // From position 1, "ab" replaces "12" and ends at 3, so the file holds "0ab3".
  ASSERT_TRUE(SeekFile(f, 1));
  std::fputs("ab", f);
  EXPECT_EQ(FilePosition(f), 3);
  // ReadAll opens the file a second time and sees just what has left this stream's buffer.
  std::fflush(f);
  EXPECT_EQ(ReadAll(path), "0ab3");
  // Unlike SetFileLength, TruncateFile also moves the position back to 0.
  ASSERT_TRUE(TruncateFile(f));
  EXPECT_EQ(FileSize(f), 0);
  EXPECT_EQ(FilePosition(f), 0);
  EXPECT_FALSE(SeekFile(f, -1));
  EXPECT_FALSE(SetFileLength(f, -1));
  std::fclose(f);
  EXPECT_EQ(FileSize(nullptr), -1);
  EXPECT_EQ(FilePosition(nullptr), -1);
}

TEST(ModuleFile, RefusesABufferTooSmall) {
  char path[kMaxPath];
  ASSERT_TRUE(ModuleFilePath(path, sizeof(path)));
  size_t length = std::strlen(path);
  EXPECT_TRUE(fs::path(path).is_absolute()) << path;
  char small[kMaxPath];
  // strlen leaves out the terminator, so a buffer of exactly that length is one byte short; the
  // call must fail and not return a cut path.
  EXPECT_FALSE(ModuleFilePath(small, length));  // no room for the terminator
  EXPECT_TRUE(ModuleFilePath(small, length + 1));
  EXPECT_STREQ(small, path);
}

TEST(Clock, LocalTimeFieldsAreInRange) {
  LocalTime t = NowLocal();
  EXPECT_GE(t.year, 2020);
  EXPECT_TRUE(t.month >= 1 && t.month <= 12);
  EXPECT_TRUE(t.day >= 1 && t.day <= 31);
  EXPECT_TRUE(t.hour >= 0 && t.hour <= 23);
  EXPECT_TRUE(t.minute >= 0 && t.minute <= 59);
  EXPECT_TRUE(t.second >= 0 && t.second <= 60);
  EXPECT_TRUE(t.millisecond >= 0 && t.millisecond <= 999);
  EXPECT_GT(NowEpochSeconds(), 1577836800);  // after 2020-01-01
  uint64_t a = TickMs();
  uint64_t b = TickMs();
  // Both reads can fall in the same millisecond, so equal ticks are allowed.
  EXPECT_LE(a, b);
}

TEST(ThreadId, StablePerThreadAndDistinctAcrossThreads) {
  uint32_t mine = CurrentThreadId();
  EXPECT_EQ(CurrentThreadId(), mine);
  uint32_t other = 0;
  // The join makes the other thread's write visible before it is checked. This thread is still
  // alive, so its id can't have been reused.
  std::thread([&] { other = CurrentThreadId(); }).join();
  EXPECT_NE(other, 0u);
  EXPECT_NE(other, mine);
}

}  // namespace
}  // namespace zarv::platform
