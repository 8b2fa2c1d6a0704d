// Stop-bit integers, the read cursor and the packet buffer.
//
// Wire forms: seven data bits per byte, most significant group first, the last
// byte marked with 0x80. Unsigned values are 32-bit (1..5 bytes); signed values
// are 64-bit (1..10 bytes) with the sign in 0x40 of the first byte.
// Reads never fail: past the end they yield 0 or empty texts and the position
// never passes the end.
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(_MSC_VER)
#include <stdlib.h>
#endif

namespace zarv {

// Largest frame or request the library handles (0x6400000).
inline constexpr int32_t kMaxPacketBytes = 104857600;

// A decoder's view of one received frame; never owns its bytes.
struct ReadCursor {
  const uint8_t* data = nullptr;
  int32_t length = 0;    // valid bytes (the whole frame)
  int32_t position = 0;  // next byte to read, 0..length

  int32_t Remaining() const { return length - position; }
  bool AtEnd() const { return position >= length; }
};

// Growable output bytes of one request, capped at kMaxPacketBytes.
struct PacketBuffer {
  int32_t count = 0;
  uint8_t* data = nullptr;
  int32_t capacity = 0;
};

// --- Reading ---------------------------------------------------------------

// The byte loops: every width, every boundary, the exact cursor rules.
uint32_t ReadUIntSlow(ReadCursor& c);
int64_t ReadIntSlow(ReadCursor& c);

namespace stopbit_detail {

// With at least kWordBytes left, one load finds the stop byte of a value of
// up to eight bytes; anything wider, overlong or near the end takes the loop.
inline constexpr int32_t kWordBytes = 8;

inline uint64_t ByteSwap(uint64_t w) {
#if defined(_MSC_VER)
  return _byteswap_uint64(w);
#else
  return __builtin_bswap64(w);
#endif
}

// The next eight bytes as one number, the first byte lowest.
inline uint64_t LoadWord(const uint8_t* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof(w));
  if constexpr (std::endian::native == std::endian::big) w = ByteSwap(w);
  return w;
}

// Bytes up to and including the first with 0x80 set; 0 when none of the eight has it.
// Found from the low end: the cursor's next position waits on this alone.
inline int StopWidth(uint64_t word) {
  const uint64_t stops = word & 0x8080808080808080ull;
  return stops == 0 ? 0 : (std::countr_zero(stops) >> 3) + 1;
}

// The first n bytes of word (n = 1..8) turned around: the last byte lowest.
inline uint64_t Reversed(uint64_t word, int n) { return ByteSwap(word) >> (64 - 8 * n); }

// The 7-bit groups of the low five bytes, the last byte lowest, as one number.
inline uint64_t Gather5(uint64_t x) {
  return (x & 0x7Full) | ((x >> 1) & 0x3F80ull) | ((x >> 2) & 0x1FC000ull) | ((x >> 3) & 0xFE00000ull) |
         ((x >> 4) & 0x7F0000000ull);
}

// The groups of the low eight bytes (56 bits).
inline uint64_t Gather8(uint64_t x) {
  x = (x & 0x007F007F007F007Full) | ((x >> 1) & 0x3F803F803F803F80ull);  // pairs: 14 bits per 16
  x = (x & 0x00003FFF00003FFFull) | ((x >> 2) & 0x0FFFC0000FFFC000ull);  // quads: 28 bits per 32
  return (x & 0x000000000FFFFFFFull) | ((x >> 4) & 0x00FFFFFFF0000000ull);
}

}  // namespace stopbit_detail

// One unsigned stop-bit integer.
inline uint32_t ReadUInt(ReadCursor& c) {
  using namespace stopbit_detail;
  if (c.length - c.position >= kWordBytes) {
    const uint64_t w = LoadWord(c.data + c.position);
    const int n = StopWidth(w);
    if (n != 0 && n <= 5) {
      c.position += n;
      // Groups beyond 32 bits fall off, as the byte loop's shifts drop them.
      return static_cast<uint32_t>(Gather5(Reversed(w, n)));
    }
  }
  return ReadUIntSlow(c);
}

// One signed stop-bit integer.
inline int64_t ReadInt(ReadCursor& c) {
  using namespace stopbit_detail;
  if (c.length - c.position >= kWordBytes) {
    const uint64_t w = LoadWord(c.data + c.position);
    const int n = StopWidth(w);
    if (n != 0) {
      c.position += n;
      const uint64_t groups = Gather8(Reversed(w, n));
      // The sign in 0x40 of the first byte fills every bit above the 7n groups.
      // Arithmetic, not a branch: the sign of quote deltas is anybody's guess.
      const uint64_t fill = (uint64_t{0} - ((w >> 6) & 1)) << (7 * n);
      return static_cast<int64_t>(groups | fill);
    }
  }
  return ReadIntSlow(c);
}

// A signed integer decoded ahead by ReadUIntPeekInt; width 0 when it did not
// end in the word loaded for the unsigned one.
struct PeekedInt {
  int64_t value = 0;
  int32_t width = 0;
};

