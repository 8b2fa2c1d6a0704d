/*
 * Writes small INI files byte for byte and reads single values back through ReadIniString. Each
 * test gets its own folder, where Write replaces one file and returns its path for Read. Read also
 * checks, on every lookup, that the buffer's end is respected and the returned length fits the
 * text. The tests cover name matching, trimming and quotes, fallbacks, long lines and the length
 * limits.
 */
#include "platform/ini.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace zarv::platform {
namespace {

namespace fs = std::filesystem;

class IniTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("zarv_ini_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Write(const std::string& text) {
    std::string path = (dir_ / "Zarv.ini").string();
    // Binary mode keeps the line ends as given; text mode on Windows would turn each "\n" into
    // CRLF and spoil the mix that LookupTable needs.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    return path;
  }

  static std::string Read(const std::string& path, const char* section, const char* key, const char* fallback,
                          size_t size = 1000, size_t* copied = nullptr) {
    // The reader is told size, not size + 1, so a write one byte too far changes the last '#'.
    std::string out(size + 1, '#');  // one guard byte past the buffer
    size_t n = ReadIniString(path.c_str(), section, key, fallback, out.data(), size);
    EXPECT_EQ(out[size], '#') << "wrote past the buffer";
    if (copied != nullptr) *copied = n;
    std::string value(out.c_str());
    // The returned count leaves out the terminator and must match the text up to it.
    EXPECT_EQ(n, value.size());
    return value;
  }

  fs::path dir_;
};

TEST_F(IniTest, LookupTable) {
  // Covers a UTF-8 byte order mark, mixed line ends and names in other letter case. The key
  // "address" occurs twice in one section, and the first one wins.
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
  // Blanks around a value are trimmed, and a matching pair of quotes is removed after that, so
  // blanks inside quotes stay. A lone quote is kept. An empty value is a found value and doesn't
  // give the fallback. The fallback loses its trailing blanks, and a null one reads as empty.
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
  std::string list;
  while (list.size() < 600) list += "10.0.0." + std::to_string(list.size() % 250) + ":8000;";
  std::string longSection = "[" + std::string(300, 's') + "]\n";
  std::string path = Write("[Connection]\nAddress = " + list + "  \nNext=after\n" + longSection +
                           "Next=hidden\n" + "[Tail]\nKey=" + std::string(300, 'v') + " ; note\n");
  EXPECT_EQ(Read(path, "Connection", "Address", "fb"), list);
  // The line after a value of over 600 characters must still be found as a line of its own, and
  // "hidden" belongs to the section with the 300-character name.
  EXPECT_EQ(Read(path, "Connection", "Next", "fb"), "after");
  EXPECT_EQ(Read(path, "Tail", "Key", "fb"), std::string(300, 'v') + " ; note");
}

// A value is cut to the smaller of size - 1 and 999 characters: of 1500, a buffer of 1000 or 4000
// gets 999, one of 5 gets 4, and one of 1 just the terminator. The fallback is cut to the buffer
// too.
TEST_F(IniTest, ValuesAreCutToTheBufferAndTo999) {
  std::string path = Write("[Connection]\nAddress=" + std::string(1500, 'a') + "\n");
  size_t copied = 0;
  EXPECT_EQ(Read(path, "Connection", "Address", "", 1000, &copied), std::string(999, 'a'));
  EXPECT_EQ(copied, 999u);
  EXPECT_EQ(Read(path, "Connection", "Address", "", 4000), std::string(999, 'a'));
  EXPECT_EQ(Read(path, "Connection", "Address", "", 5), "aaaa");
  EXPECT_EQ(Read(path, "Connection", "Address", "", 1), "");
  EXPECT_EQ(Read(path, "Connection", "Missing", "fallback", 4), "fal");
  char untouched = 'z';
  // With size 0 there is no room even for a terminator, so nothing may be written.
  EXPECT_EQ(ReadIniString(path.c_str(), "Connection", "Address", "", &untouched, 0), 0u);
  EXPECT_EQ(untouched, 'z');
}

}  // namespace
}  // namespace zarv::platform
