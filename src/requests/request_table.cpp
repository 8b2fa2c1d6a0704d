#include "requests/request_table.h"

#include "platform/clock.h"
#include "requests/request_writer.h"

namespace zarv {

namespace {

// Probe fields: 0, the millisecond clock, 32 and a fourth field without a defined value.
constexpr uint32_t kProbeField3 = 32;

template <class Record, PacketBuffer* (*Encode)(const Record&, uint32_t)>
PacketBuffer* ByRecord(void* record, uint32_t packetID) {
  return Encode(*static_cast<const Record*>(record), packetID);
}

template <class Record, PacketBuffer* (*Encode)(const Record*, uint32_t)>
PacketBuffer* ByPointer(void* record, uint32_t packetID) {
  return Encode(static_cast<const Record*>(record), packetID);
}

PacketBuffer* EncodeSeries(void* record, uint32_t packetID) {
  const auto& r = *static_cast<const InitRequestRecord*>(record);
  LogHistoryRequest(r);
  return CZarvEncoder::EncodeInitRequest(r, packetID);
}

// listKind 0 the whole ranking, 1 one page; any other kind sends nothing.
PacketBuffer* EncodeRanking(void* record, uint32_t packetID) {
  const auto& r = *static_cast<const RankRequestRecord*>(record);
  if (r.listKind == 0) return CZarvEncoder::EncodeRankListRequest(r, packetID);
  if (r.listKind == 1) return CZarvEncoder::EncodePagedRankListRequest(r, packetID);
  return nullptr;
}

PacketBuffer* EncodeServerSubInfo(void*, uint32_t) { return CZarvEncoder::EncodeServerSubInfoRequest(); }

// The probe always draws a fresh packet ID: its answer times the round trip.
PacketBuffer* EncodeProbe(void*, uint32_t) {
  return CZarvEncoder::EncodeProbeRequest(0, platform::ProbeClockMs(), kProbeField3, 0);
}

using C = CZarvEncoder;
using M = RequestMsg;
using I = IdReport;
using N = Needs;

constexpr RequestRow kRows[] = {
    {ZARV_REQ_TOP8, M::kTop8, 9, I::kTrailer, N::kConnectedRecord,
     ByRecord<SectorRequestRecord, C::EncodeTop8Request>},
    {ZARV_REQ_INIT, M::kSeries, 21, I::kTrailer, N::kConnectedRecord, EncodeSeries},
    {ZARV_REQ_HOLO_LEVEL, M::kHoloLevel, 23, I::kUnchanged, N::kConnectedRecord,
     ByPointer<HoloLevelRequestRecord, C::EncodeHoloLevelRequest>},
    {ZARV_REQ_MASKED_VERIFY, M::kMaskedVerify, 25, I::kTrailer, N::kRecordThenConnected,
     ByRecord<MaskedVerifyRequestRecord, C::EncodeMaskedVerifyRequest>},
    {ZARV_REQ_SERVER_SUB_INFO, M::kServerSubInfo, 26, I::kZero, N::kConnected, EncodeServerSubInfo},
    {ZARV_REQ_PEEK, M::kPeek, 33, I::kTrailer, N::kConnectedRecord,
     ByRecord<PeekRequestRecord, C::EncodePeekRequest>},
    {ZARV_REQ_RANK_LIST, M::kRankList, 34, I::kTrailer, N::kConnectedRecord, EncodeRanking},
    {ZARV_REQ_TOP8_EXTENDED, M::kTop8Extended, 39, I::kTrailer, N::kConnectedRecord,
     ByPointer<SectorRequestRecord, C::EncodeTop8ExtendedRequest>},
    {ZARV_REQ_CONDITION_SECTOR, M::kConditionSector, 43, I::kUnchanged, N::kConnectedRecord,
     ByPointer<ConditionSectorRequestRecord, C::EncodeConditionSectorRequest>},
    {ZARV_REQ_HIS_PLAY, M::kHisPlay, 44, I::kUnchanged, N::kConnectedRecord,
     ByPointer<HisPlayRequestRecord, C::EncodeHisPlayRequest>},
    {ZARV_REQ_RANGED_RANK_LIST, M::kRangedRankList, 46, I::kTrailer, N::kConnectedRecord,
     ByRecord<RangedRankRequestRecord, C::EncodeRangedRankListRequest>},
    {ZARV_REQ_PROBE, M::kProbe, 59, I::kUnchanged, N::kConnectedNoObject, EncodeProbe},
};

}  // namespace

std::span<const RequestRow> RequestRows() { return kRows; }

const RequestRow* FindRequestRow(uint32_t requestType) {
  for (const RequestRow& row : kRows)
    if (row.requestType == requestType) return &row;
  return nullptr;
}

void LogHistoryRequest(const InitRequestRecord& r) {
  BoundedText code(r.code);
  ZLOG_DEBUG("Try to get some History data. Vorncode: %s; HisType: %d", code.c_str(), r.dataType);
}

}  // namespace zarv