namespace stopbit_detail {

// The eight bytes at position, or near the end of a frame of eight bytes or
// more its last eight moved down, the bytes past the end zero (no stop bits):
// every byte loaded lies within the frame. False when neither can be had.
inline bool LoadFrameWord(const uint8_t* data, int32_t length, int32_t position, uint64_t& w) {
  const int32_t left = length - position;
  if (left >= kWordBytes) {
    w = LoadWord(data + position);
    return true;
  }
  if (left > 0 && length >= kWordBytes) {
    w = LoadWord(data + length - kWordBytes) >> (8 * (kWordBytes - left));
    return true;
  }
  return false;
}

}  // namespace stopbit_detail

// ReadUIntPeekInt's word path for a caller that holds the position itself, in
// a local that stays in a register: through a cursor in memory every read
// waits for the previous one's store of the position to be reloaded. True,
// with position past the unsigned integer, when it ended within the loaded
// word; false, nothing moved and next.width 0, when it did not: then
// ReadUIntPeekInt on a cursor, whose byte loop owns the rules of wide, cut and
// overlong values. Near the end of a frame of eight bytes or more the word is
// its last eight bytes moved down, the bytes past the end zero (no stop bits):
// every byte loaded lies within the frame.
inline bool ReadUIntPeekIntAt(const uint8_t* data, int32_t length, int32_t& position, uint32_t& value,
                              PeekedInt& next) {
  using namespace stopbit_detail;
  next.width = 0;
  uint64_t w = 0;
  if (!LoadFrameWord(data, length, position, w)) return false;
  const uint64_t stops = w & 0x8080808080808080ull;
  const int n = stops == 0 ? 0 : (std::countr_zero(stops) >> 3) + 1;
  if (n == 0 || n > 5) return false;
  position += n;
  const uint64_t later = stops & (stops - 1);
  if (later != 0) {
    // The signed one ends inside the word, well within the frame: what
    // ReadInt gives there, its word path and its byte loop alike.
    const int m = (std::countr_zero(later) >> 3) + 1 - n;
    const uint64_t rest = w >> (8 * n);
    const uint64_t fill = (uint64_t{0} - ((rest >> 6) & 1)) << (7 * m);
    next.value = static_cast<int64_t>(Gather8(Reversed(rest, m)) | fill);
    next.width = m;
  }
  value = static_cast<uint32_t>(Gather5(Reversed(w, n)));
  return true;
}

// Two ids, each followed by its signed value (ReadUInt, ReadInt, ReadUInt,
// ReadInt), from one loaded word where all four end within it (which leaves
// each id at most five bytes): true, position past the four. Otherwise false, nothing
// moved. The word's groups are gathered once and each field is a shift of
// them; the next load waits only on where the fourth field ends, so a run of
// such pairs waits on one load per two pairs instead of one per pair. The
// word is loaded as by ReadUIntPeekIntAt: nothing outside the frame is read.
struct IdValue {
  uint32_t id;
  int64_t value;
};
inline bool ReadTwoIdValuesAt(const uint8_t* data, int32_t length, int32_t& position, IdValue& first,
                              IdValue& second) {
  using namespace stopbit_detail;
  uint64_t w = 0;
  if (!LoadFrameWord(data, length, position, w)) return false;
  const uint64_t s0 = w & 0x8080808080808080ull;
  const uint64_t s1 = s0 & (s0 - 1);
  const uint64_t s2 = s1 & (s1 - 1);
  const uint64_t s3 = s2 & (s2 - 1);
  if (s3 == 0) return false;
  const int e0 = std::countr_zero(s0) >> 3;
  const int e1 = std::countr_zero(s1) >> 3;
  const int e2 = std::countr_zero(s2) >> 3;
  const int e3 = std::countr_zero(s3) >> 3;
  // Byte i's group at bits 7 * (7 - i): the field of bytes a..e is what a
  // shift left by 8 + 7a puts at the top, 7 * (e - a + 1) bits wide; for a
  // signed one its first byte's 0x40 is then the top bit, and the arithmetic
  // shift down fills the sign. Unsigned groups beyond 32 bits fall off, as
  // the byte loop's shifts drop them.
  const uint64_t groups = Gather8(ByteSwap(w));
  first.id = static_cast<uint32_t>((groups << 8) >> (64 - 7 * (e0 + 1)));
  first.value = static_cast<int64_t>(groups << (8 + 7 * (e0 + 1))) >> (64 - 7 * (e1 - e0));
  second.id = static_cast<uint32_t>((groups << (8 + 7 * (e1 + 1))) >> (64 - 7 * (e2 - e1)));
  second.value = static_cast<int64_t>(groups << (8 + 7 * (e2 + 1))) >> (64 - 7 * (e3 - e2));
  position += e3 + 1;
  return true;
}

