/*
 * Holds the process's single set of link counters, plus the two jobs that need more than a bump:
 * timing the heartbeat round trip and copying the counters out. A probe's packet ID and send tick
 * share one 64-bit atomic, so they change together, and whichever of a matching answer or cancel
 * swaps the value out first ends that probe. Snapshot reads the counters one after another,
 * without stopping the threads that bump them.
 */
#include "transport/stats/stats.h"

namespace zarv {

namespace {
// Constant-initialized, so the counters can be used from static constructors and Stats() needs no
// first-use guard.
constinit LinkStatistics g_stats;
}  // namespace

LinkStatistics& Stats() { return g_stats; }

void LinkStatistics::NoteProbeSent(uint32_t packetID, uint32_t tick) {
  // ID 5 at tick 1000 is stored as 0x00000005000003E8. An unanswered older probe is overwritten,
  // so its late answer no longer matches.
  probe_.store(static_cast<uint64_t>(packetID) << 32 | tick, std::memory_order_relaxed);
}

void LinkStatistics::CancelProbe(uint32_t packetID) {
  uint64_t sent = probe_.load(std::memory_order_relaxed);
  if (sent == kNoProbe || static_cast<uint32_t>(sent >> 32) != packetID) return;
  probe_.compare_exchange_strong(sent, kNoProbe, std::memory_order_relaxed);
}

void LinkStatistics::NoteProbeAnswer(uint32_t packetID, uint32_t tick) {
  uint64_t sent = probe_.load(std::memory_order_relaxed);
  if (sent == kNoProbe || static_cast<uint32_t>(sent >> 32) != packetID) return;
  // Only the first answer to a probe counts; a later probe sent meanwhile wins.
  if (!probe_.compare_exchange_strong(sent, kNoProbe, std::memory_order_relaxed)) return;
  // Unsigned subtraction survives the tick's wrap: sent at 0xFFFFFFF0 and answered at 0x10 gives
  // 32 ms, stored as 32000 us.
  const uint32_t elapsedMs = tick - static_cast<uint32_t>(sent);
  roundTripUs_.store(static_cast<int64_t>(elapsedMs) * 1000, std::memory_order_relaxed);
}

void LinkStatistics::Snapshot(ZarvStatistics& out, uint32_t nowTick) const {
  uint64_t frames = 0;
  for (uint32_t i = 0; i < ZARV_STATS_TYPES; ++i) {
    out.framesByType[i] = byType_[i].load(std::memory_order_relaxed);
    frames += out.framesByType[i];
  }
  out.framesOtherType = byType_[ZARV_STATS_TYPES].load(std::memory_order_relaxed);
  out.framesReceived = frames + out.framesOtherType;
  out.bytesReceived = bytesReceived_.load(std::memory_order_relaxed);
  out.decodeErrors = decodeErrors_.load(std::memory_order_relaxed);
  out.framesDropped = framesDropped_.load(std::memory_order_relaxed);
  out.framesConflated = framesConflated_.load(std::memory_order_relaxed);
  out.queueHighWaterBytes = queueHighWater_.load(std::memory_order_relaxed);
  out.reconnects = reconnects_.load(std::memory_order_relaxed);
  out.msSinceLastFrame = anyFrame_.load(std::memory_order_relaxed)
                             ? static_cast<int64_t>(static_cast<uint32_t>(
                                   nowTick - lastFrameTick_.load(std::memory_order_relaxed)))
                             : -1;
  out.heartbeatRoundTripUs = roundTripUs_.load(std::memory_order_relaxed);
}

void LinkStatistics::ResetForTesting() {
  for (auto& n : byType_) n.store(0, std::memory_order_relaxed);
  bytesReceived_ = 0;
  decodeErrors_ = 0;
  framesDropped_ = 0;
  lastFrameTick_ = 0;
  anyFrame_ = false;
  framesConflated_ = 0;
  queueHighWater_ = 0;
  reconnects_ = 0;
  probe_ = kNoProbe;
  roundTripUs_ = -1;
}

}  // namespace zarv
