// Stop-bit reads and writes, the packet buffer, the packet counter and the
// value conversions of indicator numbers and factor codes.
//
//   unsigned: [0ggggggg]* 1ggggggg        1..5 bytes, 32-bit, MSB group first
//   signed:   [0sgggggg] [0ggggggg]* ...   1..10 bytes, 64-bit, sign in 0x40 of byte 0
//   string:   length (unsigned) | raw bytes
//   text:     [0ccccccc]* 1ccccccc         one 7-bit character per byte
#include "codec/stopbit.h"

#include <array>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <new>

#include "log/log.h"

namespace zarv {

// --- Reading ---------------------------------------------------------------

uint32_t ReadUIntSlow(ReadCursor& c) {
  // An exhausted cursor is pinned to the end and reads as 0. ReadUInt comes here when fewer than
  // eight bytes are left or no stop byte lies within five.
  if (c.position >= c.length) {
    c.position = c.length;
    return 0;
  }
  const int32_t start = c.position;
  uint32_t value = 0;
  int32_t pos = start;
  for (int i = 0; i < 5; ++i) {
    // Data that ends before a stop byte still yields the groups gathered so far, with the cursor
    // left at the end.
    if (pos >= c.length) {
      c.position = c.length;
      return value;
    }
    const uint8_t b = c.data[pos++];
    // The bytes 02 AC give 2, then (2 << 7) | 0x2C = 300. Five groups carry 35 bits, so the top
    // three of a full-width value are shifted out.
    value = (value << 7) | (b & 0x7F);
    if (b & 0x80) {
      c.position = pos;
      return value;
    }
  }
  // Five bytes without a stop byte: the cursor moves one byte further than examined.
  c.position = c.length - start > 6 ? start + 6 : c.length;
  return value;
}

int64_t ReadIntSlow(ReadCursor& c) {
  if (c.position >= c.length) return 0;
  const int32_t start = c.position;
  // Unsigned arithmetic: the groups are shifted in without signed-overflow traps.
  uint64_t value = (c.data[start] & 0x40) ? ~uint64_t{0} : 0;
  // The accumulator already holds the sign fill, all ones or zero, and the first byte is read
  // again as an ordinary group. FF therefore gives -1, while 00 C0 gives 64, because its first
  // byte has 0x40 clear.
  int32_t pos = start;
  for (int i = 0; i < 10; ++i) {
    if (pos >= c.length) {
      c.position = c.length;
      return static_cast<int64_t>(value);
    }
    const uint8_t b = c.data[pos++];
    value = (value << 7) | (b & 0x7F);
    if (b & 0x80) {
      c.position = pos;
      return static_cast<int64_t>(value);
    }
  }
  // Ten bytes were examined without a stop, so the cursor lands eleven past the start, or at the
  // end if the frame is shorter.
  c.position = c.length - start > 11 ? start + 11 : c.length;
  return static_cast<int64_t>(value);
}

void ReadStopBitChars(ReadCursor& c, char* dest, int32_t limit) {
  if (dest == nullptr) return;
  dest[0] = '\0';
  // Past this check the loop stores at least one character, which the index stored - 1 further
  // down relies on.
  if (limit <= 0 || c.position >= c.length) return;
  int32_t stored = 0;
  int32_t pos = c.position;
  bool stopped = false;
  while (stored < limit && pos < c.length) {
    const uint8_t b = c.data[pos++];
    dest[stored++] = static_cast<char>(b & 0x7F);
    if (b & 0x80) {
      stopped = true;
      break;
    }
  }
  if (stopped) {
    // A one-byte text reads as empty; a longer one keeps its stop character.
    dest[stored == 1 ? 0 : stored] = '\0';
    c.position = pos;
    return;
  }
  {
    // The limit or the end of the data came first: the last character is dropped
    // and the cursor moves one byte further than examined.
    dest[stored - 1] = '\0';
    c.position = pos < c.length ? pos + 1 : c.length;
  }
}

char* ReadStringAlloc(ReadCursor& c) {
  const uint32_t n = ReadUInt(c);
  // At least one byte of the frame must follow the text: with 5 bytes left, a length of 4 is
  // accepted and a length of 5 gives null. On null the length field stays consumed but the text
  // bytes do not. The check also keeps n small enough for the int32_t cast below.
  if (c.Remaining() <= 0 || static_cast<uint64_t>(n) >= static_cast<uint64_t>(c.Remaining())) return nullptr;
  char* text = new (std::nothrow) char[static_cast<size_t>(n) + 1];
  if (text == nullptr) return nullptr;
  ReadBytes(c, text, static_cast<int32_t>(n));
  // ReadBytes writes nothing when n is 0, so the empty text gets its terminator here.
  text[n] = '\0';
  return text;
}

void ReadStringInto(ReadCursor& c, char* dest, uint64_t size) {
  const uint32_t n = ReadUInt(c);
  uint64_t keep = 0;
  if (dest != nullptr && size > 0) {
    // Covers keep == 0, where ReadBytes returns without touching dest.
    dest[0] = '\0';
    keep = n < size - 1 ? n : size - 1;
    // ReadBytes stops at the end of the frame and terminates what it copied.
    ReadBytes(c, dest, static_cast<int32_t>(keep < INT32_MAX ? keep : INT32_MAX));
    if (n > size - 1) ZLOG_ERROR("Truncated: %u -> %" PRIu64 " %s", n, keep, dest);
  }
  // Step over the rest of the field so that the next read starts after it.
  const uint64_t rest = static_cast<uint64_t>(n) - keep;
  // Measured after the copy, so a frame that ended inside the text leaves nothing to skip. With
  // size 8 and a length of 10, seven bytes are copied and three are stepped over; with a null dest
  // the whole field is skipped.
  const auto remaining = static_cast<uint64_t>(c.Remaining());
  c.position += static_cast<int32_t>(rest < remaining ? rest : remaining);
}

void ReadBytes(ReadCursor& c, void* dest, int32_t n) {
  if (n <= 0 || dest == nullptr) return;
  const int32_t remaining = c.Remaining() > 0 ? c.Remaining() : 0;
  int32_t take = n;
  if (remaining < n) {
    ZLOG_ERROR("Truncated: %d -> %d", n, remaining);
    take = remaining;
  }
  auto* out = static_cast<uint8_t*>(dest);
  if (take > 0) std::memcpy(out, c.data + c.position, static_cast<size_t>(take));
  // The terminator follows the bytes actually copied, which may be fewer than n; the rest of dest
  // keeps its old contents.
  out[take] = 0;
  c.position += take;
}

// --- Writing ---------------------------------------------------------------

namespace {

constexpr int32_t kInitialCapacity = 128;

// Makes room for extra more bytes; false (buffer untouched) past the cap or when
// the storage cannot grow.
bool Reserve(PacketBuffer& b, uint64_t extra) {
  // The sum could wrap for a huge extra, which is why extra is also compared with the cap by
  // itself.
  const uint64_t needed = static_cast<uint64_t>(b.count) + extra;
  if (extra > static_cast<uint64_t>(kMaxPacketBytes) || needed > static_cast<uint64_t>(kMaxPacketBytes)) {
    return false;
  }
  if (needed <= static_cast<uint64_t>(b.capacity) && b.data != nullptr) return true;
  // Growth is to the exact need plus 128 spare bytes, not a doubling. The cap keeps the result
  // within int32_t.
  const size_t newCapacity = static_cast<size_t>(needed) + kInitialCapacity;
  void* grown = std::realloc(b.data, newCapacity);
  // A failed realloc leaves the old block valid, so b still owns its bytes and must still be
  // freed.
  if (grown == nullptr) return false;
  b.data = static_cast<uint8_t*>(grown);
  b.capacity = static_cast<int32_t>(newCapacity);
  return true;
}

// The limits are 2^7, 2^14, 2^21 and 2^28, one more 7-bit group each.
int UnsignedStopBitSize(uint32_t v) {
  if (v < 0x80u) return 1;
  if (v < 0x4000u) return 2;
  if (v < 0x200000u) return 3;
  if (v <= 0x0FFFFFFFu) return 4;
  return 5;
}

}  // namespace

// Overwrites data without releasing it, so b must not own storage when this is called.
bool InitPacketBuffer(PacketBuffer& b) {
  b.count = 0;
  b.data = static_cast<uint8_t*>(std::calloc(kInitialCapacity, 1));
  b.capacity = b.data != nullptr ? kInitialCapacity : 0;
  return b.data != nullptr;
}

// The emptied buffer can be used again: the next append finds null data and realloc then allocates
// afresh.
void FreePacketBuffer(PacketBuffer& b) {
  std::free(b.data);
  b.data = nullptr;
  b.count = 0;
  b.capacity = 0;
}

bool AppendByte(PacketBuffer& b, uint8_t byte) {
  if (!Reserve(b, 1)) return false;
  b.data[b.count++] = byte;
  return true;
}

// The source must not lie inside b itself, because Reserve may move the storage before the copy.
// Zero bytes succeed even with a null pointer.
bool AppendBytes(PacketBuffer& b, const void* bytes, size_t n) {
  if (n == 0) return true;
  if (bytes == nullptr || !Reserve(b, n)) return false;
  std::memcpy(b.data + b.count, bytes, n);
  b.count += static_cast<int32_t>(n);
  return true;
}

// Writes the low 7n bits of value as exactly n bytes; a width too small for the value drops its
// upper groups, so callers compute n first. For 300 in two bytes, 300 >> 7 = 2 and 300 & 0x7F =
// 0x2C, giving 02 AC.
bool WriteStopBit(PacketBuffer& b, int64_t value, int32_t n) {
  if (n <= 0 || !Reserve(b, static_cast<uint64_t>(n))) return false;
  uint8_t* out = b.data + b.count;
  for (int32_t k = 0; k < n - 1; ++k) {
    // Groups beyond the 64 bits of the value are the sign fill.
    const int64_t shift = 7 * static_cast<int64_t>(n - 1 - k);
    // Shifting a 64-bit value by 64 or more is undefined, hence the limit of 63, which already
    // yields pure sign bits.
    out[k] = static_cast<uint8_t>((value >> (shift < 63 ? shift : 63)) & 0x7F);
  }
  out[n - 1] = static_cast<uint8_t>((value & 0x7F) | 0x80);
  b.count += n;
  return true;
}

bool WriteUInt(PacketBuffer& b, uint32_t value) {
  // Widening to int64_t keeps values from 2^31 up positive, so the first of five bytes is not
  // filled with sign bits.
  return WriteStopBit(b, static_cast<int64_t>(value), UnsignedStopBitSize(value));
}

// From 128 on a second byte is needed, since each carries seven bits: 200 becomes 01 C8.
bool WriteUInt8(PacketBuffer& b, uint8_t value) { return WriteStopBit(b, value, value < 128 ? 1 : 2); }

int SignedStopBitSize(int64_t value) {
  // n bytes hold -2^(7n-1) .. 2^(7n-1)-1.
  for (int n = 1; n < 10; ++n) {
    // One bit of the first group is the sign, so 63 and -64 fit one byte while 64 and -65 need
    // two. The loop ends at nine bytes, a shift of 62; ten would shift past the width of the type.
    const int64_t bound = int64_t{1} << (7 * n - 1);
    if (value >= -bound && value < bound) return n;
  }
  return 10;
}

bool WriteInt(PacketBuffer& b, int64_t value) { return WriteStopBit(b, value, SignedStopBitSize(value)); }

bool WriteString(PacketBuffer& b, const char* text) {
  if (text == nullptr) {
    ZLOG_ERROR("str = NULL");
    return false;
  }
  const size_t n = std::strlen(text);
  if (n > static_cast<size_t>(kMaxPacketBytes)) return false;
  // If the append after this fails, the length is already in the buffer, so a false result means
  // the packet is incomplete. An empty text is the single byte 80.
  if (!WriteUInt(b, static_cast<uint32_t>(n))) return false;
  return AppendBytes(b, text, n);
}

bool AppendPacketID(PacketBuffer& b, uint32_t id) {
  // Zero asks for the next number from the shared counter.
  if (id == 0) id = NextPacketID();
  // The id goes out as four raw bytes, lowest first, not in stop-bit form: 0x12345678 gives 01 78
  // 56 34 12.
  const uint8_t trailer[5] = {0x01, static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8),
                              static_cast<uint8_t>(id >> 16), static_cast<uint8_t>(id >> 24)};
  return AppendBytes(b, trailer, sizeof(trailer));
}

