// Request-type routing of Zarvup_SendDataRequest and Zarvup_SendDataRequestGroup.
//
//   type  checks              encoder                         packet ID to the host
//   9     connected, record   EncodeTop8Request               trailer
//   21    connected, record   EncodeInitRequest               trailer
//   23    connected, record   EncodeHoloLevelRequest          unchanged
//   25    record (null: 0),   EncodeMaskedVerifyRequest       trailer
//         connected
//   26    connected           EncodeServerSubInfoRequest      0
//   33    connected, record   EncodePeekRequest               trailer
//   34    connected, record   listKind 0 RankList, 1 Paged    trailer
//   39    connected, record   EncodeTop8ExtendedRequest       trailer
//   43    connected, record   EncodeConditionSectorRequest    unchanged
//   44    connected, record   EncodeHisPlayRequest            unchanged
//   46    connected, record   EncodeRangedRankListRequest     trailer
//   720   connected (-5)      EncodeProbeRequest              unchanged
//   other —                   nothing (0)                     unchanged
#include "requests/dispatch.h"

#include <new>
#include <string>

#include "platform/clock.h"
#include "requests/request_writer.h"

namespace zarv {

namespace {

enum class IdReport { kUnchanged, kTrailer, kZero };

// Probe fields: 0, the millisecond clock, 32 and a fourth field without a defined value.
constexpr uint32_t kProbeField3 = 32;

// A group stops growing at the frame cap; a looping list stops at this many nodes.
constexpr size_t kMaxGroupNodes = 100000;

PacketBuffer* EncodeInitRecord(const InitRequestRecord& r, uint32_t packetID) {
  BoundedText code(r.code);
  return CZarvEncoder::EncodeInitRequest(code.c_str(), r.dataType, r.from, r.to, r.period, r.mode, r.subParam,
                                         r.extra1, r.extra2, packetID);
}

void LogHistoryRequest(const InitRequestRecord& r) {
  BoundedText code(r.code);
  ZLOG_DEBUG("Try to get some History data. Vorncode: %s; HisType: %d", code.c_str(), r.dataType);
}

PacketBuffer* EncodeRankRecord(const RankRequestRecord& r, uint32_t packetID) {
  BoundedText name(r.SectorName);
  BoundedText owner(r.userID);
  const char* const* codes = r.codes;
  if (r.listKind == 0) {
    return CZarvEncoder::EncodeRankListRequest(r.reqType, name.c_str(), owner.c_str(), r.SectorNameState,
                                               r.bondPriceType, r.sortItemID, r.sortDirection, r.codeCount,
                                               codes, packetID);
  }
  return CZarvEncoder::EncodePagedRankListRequest(r.reqType, name.c_str(), r.from, r.to, owner.c_str(),
                                                  r.SectorNameState, r.bondPriceType, r.sortItemID,
                                                  r.sortDirection, r.codeCount, codes, packetID);
}

// The encoder of one type and what the host learns of the packet ID; -4/-5 refusals in result.
PacketBuffer* Route(uint32_t requestType, void* record, bool connected, uint32_t id, IdReport& report,
                    int& result) {
  report = IdReport::kUnchanged;
  result = 0;
  auto needs = [&](bool wantRecord) {
    if (!connected || (wantRecord && record == nullptr)) {
      result = ZARV_E_NOT_READY;
      return false;
    }
    return true;
  };
  switch (requestType) {
    case ZARV_REQ_TOP8: {
      if (!needs(true)) return nullptr;
      const auto& r = *static_cast<const SectorRequestRecord*>(record);
      BoundedText name(r.SectorName);
      BoundedText owner(r.userID);
      report = IdReport::kTrailer;
      return CZarvEncoder::EncodeTop8Request(r.reqType, name.c_str(), owner.c_str(), r.kind, r.codeCount,
                                             r.codes, id);
    }
    case ZARV_REQ_INIT: {
      if (!needs(true)) return nullptr;
      const auto& r = *static_cast<const InitRequestRecord*>(record);
      LogHistoryRequest(r);
      report = IdReport::kTrailer;
      return EncodeInitRecord(r, id);
    }
    case ZARV_REQ_HOLO_LEVEL:
      if (!needs(true)) return nullptr;
      return CZarvEncoder::EncodeHoloLevelRequest(static_cast<const HoloLevelRequestRecord*>(record), id);
    case ZARV_REQ_MASKED_VERIFY: {
      if (record == nullptr) return nullptr;
      if (!needs(true)) return nullptr;
      auto& r = *static_cast<MaskedVerifyRequestRecord*>(record);
      report = IdReport::kTrailer;
      return CZarvEncoder::EncodeMaskedVerifyRequest(r.items, r.count, id);
    }
    case ZARV_REQ_SERVER_SUB_INFO:
      if (!needs(false)) return nullptr;
      report = IdReport::kZero;
      return CZarvEncoder::EncodeServerSubInfoRequest();
    case ZARV_REQ_PEEK: {
      if (!needs(true)) return nullptr;
      const auto& r = *static_cast<const PeekRequestRecord*>(record);
      report = IdReport::kTrailer;
      return CZarvEncoder::EncodePeekRequest(r.items, r.count, id);
    }
    case ZARV_REQ_RANK_LIST: {
      if (!needs(true)) return nullptr;
      const auto& r = *static_cast<const RankRequestRecord*>(record);
      if (r.listKind != 0 && r.listKind != 1) return nullptr;
      report = IdReport::kTrailer;
      return EncodeRankRecord(r, id);
    }
    case ZARV_REQ_TOP8_EXTENDED:
      if (!needs(true)) return nullptr;
      report = IdReport::kTrailer;
      return CZarvEncoder::EncodeTop8ExtendedRequest(static_cast<const SectorRequestRecord*>(record), id);
    case ZARV_REQ_CONDITION_SECTOR:
      if (!needs(true)) return nullptr;
      return CZarvEncoder::EncodeConditionSectorRequest(
          static_cast<const ConditionSectorRequestRecord*>(record), id);
    case ZARV_REQ_HIS_PLAY:
      if (!needs(true)) return nullptr;
      return CZarvEncoder::EncodeHisPlayRequest(static_cast<const HisPlayRequestRecord*>(record), id);
    case ZARV_REQ_RANGED_RANK_LIST: {
      if (!needs(true)) return nullptr;
      const auto& r = *static_cast<const RangedRankRequestRecord*>(record);
      BoundedText name(r.SectorName);
      report = IdReport::kTrailer;
      return CZarvEncoder::EncodeRangedRankListRequest(r.reqType, name.c_str(), r.sortItemID, r.from, r.to,
                                                       r.listText, id);
    }
    case ZARV_REQ_PROBE:
      if (!connected) {
        result = ZARV_E_NO_OBJECT;
        return nullptr;
      }
      return CZarvEncoder::EncodeProbeRequest(0, platform::ProbeClockMs(), kProbeField3, 0);
    default:
      return nullptr;
  }
}

void LogWatchList(const char* title, const WatchItem* items, int64_t count) {
  ZLOG_DEBUG("%s", title);
  if (items == nullptr) return;
  for (int64_t i = 0; i < count; ++i) {
    const WatchItem& item = items[i];
    BoundedText code(item.code);
    ZLOG_DEBUG("--%s :%d", code.c_str(), item.indicatorCount);
    std::string line = "Symbols:";
    for (int32_t k = 0; item.indicatorIds != nullptr && k < item.indicatorCount; ++k) {
      line += std::to_string(item.indicatorIds[k]);
      line += ',';
    }
    ZLOG_DEBUG("%s", line.c_str());
  }
}

}  // namespace

uint32_t TrailerPacketID(const PacketBuffer& frame) {
  // Length, msgType, 01 + four ID bytes, checksum: anything shorter, or without
  // the marker, carries no trailer.
  constexpr int32_t kSmallestWithTrailer = 8;
  if (frame.data == nullptr || frame.count < kSmallestWithTrailer || frame.data[frame.count - 6] != 0x01)
    return 0;
  const uint8_t* p = frame.data + frame.count - 5;
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint32_t ParsePacketIDText(const char* text, size_t fieldSize) {
  if (text == nullptr) return 0;
  size_t i = 0;
  while (i < fieldSize && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < fieldSize && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  uint32_t v = 0;
  for (; i < fieldSize && text[i] >= '0' && text[i] <= '9'; ++i)
    v = v * 10u + static_cast<uint32_t>(text[i] - '0');
  return negative ? 0u - v : v;
}

int EncodeHostRequest(uint32_t requestType, void* record, bool connected, uint32_t* packetID,
                      PacketPtr& out) {
  out.reset();
  IdReport report = IdReport::kUnchanged;
  int result = 0;
  uint32_t id = packetID != nullptr ? *packetID : 0;
  out.reset(Route(requestType, record, connected, id, report, result));
  if (out && packetID != nullptr) {
    if (report == IdReport::kTrailer)
      *packetID = TrailerPacketID(*out);
    else if (report == IdReport::kZero)
      *packetID = 0;
  }
  return result;
}

int EncodeHostRequestGroup(int32_t requestType, const void* firstNode, bool connected,
                           std::vector<uint8_t>& out) {
  out.clear();
  if (requestType != ZARV_REQ_INIT) return 0;
  if (!connected) return ZARV_E_NOT_READY;
  size_t nNodes = 0;
  for (auto node = static_cast<const InitRequestNode*>(firstNode); node != nullptr; node = node->next) {
    if (++nNodes > kMaxGroupNodes) {
      ZLOG_HOST("EncodeHostRequestGroup: more than %zu nodes, the rest is not sent", kMaxGroupNodes);
      break;
    }
    if (node->record == nullptr) continue;
    const InitRequestRecord& r = *node->record;
    LogHistoryRequest(r);
    PacketPtr frame(EncodeInitRecord(r, ParsePacketIDText(r.packetIDText, sizeof(r.packetIDText))));
    if (!frame) continue;
    auto n = static_cast<size_t>(frame->count);
    if (out.size() + n > static_cast<size_t>(kMaxPacketBytes)) {
      ZLOG_HOST("EncodeHostRequestGroup: group passes %d bytes, the rest is not sent", kMaxPacketBytes);
      break;
    }
    try {
      out.insert(out.end(), frame->data, frame->data + n);
    } catch (const std::bad_alloc&) {
      ZLOG_ERROR("EncodeHostRequestGroup: out of memory: %zu", out.size() + n);
      out.clear();
      return 0;
    }
  }
  return 0;
}

void LogWatchLists(const WatchItem* subscribeItems, uint32_t subscribeCount,
                   const WatchItem* unsubscribeItems, int32_t unsubscribeCount) {
  if (!log::DebugEnabled()) return;
  LogWatchList("Subscribed:", subscribeItems, subscribeCount);
  LogWatchList("Unsubscribed:", unsubscribeItems, unsubscribeCount);
}

}  // namespace zarv
