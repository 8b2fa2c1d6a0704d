// Snapshot decoding on the receive path: DecodeMessage (and the release after
// the callback) on a 72 quote update with 20 plain indicators and on a 24
// answer with 50 securities x 10 indicators. Each has a floor beside it: the
// same bytes read by a plain inline stop-bit loop into a scratch array, the
// least any decoder of this wire format can do. Printed at the end: the
// decode rate over the floor's rate (1 would be the floor itself).
//
// On one repeated frame the plain loop's branches are learnt perfectly, so a
// market-like case rotates through 72 frames of 1,000 securities with values
// of varied widths. There two floors run beside the decoder: the plain loop
// and a branch-free one (masks for the stop bits; each value waits on the
// previous byte, so on varied frames the plain loop is usually faster). They
// must store the same values, checked before any timing; the ratio printed is
// to the faster of the two.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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
constexpr int kRotatingSecurities = 1000;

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

// 1,000 72 frames, one per security, 20 prices, volumes and amounts of 1..4
// bytes each (a fixed pseudo-random mix).
const std::vector<Bytes>& RotatingFrames() {
  static const std::vector<Bytes> frames = [] {
    zarv::BuildCodeTable();
    std::vector<Bytes> out;
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (int s = 0; s < kRotatingSecurities; ++s) {
      zarv::PacketBuffer b;
      Check(zarv::InitPacketBuffer(b));
      Check(zarv::WriteUInt(b, 72));
      Check(zarv::WriteUInt(b, 1));
      Check(zarv::WriteVornCode(b, (std::to_string(600000 + 3 * s) + ".SH").c_str()));
      Check(zarv::WriteUInt(b, kQuoteValues));
      for (int i = 0; i < kQuoteValues; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        const int64_t magnitude[4] = {40, 5000, 600000, 60000000};
        Check(zarv::WriteUInt(b, static_cast<uint32_t>(3 + i)));
        Check(zarv::WriteInt(b, static_cast<int64_t>(x % static_cast<uint64_t>(magnitude[(x >> 32) % 4]))));
      }
      out.push_back(zarvbench::FinishFrame(b));
    }
    return out;
  }();
  return frames;
}

// The branch-free floor: every byte stores the value so far; the stop bit's
// mask moves the store index on and sets up the next value's sign fill.
size_t BranchFreeStopBitLoop(const uint8_t* p, const uint8_t* end, int64_t* out) {
  size_t n = 0;
  uint64_t v = 0;
  uint64_t start = ~uint64_t{0};
  for (; p < end; ++p) {
    const uint64_t b = *p;
    const uint64_t fill = uint64_t{0} - ((b >> 6) & 1u);
    v = (v & ~start) | (fill & start);
    v = (v << 7) | (b & 0x7Fu);
    out[n] = static_cast<int64_t>(v);
    const uint64_t stop = b >> 7;
    n += stop;
    start = uint64_t{0} - stop;
  }
  return n;
}

size_t LongestFrame() {
  size_t longest = 0;
  for (const Bytes& f : RotatingFrames()) longest = f.size() > longest ? f.size() : longest;
  return longest;
}

// Both floors store the same values for every frame, or the ratio means nothing.
void VerifyFloors() {
  std::vector<int64_t> a(LongestFrame() + 1);
  std::vector<int64_t> b(LongestFrame() + 1);
  for (const Bytes& f : RotatingFrames()) {
    const size_t na = zarvbench::PlainStopBitLoop(f.data(), f.data() + f.size(), a.data());
    const size_t nb = BranchFreeStopBitLoop(f.data(), f.data() + f.size(), b.data());
    if (na != nb || !std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(na), b.begin())) {
      std::fprintf(stderr, "the two floors disagree on a frame of %zu bytes\n", f.size());
      std::exit(1);
    }
  }
}

void BM_Decode72Rotating1000(benchmark::State& state) {
  const std::vector<Bytes>& frames = RotatingFrames();
  size_t at = 0;
  for (auto _ : state) {
    const Bytes& frame = frames[at];
    at = at + 1 == frames.size() ? 0 : at + 1;
    uint32_t msgType = 0;
    uint32_t packetID = 0;
    void* record = zarv::DecodeMessage(frame.data(), frame.size(), msgType, packetID);
    if (record == nullptr) {
      state.SkipWithError("no record");
      return;
    }
    benchmark::DoNotOptimize(record);
    zarv::DeleteZarvPacket(record, static_cast<int32_t>(msgType));
  }
  zarvbench::SetMessageCounters(state, kQuoteValues);
}

template <size_t (*Loop)(const uint8_t*, const uint8_t*, int64_t*)>
void RotatingFloor(benchmark::State& state) {
  const std::vector<Bytes>& frames = RotatingFrames();
  std::vector<int64_t> scratch(LongestFrame() + 1);
  size_t at = 0;
  for (auto _ : state) {
    const Bytes& frame = frames[at];
    at = at + 1 == frames.size() ? 0 : at + 1;
    benchmark::DoNotOptimize(Loop(frame.data(), frame.data() + frame.size(), scratch.data()));
    benchmark::DoNotOptimize(scratch.data());
    benchmark::ClobberMemory();
  }
  zarvbench::SetMessageCounters(state, kQuoteValues);
}

void BM_PlainFloor72Rotating1000(benchmark::State& state) {
  RotatingFloor<zarvbench::PlainStopBitLoop>(state);
}
void BM_BranchFreeFloor72Rotating1000(benchmark::State& state) {
  RotatingFloor<BranchFreeStopBitLoop>(state);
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
BENCHMARK(BM_Decode72Rotating1000);
BENCHMARK(BM_PlainFloor72Rotating1000);
BENCHMARK(BM_BranchFreeFloor72Rotating1000);

}  // namespace

int main(int argc, char** argv) {
  VerifyFloors();
  return zarvbench::RunWithRatios(argc, argv, [](const zarvbench::RatioReporter& reporter) {
    std::printf("\nDecodeMessage rate over a plain inline stop-bit loop over the same bytes:\n");
    reporter.PrintRateRatio("DecodeMessage of the 72 (20 indicators) / plain loop", "BM_Decode72Quote20Plain",
                            "BM_Floor72Quote20Plain");
    reporter.PrintRateRatio("DecodeMessage of the 24 (50 x 10) / plain loop", "BM_Decode24Masked50x10",
                            "BM_Floor24Masked50x10");
    std::printf("\n72 frames of 1,000 securities in turn (floors checked to store the same values):\n");
    reporter.PrintRateRatio("branch-free floor / plain floor", "BM_BranchFreeFloor72Rotating1000",
                            "BM_PlainFloor72Rotating1000");
    reporter.PrintRatioToFaster("DecodeMessage of the 72, 1,000 securities rotating / faster floor",
                                "BM_Decode72Rotating1000", "BM_PlainFloor72Rotating1000",
                                "BM_BranchFreeFloor72Rotating1000");
    const double ns = reporter.TimePerIteration("BM_Decode72Rotating1000");
    if (ns > 0) std::printf("DecodeMessage of the 72, 1,000 securities rotating: %.0f ns a frame\n", ns);
  });
}
