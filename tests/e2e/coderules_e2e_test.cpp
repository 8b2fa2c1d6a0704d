// Price factor rules end to end: the rules zarvsim serves after the login
// answer scale prices from then on, and are asked for once per interval, also
// across a reconnect.
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "coderules/factor.h"
#include "coderules/rule_set.h"
#include "e2e_fixture.h"

namespace {

// The value of the first item of the first snapshot of the last 64 delivery.
std::atomic<double> g_lastValue{NAN};
int CaptureValue(int msgType, unsigned int, void*, void* packet) {
  const auto* p = static_cast<const ZarvPacket*>(packet);
  if (msgType == 64 && p && p->snapshotHead && p->snapshotHead->itemCount > 0)
    g_lastValue.store(p->snapshotHead->items[0].value.d);
  return 0;
}

// A quote update for 600000.SH (code bytes BC 80) carrying indicator 5 with raw value 65.
const uint8_t kQuote600000[] = {0x87, 0xC0, 0x81, 0xBC, 0x80, 0x81, 0x85, 0xC1, 0x00};

// Decodes kQuote600000 through status 710 on a second object, as a host would.
double DecodedPrice(zarv::ZarvComm& decoder) {
  g_lastValue.store(NAN);
  intptr_t cell = reinterpret_cast<intptr_t>(kQuote600000);
  EXPECT_EQ(decoder.GetZarvStatus(710, &cell), 0);
  return g_lastValue.load();
}

class CodeRulesE2e : public e2e::FakeClockTest {
 protected:
  void SetUp() override {
    FakeClockTest::SetUp();
    zarv::ResetRulesForTesting();
    zarv::ResetCodeRuleClockForTesting();
    ASSERT_EQ(decoder_.Initialize(&CaptureValue, nullptr), 0);
  }
  void TearDown() override {
    FakeClockTest::TearDown();
    zarv::ResetRulesForTesting();
  }
  zarv::ZarvComm decoder_;
};

TEST_F(CodeRulesE2e, ServedRulesScalePricesFromTheLoadOn) {
  // Before any rules: 600000.SH prices have two decimals.
  EXPECT_DOUBLE_EQ(DecodedPrice(decoder_), 0.65);

  zarvsim::ServerOptions options;
  options.keepAliveMs = 50;
  options.ruleText = "*:[*]<5(2)>\nSH:[600000-600999]<5(3)>\n";
  Connect(options);
  ASSERT_TRUE(server_->WaitFor([&] { return zarv::RulesLoaded(); }, 3000));
  EXPECT_EQ(server_->CodeRuleRequestCount(), 1u);
  EXPECT_DOUBLE_EQ(DecodedPrice(decoder_), 0.065);

  // A reconnect an hour later asks for nothing; the loaded rules stay in use.
  ASSERT_EQ(comm_->Disconnect(), 0);
  env_.Advance(3600000);
  const size_t answers = Count(80);
  ASSERT_EQ(comm_->Connect(nullptr), 0);
  ASSERT_TRUE(zarvtest::Sink().WaitCount(80, answers + 1, 3000));
  // A request would be queued before the answer's delivery, so in front of the barrier.
  ASSERT_TRUE(zarvtest::SendBarrier(*server_, *comm_));
  EXPECT_EQ(server_->CodeRuleRequestCount(), 1u);
  EXPECT_DOUBLE_EQ(DecodedPrice(decoder_), 0.065);
}

TEST_F(CodeRulesE2e, RulesWithoutADefaultRuleLeaveTheBuiltInFactors) {
  zarvsim::ServerOptions options;
  options.keepAliveMs = 50;
  options.ruleText = "SH:[600000-600999]<5(3)>\n";
  Connect(options);
  ASSERT_TRUE(server_->WaitFor([&] { return server_->CodeRuleRequestCount() == 1; }, 3000));
  // The stream is loaded, or refused, before it is delivered.
  ASSERT_TRUE(zarvtest::Sink().WaitCount(105, 1, 3000));
  EXPECT_FALSE(zarv::RulesLoaded());
  EXPECT_DOUBLE_EQ(DecodedPrice(decoder_), 0.65);
}

// Readers on several threads never see anything but one of the published rule
// sets while loads layer new ones on top.
TEST(CodeRulesThreads, ReadersDuringReloads) {
  zarv::ResetRulesForTesting();
  const char* texts[] = {"*:[*]<5(2)>\nSH:[600000-600999]<5(3)>\n", "SH:[600000-600999]<5(4)>\n"};
  std::atomic<bool> stop{false};
  std::atomic<int> unexpected{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        const int32_t f = zarv::GetFactor("600000.SH", 5);
        if (f != 2 && f != 3 && f != 4) unexpected.fetch_add(1);
      }
    });
  }
  for (int i = 0; i < 200; ++i) zarv::LoadRules(texts[i % 2], std::strlen(texts[i % 2]));
  stop.store(true);
  for (auto& r : readers) r.join();
  EXPECT_EQ(unexpected.load(), 0);
  // The last load was the second text on top of the first: the newest line wins.
  EXPECT_EQ(zarv::GetFactor("600000.SH", 5), 4);
  zarv::ResetRulesForTesting();
}

}  // namespace
