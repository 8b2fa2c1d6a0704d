/*
 * Builds test messages from the bottom up: hex text or numbers become byte vectors, a body gets
 * its stop-bit length in front and one checksum byte behind, and a cursor can be laid over a
 * vector without copying it. The functions share no state.
 */
#include "wire_bytes.h"

#include <stdexcept>

namespace zarvtest {
namespace {

int HexDigit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  return -1;
}

}  // namespace

Bytes Hex(const std::string& text) {
  Bytes out;
  // -1 means no half byte is pending. White space leaves it alone, so "8 3" still gives 0x83.
  int high = -1;
  for (char ch : text) {
    if (ch == ' ' || ch == '\n' || ch == '\t') continue;
    const int v = HexDigit(ch);
    if (v < 0) throw std::invalid_argument("not a hex digit in hex text");
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument("odd hex text");
  return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes StopBit(uint32_t v) {
  Bytes out;
  do {
    // Each lower group is pushed back by the next: 300 gives 2C, then 02 2C, and finally 02 AC.
    out.insert(out.begin(), static_cast<uint8_t>(v & 0x7F));
    v >>= 7;
  } while (v != 0);
  out.back() |= 0x80;
  return out;
}

uint8_t Checksum(const Bytes& b, size_t n) {
  unsigned sum = 0;
  for (size_t i = 0; i < n; ++i) sum += b[i];
  return static_cast<uint8_t>((sum & 0xFF) | 0x80);
}

Bytes Frame(const Bytes& body, uint8_t checksum) {
  Bytes f = Concat({StopBit(static_cast<uint32_t>(body.size())), body});
  f.push_back(checksum);
  return f;
}

Bytes SummedFrame(const Bytes& body) {
  Bytes f = Frame(body, 0);
  // The sum takes in the length prefix but not the placeholder.
  f.back() = Checksum(f, f.size() - 1);
  return f;
}

zarv::ReadCursor Over(const Bytes& bytes) {
  zarv::ReadCursor c;
  c.data = bytes.data();
  c.length = static_cast<int32_t>(bytes.size());
  c.position = 0;
  return c;
}

}  // namespace zarvtest
