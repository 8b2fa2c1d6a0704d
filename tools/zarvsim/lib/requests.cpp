// Decoders of the client's requests: login (80), masked subscribe (24),
// masked verify (25), peek (50) and the data requests of DecodedRequest.
//
// Masked item list:
//   m | m distinct indicator numbers, ascending | n | n codes | b = (m+7)/8 |
//   n x b mask bytes (bit 0x80 >> (p % 8) of byte p / 8 = p-th number)
// Peek list:
//   n | n x (code | count | count numbers)
#include <array>
#include <initializer_list>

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

// --- Data requests ------------------------------------------------------------

namespace {

// The trailer as the last five bytes of the body, cut off the reader.
bool CutTrailer(Reader& r, std::optional<uint32_t>& packetID) {
  if (r.Remaining() < 5 || r.data[r.end - 5] != 0x01) return false;
  uint32_t id = 0;
  for (int i = 0; i < 4; ++i) id |= static_cast<uint32_t>(r.data[r.end - 4 + i]) << (8 * i);
  packetID = id;
  r.end -= 5;
  return true;
}

std::string Code(Reader& r) {
  std::string code = ReadCode(r.data, r.end, r.pos);
  if (code.empty()) r.ok = false;
  return code;
}

uint32_t U(Reader& r, DecodedRequest& d) {
  uint32_t v = r.UInt();
  d.numbers.push_back(v);
  return v;
}

int64_t I(Reader& r, DecodedRequest& d) {
  int64_t v = r.Int();
  d.numbers.push_back(v);
  return v;
}

void Codes(Reader& r, DecodedRequest& d) {
  uint32_t n = U(r, d);
  if (n > r.Remaining()) {
    r.ok = false;
    return;
  }
  for (uint32_t i = 0; i < n && r.ok; ++i) d.codes.push_back(Code(r));
}

// Sector layouts of 34 and 40: by name, by explicit codes, user sector.
enum class Layout { kName, kCodes, kUser };

bool LayoutOfSelection(uint32_t v, Layout& layout) {
  switch (v) {
    case 0x00:
    case 0x10:
    case 0x20:
    case 0x30:
      layout = Layout::kName;
      return true;
    case 0x03:
    case 0x13:
    case 0x23:
    case 0x31:
      layout = Layout::kCodes;
      return true;
    case 0x04:
    case 0x14:
    case 0x24:
    case 0x32:
      layout = Layout::kUser;
      return true;
    default:
      return false;
  }
}

// The rest of a 34 or 40 body after reqType and 1. The selection and the
// direction byte may each be absent, so every reading is tried and the first
// that fills the body exactly wins (with a selection byte first).
bool ReadRankTail(Reader& r, DecodedRequest& d, bool paged) {
  struct Try {
    bool selection;
    Layout layout;
  };
  const Try tries[] = {
      {true, Layout::kName}, {false, Layout::kName}, {false, Layout::kCodes}, {false, Layout::kUser}};
  for (const Try& t : tries) {
    Reader rr = r;
    DecodedRequest dd = d;
    Layout layout = t.layout;
    if (t.selection) {
      uint32_t v = rr.UInt();
      if (!rr.ok || !LayoutOfSelection(v, layout)) continue;
      dd.selection = v;
    }
    dd.texts.push_back(rr.String());
    if (paged) {
      U(rr, dd);
      U(rr, dd);
    }
    if (layout != Layout::kName) dd.texts.push_back(rr.String());
    if (layout == Layout::kCodes) Codes(rr, dd);
    U(rr, dd);  // sortItemID
    if (rr.ok && rr.Remaining() == 1) {
      uint32_t v = rr.UInt();
      if (v > 2) continue;
      dd.direction = v;
    }
    if (!rr.ok || rr.Remaining() != 0) continue;
    r = rr;
    d = std::move(dd);
    return true;
  }
  return false;
}

// Whether the integers from index first on are exactly want.
bool NumbersFrom(const DecodedRequest& d, size_t first, std::initializer_list<int64_t> want) {
  if (d.numbers.size() < first + want.size()) return false;
  size_t i = first;
  for (int64_t v : want)
    if (d.numbers[i++] != v) return false;
  return true;
}

// The fields of one request type; false when they do not fit the frame.
bool ReadFields(Reader& r, DecodedRequest& d) {
  switch (d.msgType) {
    case 21: {
      if (!CutTrailer(r, d.packetID)) return false;
      uint32_t form = U(r, d);
      d.code = Code(r);
      for (int i = 0; i < (form == 2 ? 5 : 3); ++i) U(r, d);
      return r.ok && (form == 1 || form == 2);
    }
    case 17:
    case 18:
      if (!CutTrailer(r, d.packetID)) return false;
      U(r, d);
      U(r, d);
      d.code = Code(r);
      return r.ok && d.numbers[0] == 1;
    case 5:
    case 3:
      if (!CutTrailer(r, d.packetID)) return false;
      U(r, d);
      d.code = Code(r);
      for (int i = 0; i < (d.msgType == 5 ? 3 : 2); ++i) U(r, d);
      return r.ok && d.numbers[0] == 1;
    case 26:
      return true;
    case 59:
      if (!CutTrailer(r, d.packetID)) return false;
      U(r, d);
      I(r, d);
      U(r, d);
      U(r, d);
      return r.ok;
    case 9:
    case 52: {
      if (!CutTrailer(r, d.packetID)) return false;
      I(r, d);
      U(r, d);
      uint32_t kind = U(r, d);
      d.texts.push_back(r.String());
      if (d.msgType == 9 || kind != 0) d.texts.push_back(r.String());
      if (kind == 3) Codes(r, d);
      if (d.msgType == 52) {
        uint32_t n = U(r, d);
        if (n > r.Remaining()) return false;
        for (uint32_t i = 0; i < 2 * n; ++i) U(r, d);
        I(r, d);
      }
      return r.ok && d.numbers[1] == 1 && (kind == 0 || kind == 3 || kind == 4);
    }
    case 34:
    case 40:
      if (!CutTrailer(r, d.packetID)) return false;
      if (d.msgType == 34)
        I(r, d);
      else
        U(r, d);
      U(r, d);
      return r.ok && d.numbers[1] == 1 && ReadRankTail(r, d, d.msgType == 40);
    case 51: {
      if (!CutTrailer(r, d.packetID)) return false;
      uint32_t reqType = U(r, d);
      d.texts.push_back(r.String());
      I(r, d);
      U(r, d);
      U(r, d);
      if (reqType >= 64 && reqType <= 80) d.texts.push_back(r.String());
      return r.ok;
    }
    case 43:
      d.packetID = static_cast<uint32_t>(r.Int());
      U(r, d);
      d.code = r.String();
      for (int i = 0; i < 5; ++i) I(r, d);
      d.texts.push_back(r.String());
      d.texts.push_back(r.String());
      return r.ok && NumbersFrom(d, 0, {1}) && NumbersFrom(d, 3, {0, 0, 0}) && d.texts[0].empty() &&
             d.texts[1].empty();
    case 23:
      d.packetID = static_cast<uint32_t>(r.Int());
      U(r, d);
      d.code = Code(r);
      for (int i = 0; i < 5; ++i) I(r, d);
      return r.ok && d.numbers[0] == 1;
    case 44:
      d.packetID = static_cast<uint32_t>(r.Int());
      U(r, d);
      d.code = r.String();
      for (int i = 0; i < 4; ++i) I(r, d);
      d.texts.push_back(r.String());
      d.texts.push_back(r.String());
      return r.ok && NumbersFrom(d, 0, {1}) && NumbersFrom(d, 3, {0, 0}) && d.texts[0] == "PARAM_1" &&
             d.texts[1] == "PARAM_2";
    case 48:
      CutTrailer(r, d.packetID);  // raw bytes queued unchanged may carry none
      d.payload.assign(r.data + r.pos, r.data + r.end);
      r.pos = r.end;
      return true;
    default:
      return false;
  }
}

}  // namespace

bool IsDataRequestType(uint32_t msgType) {
  static constexpr std::array<uint32_t, 16> kTypes = {21, 3,  5,  17, 18, 26, 59, 9,
                                                      52, 34, 40, 51, 43, 23, 44, 48};
  for (uint32_t t : kTypes)
    if (t == msgType) return true;
  return false;
}

bool ChecksumOk(const Bytes& frame) {
  if (frame.empty()) return false;
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < frame.size(); ++i) sum += frame[i];
  return frame.back() == static_cast<uint8_t>((sum & 0xFF) | 0x80);
}

DecodedRequest DecodeDataRequest(const Bytes& frame) {
  DecodedRequest d;
  Reader r;
  if (!OpenBody(frame, r, d.msgType)) return d;
  d.checksumOk = ChecksumOk(frame);
  if (!IsDataRequestType(d.msgType)) return d;
  d.wellFormed = ReadFields(r, d) && r.ok && r.pos == r.end;
  return d;
}

}  // namespace zarvsim
