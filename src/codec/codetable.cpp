// Compressed security codes.
//
//   table:       id (U, 1..126 but 123) | offset (U)      -> first+offset, width digits, "." suffix
//   suffix list: FF | index (raw byte, 0..28) | number (stop-bit text)
//   plain text:  80 | code (stop-bit text)
//   net value:   FB | number (U)                         -> "%06u" "NV.OF"
#include "codec/codetable.h"

#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "base/thread_annotations.h"
#include "log/log.h"

namespace zarv {
namespace {

// Longest code text kept anywhere (the code fields hold 30 bytes with the terminator).
constexpr size_t kMaxCodeChars = 29;
constexpr uint32_t kRowCount = 128;
constexpr uint32_t kPlainTextId = 0;
constexpr uint32_t kNetValueId = 123;
constexpr uint32_t kSuffixListId = 127;
constexpr int32_t kPlainTextLimit = 24;
constexpr int32_t kSuffixListLimit = 30;

struct CodeRow {
  uint32_t id;
  uint32_t first;
  uint32_t last;
  uint32_t width;
  char suffix[8];
};

constexpr const char* kSuffixes[] = {"SH", "SZ", "HK",  "IB",  "DQ",  "OF",  "VI",  "MI", "SI", "XI",
                                     "CI", "IL", "HI",  "GI",  "NM",  "US",  "SG",  "OV", "ZC", "CRB",
                                     "IR", "FX", "CZC", "DCE", "SHF", "IPE", "NYM", "ME", "CFF"};
constexpr size_t kSuffixCount = sizeof(kSuffixes) / sizeof(kSuffixes[0]);
static_assert(kSuffixCount == 29, "the suffix list is part of the wire protocol");

constexpr CodeRow Row(uint32_t id, const char* suffix, uint32_t first, uint32_t last, uint32_t width) {
  CodeRow r{id, first, last, width, {}};
  for (size_t i = 0; i < 4 && suffix[i] != '\0'; ++i) r.suffix[i] = suffix[i];
  return r;
}

// Both ends hold exactly these rows; the writer takes the first row that fits.
constexpr std::array<CodeRow, kRowCount> MakeCodeTable() {
  std::array<CodeRow, kRowCount> t{};
  for (uint32_t i = 0; i < kRowCount; ++i) t[i].id = i;
  t[2] = Row(2, "SZ", 2000, 2999, 6);
  t[3] = Row(3, "SH", 0, 999, 6);
  t[4] = Row(4, "SZ", 399000, 399999, 6);
  t[5] = Row(5, "SZ", 30000, 31999, 6);
  t[6] = Row(6, "SZ", 38000, 39999, 6);
  t[7] = Row(7, "SH", 900900, 900999, 6);
  t[16] = Row(16, "SZ", 160000, 169999, 6);
  t[18] = Row(18, "SZ", 184000, 184999, 6);
  t[19] = Row(19, "SZ", 150000, 159999, 6);
  t[20] = Row(20, "SZ", 200000, 209999, 6);
  for (uint32_t k = 0; k < 10; ++k) t[30 + k] = Row(30 + k, "SZ", 100 * k, 100 * k + 99, 6);
  for (uint32_t k = 0; k < 10; ++k) t[40 + k] = Row(40 + k, "SH", 601000 + 100 * k, 601000 + 100 * k + 99, 6);
  t[50] = Row(50, "SH", 500000, 500999, 6);
  t[51] = Row(51, "SH", 510000, 510999, 6);
  t[58] = Row(58, "SH", 580000, 580999, 6);
  t[59] = Row(59, "SH", 580900, 580999, 6);
  for (uint32_t k = 0; k < 10; ++k) t[60 + k] = Row(60 + k, "SH", 600000 + 100 * k, 600000 + 100 * k + 99, 6);
  for (uint32_t k = 0; k < 20; ++k) t[70 + k] = Row(70 + k, "HK", 100 * k, 100 * k + 99, 4);
  for (uint32_t k = 0; k < 10; ++k) t[90 + k] = Row(90 + k, "HK", 3000 + 100 * k, 3000 + 100 * k + 99, 4);
  t[100] = Row(100, "HK", 0, 4999, 4);
  t[111] = Row(111, "SI", 800000, 899999, 6);
  t[112] = Row(112, "CI", 800000, 899999, 6);
  t[113] = Row(113, "VI", 800000, 899999, 6);
  t[114] = Row(114, "XI", 800000, 899999, 6);
  t[115] = Row(115, "MI", 130000, 999999, 6);
  t[121] = Row(121, "SZ", 0, 999999, 6);
  t[122] = Row(122, "SH", 0, 999999, 6);
  return t;
}

// Built at compile time: ready before any thread runs, read without locks.
constexpr std::array<CodeRow, kRowCount> kCodeTable = MakeCodeTable();

// A suffix of up to 7 characters packed into one integer, so that the row walk
// compares integers; longer texts get a key that no row has.
constexpr uint64_t SuffixKey(const char* s) {
  uint64_t key = 0;
  for (int i = 0; i < 8; ++i) {
    if (s[i] == '\0') return key;
    if (i == 7) break;
    key |= static_cast<uint64_t>(static_cast<uint8_t>(s[i])) << (8 * i);
  }
  return ~uint64_t{0};
}

constexpr std::array<uint64_t, kRowCount> MakeRowKeys() {
  std::array<uint64_t, kRowCount> keys{};
  for (size_t i = 0; i < kRowCount; ++i) keys[i] = SuffixKey(kCodeTable[i].suffix);
  return keys;
}

constexpr std::array<uint64_t, kRowCount> kRowKeys = MakeRowKeys();

Mutex g_userNameMutex;
std::string g_userName GUARDED_BY(g_userNameMutex);

void ToUpperAscii(char* s) {
  for (; *s != '\0'; ++s) {
    if (*s >= 'a' && *s <= 'z') *s = static_cast<char>(*s - 'a' + 'A');
  }
}

// Copies at most kMaxCodeChars characters of src into dest (kMaxCodeChars + 1 bytes).
void CopyCode(char* dest, const char* src) {
  size_t n = strnlen(src, kMaxCodeChars);
  std::memcpy(dest, src, n);
  dest[n] = '\0';
}

bool EndsWithUD(const char* s, size_t n) { return n >= 3 && std::memcmp(s + n - 3, ".UD", 3) == 0; }

void QualifyUserCode(char* work) {
  const size_t n = std::strlen(work);
  if (!EndsWithUD(work, n)) return;
  const std::string user = GetUserName();
  if (user.empty()) return;
  char qualified[kMaxCodeChars * 2 + 2];
  std::snprintf(qualified, sizeof(qualified), "%.*s|%s", static_cast<int>(kMaxCodeChars), user.c_str(), work);
  CopyCode(work, qualified);
}

void UnqualifyUserCode(char* code) {
  const size_t n = std::strlen(code);
  if (n <= 3 || !EndsWithUD(code, n)) return;
  const char* bar = std::strrchr(code, '|');
  if (bar == nullptr) return;
  char rest[kMaxCodeChars + 1];
  CopyCode(rest, bar + 1);
  std::memcpy(code, rest, std::strlen(rest) + 1);
}

// The characters of text as 7-bit bytes, the last with 0x80 when markLast.
bool WriteStopBitText(PacketBuffer& b, const char* text, bool markLast) {
  const size_t n = std::strlen(text);
  if (n == 0) return true;
  uint8_t bytes[kMaxCodeChars + 1];
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(text[i] & 0x7F);
  if (markLast) bytes[n - 1] |= 0x80;
  return AppendBytes(b, bytes, n);
}

bool WriteCodeText(PacketBuffer& b, const char* number, const char* suffix) {
  for (size_t i = 0; i < kSuffixCount; ++i) {
    if (std::strcmp(kSuffixes[i], suffix) == 0) {
      return AppendByte(b, 0xFF) && AppendByte(b, static_cast<uint8_t>(i)) &&
             WriteStopBitText(b, number, true);
    }
  }
  // Number, dot and suffix travel as one stop-bit text.
  return AppendByte(b, 0x80) && WriteStopBitText(b, number, false) && AppendByte(b, '.') &&
         WriteStopBitText(b, suffix, true);
}

// The value of an all-digit text; false when it does not fit 32 bits, so that a
// long number never wraps into some other security's row.
bool ParseCodeNumber(const char* digits, uint32_t& value) {
  uint64_t v = 0;
  for (const char* p = digits; *p != '\0'; ++p) {
    v = v * 10 + static_cast<uint64_t>(*p - '0');
    if (v > UINT32_MAX) return false;
  }
  value = static_cast<uint32_t>(v);
  return true;
}

bool EncodeCodeParts(PacketBuffer& b, char* number, char* suffix) {
  ToUpperAscii(number);
  ToUpperAscii(suffix);
  bool digits = number[0] != '\0';
  for (const char* p = number; *p != '\0' && digits; ++p) digits = *p >= '0' && *p <= '9';
  uint32_t n = 0;
  if (!digits || !ParseCodeNumber(number, n)) return WriteCodeText(b, number, suffix);
  const uint64_t key = SuffixKey(suffix);
  for (size_t i = 0; i < kRowCount; ++i) {
    const CodeRow& row = kCodeTable[i];
    if (kRowKeys[i] == key && key != 0 && row.first <= n && n <= row.last) {
      return WriteUInt(b, row.id) && WriteUInt(b, n - row.first);
    }
  }
  return WriteCodeText(b, number, suffix);
}

// A stop-bit text of a code, read with the given limit into a local of ample
// size. When the limit cut the text short, the cursor is moved past the text's
// stop byte so that the fields after the code are read from their own bytes.
void ReadCodeText(ReadCursor& c, char* text, int32_t limit) {
  const int32_t start = c.position;
  ReadStopBitChars(c, text, limit);
  int32_t stop = start;
  while (stop < c.length && (c.data[stop] & 0x80) == 0) ++stop;
  const int32_t after = stop < c.length ? stop + 1 : c.length;
  if (after > c.position) c.position = after;
}

// number printed with at least width digits (leading zeros), a dot and the
// suffix; dest holds 30 bytes, more than 20 digits, a dot and 7 characters
// (width is at most 8). Returns the length written.
size_t FormatTableCode(char* dest, uint64_t number, int width, const char* suffix) {
  // Two digits per division: the divisions are the slow part of the loop.
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  // The digits are counted first and written in place from the last: a copy
  // of digits just stored would wait for the stores to land.
  int digits = 1;
  for (uint64_t bound = 10; digits < 20 && number >= bound; bound *= 10) ++digits;
  const int total = digits > width ? digits : width;
  for (int i = 0; i < total - digits; ++i) dest[i] = '0';
  char* p = dest + total;
  while (number >= 100) {
    const auto pair = static_cast<size_t>(number % 100) * 2;
    number /= 100;
    *--p = kPairs[pair + 1];
    *--p = kPairs[pair];
  }
  if (number >= 10) {
    const auto pair = static_cast<size_t>(number) * 2;
    *--p = kPairs[pair + 1];
    *--p = kPairs[pair];
  } else {
    *--p = static_cast<char>('0' + number);
  }
  char* out = dest + total;
  *out++ = '.';
  for (size_t i = 0; i < 7 && suffix[i] != '\0'; ++i) *out++ = suffix[i];
  *out = '\0';
  return static_cast<size_t>(out - dest);
}

// A table code is written straight into the caller's field: it is never cut
// (at most 10 digits, a dot and 4 characters) and never ends in ".UD" (no row's
// suffix is "UD" or holds a dot).
constexpr bool TableCodesGoStraightIn() {
  for (const CodeRow& row : kCodeTable) {
    if (row.width > 8) return false;
    if (row.suffix[0] == 'U' && row.suffix[1] == 'D' && row.suffix[2] == '\0') return false;
    for (char ch : row.suffix) {
      if (ch == '.') return false;
    }
  }
  return true;
}
static_assert(TableCodesGoStraightIn());

}  // namespace

void BuildCodeTable() {
  // The table is a compile-time constant; nothing is left to build at run time.
}

void SetUserName(const char* upperName) {
  std::string name = upperName != nullptr ? std::string(upperName, strnlen(upperName, 64)) : std::string();
  for (char& ch : name) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  MutexLock lock(g_userNameMutex);
  g_userName = std::move(name);
}

std::string GetUserName() {
  MutexLock lock(g_userNameMutex);
  return g_userName;
}

bool WriteVornCode(PacketBuffer& b, const char* code) {
  if (code == nullptr) return false;
  char work[kMaxCodeChars + 1];
  CopyCode(work, code);
  if (std::strlen(work) >= 4) QualifyUserCode(work);

  char* dot = std::strchr(work, '.');
  if (dot == nullptr) {
    char none[] = "XX";
    return EncodeCodeParts(b, work, none);
  }
  if (dot == work || dot[1] == '\0') {
    char number[] = "YY";
    char suffix[] = "XX";
    return EncodeCodeParts(b, number, suffix);
  }
  *dot = '\0';
  return EncodeCodeParts(b, work, dot + 1);
}

size_t ReadVornCode(char* dest, ReadCursor& c) {
  if (dest == nullptr) return 0;
  dest[0] = '\0';
  if (c.Remaining() < 2) return 0;
  // Wider than any code so that a text cut by its limit plus "." and a suffix
  // always fits before the result is cut to the code field's size.
  char text[64];
  text[0] = '\0';
  // The table path knows its length; only texts from the wire are measured.
  size_t length = 0;
  const uint32_t id = ReadUInt(c);
  if (id == kPlainTextId) {
    ReadCodeText(c, text, kPlainTextLimit);
    length = std::strlen(text);
  } else if (id == kSuffixListId) {
    const uint8_t s = c.position < c.length ? c.data[c.position++] : 0;
    if (s >= kSuffixCount) {
      ZLOG_ERROR("Invalid idSuffix: %d >= %zu", s, kSuffixCount);
      return 0;
    }
    ReadCodeText(c, text, kSuffixListLimit);
    std::snprintf(text + std::strlen(text), sizeof(text) - std::strlen(text), ".%s", kSuffixes[s]);
    length = std::strlen(text);
  } else {
    const uint32_t v = ReadUInt(c);
    if (id == kNetValueId) {
      std::snprintf(text, sizeof(text), "%06" PRIu32 "NV.OF", v);
      length = std::strlen(text);
    } else if (id >= kRowCount) {
      ZLOG_ERROR("Invalid code: %u >= %u, %u", id, kRowCount, v);
      ZLOG_HEXDUMP("Invalid code", c.data, static_cast<size_t>(c.length));
      return 0;
    } else {
      const CodeRow& row = kCodeTable[id];
      const int width = row.width >= 3 && row.width <= 8 ? static_cast<int>(row.width) : 6;
      // In 64 bits: an offset near the top of the range must not wrap into a small number.
      const uint64_t number = static_cast<uint64_t>(v) + row.first;
      return FormatTableCode(dest, number, width, row.suffix);
    }
  }
  if (EndsWithUD(text, length)) {
    UnqualifyUserCode(text);
    length = std::strlen(text);
  }
  if (length > kMaxCodeChars) length = kMaxCodeChars;
  std::memcpy(dest, text, length);
  dest[length] = '\0';
  return length;
}

void CopyCodeField(char* dest, size_t size, const char* code) {
  if (size == 0) return;
  std::memset(dest, 0, size);
  if (code != nullptr) std::memcpy(dest, code, strnlen(code, size - 1));
}

}  // namespace zarv
