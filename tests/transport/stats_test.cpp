// The statistics counters on their own: the message type read from a cut
// frame, the probe's round trip matched by packet ID, the time since the last
// frame across the tick's wrap.
#include "transport/stats/stats.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using zarv::LinkStatistics;

ZarvStatistics Snap(const LinkStatistics& s, uint32_t now = 0) {
  ZarvStatistics out{};
  s.Snapshot(out, now);
  return out;
}

TEST(LinkStatistics, FramesCountUnderTheTypeTheyCarry) {
  struct Row {
    std::vector<uint8_t> frame;
    int type;  // ZARV_STATS_TYPES: the other-types count
  } rows[] = {
      {{0x81, 0xBA, 0xBA}, 58},                            // the keep-alive
      {{0x82, 0xB0, 0x41, 0x00}, 48},                      // one-byte prefix
      {{0x01, 0x80, 0xC0}, 64},                            // two-byte prefix (length 128), body not looked at
      {{0x81, 0xFF, 0x80}, 127},                           // the largest one-byte type
      {{0x83, 0x01, 0x80, 0x00, 0x00}, ZARV_STATS_TYPES},  // type 128 takes two bytes
      {{0x83, 0x00, 0x85, 0x00, 0x00}, ZARV_STATS_TYPES},  // an overlong 5 is not guessed at
      {{0x81, 0x00}, ZARV_STATS_TYPES},                    // no type byte with a stop bit
  };
  LinkStatistics stats;
  for (const Row& r : rows) stats.NoteFrame(r.frame.data(), static_cast<uint32_t>(r.frame.size()));
  const ZarvStatistics s = Snap(stats);
  EXPECT_EQ(s.framesReceived, std::size(rows));
  EXPECT_EQ(s.framesOtherType, 3u);
  for (int t : {58, 48, 64, 127}) EXPECT_EQ(s.framesByType[t], 1u) << t;
  uint64_t sum = 0;
  for (uint64_t n : s.framesByType) sum += n;
  EXPECT_EQ(sum, 4u);
}

TEST(LinkStatistics, ProbeRoundTripNeedsThePacketIdOfTheLastProbe) {
  LinkStatistics stats;
  EXPECT_EQ(Snap(stats).heartbeatRoundTripUs, -1);
  stats.NoteProbeAnswer(7, 100);  // no probe out
  EXPECT_EQ(Snap(stats).heartbeatRoundTripUs, -1);

  stats.NoteProbeSent(7, 1000);
  stats.NoteProbeAnswer(8, 1010);  // another request's 59
  EXPECT_EQ(Snap(stats).heartbeatRoundTripUs, -1);
  stats.NoteProbeAnswer(7, 1025);
  EXPECT_EQ(Snap(stats).heartbeatRoundTripUs, 25000);
  stats.NoteProbeAnswer(7, 1900);  // answered already
  EXPECT_EQ(Snap(stats).heartbeatRoundTripUs, 25000);

  // A newer probe replaces one not answered; the tick may wrap in between.
  stats.NoteProbeSent(9, 5000);
  stats.NoteProbeSent(10, 0xFFFFFFF0u);
  stats.NoteProbeAnswer(9, 5003);
  EXPECT_EQ(Snap(stats).heartbeatRoundTripUs, 25000);
  stats.NoteProbeAnswer(10, 0x10);
  EXPECT_EQ(Snap(stats).heartbeatRoundTripUs, 32000);

  // A probe that could not be queued is forgotten, but never a newer one.
  stats.NoteProbeSent(11, 100);
  stats.CancelProbe(11);
  stats.NoteProbeAnswer(11, 104);
  EXPECT_EQ(Snap(stats).heartbeatRoundTripUs, 32000);
  stats.NoteProbeSent(12, 200);
  stats.CancelProbe(11);
  stats.NoteProbeAnswer(12, 207);
  EXPECT_EQ(Snap(stats).heartbeatRoundTripUs, 7000);
}

TEST(LinkStatistics, SinceLastFrameAndTheOtherCounters) {
  LinkStatistics stats;
  EXPECT_EQ(Snap(stats, 500).msSinceLastFrame, -1);
  stats.NoteFrameTick(0xFFFFFF00u);
  EXPECT_EQ(Snap(stats, 0x100).msSinceLastFrame, 0x200);

  stats.NoteBytes(10);
  stats.NoteBytes(4086);
  stats.NoteDecodeError();
  stats.NoteFrameDropped();
  stats.NoteConflated();
  stats.NoteConflated(4);
  stats.NoteReconnect();
  stats.NoteQueueBytes(300);
  stats.NoteQueueBytes(900);
  stats.NoteQueueBytes(200);  // the high water stays
  const ZarvStatistics s = Snap(stats, 0x100);
  EXPECT_EQ(s.bytesReceived, 4096u);
  EXPECT_EQ(s.decodeErrors, 1u);
  EXPECT_EQ(s.framesDropped, 1u);
  EXPECT_EQ(s.framesConflated, 5u);
  EXPECT_EQ(s.reconnects, 1u);
  EXPECT_EQ(s.queueHighWaterBytes, 900u);

  stats.ResetForTesting();
  const ZarvStatistics r = Snap(stats, 0x100);
  EXPECT_EQ(r.bytesReceived, 0u);
  EXPECT_EQ(r.queueHighWaterBytes, 0u);
  EXPECT_EQ(r.msSinceLastFrame, -1);
  EXPECT_EQ(r.heartbeatRoundTripUs, -1);
}

}  // namespace
