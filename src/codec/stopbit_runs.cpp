// Runs of one kind of stop-bit field. The single reads wait on each other: a
// value's cursor is the next one's load address. Here one loaded word yields
// every value complete in it, and only "where the last of them ends" feeds the
// next load; the unsigned shuffle form goes further and loads at fixed
// eight-byte steps, carrying a value cut by a word's end into the next word.
//
// The shuffle form needs SSSE3, chosen at run time: the library is built for
// the x86-64 baseline.
#include <array>
#include <bit>
#include <cstdint>
#include <type_traits>

#include "codec/stopbit.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZARV_SHUFFLE_RUNS 1
#include <immintrin.h>
#endif

namespace zarv {
namespace stopbit_detail {
namespace {

constexpr uint64_t kStopBits = 0x8080808080808080ull;

template <bool kSigned>
using RunValue = std::conditional_t<kSigned, int64_t, uint32_t>;

template <bool kSigned>
RunValue<kSigned> ReadOne(ReadCursor& c) {
  if constexpr (kSigned) {
    return ReadInt(c);
  } else {
    return ReadUInt(c);
  }
}

// One loaded word at pos (eight bytes or more left, k < n): every value
// complete in it into out[k..], up to n. A word without a stop byte and an
// unsigned value of six or more bytes take the single read, which owns the
// cursor rules of wide, overlong and cut values.
template <bool kSigned>
inline void WordStep(ReadCursor& c, int32_t& pos, int32_t& k, int32_t n, RunValue<kSigned>* out) {
  const uint64_t w = LoadWord(c.data + pos);
  uint64_t stops = w & kStopBits;
  if (stops == 0) {
    c.position = pos;
    out[k++] = ReadOne<kSigned>(c);
    pos = c.position;
    return;
  }
  // Groups of byte i at bits 7 * (7 - i): a value of bytes a..e is the bit
  // field that shifting left by 8 + 7a puts at the top, 7 * (e - a + 1) wide.
  const uint64_t groups = Gather8(ByteSwap(w));
  // The next load waits on this alone, not on the values taken from the word.
  const int32_t whole = ((63 - std::countl_zero(stops)) >> 3) + 1;
  int a = 0;
  do {
    const int e = std::countr_zero(stops) >> 3;
    const int width = e - a + 1;
    if (!kSigned && width > 5) break;
    const uint64_t top = groups << (8 + 7 * a);
    if constexpr (kSigned) {
      // The first byte's 0x40 is the field's top bit: the shift fills the sign.
      out[k] = static_cast<int64_t>(top) >> (64 - 7 * width);
    } else {
      // Groups beyond 32 bits fall off, as the byte loop's shifts drop them.
      out[k] = static_cast<uint32_t>(top >> (64 - 7 * width));
    }
    ++k;
    a = e + 1;
    stops &= stops - 1;
  } while (stops != 0 && k < n);
  if (stops == 0) {
    pos += whole;
    return;
  }
  pos += a;
  if (k < n) {
    // An unsigned value of six or more bytes starts at a.
    c.position = pos;
    out[k++] = ReadOne<kSigned>(c);
    pos = c.position;
  }
}

// The last bytes of the frame (fewer than a word) and the reads past its end.
template <bool kSigned>
int32_t FinishRun(ReadCursor& c, int32_t pos, int32_t k, int32_t n, RunValue<kSigned>* out) {
  c.position = pos;
  while (k < n && !c.AtEnd()) out[k++] = ReadOne<kSigned>(c);
  const int32_t started = k;
  for (; k < n; ++k) out[k] = 0;
  return started;
}

template <bool kSigned>
int32_t PortableRun(ReadCursor& c, int32_t n, RunValue<kSigned>* out) {
  if (n <= 0) return 0;
  int32_t pos = c.position;
  int32_t k = 0;
  while (k < n && c.length - pos >= kWordBytes) WordStep<kSigned>(c, pos, k, n, out);
  return FinishRun<kSigned>(c, pos, k, n, out);
}

#if ZARV_SHUFFLE_RUNS

// What the shuffle form does with one word, by its stop bytes (bit i: byte i).
// Each complete value goes to one 32-bit lane, its last four bytes there with
// the last byte lowest, and the first byte of a five-byte value low in the
// same lane of "fifth"; the bytes after the last stop byte (the start of a
// value the next word completes) take lane 7, as a value of their own (free
// then: a tail leaves at most seven values); other lanes past the values stay
// zero. A word with no value complete, a value over five bytes or more than
// five bytes after its last stop byte takes WordStep.
struct alignas(16) WordShape {
  uint8_t shuffle[2][16];
  uint8_t fifth[2][16];
  uint32_t signBit[2][4];  // bit 7n - 1 of an n-byte value (n <= 4): its sign
  uint32_t wide[2][4];     // all ones in the lane of a five-byte value
  uint8_t end[8];          // the byte after value j
  uint8_t count;           // complete values
  uint8_t firstBytes;      // bytes of the first value (up to its stop byte)
  uint8_t reach;           // firstBytes, or past any limit where not ok
  uint8_t tail;            // bytes after the last stop byte
  uint64_t tailMask;       // all ones with a tail, else 0
  bool ok;
};

constexpr std::array<WordShape, 256> MakeWordShapes() {
  std::array<WordShape, 256> shapes{};
  for (int m = 0; m < 256; ++m) {
    WordShape& s = shapes[static_cast<size_t>(m)];
    for (int half = 0; half < 2; ++half) {
      for (int b = 0; b < 16; ++b) s.shuffle[half][b] = s.fifth[half][b] = 0x80;
    }
    s.ok = m != 0;
    int a = 0;
    int lane = 0;
    for (int e = 0; e < 8; ++e) {
      const bool stop = (m & (1 << e)) != 0;
      if (!stop && e < 7) continue;
      const int width = e - a + 1;
      // A stop byte ends a value; the last byte without one ends the tail.
      const int at = stop ? lane : 7;
      if (width > 5) {
        s.ok = false;
        break;
      }
      uint8_t* to = &s.shuffle[at / 4][(at % 4) * 4];
      for (int j = 0; j < width && j < 4; ++j) to[j] = static_cast<uint8_t>(e - j);
      if (width == 5) {
        s.fifth[at / 4][(at % 4) * 4] = static_cast<uint8_t>(a);
        s.wide[at / 4][at % 4] = 0xFFFFFFFFu;
      } else {
        s.signBit[at / 4][at % 4] = 1u << (7 * width - 1);
      }
      if (!stop) {
        s.tail = static_cast<uint8_t>(width);
        break;
      }
      if (lane == 0) s.firstBytes = static_cast<uint8_t>(width);
      s.end[lane] = static_cast<uint8_t>(e + 1);
      ++lane;
      a = e + 1;
    }
    s.count = static_cast<uint8_t>(lane);
    s.tailMask = s.tail != 0 ? ~uint64_t{0} : 0;
    s.reach = s.ok ? s.firstBytes : 16;
  }
  return shapes;
}

constexpr std::array<WordShape, 256> kWordShapes = MakeWordShapes();

// Four lanes of up to four groups each, last byte lowest: the values.
__attribute__((target("ssse3"))) inline __m128i LaneValues(__m128i bytes, const uint8_t* shuffle) {
  __m128i v = _mm_shuffle_epi8(bytes, _mm_load_si128(reinterpret_cast<const __m128i*>(shuffle)));
  v = _mm_and_si128(v, _mm_set1_epi8(0x7F));
  v = _mm_maddubs_epi16(_mm_set1_epi16(static_cast<int16_t>(0x8001)), v);  // 14 bits per 16
  return _mm_madd_epi16(v, _mm_set1_epi32(0x40000001));                    // 28 bits per 32
}

// The unsigned form. Words are loaded at fixed eight-byte steps from the
// run's start, so no load waits on where a value ends and the loads overlap.
// A value cut at a word's end is carried into the next word as its groups so
// far and their count; the next word's first value completes it. Anything the
// lanes do not take (a word without a complete value, a value or tail over
// five bytes, a carried value the next word makes overlong) goes back to the
// carried value's first byte and takes WordStep there.
__attribute__((target("ssse3"))) int32_t FixedStepUIntRun(ReadCursor& c, int32_t n, uint32_t* out) {
  if (n <= 0) return 0;
  constexpr int kMaxBytes = 5;
  int32_t pos = c.position;
  int32_t k = 0;
  // The cut value: its groups and bytes so far.
  uint32_t carry = 0;
  int carried = 0;
  // All eight lanes are stored whatever the count: out has kRunSlack spare slots.
  const uint8_t* const data = c.data;
  const int32_t length = c.length;
  while (k < n && length - pos >= kWordBytes) {
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(data + pos));
    const WordShape& s = kWordShapes[static_cast<unsigned>(_mm_movemask_epi8(bytes)) & 0xFF];
    // One compare: a shape the lanes do not take has a first value too wide.
    if (carried + s.reach > kMaxBytes) {
      pos -= carried;
      carried = 0;
      carry = 0;
      WordStep<false>(c, pos, k, n, out);
      continue;
    }
    __m128i v[2];
    for (int half = 0; half < 2; ++half) {
      // A five-byte value's first group: its low four bits are the top of the
      // lane's 32 (the rest falls off, as in the byte loop).
      const __m128i fifth =
          _mm_shuffle_epi8(bytes, _mm_load_si128(reinterpret_cast<const __m128i*>(s.fifth[half])));
      v[half] = _mm_or_si128(LaneValues(bytes, s.shuffle[half]), _mm_slli_epi32(fifth, 28));
    }
    // The first value completes the carried one (carry is 0 when there is
    // none). Groups beyond 32 bits fall off, as the byte loop's shifts drop
    // them. Carry and tail stay in registers: through the stored lanes each
    // would wait on a store to be forwarded.
    const uint32_t high = static_cast<uint32_t>(static_cast<uint64_t>(carry) << (7 * s.firstBytes));
    v[0] = _mm_or_si128(v[0], _mm_cvtsi32_si128(static_cast<int>(high)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), v[0]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k + 4), v[1]);
    const int32_t free = n - k;
    if (s.count >= free) {
      // The run ends in this word.
      c.position = pos + s.end[free - 1];
      return n;
    }
    // Lane 7 holds the tail: the next word's first value so far. Masked, not
    // branched on (whether a word ends inside a value is anybody's guess):
    // without a tail lane 7 may be a value.
    carry = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(v[1], 0xFF))) &
            static_cast<uint32_t>(s.tailMask);
    k += s.count;
    carried = s.tail;
    pos += kWordBytes;
  }
  return FinishRun<false>(c, pos - carried, k, n, out);
}

