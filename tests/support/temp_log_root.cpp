/*
 * Gives tests a temporary log root that can be reset between cases, with the debug log on or off.
 * Reset starts from an empty root each time, and Text flushes the log before it reads the files
 * back. The derived class switches the debug log on for its whole life.
 */
#include "temp_log_root.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "log/log.h"

namespace zarvtest {

namespace fs = std::filesystem;

TempLogRoot::TempLogRoot(const std::string& prefix) {
  std::random_device rd;
  root_ =
      (fs::temp_directory_path() / (prefix + std::to_string(rd()) + "_" + std::to_string(rd()))).string() +
      "/";
  fs::create_directories(root_);
}

TempLogRoot::~TempLogRoot() {
  std::error_code ec;
  fs::remove_all(root_, ec);
}

void TempLogRoot::Reset(const char* logName, bool debug) {
  std::error_code ec;
  // With the switch file gone, the update below closes the debug log, and only then is the log
  // folder deleted.
  fs::remove_all(root_ + "etc", ec);
  zarv::log::ResetForTesting(root_.c_str(), logName);
  zarv::log::UpdateDebugLog();  // closes a debug log left open
  fs::remove_all(root_ + "log", ec);
  if (!debug) return;
  fs::create_directories(root_ + "etc/zarv");
  std::ofstream(root_ + "etc/zarv/zarv.debug") << "on\n";
  zarv::log::ResetForTesting(root_.c_str(), logName);
  zarv::log::UpdateDebugLog();
}

std::string TempLogRoot::Text() const {
  zarv::log::Flush();  // error lines reach the file through the log's writer
  std::string all;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(root_, ec)) {
    if (!e.is_regular_file() || e.path().filename() == "zarv.debug") continue;
    std::ifstream f(e.path(), std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    all += ss.str();
  }
  return all;
}

bool TempLogRoot::Contains(const std::string& text) const { return Text().find(text) != std::string::npos; }

DebugLogRoot::DebugLogRoot(const std::string& prefix, const char* logName) : TempLogRoot(prefix) {
  Reset(logName, true);
}

// This body runs before the base destructor, so the logs are shut down before their folder is
// removed.
DebugLogRoot::~DebugLogRoot() { zarv::log::Shutdown(); }

}  // namespace zarvtest
