// Temporary root folder and fake clocks for the log tests.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "log/log.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace zarv::log::testing {

namespace fs = std::filesystem;

inline std::atomic<uint64_t> g_fakeTick{1000000};
inline platform::LocalTime g_fakeNow{2019, 8, 27, 9, 30, 1, 45};

inline platform::LocalTime FakeNow() { return g_fakeNow; }
inline uint64_t FakeTick() { return g_fakeTick.load(); }

// Flushes the error log's writer first, so that every line made so far is read.
inline std::string ReadAll(const fs::path& path) {
  Flush();
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Text as a log writes it: every "\n" becomes the platform's text line end (CRLF on Windows).
inline std::string AsWritten(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += platform::kTextLineEnd;
    } else {
      out += c;
    }
  }
  return out;
}

// The lines of a log file, each ended by exactly the platform's text line end.
inline std::vector<std::string> Lines(const fs::path& path) {
  std::vector<std::string> lines;
  const std::string text = ReadAll(path);
  const std::string eol = platform::kTextLineEnd;
  size_t start = 0;
  for (size_t end; (end = text.find(eol, start)) != std::string::npos; start = end + eol.size()) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

inline void WriteText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Builds an existing root folder of exactly `length` characters below base, ending in '/'.
inline std::string DeepRoot(const std::string& base, size_t length) {
  std::string root = base;
  while (root.size() < length) {
    size_t left = length - root.size();  // room for a name and its '/'
    size_t name = left - 1 > 200 ? 200 : left - 1;
    if (left == 202) name = 150;  // never leave room for a name of no characters
    root += std::string(name, 'd') + "/";
  }
  fs::create_directories(root);
  return root;
}

// A fresh root folder with both logs pointed at it and the clocks faked.
class LogFixture : public ::testing::Test {
 protected:
  static constexpr const char* kStem = "zt";

  void SetUp() override {
    std::random_device seed;
    base_ = fs::temp_directory_path() / ("zarvlog-" + std::to_string(seed()) + std::to_string(seed()));
    fs::create_directories(base_);
    root_ = base_.string() + "/";
    g_fakeNow = {2019, 8, 27, 9, 30, 1, 45};
    g_fakeTick = 1000000;
    SetClocksForTesting(FakeNow, FakeTick);
    ResetForTesting(root_.c_str(), kStem);
  }

  void TearDown() override {
    ResetForTesting("", nullptr);
    SetClocksForTesting(nullptr, nullptr);
    std::error_code ignored;
    fs::remove_all(base_, ignored);
  }

  // Points the logs at another root (ending in '/') and stem.
  void UseRoot(const std::string& root, const char* stem) {
    root_ = root;
    ResetForTesting(root_.c_str(), stem);
  }

  std::string ErrorLogPath(const char* stem = kStem) const {
    return root_ + "log/zarv/" + stem + "_2019-08-27.log";
  }
  std::string DebugLogPath(int n, const char* stem = kStem) const {
    char name[16];
    std::snprintf(name, sizeof(name), "%02d", n);
    return root_ + "log/zarv/" + stem + name + ".log";
  }
  std::string SwitchPath() const { return root_ + "etc/zarv/zarv.debug"; }

  void SwitchOn() { WriteText(SwitchPath(), ""); }
  void SwitchOff() { fs::remove(SwitchPath()); }
  // Moves the tick past the switch file's rate limit and applies the switch.
  void NextSwitchTest() {
    g_fakeTick += 5001;
    UpdateDebugLog();
  }

  fs::path base_;
  std::string root_;
};

}  // namespace zarv::log::testing
