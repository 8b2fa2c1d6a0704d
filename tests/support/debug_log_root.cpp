/*
 * Gives a test its own log folder and reads back what was logged. The constructor writes the
 * switch file before it points the logs at the new root and updates the debug log, so the switch
 * is found. The destructor shuts the logs down before deleting their files.
 */
#include "debug_log_root.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "log/log.h"

namespace zarvtest {

namespace fs = std::filesystem;

DebugLogRoot::DebugLogRoot(const std::string& prefix, const char* logName) {
  std::random_device rd;
  root_ = (fs::temp_directory_path() / (prefix + std::to_string(rd()))).string() + "/";
  fs::create_directories(root_ + "etc/zarv");
  std::ofstream(root_ + "etc/zarv/zarv.debug") << "on\n";
  zarv::log::ResetForTesting(root_.c_str(), logName);
  zarv::log::UpdateDebugLog();
}

DebugLogRoot::~DebugLogRoot() {
  zarv::log::Shutdown();
  std::error_code ec;
  fs::remove_all(root_, ec);
}

std::string DebugLogRoot::Text() const {
  std::string all;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(root_, ec)) {
    // The switch file is no log output, so its text must not show up in the result.
    if (!e.is_regular_file() || e.path().filename() == "zarv.debug") continue;
    std::ifstream f(e.path(), std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    all += ss.str();
  }
  return all;
}

}  // namespace zarvtest
