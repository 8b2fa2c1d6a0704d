// An exception out of the reconnect attempt on the timer thread (the platform's
// queue and threads): one error line, the library waits and tries again, and a
// DisConnect then ends everything; the host's next Connect works.
#include <atomic>
#include <new>
#include <stdexcept>
#include <string>

#include "e2e_fixture.h"
#include "platform/thread.h"
#include "temp_log_root.h"

namespace {

using e2e::E2eTest;

struct FaultRow {
  const char* name;
  void (*raise)();
  const char* logged;  // the line's text after the prefix
};

const FaultRow* g_row = nullptr;
std::atomic<int> g_throwsLeft{0};

void ThrowOnAttempt(int) {
  if (g_throwsLeft.fetch_sub(1) > 0) g_row->raise();
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

bool NoLibraryThreadLeft() {
  for (int i = 0; i < 600; ++i) {
    if (zarv::platform::LiveThreadCount() == 0) return true;
    e2e::SleepMs(5);
  }
  return false;
}

class AttemptFaultTest : public E2eTest, public ::testing::WithParamInterface<FaultRow> {};

TEST_P(AttemptFaultTest, IsLoggedOnceAndDisconnectCleansUp) {
  zarvtest::TempLogRoot logs("zarv_fault_");
  logs.Reset("fault");
  g_row = &GetParam();
  server_ = std::make_unique<zarvsim::Server>();
  ASSERT_TRUE(server_->Start());
  info_ = e2e::InfoFor(server_->Port());
  comm_ = std::make_unique<zarv::ZarvComm>();
  ASSERT_EQ(comm_->Initialize(&zarvtest::CoreSink::Callback, &info_), 0);
  zarv::LibraryOptions o;
  o.reconnect = true;
  o.reconnectFirstDelayMs = 10;
  o.reconnectMaxDelayMs = 10;
  o.reconnectJitterPercent = 0;
  comm_->SetOptions(o);
  ASSERT_EQ(comm_->Connect(nullptr), 0);
  ASSERT_TRUE(zarvtest::Sink().WaitCount(80, 1, 3000));

  // The first attempt after the drop throws; the one after it reaches the server.
  g_throwsLeft = 1;
  comm_->ConnectorPart().SetAttemptObserverForTesting(&ThrowOnAttempt);
  ASSERT_TRUE(server_->CloseClient());
  ASSERT_TRUE(zarvtest::Sink().WaitCount(ZARV_MSG_LINK_RESTORED, 1, 5000));
  EXPECT_EQ(Count(ZARV_MSG_RECONNECTING), 2u);
  EXPECT_EQ(Count(ZARV_MSG_CONNECTION_LOST), 0u);
  EXPECT_EQ(Occurrences(logs.Text(), std::string("Exception caught at the top of a timer callback: ") +
                                         GetParam().logged + "."),
            1u)
      << logs.Text();

  // The object is in a state a DisConnect ends: every thread goes, Connect works again.
  EXPECT_EQ(comm_->Disconnect(), 0);
  EXPECT_EQ(comm_->State(), zarv::LinkState::kDisconnected);
  EXPECT_TRUE(NoLibraryThreadLeft());
  comm_->ConnectorPart().SetAttemptObserverForTesting(nullptr);
  ASSERT_EQ(comm_->Connect(nullptr), 0);
  EXPECT_TRUE(zarvtest::Sink().WaitCount(80, 3, 3000));
  EXPECT_EQ(comm_->Disconnect(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Throws, AttemptFaultTest,
    ::testing::Values(FaultRow{"bad_alloc", [] { throw std::bad_alloc(); }, "std::bad_alloc"},
                      FaultRow{"runtime_error", [] { throw std::runtime_error("no route"); }, "no route"}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