// The signed form steps from the end of one word's last complete value to
// the next: with a value's two 32-bit halves to build, joining a carried
// value cost it more than the overlapped loads gained (the tail's lane 7 is
// scratch here, as are all lanes past the values).
template <bool kSigned>
__attribute__((target("ssse3"))) int32_t ValueStepRun(ReadCursor& c, int32_t n, RunValue<kSigned>* out) {
  if (n <= 0) return 0;
  int32_t pos = c.position;
  int32_t k = 0;
  // All eight lanes are stored whatever the count: out has kRunSlack spare slots.
  const uint8_t* const data = c.data;
  const int32_t length = c.length;
  while (k < n && length - pos >= kWordBytes) {
    const uint64_t w = LoadWord(data + pos);
    const uint64_t stops = w & kStopBits;
    const WordShape& s = kWordShapes[static_cast<unsigned>(((stops >> 7) * 0x0102040810204080ull) >> 56)];
    if (!s.ok) {
      WordStep<kSigned>(c, pos, k, n, out);
      continue;
    }
    RunValue<kSigned>* const to = out + k;
    const __m128i bytes = _mm_cvtsi64_si128(static_cast<long long>(w));
    for (int half = 0; half < 2; ++half) {
      // A five-byte value's first group: its low four bits are the top of the
      // lane's 32 (unsigned: the rest falls off, as in the byte loop).
      const __m128i first =
          _mm_shuffle_epi8(bytes, _mm_load_si128(reinterpret_cast<const __m128i*>(s.fifth[half])));
      __m128i v = _mm_or_si128(LaneValues(bytes, s.shuffle[half]), _mm_slli_epi32(first, 28));
      if constexpr (kSigned) {
        // (x ^ sign) - sign extends an n-byte value's top bit over the lane;
        // the upper half is that sign, or for five bytes the first group's
        // bits 4..6 with its 0x40 filling above.
        const __m128i sign = _mm_load_si128(reinterpret_cast<const __m128i*>(s.signBit[half]));
        v = _mm_sub_epi32(_mm_xor_si128(v, sign), sign);
        const __m128i x40 = _mm_set1_epi32(0x40);
        const __m128i firstSigned = _mm_sub_epi32(_mm_xor_si128(first, x40), x40);
        const __m128i wide = _mm_load_si128(reinterpret_cast<const __m128i*>(s.wide[half]));
        const __m128i upper =
            _mm_or_si128(_mm_andnot_si128(wide, _mm_srai_epi32(v, 31)), _mm_srai_epi32(firstSigned, 4));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 4 * half), _mm_unpacklo_epi32(v, upper));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 4 * half + 2), _mm_unpackhi_epi32(v, upper));
      } else {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 4 * half), v);
      }
    }
    const int32_t free = n - k;
    if (s.count >= free) {
      // The run ends in this word.
      pos += s.end[free - 1];
      k = n;
      break;
    }
    k += s.count;
    // The next load waits on this alone, not on the table.
    pos += ((63 - std::countl_zero(stops)) >> 3) + 1;
  }
  return FinishRun<kSigned>(c, pos, k, n, out);
}

