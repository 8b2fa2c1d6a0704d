// Decoders of the client's requests: login (80), masked subscribe (24),
// masked verify (25) and peek (50).
//
// Masked item list:
//   m | m distinct indicator numbers, ascending | n | n codes | b = (m+7)/8 |
//   n x b mask bytes (bit 0x80 >> (p % 8) of byte p / 8 = p-th number)
// Peek list:
//   n | n x (code | count | count numbers)
#include "lib/server.h"
#include "lib/wire_read.h"

namespace zarvsim {

namespace {

// A reader over the body of frame (after the length prefix, before the
// checksum), positioned after the msgType.
bool OpenBody(const Bytes& frame, Reader& r, uint32_t& msgType) {
  int64_t size = FrameSize(frame.data(), frame.size());
  if (size <= 0 || static_cast<size_t>(size) != frame.size()) return false;
  r = Reader{frame.data(), frame.size() - 1, 0};
  r.UInt();  // length prefix
  msgType = r.UInt();
  return r.ok;
}

// The packet-ID trailer when the fields ended exactly before it; true when
// the fields ended at the trailer or at the end of the body.
bool ReadTrailer(Reader& r, std::optional<uint32_t>& packetID) {
  if (r.pos == r.end) return true;
  if (r.end - r.pos == 5 && r.data[r.pos] == 0x01) {
    uint32_t id = 0;
    for (int i = 0; i < 4; ++i) id |= static_cast<uint32_t>(r.data[r.pos + 1 + i]) << (8 * i);
    packetID = id;
    r.pos = r.end;
    return true;
  }
  return false;
}

bool ReadMaskedList(Reader& r, std::vector<DecodedWatchItem>& items) {
  uint32_t m = r.UInt();
  if (!r.ok || m > r.Remaining()) return false;
  std::vector<uint32_t> numbers(m);
  for (auto& v : numbers) v = r.UInt();
  uint32_t n = r.UInt();
  if (!r.ok || n > r.Remaining()) return false;
  items.resize(n);
  for (auto& item : items) {
    item.code = ReadCode(r.data, r.end, r.pos);
    if (item.code.empty()) return false;
  }
  uint32_t b = r.UInt();
  if (!r.ok || b != (m + 7) / 8 || static_cast<uint64_t>(b) * n > r.Remaining()) return false;
  for (auto& item : items) {
    for (uint32_t p = 0; p < m; ++p) {
      if (r.data[r.pos + p / 8] & (0x80 >> (p % 8))) item.indicators.push_back(numbers[p]);
    }
    r.pos += b;
  }
  return r.ok;
}

}  // namespace

DecodedLogin DecodeLoginRequest(const Bytes& frame) {
  DecodedLogin login;
  Reader r;
  uint32_t type = 0;
  if (!OpenBody(frame, r, type) || type != 80) return login;
  login.version = r.UInt();
  login.loginValue = r.UInt();
  uint32_t count = r.UInt();
  if (!r.ok || count > r.Remaining()) return login;
  for (uint32_t i = 0; i < count; ++i) login.loginIds.push_back(r.UInt());
  login.userName = r.String();
  login.wellFormed = r.ok && ReadTrailer(r, login.packetID);
  return login;
}

DecodedWatchList DecodeWatchRequest(const Bytes& frame) {
  DecodedWatchList list;
  Reader r;
  if (!OpenBody(frame, r, list.msgType)) return list;
  bool ok = false;
  if (list.msgType == 24) {
    ok = ReadMaskedList(r, list.unsubscribe) && ReadMaskedList(r, list.items);
  } else if (list.msgType == 25) {
    std::vector<DecodedWatchItem> none;
    ok = ReadMaskedList(r, none) && none.empty() && ReadMaskedList(r, list.items);
  } else if (list.msgType == 50) {
    ok = r.UInt() == 1 && r.ok;
    uint32_t n = ok ? r.UInt() : 0;
    ok = ok && r.ok && n <= r.Remaining();
    for (uint32_t i = 0; ok && i < n; ++i) {
      DecodedWatchItem item;
      item.code = ReadCode(r.data, r.end, r.pos);
      uint32_t count = r.UInt();
      ok = !item.code.empty() && r.ok && count <= r.Remaining();
      for (uint32_t k = 0; ok && k < count; ++k) item.indicators.push_back(r.UInt());
      list.items.push_back(std::move(item));
    }
    ok = ok && r.ok;
  }
  list.wellFormed = ok && ReadTrailer(r, list.packetID);
  return list;
}

}  // namespace zarvsim
