/*
 * Checks how ini files are found, parsed and looked up, through ReadIniString, which takes the
 * path on each call, and through IniFile, which loads once and then answers lookups. A test writes
 * its text byte for byte into a folder of its own, then compares the values that come back. The
 * Read helper adds a guard byte behind the buffer to catch overruns. The IniFile tests also check
 * the load's outcome, the reported size and the number of parses.
 */
#include "platform/ini.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace zarv::platform {
namespace {

namespace fs = std::filesystem;

class IniTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name is part of the path, so tests of this fixture running in parallel processes
    // do not delete each other's files.
    dir_ = fs::temp_directory_path() /
           ("zarv_ini_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Write(const std::string& text) {
    std::string path = (dir_ / "Zarv.ini").string();
    // Binary mode keeps the bytes as given; text mode on Windows would turn each "\n" into "\r\n"
    // and spoil the mixed line ends and exact sizes. Each call replaces the same Zarv.ini.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    return path;
  }

  // `size` is the capacity the reader is told, and must be at least 1 here because the result is
  // read back up to its terminator. The returned count leaves the terminator out.
  static std::string Read(const std::string& path, const char* section, const char* key, const char* fallback,
                          size_t size = 1000, size_t* copied = nullptr) {
    std::string out(size + 1, '#');  // one guard byte past the buffer
    size_t n = ReadIniString(path.c_str(), section, key, fallback, out.data(), size);
    EXPECT_EQ(out[size], '#') << "wrote past the buffer";
    if (copied != nullptr) *copied = n;
    std::string value(out.c_str());
    EXPECT_EQ(n, value.size());
    return value;
  }

  fs::path dir_;
};

// Sections and keys match in either case, and the first of two equal keys wins. One matching pair
// of quotes is removed while the blanks inside stay; a lone quote is kept. A fallback loses its
// trailing blanks, and a null one reads as empty.
TEST_F(IniTest, LookupTable) {
  std::string path = Write(
      "\xEF\xBB\xBF; settings\n"
      "[connection]\r\n"
      "ADDRESS =   10.0.0.1:8000;10.0.0.2  \r\n"
      "Empty=\n"
      "Quoted = \"  spaced  \"\n"
      "Single='x'\n"
      "Half=\"open\n"
      "Noted = a:1 ; b:2 ;\n"
      "; Commented=out\n"
      "address = second wins never\n"
      "[Other]\n"
      "Address=other\n");
  struct Row {
    const char* section;
    const char* key;
    const char* fallback;
    const char* expected;
  } rows[] = {
      {"Connection", "Address", "fb", "10.0.0.1:8000;10.0.0.2"},
      {"CONNECTION", "address", "fb", "10.0.0.1:8000;10.0.0.2"},
      {"Connection", "Empty", "fb", ""},
      {"Connection", "Quoted", "fb", "  spaced  "},
      {"Connection", "Single", "fb", "x"},
      {"Connection", "Half", "fb", "\"open"},
      // The system's reader keeps a ';' inside a value; only a leading one comments a line.
      {"Connection", "Noted", "fb", "a:1 ; b:2 ;"},
      {"Connection", "Commented", "fb", "fb"},
      {"Connection", "Missing", "fb", "fb"},
      {"Missing", "Address", "fb", "fb"},
      {"other", "ADDRESS", "fb", "other"},
      {"Connection", "Missing", "trailing  ", "trailing"},
      {"Connection", "Missing", nullptr, ""},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(Read(path, r.section, r.key, r.fallback), r.expected) << r.section << "/" << r.key;
  }
}

TEST_F(IniTest, MissingFileGivesFallback) {
  EXPECT_EQ(Read((dir_ / "none.ini").string(), "Connection", "Address", "fb"), "fb");
}

TEST_F(IniTest, LongLinesAreReadWhole) {
  // Each entry has 14 to 16 characters, so the list ends between 600 and 615: far longer than a
  // short line buffer, yet below the cut at 999.
  std::string list;
  while (list.size() < 600) list += "10.0.0." + std::to_string(list.size() % 250) + ":8000;";
  // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on a literal + std::string.
  std::string text = "[Connection]\nAddress = ";
  text += list;
  text += "  \nNext=after\n[";
  // The long name must be read as one header, or the keys after it could land in the wrong
  // section.
  text.append(300, 's');
  text += "]\nNext=hidden\n[Tail]\nKey=";
  text.append(300, 'v');
  text += " ; note\n";
  std::string path = Write(text);
  EXPECT_EQ(Read(path, "Connection", "Address", "fb"), list);
  EXPECT_EQ(Read(path, "Connection", "Next", "fb"), "after");
  EXPECT_EQ(Read(path, "Tail", "Key", "fb"), std::string(300, 'v') + " ; note");
}

// A value is cut to the smaller of 999 and the buffer size less one for the terminator. Of 1500
// characters, a buffer of 4000 still gets 999, one of 5 gets four, and one of 1 gets only the
// terminator. A fallback is cut in the same way.
TEST_F(IniTest, ValuesAreCutToTheBufferAndTo999) {
  std::string path = Write("[Connection]\nAddress=" + std::string(1500, 'a') + "\n");
  size_t copied = 0;
  EXPECT_EQ(Read(path, "Connection", "Address", "", 1000, &copied), std::string(999, 'a'));
  EXPECT_EQ(copied, 999u);
  EXPECT_EQ(Read(path, "Connection", "Address", "", 4000), std::string(999, 'a'));
  EXPECT_EQ(Read(path, "Connection", "Address", "", 5), "aaaa");
  EXPECT_EQ(Read(path, "Connection", "Address", "", 1), "");
  EXPECT_EQ(Read(path, "Connection", "Missing", "fallback", 4), "fal");
  // With size 0 not even a terminator may be written, so Read cannot be used and a single byte
  // shows whether it was touched.
  char untouched = 'z';
  EXPECT_EQ(ReadIniString(path.c_str(), "Connection", "Address", "", &untouched, 0), 0u);
  EXPECT_EQ(untouched, 'z');
}