bool PrependLength(PacketBuffer& b) {
  // Taken before the shift, so the length counts what is in the buffer now and not its own bytes.
  // Anything appended later is not covered.
  const auto length = static_cast<uint32_t>(b.count);
  const int n = UnsignedStopBitSize(length);
  if (!Reserve(b, static_cast<uint64_t>(n))) return false;
  // Source and destination overlap, which memmove allows and memcpy does not. A 300-byte buffer
  // moves up by two and starts with 02 AC.
  std::memmove(b.data + n, b.data, static_cast<size_t>(b.count));
  for (int k = 0; k < n - 1; ++k) b.data[k] = static_cast<uint8_t>((length >> (7 * (n - 1 - k))) & 0x7F);
  b.data[n - 1] = static_cast<uint8_t>((length & 0x7F) | 0x80);
  b.count += n;
  return true;
}

bool AppendChecksum(PacketBuffer& b) {
  uint8_t sum = 0;
  // The sum wraps modulo 256 over everything present, so this belongs after the other writes,
  // including any length prefix. Bytes 01 02 give 83 once the top bit is set.
  for (int32_t i = 0; i < b.count; ++i) sum = static_cast<uint8_t>(sum + b.data[i]);
  return AppendByte(b, static_cast<uint8_t>(sum | 0x80));
}

