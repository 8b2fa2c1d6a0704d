// Ranking and sector requests: top-8 (9), extended top-8 (52), rank list (34),
// paged rank list (40), ranged rank list (51), condition sector (43).
//
//   9:  89 | reqType(s) | 81 | kind byte | sector...                       | 01 id32
//   52: B4 | reqType(s) | 81 | kind byte | sector... | n | n x (id, mode) | extra(s) | 01 id32
//   34: A2 | reqType(s) | 81 | [selection] | sector... | sortItemID | [direction] | 01 id32
//   40: A8 | reqType | 81 | [selection] | name | from | to | owner... | sortItemID | [direction] | 01 id32
//   51: B3 | reqType | name | sortItemID(s) | from | to | [listText]        | 01 id32
//   43: AB | packetID(s) | 81 | code (len + bytes) | type(s) | id(s) | 80 80 80 | 80 80
//
// "sector..." is the name; name and owner; or name, owner, count and codes.
#include <cinttypes>

#include "requests/encoders.h"
#include "requests/request_writer.h"

namespace zarv {

namespace {

// Kinds and states are compared with these two values alone; whatever else a caller passes takes
// the user-sector branch.
constexpr int32_t kByName = 1;
constexpr int32_t kByCodes = 2;

// Kind byte of 9 and 52: by name 0, by codes 3, user sector 4.
uint32_t KindByte(int32_t kind) { return kind == kByName ? 0 : (kind == kByCodes ? 3 : 4); }

// Selection byte of 34 and 40 by price basis (row) and sector state (column:
// by name, by codes, user sector); false: no byte.
bool SelectionByte(int32_t bondPriceType, int32_t state, uint32_t& out) {
  // The last row breaks the 0/3/4 pattern of the low digit, so the byte cannot be built from a row
  // base plus KindByte. Price basis 3 by codes gives 0x23, while price basis 4 by codes gives
  // 0x31.
  static constexpr uint8_t kTable[5][3] = {
      {0x00, 0x03, 0x04}, {0x10, 0x13, 0x14}, {0x00, 0x03, 0x04}, {0x20, 0x23, 0x24}, {0x30, 0x31, 0x32}};
  // Bounds the row index, and is also how a caller asks for no byte: -1 leaves the field out,
  // which differs from the real 0x00 byte sent for price basis 0 by name.
  if (bondPriceType < 0 || bondPriceType > 4) return false;
  // Unknown states fall into column 2, so the state can never index outside the table.
  int column = state == kByName ? 0 : (state == kByCodes ? 1 : 2);
  out = kTable[bondPriceType][column];
  return true;
}

// Direction byte: 0 -> 2, 1 -> 1, 2 -> 0; false: no byte.
bool DirectionByte(int32_t sortDirection, uint32_t& out) {
  // Outside 0..2 the output stays untouched, and WriteSortTail then ends after the sort item.
  if (sortDirection < 0 || sortDirection > 2) return false;
  out = static_cast<uint32_t>(2 - sortDirection);
  return true;
}

// The count goes first, even when it is 0. The array must hold codeCount entries, since callers
// only check the array pointer itself. A null entry makes the writer fail, and the ok() test then
// stops the loop at once, so the remaining entries are not read.
void WriteCodes(RequestWriter& w, uint32_t codeCount, const char* const* codes) {
  w.UInt(codeCount);
  for (uint32_t i = 0; i < codeCount && w.ok(); ++i) w.Code(codes[i]);
}

// Leaves the field out entirely when the table has no byte for the price basis; v is written only
// after a successful lookup, so its initial 0 never reaches the frame.
void WriteSelection(RequestWriter& w, int32_t bondPriceType, int32_t state) {
  uint32_t v = 0;
  if (SelectionByte(bondPriceType, state, v)) w.UInt(v);
}

void WriteSortTail(RequestWriter& w, uint32_t sortItemID, int32_t sortDirection) {
  uint32_t v = 0;
  w.UInt(sortItemID);
  if (DirectionByte(sortDirection, v)) w.UInt(v);
}

// A by-codes rank list without its code list is refused in the host log;
// otherwise the "start" line, a new buffer and the record's values in the
// debug log. Null when refused or out of memory.
PacketPtr StartRankList(const RankRequestRecord& record, const char* encoder, const char* title) {
  const BoundedText name(record.SectorName);
  if (record.SectorNameState == kByCodes && record.codes == nullptr) {
    ZLOG_HOST("%s: %lld, %s, 0x%p", encoder, static_cast<long long>(record.reqType), name.c_str(),
              static_cast<const void*>(record.codes));
    return nullptr;
  }
  ZLOG_DEBUG("----------------- Encode %s Request: start ----------------", title);
  PacketPtr p = AllocRequest(encoder);
  if (!p) return nullptr;
  const BoundedText owner(record.userID);
  ZLOG_DEBUG("SectorName = %s, userID = %s", name.c_str(), owner.c_str());
  ZLOG_DEBUG("SectorNameState = %d, bondPriceType = %d", record.SectorNameState, record.bondPriceType);
  ZLOG_DEBUG("sortItemID = %d, sortDirection = %d", static_cast<int>(record.sortItemID),
             record.sortDirection);
  return p;
}

// What follows the name (and, in 40, the page): owner, codes, sort item, direction.
void WriteRankTail(RequestWriter& w, const RankRequestRecord& record, const char* owner) {
  if (record.SectorNameState != kByName) w.String(owner);
  if (record.SectorNameState == kByCodes) WriteCodes(w, record.codeCount, record.codes);
  WriteSortTail(w, record.sortItemID, record.sortDirection);
}

}  // namespace

PacketBuffer* CZarvEncoder::EncodeTop8Request(const SectorRequestRecord& record, uint32_t packetID) {
  const BoundedText name(record.SectorName);
  const BoundedText owner(record.userID);
  if (record.kind == kByCodes && record.codes == nullptr) {
    ZLOG_HOST("EncodeTop8Request: %lld, %s, %s, %d, %d, 0x%p, %lu", static_cast<long long>(record.reqType),
              name.c_str(), owner.c_str(), record.kind, static_cast<int>(record.codeCount),
              static_cast<const void*>(record.codes), static_cast<unsigned long>(packetID));
    return nullptr;
  }
  ZLOG_DEBUG("----------------- Encode Top8 Request: start ----------------");
  PacketPtr p = AllocRequest("EncodeTop8Request");
  if (!p) return nullptr;
  ZLOG_DEBUG("SectorName = %s, userID = %s", name.c_str(), owner.c_str());

  RequestWriter w(*p);
  w.Msg(RequestMsg::kTop8).Int(static_cast<int64_t>(record.reqType)).UInt(1).UInt(KindByte(record.kind));
  w.String(name.c_str()).String(owner.c_str());
  if (record.kind == kByCodes) WriteCodes(w, record.codeCount, record.codes);
  bool ok = w.FinishWithTrailer(packetID);
  ZLOG_DEBUG("----------------- Encode Top8 Request: end ----------------");
  return TakeRequest(p, ok, "EncodeTop8Request");
}

PacketBuffer* CZarvEncoder::EncodeTop8ExtendedRequest(const SectorRequestRecord* record, uint32_t packetID) {
  if (record == nullptr) {
    ZLOG_HOST("EncodeTop8ExtendedRequest: 0x%p, %lu", static_cast<const void*>(record),
              static_cast<unsigned long>(packetID));
    return nullptr;
  }
  if ((record->kind == kByCodes && record->codes == nullptr) ||
      (record->indicatorCount > 0 &&
       (record->indicatorIds == nullptr || record->indicatorModes == nullptr))) {
    ZLOG_HOST("EncodeTop8ExtendedRequest: 0x%p", static_cast<const void*>(record));
    return nullptr;
  }
  ZLOG_DEBUG("----------------- Encode Top8 Request: start ----------------");
  PacketPtr p = AllocRequest("EncodeTop8ExtendedRequest");
  if (!p) return nullptr;
  BoundedText name(record->SectorName);
  BoundedText owner(record->userID);
  ZLOG_DEBUG("SectorName = %s, userID = %s", name.c_str(), owner.c_str());

  RequestWriter w(*p);
  w.Msg(RequestMsg::kTop8Extended)
      .Int(static_cast<int64_t>(record->reqType))
      .UInt(1)
      .UInt(KindByte(record->kind));
  w.String(name.c_str());
  if (record->kind != kByName) w.String(owner.c_str());
  if (record->kind == kByCodes) WriteCodes(w, record->codeCount, record->codes);
  w.UInt(record->indicatorCount);
  for (uint16_t i = 0; i < record->indicatorCount; ++i)
    w.UInt(record->indicatorIds[i]).UInt(record->indicatorModes[i]);
  w.Int(record->extraValue);
  bool ok = w.FinishWithTrailer(packetID);
  ZLOG_DEBUG("----------------- Encode Top8 Request: end ----------------");
  return TakeRequest(p, ok, "EncodeTop8ExtendedRequest");
}

PacketBuffer* CZarvEncoder::EncodeRankListRequest(const RankRequestRecord& record, uint32_t packetID) {
  PacketPtr p = StartRankList(record, "EncodeRankListRequest", "RankList");
  if (!p) return nullptr;
  const BoundedText name(record.SectorName);
  const BoundedText owner(record.userID);

  RequestWriter w(*p);
  w.Msg(RequestMsg::kRankList).Int(static_cast<int64_t>(record.reqType)).UInt(1);
  WriteSelection(w, record.bondPriceType, record.SectorNameState);
  w.String(name.c_str());
  WriteRankTail(w, record, owner.c_str());
  bool ok = w.FinishWithTrailer(packetID);
  ZLOG_DEBUG("----------------- Encode RankList Request: end ----------------");
  return TakeRequest(p, ok, "EncodeRankListRequest");
}

PacketBuffer* CZarvEncoder::EncodePagedRankListRequest(const RankRequestRecord& record, uint32_t packetID) {
  PacketPtr p = StartRankList(record, "EncodePagedRankListRequest", "PagedRankList");
  if (!p) return nullptr;
  const BoundedText name(record.SectorName);
  const BoundedText owner(record.userID);

  RequestWriter w(*p);
  w.Msg(RequestMsg::kPagedRankList).UInt(record.reqType).UInt(1);
  WriteSelection(w, record.bondPriceType, record.SectorNameState);
  w.String(name.c_str()).UInt(record.from).UInt(static_cast<uint32_t>(record.to));
  WriteRankTail(w, record, owner.c_str());
  bool ok = w.FinishWithTrailer(packetID);
  if (ok) {
    ZLOG_DEBUG("***PagedRankList Request Code:");
    LogEncodedData(*p);
  }
  ZLOG_DEBUG("----------------- Encode PagedRankList Request: end ----------------");
  return TakeRequest(p, ok, "EncodePagedRankListRequest");
}

PacketBuffer* CZarvEncoder::EncodeRangedRankListRequest(const RangedRankRequestRecord& record,
                                                        uint32_t packetID) {
  const BoundedText name(record.SectorName);
  ZLOG_DEBUG("----------------- Encode Ranged RankList Request: start ----------------");
  PacketPtr p = AllocRequest("EncodeRangedRankListRequest");
  if (!p) return nullptr;
  ZLOG_DEBUG("reqtype:%d, SectorName = %s", static_cast<int>(RequestMsg::kRangedRankList), name.c_str());
  ZLOG_DEBUG("sortItemID = %d, from = %d, to = %d", record.sortItemID, static_cast<int>(record.from),
             static_cast<int>(record.to));

  RequestWriter w(*p);
  w.Msg(RequestMsg::kRangedRankList)
      .UInt(record.reqType)
      .String(name.c_str())
      .Int(record.sortItemID)
      .UInt(record.from)
      .UInt(record.to);
  if (record.reqType >= 64 && record.reqType <= 80) w.String(record.listText);
  bool ok = w.FinishWithTrailer(packetID);
  ZLOG_DEBUG("----------------- Encode Ranged RankList Request: end ----------------");
  return TakeRequest(p, ok, "EncodeRangedRankListRequest");
}

PacketBuffer* CZarvEncoder::EncodeConditionSectorRequest(const ConditionSectorRequestRecord* record,
                                                         uint32_t packetID) {
  if (record == nullptr) {
    ZLOG_HOST("EncodeConditionSectorRequest: 0x%p, %lu", static_cast<const void*>(record),
              static_cast<unsigned long>(packetID));
    return nullptr;
  }
  ZLOG_DEBUG("----------------- Encode ConditionSector Request: start ----------------");
  PacketPtr p = AllocRequest("EncodeConditionSectorRequest");
  if (!p) return nullptr;
  BoundedText code(record->code);
  ZLOG_DEBUG("vornCode = %s, ConditionType = %d, ConditionID = %d", code.c_str(), record->ConditionType,
             record->ConditionID);

  RequestWriter w(*p);
  w.Msg(RequestMsg::kConditionSector)
      .Int(packetID)
      .UInt(1)
      .String(code.c_str())
      .Int(record->ConditionType)
      .Int(record->ConditionID);
  w.Int(0).Int(0).Int(0).String("").String("");
  bool ok = w.FinishWithoutTrailer();
  ZLOG_DEBUG("----------------- Encode ConditionSector Request: end ----------------");
  return TakeRequest(p, ok, "EncodeConditionSectorRequest");
}

}  // namespace zarv
