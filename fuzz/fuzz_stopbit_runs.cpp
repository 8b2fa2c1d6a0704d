// The run readers against single reads on arbitrary bytes. Input: a byte that
// picks the first read's offset, a byte that seeds the run lengths, then the
// frame. Every run must give the values and the cursor that the same number of
// ReadUInt (ReadInt) calls give, and report how many of them started before
// the end, in each form (portable, shuffle where the processor has it, and the
// one the library picks); and the single reads must match their byte loop.
// Any difference aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codec/stopbit.h"

namespace {

constexpr int32_t kMaxRun = 40;

template <typename T, typename Single, typename Run>
void Compare(const uint8_t* frame, int32_t length, int32_t start, uint32_t seed, Single single, Run run) {
  zarv::ReadCursor one{frame, length, start};
  zarv::ReadCursor many{frame, length, start};
  T got[kMaxRun + zarv::kRunSlack];
  // Enough reads to pass the end of the frame, plus a few after it.
  for (int32_t total = 0; total < length + 4;) {
    seed = seed * 1103515245u + 12345u;
    const auto n = static_cast<int32_t>((seed >> 16) % (kMaxRun + 1));
    const int32_t started = run(many, n, got);
    int32_t expectStarted = 0;
    for (int32_t k = 0; k < n; ++k) {
      if (!one.AtEnd()) ++expectStarted;
      if (single(one) != got[k]) std::abort();
    }
    if (started != expectStarted || many.position != one.position) std::abort();
    total += n == 0 ? 1 : n;
  }
}

// The single reads' whole-word path against the byte loop it stands in for:
// the same value and cursor after every read, up to and past the end.
template <typename Fast, typename Loop>
void CompareSingle(const uint8_t* frame, int32_t length, int32_t start, Fast fast, Loop loop) {
  zarv::ReadCursor a{frame, length, start};
  zarv::ReadCursor b{frame, length, start};
  for (int32_t k = 0; k <= length + 1; ++k) {
    if (fast(a) != loop(b) || a.position != b.position) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 4096) return 0;
  const auto length = static_cast<int32_t>(size - 2);
  // A copy of exactly the frame's bytes, so that a read past it is caught.
  std::vector<uint8_t> frame(data + 2, data + size);
  const int32_t start = length == 0 ? 0 : data[0] % (length + 1);
  const uint32_t seed = data[1];
  namespace d = zarv::stopbit_detail;
  auto readUInt = [](zarv::ReadCursor& c) { return zarv::ReadUInt(c); };
  auto readInt = [](zarv::ReadCursor& c) { return zarv::ReadInt(c); };
  CompareSingle(frame.data(), length, start, readUInt, zarv::ReadUIntSlow);
  CompareSingle(frame.data(), length, start, readInt, zarv::ReadIntSlow);
  Compare<uint32_t>(frame.data(), length, start, seed, readUInt, zarv::ReadUInts);
  Compare<int64_t>(frame.data(), length, start, seed, readInt, zarv::ReadInts);
  Compare<uint32_t>(frame.data(), length, start, seed, readUInt, d::ReadUIntsPortable);
  Compare<int64_t>(frame.data(), length, start, seed, readInt, d::ReadIntsPortable);
  if (d::HasShuffleRuns()) {
    Compare<uint32_t>(frame.data(), length, start, seed, readUInt, d::ReadUIntsShuffle);
    Compare<int64_t>(frame.data(), length, start, seed, readInt, d::ReadIntsShuffle);
  }
  return 0;
}
