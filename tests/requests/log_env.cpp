// Runs every request test with both logs open in a temporary root, so that the
// encoders' log lines are formatted (and checked under the sanitizers), and
// lets tests look for the lines they expect.
#include "log_env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "log/log.h"

namespace zarv::test {
namespace {

namespace fs = std::filesystem;

std::string g_root;

class RequestLogEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::random_device rd;
    g_root = (fs::temp_directory_path() / ("zarv-requests-log-" + std::to_string(rd()))).string() + "/";
    fs::create_directories(g_root + "etc/zarv");
    std::ofstream(g_root + "etc/zarv/zarv.debug") << "on\n";
    log::ResetForTesting(g_root.c_str(), "zarvrequests");
    log::UpdateDebugLog();
  }
  void TearDown() override {
    log::Shutdown();
    std::error_code ec;
    fs::remove_all(g_root, ec);
  }
};

[[maybe_unused]] ::testing::Environment* const g_env =
    ::testing::AddGlobalTestEnvironment(new RequestLogEnvironment);

}  // namespace

std::string LogText() {
  std::string all;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(g_root, ec)) {
    if (!e.is_regular_file() || e.path().filename() == "zarv.debug") continue;
    std::ifstream f(e.path(), std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    all += ss.str();
  }
  return all;
}

bool LogHas(const std::string& text) { return LogText().find(text) != std::string::npos; }

}  // namespace zarv::test
