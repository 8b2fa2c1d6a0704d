// Base64 and the hex form of a digest are plain arithmetic, shared by every platform.
#include "platform/crypto.h"

namespace zarv::platform {

namespace {
// Converts bytes to hexadecimal and Base64 text and Base64 back to bytes. A character's position
// here is its 6-bit value, and DecodeChar holds the reverse mapping, so the two must change
// together.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int DecodeChar(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  // '=' also ends up here, which is how padding in a wrong place is refused.
  return -1;
}
}  // namespace

std::string Md5Hex(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  uint8_t digest[kMd5Size];
  Md5(text.data(), text.size(), digest);
  std::string out(2 * kMd5Size, '0');
  for (size_t i = 0; i < kMd5Size; ++i) {
    // The high half goes first, so 0xA7 becomes "a7".
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 15];
  }
  return out;
}

std::string Base64Encode(const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  std::string out;
  // Rounds up to whole groups: 4 bytes need 2 groups, so 8 characters.
  out.reserve((n + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8) | p[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One byte fills 6 bits and 2 more, padded with zeros: 0x4D gives "TQ==".
  if (n - i == 1) {
    uint32_t v = uint32_t{p[i]} << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (n - i == 2) {
    uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

bool Base64Decode(std::string_view text, std::vector<uint8_t>& out) {
  out.clear();
  // Empty text passes this test and decodes successfully to no bytes.
  if (text.size() % 4 != 0) return false;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    // Padding is allowed only as "x=" or "==" closing the final quartet.
    int pad = 0;
    if (last && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      int d = 0;
      if (k < 4 - pad) {
        d = DecodeChar(text[i + k]);
        if (d < 0) {
          out.clear();
          return false;
        }
      }
      // Padding shifts in zeros, so the first byte is always in bits 16 to 23. "TQ==" gives
      // 0x4D0000, and only 0x4D is stored.
      v = (v << 6) | uint32_t(d);
    }
    out.push_back(uint8_t(v >> 16));
    if (pad < 2) out.push_back(uint8_t(v >> 8));
    if (pad < 1) out.push_back(uint8_t(v));
  }
  return true;
}

}  // namespace zarv::platform
