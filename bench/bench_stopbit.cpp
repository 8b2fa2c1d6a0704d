// Stop-bit reads over 10 M values, far more than any cache holds:
// - random widths, 60/25/10/3/2 % of 1..5 bytes, as quote updates carry them;
// - a fixed pattern of 20 field widths repeated, as a template-regular frame.
// Beside each read loop run two floors over the same bytes in the same run: a
// plain byte loop that branches on every stop bit, and a branch-free byte loop
// (masks instead of branches, so random widths cost no mispredictions). Both
// give the same checksum as the readers, checked before any timing. The run
// readers (ReadUInts, ReadInts) read twenty values a call, and 400 in rows
// of their own. Printed at the end,
// per row: the reader's values/s over the faster floor's values/s.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <vector>

#include "bench_util.h"
#include "codec/stopbit.h"

namespace {

constexpr size_t kValues = 10'000'000;

// Widths of the template-regular pattern: mostly one and two bytes with a few wide fields.
constexpr int kPattern[20] = {1, 2, 3, 1, 4, 2, 1, 1, 3, 5, 1, 2, 2, 1, 3, 1, 1, 2, 4, 1};

struct Rng {
  uint64_t x = 0x9E3779B97F4A7C15ull;
  uint64_t Next() {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  }
};

int RandomWidth(Rng& r) {
  const uint64_t p = r.Next() % 100;
  if (p < 60) return 1;
  if (p < 85) return 2;
  if (p < 95) return 3;
  if (p < 98) return 4;
  return 5;
}

// One value of exactly width bytes (minimal or not does not matter to a read).
// Unsigned five-byte values keep to 32 bits: 4 + 4 x 7.
void AppendValue(std::vector<uint8_t>& out, int width, bool asSigned, Rng& r) {
  for (int k = 0; k < width; ++k) {
    uint8_t g = static_cast<uint8_t>(r.Next() & 0x7F);
    if (k == 0 && width == 5 && !asSigned) g &= 0x0F;
    out.push_back(static_cast<uint8_t>(g | (k == width - 1 ? 0x80 : 0)));
  }
}

std::vector<uint8_t> Stream(bool asSigned, bool regular) {
  std::vector<uint8_t> out;
  out.reserve(kValues * 2);
  Rng r;
  for (size_t i = 0; i < kValues; ++i)
    AppendValue(out, regular ? kPattern[i % 20] : RandomWidth(r), asSigned, r);
  return out;
}

const std::vector<uint8_t>& Bytes(bool asSigned, bool regular) {
  static const std::vector<uint8_t> streams[4] = {Stream(false, false), Stream(false, true),
                                                  Stream(true, false), Stream(true, true)};
  return streams[(asSigned ? 2 : 0) + (regular ? 1 : 0)];
}

void Counters(benchmark::State& state, const std::vector<uint8_t>& bytes) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kValues));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}

zarv::ReadCursor CursorOver(const std::vector<uint8_t>& bytes) {
  zarv::ReadCursor c;
  c.data = bytes.data();
  c.length = static_cast<int32_t>(bytes.size());
  return c;
}

// Argument: 0 random widths, 1 the regular pattern.
void BM_ReadUInt10M(benchmark::State& state) {
  const auto& bytes = Bytes(false, state.range(0) != 0);
  for (auto _ : state) {
    zarv::ReadCursor c = CursorOver(bytes);
    uint32_t sum = 0;
    while (!c.AtEnd()) sum += zarv::ReadUInt(c);
    benchmark::DoNotOptimize(sum);
  }
  Counters(state, bytes);
}

void BM_ReadInt10M(benchmark::State& state) {
  const auto& bytes = Bytes(true, state.range(0) != 0);
  for (auto _ : state) {
    zarv::ReadCursor c = CursorOver(bytes);
    int64_t sum = 0;
    while (!c.AtEnd()) sum += zarv::ReadInt(c);
    benchmark::DoNotOptimize(sum);
  }
  Counters(state, bytes);
}

// The run readers, twenty values a call (a frame's run of same-kind fields),
// and 400 a call, where the call's own costs (its start waiting on the last
// call's end, one mispredicted exit) weigh twenty times less.
constexpr int32_t kRun = 20;
constexpr int32_t kLongRun = 400;

template <typename T, int32_t kLength, int32_t (*kRead)(zarv::ReadCursor&, int32_t, T*)>
void RunReads(benchmark::State& state) {
  const auto& bytes = Bytes(std::is_signed_v<T>, state.range(0) != 0);
  for (auto _ : state) {
    zarv::ReadCursor c = CursorOver(bytes);
    T run[kLength + zarv::kRunSlack];
    T sum = 0;
    while (!c.AtEnd()) {
      kRead(c, kLength, run);
      for (int32_t k = 0; k < kLength; ++k) sum += run[k];
    }
    benchmark::DoNotOptimize(sum);
  }
  Counters(state, bytes);
}