#endif

}  // namespace

int32_t ReadUIntsPortable(ReadCursor& c, int32_t n, uint32_t* out) { return PortableRun<false>(c, n, out); }
int32_t ReadIntsPortable(ReadCursor& c, int32_t n, int64_t* out) { return PortableRun<true>(c, n, out); }

#if ZARV_SHUFFLE_RUNS

bool HasShuffleRuns() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
  }();
  return has;
}

int32_t ReadUIntsShuffle(ReadCursor& c, int32_t n, uint32_t* out) { return FixedStepUIntRun(c, n, out); }
int32_t ReadIntsShuffle(ReadCursor& c, int32_t n, int64_t* out) { return ValueStepRun<true>(c, n, out); }

#else

bool HasShuffleRuns() { return false; }
int32_t ReadUIntsShuffle(ReadCursor& c, int32_t n, uint32_t* out) { return PortableRun<false>(c, n, out); }
int32_t ReadIntsShuffle(ReadCursor& c, int32_t n, int64_t* out) { return PortableRun<true>(c, n, out); }

#endif

}  // namespace stopbit_detail

int32_t ReadUInts(ReadCursor& c, int32_t n, uint32_t* out) {
  return stopbit_detail::HasShuffleRuns() ? stopbit_detail::ReadUIntsShuffle(c, n, out)
                                          : stopbit_detail::ReadUIntsPortable(c, n, out);
}

int32_t ReadInts(ReadCursor& c, int32_t n, int64_t* out) {
  return stopbit_detail::HasShuffleRuns() ? stopbit_detail::ReadIntsShuffle(c, n, out)
                                          : stopbit_detail::ReadIntsPortable(c, n, out);
}

}  // namespace zarv
