/*
 * Turns hex text into byte buffers, cursors and framed messages for decoder tests, and lets those
 * tests read back what the logger wrote. Frame builds on Hex, and CursorOver only borrows the
 * vector it is given. The log helpers share one directory from Root(): ClearLogs or OpenDebugLog
 * must run before the decoding under test, and the searches then go through the files written
 * below it.
 */
#include "indicator_test_support.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "log/log.h"

namespace zarv::ind_test {
namespace {

namespace fs = std::filesystem;

const fs::path& Root() {
  static const fs::path root = [] {
    std::random_device rd;
    fs::path p =
        fs::temp_directory_path() / ("zarv_ind_" + std::to_string(rd()) + "_" + std::to_string(rd()));
    fs::create_directories(p);
    return p;
  }();
  return root;
}

struct RootCleanup {
  ~RootCleanup() {
    std::error_code ec;
    fs::remove_all(Root(), ec);
  }
} g_cleanup;

}  // namespace

std::vector<uint8_t> Hex(const std::string& text) {
  std::vector<uint8_t> out;
  std::string digits;
  for (char ch : text) {
    if (ch == ' ') continue;
    digits.push_back(ch);
    if (digits.size() == 2) {
      out.push_back(static_cast<uint8_t>(std::stoul(digits, nullptr, 16)));
      digits.clear();
    }
  }
  // A digit without a partner throws instead of being dropped.
  if (!digits.empty()) throw std::invalid_argument("odd hex text");
  return out;
}

ReadCursor CursorOver(const std::vector<uint8_t>& bytes) {
  ReadCursor c;
  c.data = bytes.data();
  c.length = static_cast<int32_t>(bytes.size());
  c.position = 0;
  return c;
}

std::vector<uint8_t> Frame(const std::string& bodyHex) {
  const std::vector<uint8_t> body = Hex(bodyHex);
  // Bodies of the tests stay below 16384 bytes: one or two length bytes.
  std::vector<uint8_t> frame;
  // Seven bits per byte, high group first, the top bit marking the last byte: 5 becomes 85, 200
  // becomes 01 C8.
  const size_t n = body.size();
  if (n < 0x80) {
    frame.push_back(static_cast<uint8_t>(n | 0x80));
  } else {
    frame.push_back(static_cast<uint8_t>(n >> 7));
    frame.push_back(static_cast<uint8_t>((n & 0x7F) | 0x80));
  }
  frame.insert(frame.end(), body.begin(), body.end());
  frame.push_back(0x80);
  return frame;
}

void ClearLogs() {
  std::error_code ec;
  // The switch file goes first, or UpdateDebugLog would still find it and keep the debug log open.
  fs::remove_all(Root() / "etc", ec);
  log::ResetForTesting(Root().string().c_str(), "indtest");
  log::UpdateDebugLog();  // closes a debug log left open
  fs::remove_all(Root() / "log", ec);
}

void OpenDebugLog() {
  ClearLogs();
  fs::create_directories(Root() / "etc" / "zarv");
  // The temporary stream closes with this statement, so the file exists when UpdateDebugLog looks
  // for it.
  std::ofstream(Root() / "etc" / "zarv" / "zarv.debug").put('\n');
  log::ResetForTesting(Root().string().c_str(), "indtest");
  log::UpdateDebugLog();
}

bool DebugLogHas(const std::string& text) { return ErrorLogHas(text); }

bool ErrorLogHas(const std::string& text) {
  std::error_code ec;
  // With ec, a missing log directory yields an empty range and the answer is false.
  for (const auto& entry : fs::recursive_directory_iterator(Root() / "log", ec)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (content.find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace zarv::ind_test
