// Status 960 after sessions with zarvsim, through the exports on the
// process-wide object: the counters follow the frames the server sent.
#include <algorithm>
#include <iterator>

#include "e2e_fixture.h"
#include "transport/stats/stats.h"
#include "zarvcomm.h"

namespace {

using zarvsim::Bytes;

class StatisticsE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    zarvtest::Sink().Reset();
    zarv::TimingSettings timing = zarvtest::FastTiming();
    timing.ruleIntervalMs = 0;  // a code-rule request after every login, waited for below
    zarv::SetTimingForTesting(timing);
    static const int first = Zarvup_Initialize(&zarvtest::CoreSink::Callback, nullptr);
    ASSERT_TRUE(first == 0 || first == -1);
    zarv::Stats().ResetForTesting();
    server_ = std::make_unique<zarvsim::Server>();
    ASSERT_TRUE(server_->Start());
    info_ = e2e::InfoFor(server_->Port());
    ASSERT_EQ(Zarvup_Connect(&info_), 0);
    ASSERT_TRUE(zarvtest::Sink().WaitCount(80, 1, 3000));
    ASSERT_TRUE(zarvtest::Sink().WaitCount(105, 1, 3000));
  }
  void TearDown() override {
    Zarvup_DisConnect();
    server_.reset();
    zarvtest::Sink().Reset();
    zarv::SetTimingForTesting(zarv::TimingSettings{});
  }

  static ZarvStatistics Query() {
    ZarvStatistics s{};
    s.size = sizeof s;
    intptr_t cell = reinterpret_cast<intptr_t>(&s);
    EXPECT_EQ(Zarvup_GetZarvStatus(ZARV_STATUS_STATISTICS, &cell), 0);
    return s;
  }

  std::unique_ptr<zarvsim::Server> server_;
  ConnectInfo info_{};
};

TEST_F(StatisticsE2e, CountersFollowTheSession) {
  // Two keep-alives, a frame of type 127 (no decoder: a decode error), a 48.
  Bytes raw = {0x81, 0xBA, 0xBA, 0x81, 0xBA, 0xBA, 0x81, 0xFF, 0x80};
  const Bytes text = zarvsim::EncodeType48("counted");
  raw.insert(raw.end(), text.begin(), text.end());
  ASSERT_TRUE(server_->SendRaw(raw));
  ASSERT_TRUE(zarvtest::Sink().WaitCount(48, 1, 3000));
  ASSERT_EQ(Zarvup_SendDataRequest(ZARV_REQ_PROBE, nullptr, nullptr), 0);
  ASSERT_TRUE(zarvtest::Sink().WaitCount(59, 1, 3000));

  const ZarvStatistics s = Query();
  EXPECT_EQ(s.framesByType[80], 1u);
  EXPECT_EQ(s.framesByType[105], 1u);
  EXPECT_EQ(s.framesByType[58], 2u);
  EXPECT_EQ(s.framesByType[127], 1u);
  EXPECT_EQ(s.framesByType[48], 1u);
  EXPECT_EQ(s.framesByType[59], 1u);
  uint64_t sum = s.framesOtherType;
  for (uint64_t n : s.framesByType) sum += n;
  EXPECT_EQ(s.framesReceived, sum);
  EXPECT_EQ(s.decodeErrors, 1u);
  EXPECT_EQ(s.framesDropped, 0u);
  EXPECT_EQ(s.framesConflated, 0u);
  EXPECT_EQ(s.queueHighWaterBytes, 0u);
  EXPECT_EQ(s.reconnects, 0u);
  // The server sends nothing unasked: the link's count (since this connect) is all of it.
  intptr_t linkBytes = 0;
  ASSERT_EQ(Zarvup_GetZarvStatus(ZARV_STATUS_BYTES_RECV, &linkBytes), 1);
  EXPECT_EQ(s.bytesReceived, static_cast<uint64_t>(linkBytes));
  EXPECT_GE(s.heartbeatRoundTripUs, 0);
  EXPECT_LT(s.heartbeatRoundTripUs, 3000000);
  EXPECT_GE(s.msSinceLastFrame, 0);
  EXPECT_LT(s.msSinceLastFrame, 3000);

  // Counters outlive the link.
  Zarvup_DisConnect();
  const ZarvStatistics after = Query();
  EXPECT_EQ(after.framesReceived, s.framesReceived);
  EXPECT_EQ(after.bytesReceived, s.bytesReceived);
}

// A 59 that does not carry the probe's packet ID is not the probe's answer.
TEST_F(StatisticsE2e, AnswerWithAnotherPacketIdIsNotTimed) {
  ASSERT_TRUE(server_->SendFrame(zarvsim::EncodeType59(0, 1, 2, 32, {}, 0x7FFFFFF0u)));
  ASSERT_TRUE(zarvtest::Sink().WaitCount(59, 1, 3000));
  EXPECT_EQ(Query().heartbeatRoundTripUs, -1);
}

TEST_F(StatisticsE2e, OversizedMessageCountsAsDropped) {
  // Body length 7,000,000 (prefix 03 2B 1F C0), type 48, then filler and a checksum.
  Bytes big(4 + 7000000 + 1, 'x');
  const uint8_t head[] = {0x03, 0x2B, 0x1F, 0xC0, 0xB0};
  std::copy(std::begin(head), std::end(head), big.begin());
  const Bytes next = zarvsim::EncodeType48("next");
  big.insert(big.end(), next.begin(), next.end());
  ASSERT_TRUE(server_->SendRaw(big));
  ASSERT_TRUE(zarvtest::Sink().WaitCount(48, 1, 10000));
  const ZarvStatistics s = Query();
  EXPECT_EQ(s.framesDropped, 1u);
  EXPECT_EQ(s.framesByType[48], 1u);  // the skipped one was never cut
  EXPECT_GE(s.bytesReceived, 7000005u);
}

}  // namespace
