// Runs every request test with both logs open in a temporary root, so that the
// encoders' log lines are formatted (and checked under the sanitizers), and
// lets tests look for the lines they expect.
#include "log_env.h"

#include <gtest/gtest.h>

#include <memory>

#include "temp_log_root.h"

namespace zarv::test {
namespace {

std::unique_ptr<zarvtest::DebugLogRoot> g_logs;

class RequestLogEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    g_logs = std::make_unique<zarvtest::DebugLogRoot>("zarv-requests-log-", "zarvrequests");
  }
  void TearDown() override { g_logs.reset(); }
};

[[maybe_unused]] ::testing::Environment* const g_env =
    ::testing::AddGlobalTestEnvironment(new RequestLogEnvironment);

}  // namespace

std::string LogText() { return g_logs != nullptr ? g_logs->Text() : std::string(); }

bool LogHas(const std::string& text) { return LogText().find(text) != std::string::npos; }

}  // namespace zarv::test