void BM_ReadUInts10M(benchmark::State& state) { RunReads<uint32_t, kRun, zarv::ReadUInts>(state); }
void BM_ReadInts10M(benchmark::State& state) { RunReads<int64_t, kRun, zarv::ReadInts>(state); }
void BM_ReadUIntsLong10M(benchmark::State& state) { RunReads<uint32_t, kLongRun, zarv::ReadUInts>(state); }
void BM_ReadIntsLong10M(benchmark::State& state) { RunReads<int64_t, kLongRun, zarv::ReadInts>(state); }

// The plain byte loops: no limits, no cursor, one branch per byte.
void BM_PlainUIntLoop10M(benchmark::State& state) {
  const auto& bytes = Bytes(false, state.range(0) != 0);
  for (auto _ : state) {
    const uint8_t* p = bytes.data();
    const uint8_t* end = p + bytes.size();
    uint32_t v = 0;
    uint32_t sum = 0;
    while (p < end) {
      const uint8_t b = *p++;
      v = (v << 7) | (b & 0x7Fu);
      if (b & 0x80) {
        sum += v;
        v = 0;
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  Counters(state, bytes);
}

void BM_PlainIntLoop10M(benchmark::State& state) {
  const auto& bytes = Bytes(true, state.range(0) != 0);
  for (auto _ : state) {
    const uint8_t* p = bytes.data();
    const uint8_t* end = p + bytes.size();
    uint64_t sum = 0;
    while (p < end) {
      uint64_t v = (*p & 0x40) ? ~uint64_t{0} : 0;
      uint8_t b;
      do {
        b = *p++;
        v = (v << 7) | (b & 0x7Fu);
      } while (!(b & 0x80) && p < end);
      sum += v;
    }
    benchmark::DoNotOptimize(sum);
  }
  Counters(state, bytes);
}

// The branch-free byte loops, one template for both kinds (T: uint32_t for
// unsigned values, uint64_t for signed ones): the stop bit turns into a mask
// that adds the value to the sum and starts the next one (signed: with its
// first byte's sign fill), so nothing depends on the widths but the data flow.
template <typename T>
T BranchFreeSum(const uint8_t* p, const uint8_t* end) {
  T v = 0;
  T sum = 0;
  T start = ~T{0};  // all ones where the byte opens a value
  for (; p < end; ++p) {
    const T b = *p;
    if constexpr (sizeof(T) == 8) {
      const T fill = T{0} - ((b >> 6) & 1u);
      v = (v & ~start) | (fill & start);
    } else {
      v &= ~start;
    }
    v = (v << 7) | (b & 0x7Fu);
    const T stop = T{0} - (b >> 7);
    sum += v & stop;
    start = stop;
  }
  return sum;
}

// The branchy floors' sums, as the benchmarks below compute them.
uint32_t PlainUIntSum(const uint8_t* p, const uint8_t* end) {
  uint32_t v = 0;
  uint32_t sum = 0;
  while (p < end) {
    const uint8_t b = *p++;
    v = (v << 7) | (b & 0x7Fu);
    if (b & 0x80) {
      sum += v;
      v = 0;
    }
  }
  return sum;
}

uint64_t PlainIntSum(const uint8_t* p, const uint8_t* end) {
  uint64_t sum = 0;
  while (p < end) {
    uint64_t v = (*p & 0x40) ? ~uint64_t{0} : 0;
    uint8_t b;
    do {
      b = *p++;
      v = (v << 7) | (b & 0x7Fu);
    } while (!(b & 0x80) && p < end);
    sum += v;
  }
  return sum;
}

void BM_BranchFreeUIntLoop10M(benchmark::State& state) {
  const auto& bytes = Bytes(false, state.range(0) != 0);
  for (auto _ : state)
    benchmark::DoNotOptimize(BranchFreeSum<uint32_t>(bytes.data(), bytes.data() + bytes.size()));
  Counters(state, bytes);
}

void BM_BranchFreeIntLoop10M(benchmark::State& state) {
  const auto& bytes = Bytes(true, state.range(0) != 0);
  for (auto _ : state)
    benchmark::DoNotOptimize(BranchFreeSum<uint64_t>(bytes.data(), bytes.data() + bytes.size()));
  Counters(state, bytes);
}

// Both floors and both readers agree on every stream, or the figures mean nothing.
void VerifyChecksums() {
  for (int regular = 0; regular < 2; ++regular) {
    const auto& u = Bytes(false, regular != 0);
    zarv::ReadCursor cu = CursorOver(u);
    uint32_t readU = 0;
    while (!cu.AtEnd()) readU += zarv::ReadUInt(cu);
    const uint32_t plainU = PlainUIntSum(u.data(), u.data() + u.size());
    const uint32_t freeU = BranchFreeSum<uint32_t>(u.data(), u.data() + u.size());
    const auto& s = Bytes(true, regular != 0);
    zarv::ReadCursor cs = CursorOver(s);
    uint64_t readS = 0;
    while (!cs.AtEnd()) readS += static_cast<uint64_t>(zarv::ReadInt(cs));
    const uint64_t plainS = PlainIntSum(s.data(), s.data() + s.size());
    const uint64_t freeS = BranchFreeSum<uint64_t>(s.data(), s.data() + s.size());
    if (readU != plainU || plainU != freeU || readS != plainS || plainS != freeS) {
      std::fprintf(stderr, "checksums differ (%s): u32 %u %u %u, i64 %llu %llu %llu\n",
                   regular ? "pattern" : "random", readU, plainU, freeU,
                   static_cast<unsigned long long>(readS), static_cast<unsigned long long>(plainS),
                   static_cast<unsigned long long>(freeS));
      std::exit(1);
    }
  }
  std::printf("checksums: ReadUInt/ReadInt, the plain and the branch-free loops agree on all four streams\n");
}

BENCHMARK(BM_ReadUInt10M)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadUInts10M)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadUIntsLong10M)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainUIntLoop10M)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadInt10M)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadInts10M)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadIntsLong10M)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainIntLoop10M)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BranchFreeUIntLoop10M)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BranchFreeIntLoop10M)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  VerifyChecksums();
  return zarvbench::RunWithRatios(argc, argv, [](const zarvbench::RatioReporter& r) {
    std::printf("\nFloors on the same bytes (values/s, branch-free over plain):\n");
    r.PrintRateRatio("u32, random widths", "BM_BranchFreeUIntLoop10M/0", "BM_PlainUIntLoop10M/0");
    r.PrintRateRatio("i64, random widths", "BM_BranchFreeIntLoop10M/0", "BM_PlainIntLoop10M/0");
    r.PrintRateRatio("u32, fixed 20-field pattern", "BM_BranchFreeUIntLoop10M/1", "BM_PlainUIntLoop10M/1");
    r.PrintRateRatio("i64, fixed 20-field pattern", "BM_BranchFreeIntLoop10M/1", "BM_PlainIntLoop10M/1");
    std::printf("\nStop-bit reads over the faster floor (values/s, same bytes, same run):\n");
    struct Row {
      const char* label;
      const char* reader;
      const char* u;  // "U" or ""
      int arg;
    };
    const Row rows[] = {
        {"ReadUInt, random widths 60/25/10/3/2 %", "BM_ReadUInt10M", "U", 0},
        {"ReadInt, random widths 60/25/10/3/2 %", "BM_ReadInt10M", "", 0},
        {"ReadUInt, fixed 20-field pattern", "BM_ReadUInt10M", "U", 1},
        {"ReadInt, fixed 20-field pattern", "BM_ReadInt10M", "", 1},
        {"ReadUInts (runs of 20), random widths", "BM_ReadUInts10M", "U", 0},
        {"ReadInts (runs of 20), random widths", "BM_ReadInts10M", "", 0},
        {"ReadUInts (runs of 20), fixed 20-field pattern", "BM_ReadUInts10M", "U", 1},
        {"ReadInts (runs of 20), fixed 20-field pattern", "BM_ReadInts10M", "", 1},
        {"ReadUInts (runs of 400), random widths", "BM_ReadUIntsLong10M", "U", 0},
        {"ReadInts (runs of 400), random widths", "BM_ReadIntsLong10M", "", 0},
        {"ReadUInts (runs of 400), fixed 20-field pattern", "BM_ReadUIntsLong10M", "U", 1},
        {"ReadInts (runs of 400), fixed 20-field pattern", "BM_ReadIntsLong10M", "", 1},
    };
    for (const Row& row : rows) {
      // Built piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on a literal + std::string.
      std::string arg = "/";
      arg += std::to_string(row.arg);
      std::string plain = "BM_Plain";
      plain += row.u;
      plain += "IntLoop10M";
      plain += arg;
      std::string branchFree = "BM_BranchFree";
      branchFree += row.u;
      branchFree += "IntLoop10M";
      branchFree += arg;
      r.PrintRatioToFaster(row.label, row.reader + arg, plain, branchFree);
    }
  });
}
