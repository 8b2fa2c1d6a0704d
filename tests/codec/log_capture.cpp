// Points the error log at a private temporary root and reads its files back.
#include "log_capture.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "log/log.h"

namespace zarv::test {
namespace {

namespace fs = std::filesystem;

class LogRoot {
 public:
  LogRoot() {
    std::random_device rd;
    m_path = fs::temp_directory_path() / ("zarv_codec_" + std::to_string(rd()) + "_" + std::to_string(rd()));
    fs::create_directories(m_path);
  }
  ~LogRoot() {
    std::error_code ec;
    fs::remove_all(m_path, ec);
  }
  const fs::path& path() const { return m_path; }

 private:
  fs::path m_path;
};

LogRoot& Root() {
  static LogRoot root;
  return root;
}

}  // namespace

void ClearErrorLog() {
  log::ResetForTesting(Root().path().string().c_str(), "codectest");
  std::error_code ec;
  fs::remove_all(Root().path() / "log", ec);
}

bool ErrorLogContains(const std::string& text) {
  std::error_code ec;
  const fs::path folder = Root().path() / "log" / "zarv";
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (content.find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace zarv::test
