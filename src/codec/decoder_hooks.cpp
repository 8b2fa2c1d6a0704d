#include "codec/decoder_hooks.h"

#include <cstdlib>

#include "codec/compressed.h"
#include "decoders/series/deals.h"
#include "decoders/series/history.h"
#include "decoders/series/holo_playback.h"
#include "decoders/series/kline.h"
#include "decoders/series/ranking.h"
#include "decoders/series/series_table.h"
#include "decoders/series/trend.h"
#include "decoders/snapshot/level2.h"
#include "decoders/snapshot/quote_update.h"
#include "decoders/snapshot/simple_indicators.h"
#include "decoders/snapshot/snapshot_records.h"
#include "log/log.h"

namespace zarv {

bool IsDispatchedType(uint32_t received) {
  switch (received) {
    case 3: case 5: case 6: case 9: case 17: case 18: case 21: case 23: case 24: case 25: case 26:
    case 29: case 33: case 34: case 39: case 40: case 43: case 44: case 46: case 50: case 51: case 52:
    case 64: case 72: case 73: case 105:
      return true;
    default:
      return false;
  }
}

void* CallDecoder(uint32_t received, ReadCursor& c, uint32_t bodyLength) {
  switch (received) {
    case 105:
      return DecodeCodeRuleCompressedStream(c, bodyLength);
    case 24:
    case 25:
      return DecodeMaskedSubscribeIndicators(c);
    case 29:
      return DecodeGroupedSymbolsData(c);
    case 33:
    case 50:
      return DecodeSimpleIndicators(c);
    case 64:
      return DecodeQuoteUpdateData(c);
    case 72:
      return DecodeQuoteUpdateDataNew(c);
    case 3:
      return DecodeDayKLineData(c);
    case 5:
      return DecodeOneMinuteKLineData(c);
    case 17:
      return DecodeFormalizedTrend(c);
    case 18:
      return DecodeLast24DealData(c);
    case 6:
      return DecodeHisTrendData(c);
    case 21:
      return DecodeQEDataPlus(c);
    case 23:
      return DecodeHoloLevel(c);
    case 73:
      return DecodeUpdateHoloLevelItem(c);
    case 9:
      return DecodeSectorCharts(c, false);
    case 39:
    case 52:
      return DecodeSectorCharts(c, true);
    case 26:
      return DecodeServerSubInfo(c);
    case 34:
      return DecodeSectorQuotesOrder(c);
    case 40:
      return DecodePagedRankingList(c);
    case 43:
      return DecodeConditionSectorMember(c);
    case 46:
    case 51:
      return DecodeRangedRankingList(c);
    default:
      // A known type whose decoder is not built in: no record, the frame is still consumed.
      return nullptr;
  }
}

void* CallPlaybackDecoder(ReadCursor& c, uint32_t bodyLength, uint32_t& packetID) {
  return DecodeHisPlayData(c, packetID);
}

void* CallCompressedDecoder(ReadCursor& c, uint32_t bodyLength, uint32_t& msgType, uint32_t& packetID) {
  return DecodeCompressed(c, bodyLength, msgType, packetID);
}

void ReleaseSnapshotRecordHook(SnapshotRecord* record) { DeleteSnapshotRecord(record); }
void ReleaseSeriesTableHook(SeriesTable* table) { DeleteSeriesTable(table); }
void ReleaseQueuesHook(L2OrderQueue* head) { DeleteL2OrderQueueList(head); }
void ReleasePlaybackHook(PlaybackRecord* head) { DeletePlaybackRecords(head); }
void MergeQueuesHook(ZarvPacket* target, ZarvPacket* source) { MoveL2Queues(target, source); }
int32_t FillQueueProfileItems(ZarvPacket* packet, SeriesProfileItem* items, int32_t max) {
  return FillL2QueueProfileItems(packet, items, max);
}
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