// What a file is decides whether it is read at all: only a regular file of at
// most kMaxIniBytes is, and everything else reads as no file (the fallbacks).
TEST_F(IniTest, OnlyRegularFilesOfBoundedSizeAreRead) {
  const std::string keys = "[Connection]\nAddress=10.0.0.1\n";
  // Pads with empty lines, which hold no keys, so the files at and past the bound differ only in
  // size.
  auto sized = [&keys](size_t size) {
    std::string text = keys;
    text.resize(size, '\n');
    return text;
  };
  const auto limit = static_cast<size_t>(kMaxIniBytes);
  struct Row {
    const char* name;
    // Called inside the loop, not while the table is built, because several cases write the same
    // Zarv.ini and would overwrite each other.
    std::function<std::string()> make;  // the path
    IniLoad outcome;
    // A file that is too large still reports its real size, and a link reports its target's. The
    // missing and non-regular cases report 0.
    int64_t bytes;  // FileBytes() after the load
    const char* value;
  } rows[] = {
    {"at the bound", [&] { return Write(sized(limit)); }, IniLoad::kRead, kMaxIniBytes, "10.0.0.1"},
    {"past the bound", [&] { return Write(sized(limit + 1)); }, IniLoad::kTooLarge, kMaxIniBytes + 1, "fb"},
    {"missing", [this] { return (dir_ / "none.ini").string(); }, IniLoad::kMissing, 0, "fb"},
    {"missing folder", [this] { return (dir_ / "none" / "Zarv.ini").string(); }, IniLoad::kMissing, 0, "fb"},
    {"folder", [this] { return dir_.string(); }, IniLoad::kNotRegular, 0, "fb"},
#if !defined(_WIN32)
    {"FIFO",
     [this] {
       // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so a
       // loader that simply opened it would hang.
       const std::string p = (dir_ / "fifo.ini").string();
       EXPECT_EQ(::mkfifo(p.c_str(), 0600), 0);
       return p;
     },
     IniLoad::kNotRegular, 0, "fb"},
    {"link to /dev/zero",
     [this] {
       const fs::path p = dir_ / "zero.ini";
       // The device never reaches an end of file, so the link must be judged by its target before
       // anything is read to the end.
       fs::create_symlink("/dev/zero", p);
       return p.string();
     },
     IniLoad::kNotRegular, 0, "fb"},
    {"link to a regular file",
     [&] {
       const std::string target = Write(keys);
       const fs::path p = dir_ / "link.ini";
       fs::create_symlink(target, p);
       return p.string();
     },
     IniLoad::kRead, static_cast<int64_t>(keys.size()), "10.0.0.1"},
#endif
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string path = r.make();
    // A new object per case is needed, because a second Load on the same one keeps the first
    // outcome.
    IniFile ini;
    EXPECT_EQ(ini.Load(path.c_str()), r.outcome);
    EXPECT_EQ(ini.Outcome(), r.outcome);
    EXPECT_EQ(ini.FileBytes(), r.bytes);
    char out[64];
    EXPECT_EQ(ini.Get("Connection", "Address", "fb", out, sizeof out), std::strlen(r.value));
    EXPECT_STREQ(out, r.value);
  }
}

// One load parses once, however many lookups and duplicate names follow; a
// second load of the same object reads nothing.
TEST_F(IniTest, OneLoadParsesOnce) {
  std::string text = "[Options]\nKey=first\n";
  // These differ from "Key" only in case, so all 20000 are duplicates and the first value must
  // survive them.
  for (int i = 0; i < 20000; ++i) text += "key=" + std::to_string(i) + "\n";
  const std::string path = Write(text + "[Other]\nKey=other\n");
  IniFile ini;
  // Only the difference is checked, as earlier tests in the same process may have raised the
  // counter.
  const uint64_t before = IniParsesForTesting();
  ASSERT_EQ(ini.Load(path.c_str()), IniLoad::kRead);
  char out[64];
  for (int i = 0; i < 9; ++i) {
    ASSERT_GT(ini.Get("OPTIONS", "key", "", out, sizeof out), 0u);
    EXPECT_STREQ(out, "first");
  }
  // The path does not exist, yet the first load's outcome comes back, which shows that the file is
  // not looked at again.
  EXPECT_EQ(ini.Load((dir_ / "none.ini").string().c_str()), IniLoad::kRead);
  EXPECT_EQ(IniParsesForTesting() - before, 1u);
  // The first lookup outside [Options]: it costs another parse where the system reads by section,
  // and none where one parse holds the whole file.
  ini.Get("Other", "Key", "", out, sizeof out);
  EXPECT_STREQ(out, "other");
#if defined(_WIN32)
  EXPECT_EQ(IniParsesForTesting() - before, 2u);  // the system's reader, once per section
#else
  EXPECT_EQ(IniParsesForTesting() - before, 1u);
#endif
}

}  // namespace
}  // namespace zarv::platform
