// Reassembly of the TCP stream into frames, keep-alives, oversized messages
// and the end of a connection, against zarvsim over loopback. The clock is the
// fake one: no timer fires unless a test steps it, so only the stream decides
// what is delivered. Pieces meant for separate reads are each read before the
// next is written; a delivery barrier behind them shows that nothing more came.
#include <algorithm>
#include <atomic>
#include <iterator>
#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "log/log.h"
#include "platform/files.h"
#include "temp_log_root.h"

namespace {

using e2e::FakeClockTest;
using zarvsim::Bytes;

Bytes Concat(const Bytes& a, const Bytes& b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

std::vector<int> Slots() { return zarvtest::Frames().Slots(); }
std::vector<uint32_t> Sizes() { return zarvtest::Frames().Sizes(); }

class ReceiveTest : public FakeClockTest {
 protected:
  // Connects and waits for the server's answer to the login's rule request:
  // raw bytes sent before it would be cut together with that answer.
  void ConnectSettled() {
    zarv::ResetCodeRuleClockForTesting();  // so that the login always asks for rules
    Connect();
    ASSERT_TRUE(zarvtest::Sink().WaitCount(105, 1, 3000));
  }
};

TEST_F(ReceiveTest, TwoFramesInOneReadGetConsecutiveSlots) {
  ConnectSettled();
  const size_t before = Slots().size();
  ASSERT_TRUE(server_->SendRaw(Concat(zarvsim::EncodeType48("one"), zarvsim::EncodeType48("two"))));
  ASSERT_TRUE(zarvtest::Sink().WaitCount(48, 2, 3000));
  const std::vector<int> slots = Slots();
  ASSERT_GE(slots.size(), before + 2);
  EXPECT_EQ(slots[before + 1], slots[before] + 1);
}

TEST_F(ReceiveTest, FrameSplitOverThreeReadsIsDeliveredOnce) {
  ConnectSettled();
  const size_t before = Sizes().size();
  const Bytes frame = zarvsim::EncodeType48("split into three pieces");
  const size_t third = frame.size() / 3;
  ASSERT_TRUE(zarvtest::FeedRead(*server_, *comm_, Bytes(frame.begin(), frame.begin() + third)));
  ASSERT_TRUE(zarvtest::FeedRead(*server_, *comm_, Bytes(frame.begin() + third, frame.begin() + 2 * third)));
  EXPECT_EQ(Count(48), 0u);
  ASSERT_TRUE(zarvtest::FeedRead(*server_, *comm_, Bytes(frame.begin() + 2 * third, frame.end())));
  ASSERT_TRUE(zarvtest::DeliveryBarrier(*server_));
  EXPECT_EQ(Count(48), 1u);
  const std::vector<uint32_t> sizes = Sizes();
  ASSERT_EQ(sizes.size(), before + 2);  // the frame, then the barrier
  EXPECT_EQ(sizes[before], frame.size());
}

TEST_F(ReceiveTest, LonePrefixByteWaitsForTheRest) {
  ConnectSettled();
  // 85 B0 'a' 'b' 'c' 'd' + checksum: a type-48 text of five body bytes.
  const size_t before = Sizes().size();
  ASSERT_TRUE(zarvtest::FeedRead(*server_, *comm_, {0x85}));
  EXPECT_EQ(Count(48), 0u);
  ASSERT_TRUE(zarvtest::FeedRead(*server_, *comm_, {0xB0, 'a', 'b', 'c', 'd', 0x80}));
  ASSERT_TRUE(zarvtest::DeliveryBarrier(*server_));
  EXPECT_EQ(Count(48), 1u);
  const std::vector<uint32_t> sizes = Sizes();
  ASSERT_EQ(sizes.size(), before + 2);  // the frame, then the barrier
  EXPECT_EQ(sizes[before], 7u);
}

TEST_F(ReceiveTest, SlotWrapsAfter5000Frames) {
  ConnectSettled();
  Bytes burst;
  for (int i = 0; i < 5005; ++i) {
    const Bytes k = zarvsim::EncodeKeepAlive();
    burst.insert(burst.end(), k.begin(), k.end());
  }
  ASSERT_TRUE(server_->SendRaw(burst));
  ASSERT_TRUE(server_->SendFrame(zarvsim::EncodeType48("after the burst")));
  ASSERT_TRUE(zarvtest::Sink().WaitCount(48, 1, 5000));
  const std::vector<int> slots = Slots();
  ASSERT_GT(slots.size(), 5005u);
  for (size_t i = 0; i < slots.size(); ++i) ASSERT_EQ(slots[i], static_cast<int>(i % 5000)) << i;
  // Keep-alives are never delivered.
  for (const auto& d : zarvtest::Sink().Snapshot()) EXPECT_NE(d.msgType, 58);
}

// Only the exact bytes 81 BA BA are a keep-alive. 81 BA BB is the same type-58
// frame with its summed checksum ((0x81 + 0xBA) mod 256 | 0x80): a message like
// any other, decoded and delivered.
TEST_F(ReceiveTest, OnlyTheExactKeepAliveIsSwallowed) {
  ConnectSettled();
  ASSERT_TRUE(server_->SendRaw({0x81, 0xBA, 0xBA, 0x81, 0xBA, 0xBB, 0x81, 0xBA, 0xBA}));
  ASSERT_TRUE(server_->SendFrame(zarvsim::EncodeType48("after them")));
  ASSERT_TRUE(zarvtest::Sink().WaitCount(48, 1, 3000));
  EXPECT_EQ(Count(58), 1u);
}

TEST_F(ReceiveTest, OversizedMessageIsSkippedAndTheNextDelivered) {
  ConnectSettled();
  // Body length 7,000,000 (prefix 03 2B 1F C0), type 48, then filler and a checksum.
  Bytes big(4 + 7000000 + 1, 'x');
  const uint8_t head[] = {0x03, 0x2B, 0x1F, 0xC0, 0xB0};
  std::copy(std::begin(head), std::end(head), big.begin());
  ASSERT_TRUE(server_->SendRaw(Concat(big, zarvsim::EncodeType48("next"))));
  ASSERT_TRUE(zarvtest::Sink().WaitCount(48, 1, 10000));
  ASSERT_TRUE(zarvtest::DeliveryBarrier(*server_));
  EXPECT_EQ(Count(48), 1u);
  intptr_t received = 0;
  EXPECT_EQ(comm_->GetZarvStatus(911, &received), 1);
  EXPECT_GE(received, 7000005);
}

// Nothing of the skipped message may stay behind the frame that follows it: a
// stale byte there would still let that frame through and then stop the cutting
// of every frame after it, in the same read or in later ones.
TEST_F(ReceiveTest, FramesAfterTheSkippedMessageAreAllCut) {
  ConnectSettled();
  Bytes big(4 + 7000000 + 1, 'x');
  const uint8_t head[] = {0x03, 0x2B, 0x1F, 0xC0, 0xB0};
  std::copy(std::begin(head), std::end(head), big.begin());
  const Bytes after = Concat(zarvsim::EncodeType48("next"), zarvsim::EncodeType48("after next"));
  ASSERT_TRUE(server_->SendRaw(Concat(big, after)));
  ASSERT_TRUE(zarvtest::Sink().WaitCount(48, 2, 10000));
  ASSERT_TRUE(server_->SendFrame(zarvsim::EncodeType48("a later read")));
  ASSERT_TRUE(zarvtest::Sink().WaitCount(48, 3, 3000));
  ASSERT_TRUE(zarvtest::DeliveryBarrier(*server_));
  EXPECT_EQ(Count(48), 3u);
}

std::atomic<uint64_t> g_logTick{5000000};
uint64_t LogTick() { return g_logTick.load(); }
zarv::platform::LocalTime LogNow() { return {2019, 8, 27, 9, 30, 1, 45}; }

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A server sending nothing but 3-byte frames of unknown types (with changing
// type numbers) writes five of their error lines a second and one summary.
TEST_F(ReceiveTest, FloodOfUnknownTypesLeavesTheErrorLogSmall) {
  ConnectSettled();
  zarvtest::TempLogRoot logs("zarv_flood_");
  logs.Reset("flood");
  zarv::log::SetClocksForTesting(&LogNow, &LogTick);  // one second that does not pass
  struct RealClocks {
    ~RealClocks() { zarv::log::SetClocksForTesting(nullptr, nullptr); }
  } restore;
  constexpr int kFrames = 30000;
  Bytes burst;
  for (int i = 0; i < kFrames; ++i) {
    const uint8_t type = static_cast<uint8_t>(0x80 | (97 + i % 3));  // 97, 98, 99
    burst.insert(burst.end(), {0x81, type, static_cast<uint8_t>(((0x81 + type) & 0xFF) | 0x80)});
  }
  ASSERT_TRUE(server_->SendRaw(burst));
  ASSERT_TRUE(zarvtest::Sink().WaitCount(99, kFrames / 3, 10000));
  EXPECT_EQ(Occurrences(logs.Text(), "] Unknown msgType: "), 5u);
  g_logTick += 1000;
  zarv::log::UpdateDebugLog();  // as the next timer tick would
  const std::string text = logs.Text();
  EXPECT_EQ(Occurrences(text, "] Suppressed " + std::to_string(kFrames - 5) +
                                  " repeats of: Unknown msgType: %u" + zarv::platform::kTextLineEnd),
            1u)
      << text;
  EXPECT_LT(text.size(), 4096u);
}

// The end of the stream is the only report here (the fake clock does not move,
// so the watchdog stays quiet). The disconnect joins the connection's threads:
// a second report of the same end would be in the sink by then.
TEST_F(ReceiveTest, CloseAndResetMidFrameEachGiveExactlyOne505) {
  for (bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "close");
    zarvtest::Sink().Reset();
    ConnectSettled();
    const Bytes frame = zarvsim::EncodeType48("cut short");
    ASSERT_TRUE(zarvtest::FeedRead(*server_, *comm_, Bytes(frame.begin(), frame.begin() + 4)));
    ASSERT_TRUE(reset ? server_->ResetClient() : server_->CloseClient());
    ASSERT_TRUE(zarvtest::Sink().WaitCount(505, 1, 3000));
    // A dead link is never reported connected; the host still disconnects.
    EXPECT_EQ(comm_->GetZarvStatus(900, nullptr), 0);
    EXPECT_EQ(comm_->Disconnect(), 0);
    EXPECT_EQ(comm_->GetZarvStatus(900, nullptr), 0);
    EXPECT_EQ(Count(505), 1u);
    EXPECT_EQ(Count(48), 0u);
  }
}

}  // namespace
