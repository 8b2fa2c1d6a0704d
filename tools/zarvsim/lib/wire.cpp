// Stop-bit fields, frames and compressed security codes, written the way the
// server puts them on the wire.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "lib/server.h"
#include "lib/wire_read.h"

namespace zarvsim {

namespace {

// Writes the low 7 * n bits in groups of seven, highest first; 0x80 marks the last byte. 300 in
// two bytes is 0x02, 0xAC. The caller picks n, and bits above it are lost.
void PutStopBit(Bytes& out, int64_t v, int n) {
  for (int k = 0; k < n - 1; ++k) out.push_back(static_cast<uint8_t>((v >> (7 * (n - 1 - k))) & 0x7F));
  out.push_back(static_cast<uint8_t>((v & 0x7F) | 0x80));
}

// One row of the shared code table: codes first..last of a market, printed
// with width digits.
struct CodeRow {
  uint32_t first = 0;
  uint32_t last = 0;
  // A width of 0 means the id has no row; PutCodeParts and ReadCode both test for it.
  uint32_t width = 0;
  const char* suffix = "";
};

// The index into this list goes on the wire, so the order is part of the format: inserting or
// moving an entry changes what existing bytes mean.
constexpr const char* kSuffixes[] = {"SH", "SZ", "HK",  "IB",  "DQ",  "OF",  "VI",  "MI", "SI", "XI",
                                     "CI", "IL", "HI",  "GI",  "NM",  "US",  "SG",  "OV", "ZC", "CRB",
                                     "IR", "FX", "CZC", "DCE", "SHF", "IPE", "NYM", "ME", "CFF"};
constexpr size_t kSuffixCount = sizeof(kSuffixes) / sizeof(kSuffixes[0]);

CodeRow RowOf(uint32_t id) {
  // A block is the hundred codes from base + 100 * k: id 42 covers 601200 to 601299 of SH.
  auto block = [](uint32_t base, uint32_t k, uint32_t width, const char* sfx) {
    return CodeRow{base + 100 * k, base + 100 * k + 99, width, sfx};
  };
  // Some ranges overlap, such as 58 and 59. The encoder takes the lowest matching id, while the
  // decoder accepts either.
  switch (id) {
    case 2:
      return {2000, 2999, 6, "SZ"};
    case 3:
      return {0, 999, 6, "SH"};
    case 4:
      return {399000, 399999, 6, "SZ"};
    case 5:
      return {30000, 31999, 6, "SZ"};
    case 6:
      return {38000, 39999, 6, "SZ"};
    case 7:
      return {900900, 900999, 6, "SH"};
    case 16:
      return {160000, 169999, 6, "SZ"};
    case 18:
      return {184000, 184999, 6, "SZ"};
    case 19:
      return {150000, 159999, 6, "SZ"};
    case 20:
      return {200000, 209999, 6, "SZ"};
    case 50:
      return {500000, 500999, 6, "SH"};
    case 51:
      return {510000, 510999, 6, "SH"};
    case 58:
      return {580000, 580999, 6, "SH"};
    case 59:
      return {580900, 580999, 6, "SH"};
    case 100:
      return {0, 4999, 4, "HK"};
    case 111:
      return {800000, 899999, 6, "SI"};
    case 112:
      return {800000, 899999, 6, "CI"};
    case 113:
      return {800000, 899999, 6, "VI"};
    case 114:
      return {800000, 899999, 6, "XI"};
    case 115:
      return {130000, 999999, 6, "MI"};
    case 121:
      return {0, 999999, 6, "SZ"};
    case 122:
      return {0, 999999, 6, "SH"};
    default:
      break;
  }
  if (id >= 30 && id <= 39) return block(0, id - 30, 6, "SZ");
  if (id >= 40 && id <= 49) return block(601000, id - 40, 6, "SH");
  if (id >= 60 && id <= 69) return block(600000, id - 60, 6, "SH");
  if (id >= 70 && id <= 89) return block(0, id - 70, 4, "HK");
  if (id >= 90 && id <= 99) return block(3000, id - 90, 4, "HK");
  return {};
}

// Characters as 7-bit bytes, the last one marked with 0x80 when markLast.
void PutStopBitText(Bytes& out, const std::string& text, bool markLast) {
  for (size_t i = 0; i < text.size(); ++i) {
    // Only seven bits of a character survive, as the eighth is the end mark. An empty text writes
    // nothing, not even a mark.
    uint8_t c = static_cast<uint8_t>(text[i]) & 0x7F;
    if (i + 1 == text.size() && markLast) c |= 0x80;
    out.push_back(c);
  }
}

void PutCodeParts(Bytes& out, std::string number, std::string suffix) {
  // Upper case first, since the suffix comparisons below are exact. The unsigned char cast keeps
  // toupper defined for negative chars.
  for (auto& ch : number) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  for (auto& ch : suffix) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  bool digits = !number.empty();
  uint32_t n = 0;
  for (char ch : number) {
    if (ch < '0' || ch > '9') {
      digits = false;
      break;
    }
    n = n * 10 + static_cast<uint32_t>(ch - '0');
  }
  if (digits) {
    // Ids are tried upwards, so the narrow blocks win over the wide ranges 121 and 122. 700.HK
    // becomes id 77, offset 0, and so does 0700.HK, because only the numeric value counts.
    for (uint32_t id = 0; id < 128; ++id) {
      CodeRow row = RowOf(id);
      if (row.width != 0 && suffix == row.suffix && n >= row.first && n <= row.last) {
        PutUInt(out, id);
        PutUInt(out, n - row.first);
        return;
      }
    }
  }
  for (size_t i = 0; i < kSuffixCount; ++i) {
    if (suffix == kSuffixes[i]) {
      // 0xFF is the number 127 as a stop-bit field, the id ReadCode takes for a listed suffix. The
      // suffix index follows as a raw byte, then the marked number text.
      out.push_back(0xFF);
      out.push_back(static_cast<uint8_t>(i));
      PutStopBitText(out, number, true);
      return;
    }
  }
  // 0x80 is id 0: the whole code as one text. Neither the number nor the dot is marked, or the
  // reader would stop before the suffix.
  out.push_back(0x80);
  PutStopBitText(out, number, false);
  out.push_back('.');
  PutStopBitText(out, suffix, true);
}

// A stop-bit text of at most limit characters.
std::string ReadStopBitText(const uint8_t* data, size_t end, size_t& pos, size_t limit) {
  std::string s;
  // Ends at a marked character, at the limit or at the end of data. When the limit stops it, pos
  // is left on the first unread character.
  while (pos < end && s.size() < limit) {
    uint8_t b = data[pos++];
    s.push_back(static_cast<char>(b & 0x7F));
    if (b & 0x80) break;
  }
  return s;
}

}  // namespace

void PutUInt(Bytes& out, uint32_t v) {
  // Each byte holds seven bits, so 127 takes one byte, 128 takes two, and the full 32 bits take
  // five.
  int n = v < 0x80 ? 1 : v < 0x4000 ? 2 : v < 0x200000 ? 3 : v <= 0x0FFFFFFF ? 4 : 5;
  PutStopBit(out, static_cast<int64_t>(v), n);
}

void PutInt(Bytes& out, int64_t v) {
  int n = 10;
  for (int k = 1; k < 10; ++k) {
    // k bytes hold a two's complement number of 7k bits, so one byte covers -64 to 63. The loop
    // stops at 9 because the shift for 10 would exceed 64 bits; ten bytes hold any int64_t.
    int64_t half = int64_t{1} << (7 * k - 1);
    if (v >= -half && v < half) {
      n = k;
      break;
    }
  }
  PutStopBit(out, v, n);
}

void PutString(Bytes& out, const std::string& text) {
  // The length counts bytes, and the text follows with all eight bits intact, unlike a stop-bit
  // text.
  PutUInt(out, static_cast<uint32_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

void PutCode(Bytes& out, const std::string& code) {
  // Cut to the 29 characters ReadCode allows. This comes before the search, so a dot beyond the
  // cut counts as missing.
  std::string c = code.substr(0, 29);
  size_t dot = c.find('.');
  if (dot == std::string::npos) {
    // XX is in neither the code table nor the suffix list, so such a code is sent as literal text.
    PutCodeParts(out, c, "XX");
  } else if (dot == 0 || dot + 1 == c.size()) {
    PutCodeParts(out, "YY", "XX");
  } else {
    PutCodeParts(out, c.substr(0, dot), c.substr(dot + 1));
  }
}

std::string ReadCode(const uint8_t* data, size_t end, size_t& pos) {
  // The shortest code takes two bytes. With fewer left, pos does not move, whereas the later
  // failures do advance it.
  if (pos >= end || end - pos < 2) return {};
  Reader r{data, end, pos};
  uint32_t id = r.UInt();
  if (!r.ok) {
    pos = r.pos;
    return {};
  }
  std::string code;
  if (id == 0) {
    code = ReadStopBitText(data, end, r.pos, 29);
  } else if (id == 127) {
    uint8_t s = r.Byte();
    if (!r.ok || s >= kSuffixCount) {
      pos = r.pos;
      return {};
    }
    code = ReadStopBitText(data, end, r.pos, 29) + "." + kSuffixes[s];
  } else {
    uint32_t v = r.UInt();
    char buf[48];
    CodeRow row = RowOf(id);
    if (!r.ok || id >= 128) {
      code.clear();
    } else if (id == 123) {
      // Id 123 is only decoded: RowOf has no row for it, so PutCodeParts does not produce it. 1234
      // reads as 001234NV.OF.
      std::snprintf(buf, sizeof buf, "%06uNV.OF", v);
      code = buf;
    } else if (row.width == 0) {
      // An id without a row still yields its number, with a dot and no suffix.
      std::snprintf(buf, sizeof buf, "%06u.", v);
      code = buf;
    } else {
      // The offset is added back and padded to the row's width: id 77 with offset 0 reads as
      // 0700.HK.
      std::snprintf(buf, sizeof buf, "%0*u.%s", static_cast<int>(row.width), v + row.first, row.suffix);
      code = buf;
    }
  }
  pos = r.pos;
  // A 29-character number plus its suffix can pass the limit, so the finished code is cut once
  // more.
  if (code.size() > 29) code.resize(29);
  return code;
}

Bytes EncodeFrame(uint32_t msgType, const Bytes& body, std::optional<uint32_t> packetID) {
  Bytes inner;
  PutUInt(inner, msgType);
  inner.insert(inner.end(), body.begin(), body.end());
  if (packetID) {
    inner.push_back(0x01);
    // The packet id is four raw bytes, low byte first. It goes into inner, so the frame length
    // counts it and the 0x01 before it.
    for (int i = 0; i < 4; ++i) inner.push_back(static_cast<uint8_t>(*packetID >> (8 * i)));
  }
  Bytes frame;
  // The length covers the type, the body and the packet id, but neither itself nor the checksum
  // byte.
  PutUInt(frame, static_cast<uint32_t>(inner.size()));
  frame.insert(frame.end(), inner.begin(), inner.end());
  uint32_t sum = 0;
  for (uint8_t b : frame) sum += b;
  // The sum includes the length bytes. Its top bit is forced on, so seven bits do the checking: a
  // sum of 0x1234 ends the frame with 0xB4.
  frame.push_back(static_cast<uint8_t>((sum & 0xFF) | 0x80));
  return frame;
}

}  // namespace zarvsim
