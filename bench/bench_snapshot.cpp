// Snapshot decoding on the receive path: DecodeMessage (and the release after
// the callback) on a 72 quote update with 20 plain indicators and on a 24
// answer with 50 securities x 10 indicators. Each has a floor beside it: the
// same bytes read by a plain inline stop-bit loop into a scratch array, the
// least any decoder of this wire format can do. Printed at the end: the
// decode rate over the floor's rate (1 would be the floor itself).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "bench_util.h"
#include "codec/codetable.h"
#include "codec/stopbit.h"
#include "messages/messages.h"

namespace {

using zarvbench::Bytes;
using zarvbench::Check;
using zarvbench::DecodeLoop;
using zarvbench::FloorLoop;

constexpr int kQuoteValues = 20;
constexpr int kSecurities = 50;
constexpr int kMaskedValues = 10;

// 72, flag 1, 600000.SH, 20 prices, volumes and amounts as signed numbers.
const Bytes& QuoteFrame() {
  static const Bytes frame = [] {
    zarv::BuildCodeTable();
    zarv::PacketBuffer b;
    Check(zarv::InitPacketBuffer(b));
    Check(zarv::WriteUInt(b, 72));
    Check(zarv::WriteUInt(b, 1));
    Check(zarv::WriteVornCode(b, "600000.SH"));
    Check(zarv::WriteUInt(b, kQuoteValues));
    for (int i = 0; i < kQuoteValues; ++i) {
      Check(zarv::WriteUInt(b, static_cast<uint32_t>(3 + i)));  // prices 3..7, 11..22 and 8..10
      Check(zarv::WriteInt(b, 1052 + 37 * i));
    }
    return zarvbench::FinishFrame(b);
  }();
  return frame;
}

// 24: ten subscribed numbers, then 50 securities carrying all ten.
const Bytes& MaskedFrame() {
  static const Bytes frame = [] {
    zarv::BuildCodeTable();
    const uint32_t numbers[kMaskedValues] = {3, 4, 5, 6, 7, 8, 10, 11, 12, 174};
    zarv::PacketBuffer b;
    Check(zarv::InitPacketBuffer(b));
    Check(zarv::WriteUInt(b, 24));
    Check(zarv::WriteUInt(b, kMaskedValues));
    for (uint32_t n : numbers) Check(zarv::WriteUInt(b, n));
    Check(zarv::WriteUInt(b, kSecurities));
    for (int s = 0; s < kSecurities; ++s) {
      Check(zarv::WriteVornCode(b, ("6000" + std::to_string(10 + s) + ".SH").c_str()));
      Check(zarv::AppendByte(b, 0xFF));
      Check(zarv::AppendByte(b, 0xC0));
      Check(zarv::WriteUInt(b, kMaskedValues));
      for (int v = 0; v < kMaskedValues; ++v) Check(zarv::WriteInt(b, 1000 + 13 * s + 7 * v));
    }
    return zarvbench::FinishFrame(b);
  }();
  return frame;
}

void BM_Decode72Quote20Plain(benchmark::State& state) { DecodeLoop(state, QuoteFrame(), kQuoteValues); }
void BM_Floor72Quote20Plain(benchmark::State& state) { FloorLoop(state, QuoteFrame(), kQuoteValues); }
void BM_Decode24Masked50x10(benchmark::State& state) {
  DecodeLoop(state, MaskedFrame(), kSecurities * kMaskedValues);
}
void BM_Floor24Masked50x10(benchmark::State& state) {
  FloorLoop(state, MaskedFrame(), kSecurities * kMaskedValues);
}

BENCHMARK(BM_Decode72Quote20Plain);
BENCHMARK(BM_Floor72Quote20Plain);
BENCHMARK(BM_Decode24Masked50x10);
BENCHMARK(BM_Floor24Masked50x10);

}  // namespace

int main(int argc, char** argv) {
  return zarvbench::RunWithRatios(argc, argv, [](const zarvbench::RatioReporter& reporter) {
    std::printf("\nDecodeMessage rate over a plain inline stop-bit loop over the same bytes:\n");
    reporter.PrintRateRatio("DecodeMessage of the 72 (20 indicators) / plain loop", "BM_Decode72Quote20Plain",
                            "BM_Floor72Quote20Plain");
    reporter.PrintRateRatio("DecodeMessage of the 24 (50 x 10) / plain loop", "BM_Decode24Masked50x10",
                            "BM_Floor24Masked50x10");
  });
}