// ReadUInt, and from the same loaded word the signed integer right behind it
// as a following ReadInt would read it. The cursor moves past the unsigned one
// only, so that a caller that reads something else next just does; TakeInt
// takes the signed one without a second load waiting on the first read's
// cursor (an id and its value: the id's width alone no longer gates the value).
inline uint32_t ReadUIntPeekInt(ReadCursor& c, PeekedInt& next) {
  uint32_t value = 0;
  if (ReadUIntPeekIntAt(c.data, c.length, c.position, value, next)) return value;
  return ReadUIntSlow(c);
}

// The signed integer at the cursor, left as ReadUIntPeekInt left it.
inline int64_t TakeInt(ReadCursor& c, const PeekedInt& next) {
  if (next.width != 0) {
    c.position += next.width;
    return next.value;
  }
  return ReadInt(c);
}

// Runs of one kind of field: n successive reads into out[0..n), the same values
// and the same final cursor as n ReadUInt (ReadInt) calls on every input. Every
// stop byte of a loaded word is found at once and each value complete in it is
// taken before the next load, so a read no longer waits on the previous one's
// cursor. out needs n + kRunSlack slots: a word's values are stored eight at a
// time, and what lands past n is scratch. Returns how many of the n reads
// started before the end of the frame; the rest yield 0, as single reads there do.
inline constexpr int32_t kRunSlack = 7;
int32_t ReadUInts(ReadCursor& c, int32_t n, uint32_t* out);
int32_t ReadInts(ReadCursor& c, int32_t n, int64_t* out);

namespace stopbit_detail {

// The two forms the run readers choose between once per process: plain 64-bit
// arithmetic, and byte shuffles where the processor has them (SSSE3).
int32_t ReadUIntsPortable(ReadCursor& c, int32_t n, uint32_t* out);
int32_t ReadIntsPortable(ReadCursor& c, int32_t n, int64_t* out);
bool HasShuffleRuns();
// Only where HasShuffleRuns() is true.
int32_t ReadUIntsShuffle(ReadCursor& c, int32_t n, uint32_t* out);
int32_t ReadIntsShuffle(ReadCursor& c, int32_t n, int64_t* out);

}  // namespace stopbit_detail

// One stop-bit text into dest (at least limit bytes), zero-terminated.
void ReadStopBitChars(ReadCursor& c, char* dest, int32_t limit);

// One length-prefixed byte string as a new heap text (free with delete[]), or null.
char* ReadStringAlloc(ReadCursor& c);

// One length-prefixed byte string into dest of size bytes, truncated to fit.
void ReadStringInto(ReadCursor& c, char* dest, uint64_t size);

// n raw bytes into dest followed by a zero byte (dest needs n + 1 bytes).
void ReadBytes(ReadCursor& c, void* dest, int32_t n);

// --- Writing ---------------------------------------------------------------

[[nodiscard]] bool InitPacketBuffer(PacketBuffer& b);
void FreePacketBuffer(PacketBuffer& b);
[[nodiscard]] bool AppendByte(PacketBuffer& b, uint8_t byte);
[[nodiscard]] bool AppendBytes(PacketBuffer& b, const void* bytes, size_t n);
[[nodiscard]] bool WriteStopBit(PacketBuffer& b, int64_t value, int32_t n);
[[nodiscard]] bool WriteUInt(PacketBuffer& b, uint32_t value);
[[nodiscard]] bool WriteUInt8(PacketBuffer& b, uint8_t value);
int SignedStopBitSize(int64_t value);
[[nodiscard]] bool WriteInt(PacketBuffer& b, int64_t value);
[[nodiscard]] bool WriteString(PacketBuffer& b, const char* text);
[[nodiscard]] bool AppendPacketID(PacketBuffer& b, uint32_t id);
[[nodiscard]] bool PrependLength(PacketBuffer& b);
[[nodiscard]] bool AppendChecksum(PacketBuffer& b);
void LogEncodedData(const PacketBuffer& b);

// Heap buffer helpers used by encoders: a new initialised buffer (null when out
// of memory) and its release.
PacketBuffer* NewPacketBuffer();
void DeletePacketBuffer(PacketBuffer* b);

// --- The packet counter ----------------------------------------------------

// Next packet ID (the first is 1); shared with Zarvup_GetPackID.
uint32_t NextPacketID();

// --- Value conversions -----------------------------------------------------

double FactorMultiplier(int32_t factor);
void FactorRatio(int32_t factor, uint32_t& multiplier, uint32_t& divisor);
// (raw x mul) / div with FactorRatio's pair (one of the two is always 1); the
// product wraps as two's complement instead of overflowing, exact for in-range data.
int64_t ScaleInteger(int64_t raw, int32_t factor);
// raw x mul / div as ScaleInteger does it for FactorRatio's pair: the product
// wraps as two's complement.
inline int64_t ScaleByRatio(int64_t raw, uint32_t mul, uint32_t div) {
  const auto product = static_cast<int64_t>(static_cast<uint64_t>(raw) * mul);
  return div > 1 ? product / static_cast<int64_t>(div) : product;
}
int IndicatorValueKind(uint32_t indicator);
bool KeepsRawValue(uint32_t indicator);

}  // namespace zarv
