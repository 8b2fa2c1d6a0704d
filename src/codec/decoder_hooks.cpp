/*
 * Maps numeric message types to the decoders of the message families and, for some of them, to the
 * matching release functions. CallDecoder covers the decoders that need little more than the
 * cursor, while two separate wrappers serve those that also hand back a packet ID or a message
 * type. Records travel as void pointers, so the message type is the sole key to their real type: a
 * case added to the decoding switch must agree with the release switch on the record type.
 */
#include "codec/decoder_hooks.h"

#include <cstdlib>

#include "codec/compressed.h"
#include "decoders/series/deals.h"
#include "decoders/series/history.h"
#include "decoders/series/holo_playback.h"
#include "decoders/series/kline.h"
#include "decoders/series/ranking.h"
#include "decoders/common/series_table.h"
#include "decoders/series/trend.h"
#include "decoders/common/level2.h"
#include "decoders/snapshot/quote_update.h"
#include "decoders/snapshot/simple_indicators.h"
#include "decoders/common/snapshot_records.h"
#include "log/log.h"

namespace zarv {

// The return value tells whether the type is handled here, not whether decoding worked: a failed
// decoder gives true with a null record. For an unknown type the cursor is left where it was.
bool CallDecoder(uint32_t received, ReadCursor& c, uint32_t bodyLength, void*& record) {
  record = nullptr;
  switch (received) {
    case 105:
      record = DecodeCodeRuleCompressedStream(c, bodyLength);
      return true;
    case 24:
    case 25:
      record = DecodeMaskedSubscribeIndicators(c);
      return true;
    case 29:
      record = DecodeGroupedSymbolsData(c);
      return true;
    case 33:
    case 50:
      record = DecodeSimpleIndicators(c);
      return true;
    case 64:
      record = DecodeQuoteUpdateData(c);
      return true;
    case 72:
      record = DecodeQuoteUpdateDataNew(c);
      return true;
    case 3:
      record = DecodeDayKLineData(c);
      return true;
    case 5:
      record = DecodeOneMinuteKLineData(c);
      return true;
    case 17:
      record = DecodeFormalizedTrend(c);
      return true;
    case 18:
      record = DecodeLast24DealData(c);
      return true;
    case 6:
      record = DecodeHisTrendData(c);
      return true;
    case 21:
      record = DecodeQEDataPlus(c);
      return true;
    case 23:
      record = DecodeHoloLevel(c);
      return true;
    case 73:
      record = DecodeUpdateHoloLevelItem(c);
      return true;
    // Type 9 shares its decoder with 39 and 52 and differs in the flag alone; the three also share
    // one release rule below.
    case 9:
      record = DecodeSectorCharts(c, false);
      return true;
    case 39:
    case 52:
      record = DecodeSectorCharts(c, true);
      return true;
    case 26:
      record = DecodeServerSubInfo(c);
      return true;
    case 34:
      record = DecodeSectorQuotesOrder(c);
      return true;
    case 40:
      record = DecodePagedRankingList(c);
      return true;
    case 43:
      record = DecodeConditionSectorMember(c);
      return true;
    case 46:
    case 51:
      record = DecodeRangedRankingList(c);
      return true;
    default:
      return false;
  }
}

// Kept out of the switch because this decoder also takes packetID by reference, which CallDecoder
// has no way to pass on.
void* CallPlaybackDecoder(ReadCursor& c, uint32_t bodyLength, uint32_t& packetID) {
  return DecodeHisPlayData(c, packetID);
}

void* CallCompressedDecoder(ReadCursor& c, uint32_t bodyLength, uint32_t& msgType, uint32_t& packetID) {
  return DecodeCompressed(c, bodyLength, msgType, packetID);
}

int32_t FillQueueProfileItems(ZarvPacket* packet, SeriesProfileItem* items, int32_t max) {
  return FillL2QueueProfileItems(packet, items, max);
}
// msgType must be the type the record was decoded under, since the casts below rely on it
// unchecked. False means the record has not been touched and is still the caller's to release;
// types 3, 5 and 105, for example, are decoded above but have no rule here.
bool ReleaseOtherRecordHook(void* record, int32_t msgType) {
  switch (msgType) {
    case 9: case 39: case 52:
      FreeSectorCharts(static_cast<SectorCharts*>(record));
      return true;
    case 23:
      FreeHoloLevelItem(static_cast<HoloLevelItem*>(record));
      return true;
    case 26:
      FreeServerSubInfo(static_cast<DataProfile*>(record));
      return true;
    case 34: case 43:
      FreeCodeList(static_cast<CodeList*>(record));
      return true;
    case 40:
      FreePagedRankingList(static_cast<PagedRankingList*>(record));
      return true;
    case 46: case 51:
      FreeRangedRankingList(static_cast<RangedRankingList*>(record));
      return true;
    default:
      return false;
  }
}

}  // namespace zarv