void LogEncodedData(const PacketBuffer& b) {
  if (b.data == nullptr || b.count <= 0) return;
  ZLOG_HEXDUMP("Encoded Data:", b.data, static_cast<size_t>(b.count));
}

PacketBuffer* NewPacketBuffer() {
  auto* b = new (std::nothrow) PacketBuffer;
  if (b == nullptr) return nullptr;
  if (!InitPacketBuffer(*b)) {
    // Callers get either a usable buffer or null, not one without storage.
    delete b;
    return nullptr;
  }
  return b;
}

void DeletePacketBuffer(PacketBuffer* b) {
  if (b == nullptr) return;
  FreePacketBuffer(*b);
  delete b;
}

// --- The packet counter ----------------------------------------------------

namespace {
std::atomic<uint32_t> g_packetCounter{0};
}  // namespace

// fetch_add returns the old count, hence the + 1. Relaxed order is enough because only the number
// must be unique between threads; it orders no other memory.
uint32_t NextPacketID() { return g_packetCounter.fetch_add(1, std::memory_order_relaxed) + 1; }

// --- Value conversions -----------------------------------------------------

namespace {

// One scale in two forms: a floating multiplier, and an integer ratio that lets ScaleInteger work
// without rounding through double.
struct FactorEntry {
  double multiplier;
  uint32_t ratioMultiplier;
  uint32_t ratioDivisor;
};

// Factor codes 0..18; 1..9 are decimal places, 11..18 powers of ten (code - 10).
constexpr std::array<FactorEntry, 19> kFactors = {{
    {1.0, 1, 1},
    {0.1, 1, 10},
    {0.01, 1, 100},
    {0.001, 1, 1000},
    {0.0001, 1, 10000},
    {0.00001, 1, 100000},
    {0.000001, 1, 1000000},
    {0.0000001, 1, 10000000},
    {0.00000001, 1, 100000000},
    {0.000000001, 1, 1000000000},
    {0.1, 1, 10},  // 10 is the power-of-ten spelling of one decimal place
    {10.0, 10, 1},
    {100.0, 100, 1},
    {1000.0, 1000, 1},
    {10000.0, 10000, 1},
    {100000.0, 100000, 1},
    {1000000.0, 1000000, 1},
    {10000000.0, 10000000, 1},
    {100000000.0, 100000000, 1},
}};

// The power-of-ten spellings 100 .. 100000 of two to five decimal places.
const FactorEntry& FactorOf(int32_t factor) {
  // Static, because the function returns a reference that must outlive the call.
  static constexpr FactorEntry kNone{1.0, 1, 1};
  if (factor >= 0 && factor < static_cast<int32_t>(kFactors.size()))
    return kFactors[static_cast<size_t>(factor)];
  switch (factor) {
    case 100:
      return kFactors[2];
    case 1000:
      return kFactors[3];
    case 10000:
      return kFactors[4];
    case 100000:
      return kFactors[5];
    default:
      // Unknown and negative codes scale by one, leaving the value unchanged.
      return kNone;
  }
}

// Both ends are inclusive.
struct Range {
  uint16_t first;
  uint16_t last;
};

// Value kinds of the numbers that have one of their own; everything else is 2.
constexpr Range kTextRanges[] = {{130, 133}, {153, 153}, {158, 158}, {480, 480}, {564, 564},
                                 {568, 568}, {629, 629}, {639, 639}, {901, 1022}};
constexpr Range kInt64Ranges[] = {
    {1, 2},     {8, 10},    {31, 50},   {54, 72},   {76, 76},   {78, 78},   {88, 95},   {98, 103},
    {110, 122}, {125, 125}, {127, 127}, {129, 129}, {134, 149}, {152, 152}, {154, 157}, {168, 172},
    {186, 186}, {198, 199}, {202, 202}, {213, 215}, {217, 219}, {232, 232}, {245, 245}, {250, 250},
    {266, 268}, {277, 278}, {294, 296}, {298, 298}, {301, 301}, {303, 305}, {308, 308}, {319, 321},
    {324, 325}, {327, 331}, {333, 348}, {350, 372}, {374, 376}, {379, 383}, {386, 386}, {389, 390},
    {392, 392}, {394, 395}, {397, 398}, {400, 401}, {403, 404}, {427, 428}, {438, 438}, {451, 451},
    {455, 455}, {462, 470}, {475, 475}, {478, 479}, {481, 481}, {483, 484}, {488, 490}, {497, 498},
    {501, 502}, {548, 550}, {805, 807}, {809, 809}, {813, 813}, {817, 817}, {888, 890}, {1027, 1028}};
constexpr Range kRawRanges[] = {{3, 7},     {11, 30},   {51, 52},    {73, 75},   {79, 80},
                                {83, 87},   {160, 167}, {200, 201},  {209, 209}, {211, 212},
                                {810, 811}, {814, 815}, {1231, 1240}};

// Numbers above the tables all share the default answer.
constexpr size_t kKindTableSize = 1029;
// One more than the highest last in kRawRanges, 1240. A range reaching further would index outside
// the array and stop the compile-time build.
constexpr size_t kRawTableSize = 1241;

constexpr std::array<uint8_t, kKindTableSize> BuildKindTable() {
  std::array<uint8_t, kKindTableSize> t{};
  // The default goes in first, then 3, then 4, so a number listed in both range tables would end
  // as 4.
  for (auto& k : t) k = 2;
  for (const Range& r : kInt64Ranges)
    for (uint32_t i = r.first; i <= r.last; ++i) t[i] = 3;
  for (const Range& r : kTextRanges)
    for (uint32_t i = r.first; i <= r.last; ++i) t[i] = 4;
  return t;
}

constexpr std::array<bool, kRawTableSize> BuildRawTable() {
  std::array<bool, kRawTableSize> t{};
  for (const Range& r : kRawRanges)
    for (uint32_t i = r.first; i <= r.last; ++i) t[i] = true;
  return t;
}

constexpr std::array<uint8_t, kKindTableSize> kKindTable = BuildKindTable();
constexpr std::array<bool, kRawTableSize> kRawTable = BuildRawTable();

}  // namespace

double FactorMultiplier(int32_t factor) { return FactorOf(factor).multiplier; }

void FactorRatio(int32_t factor, uint32_t& multiplier, uint32_t& divisor) {
  const FactorEntry& e = FactorOf(factor);
  multiplier = e.ratioMultiplier;
  divisor = e.ratioDivisor;
}

// Division truncates toward zero: 12345 with factor 2 gives 123, and -12345 gives -123. Factor 12
// multiplies instead, giving 1234500.
int64_t ScaleInteger(int64_t raw, int32_t factor) {
  uint32_t mul = 1;
  uint32_t div = 1;
  FactorRatio(factor, mul, div);
  return ScaleByRatio(raw, mul, div);
}

int IndicatorValueKind(uint32_t indicator) { return indicator < kKindTableSize ? kKindTable[indicator] : 2; }

// The bound is tested first, so larger numbers answer false without touching the table.
bool KeepsRawValue(uint32_t indicator) { return indicator < kRawTableSize && kRawTable[indicator]; }

}  // namespace zarv
