// Level-2 queues on the receive path: DecodeMessage (and the release after the
// callback) on a 64 quote update carrying five plain indicators and a level-2
// order queue (indicator 91), as a full image of 10 levels x 20 orders and as
// an update of 10 levels in the three order forms. Each has a floor beside it:
// the same bytes read as stop-bit integers into a scratch array. The ratios
// are printed at the end.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>

#include "bench_util.h"
#include "codec/codetable.h"
#include "codec/stopbit.h"
#include "messages/messages.h"

namespace {

using zarvbench::Bytes;
using zarvbench::Check;

constexpr int kLevels = 10;
constexpr int kOrders = 20;
constexpr int kPlain = 5;

// 64, flag 1, 600000.SH, five plain indicators, then 91 and the queue body.
template <typename Body>
Bytes QuoteWithQueue(Body body) {
  zarv::BuildCodeTable();
  zarv::PacketBuffer b;
  Check(zarv::InitPacketBuffer(b));
  Check(zarv::WriteUInt(b, 64));
  Check(zarv::WriteUInt(b, 1));
  Check(zarv::WriteVornCode(b, "600000.SH"));
  Check(zarv::WriteUInt(b, kPlain + 1));
  const uint32_t plain[kPlain][2] = {{3, 1234}, {4, 1230}, {5, 1250}, {6, 1220}, {7, 1240}};
  for (const auto& p : plain) {
    Check(zarv::WriteUInt(b, p[0]));
    Check(zarv::WriteUInt(b, p[1]));
  }
  Check(zarv::WriteUInt(b, 91));
  body(b);
  return zarvbench::FinishFrame(b);
}

const Bytes& FullImageFrame() {
  static const Bytes frame = QuoteWithQueue([](zarv::PacketBuffer& b) {
    for (uint32_t v : {1u, 2u, 1u, static_cast<uint32_t>(kLevels)}) Check(zarv::WriteUInt(b, v));
    for (int level = 0; level < kLevels; ++level) {
      Check(zarv::WriteUInt(b, 12340 - 10 * level));
      Check(zarv::WriteUInt(b, 7));
      Check(zarv::WriteUInt(b, kOrders));
      for (int j = 0; j < kOrders; ++j) Check(zarv::WriteUInt(b, 100 + 37 * j));
    }
  });
  return frame;
}

const Bytes& UpdateFrame() {
  static const Bytes frame = QuoteWithQueue([](zarv::PacketBuffer& b) {
    for (uint32_t v : {1u, 2u, 2u, static_cast<uint32_t>(kLevels)}) Check(zarv::WriteUInt(b, v));
    for (int level = 0; level < kLevels; ++level) {
      const uint32_t op = 1 + level % 3;
      Check(zarv::WriteUInt(b, op));
      Check(zarv::WriteUInt(b, 12340 - 10 * level));
      Check(zarv::WriteUInt(b, 7));
      Check(zarv::WriteUInt(b, kOrders));
      for (int j = 0; j < kOrders; ++j) {
        if (op == 2) {
          Check(zarv::WriteUInt(b, 2));
          Check(zarv::WriteUInt(b, j));
          Check(zarv::WriteUInt(b, 100 + j));
        } else if (j == 0) {
          Check(zarv::WriteUInt(b, 500));
        } else {
          Check(zarv::WriteInt(b, (j & 1) ? 25 : -10));
        }
      }
    }
  });
  return frame;
}

// Stored values: the plain items, the queue header, each level's fields and its orders.
constexpr int kFullValues = kPlain + 1 + 4 + kLevels * (3 + kOrders);
constexpr int kUpdateValues = kPlain + 1 + 4 + kLevels * (4 + kOrders);

bool HasOneQueue(const void* record) {
  return record != nullptr && static_cast<const ZarvPacket*>(record)->queueCount == 1;
}

void DecodeLoop(benchmark::State& state, const Bytes& frame, int values) {
  zarvbench::DecodeLoop(state, frame, values, "no queue decoded", HasOneQueue);
}

using zarvbench::FloorLoop;

void BM_Decode64QueueFull10x20(benchmark::State& state) { DecodeLoop(state, FullImageFrame(), kFullValues); }
void BM_Floor64QueueFull10x20(benchmark::State& state) { FloorLoop(state, FullImageFrame(), kFullValues); }
void BM_Decode64QueueUpdate10x20(benchmark::State& state) { DecodeLoop(state, UpdateFrame(), kUpdateValues); }
void BM_Floor64QueueUpdate10x20(benchmark::State& state) { FloorLoop(state, UpdateFrame(), kUpdateValues); }

BENCHMARK(BM_Decode64QueueFull10x20);
BENCHMARK(BM_Floor64QueueFull10x20);
BENCHMARK(BM_Decode64QueueUpdate10x20);
BENCHMARK(BM_Floor64QueueUpdate10x20);

}  // namespace

int main(int argc, char** argv) {
  return zarvbench::RunWithRatios(argc, argv, [](const zarvbench::RatioReporter& reporter) {
    std::printf("\nDecode time over the stop-bit floor (same bytes):\n");
    reporter.PrintTimeRatio("BM_Decode64QueueFull10x20", "BM_Floor64QueueFull10x20");
    reporter.PrintTimeRatio("BM_Decode64QueueUpdate10x20", "BM_Floor64QueueUpdate10x20");
  });
}
