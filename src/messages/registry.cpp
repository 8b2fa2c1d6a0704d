// The registry table. Adding a message type means adding one row here.
#include "messages/registry.h"

#include <array>
#include <cstdlib>

#include "codec/compressed.h"
#include "codec/control_messages.h"
#include "decoders/common/packet.h"
#include "decoders/series/deals.h"
#include "decoders/series/history.h"
#include "decoders/series/holo_playback.h"
#include "decoders/series/kline.h"
#include "decoders/series/ranking.h"
#include "decoders/series/trend.h"
#include "decoders/snapshot/quote_update.h"
#include "decoders/snapshot/simple_indicators.h"
#include "messages/envelope.h"
#include "zarvcomm.h"

namespace zarv {
namespace {

// Received under these numbers, delivered under another.
constexpr uint32_t kSimpleIndicatorsAlt = 50;   // as 33
// Shares decoder and release with the row of 46; only the received number differs.
constexpr uint32_t kRangedRankingListAlt = 51;  // as 46
constexpr uint32_t kSectorChartsAlt = 52;       // as 39
constexpr uint32_t kEnvelope = 54;              // as the inner frame
// Has a decoder of its own, yet its records must suit the release and profile of 64, because a
// caller that holds only the delivered type is given the row of 64.
constexpr uint32_t kQuoteUpdateNew = 72;        // as 64
// Likewise decoded by its own function, into the same HoloLevelItem that the row of 23 releases.
constexpr uint32_t kHoloLevelUpdate = 73;       // as 23

// A decoder that reads only the cursor.
template <auto Decode>
void* FromCursor(MessageFrame& f) {
  // DecodeMessage reads on from f.cursor afterwards, so in a kAtCursor row the decoder must leave
  // the cursor at the start of the trailer. An early stop would make body bytes pass for the
  // packet ID.
  return Decode(f.cursor);
}

// A release that takes the record's own type.
template <typename Record, void (*Free)(Record*)>
void Typed(void* record) {
  // The void pointer carries no type to check, so the Record named in a row must be the one its
  // decoder returns. The compiler does not notice a mismatch.
  Free(static_cast<Record*>(record));
}

// The flag is the only difference between the two, and FromCursor cannot pass it. The row of 52
// uses the second form, like the extended type it is delivered as.
void* SectorCharts1(MessageFrame& f) { return DecodeSectorCharts(f.cursor, false); }
void* SectorCharts2(MessageFrame& f) { return DecodeSectorCharts(f.cursor, true); }
// Hands over the frame's packetID as well, because the row is marked kByDecoder: DecodeMessage
// then takes the ID from the frame and reads none at the cursor.
void* HisPlay(MessageFrame& f) { return DecodeHisPlayData(f.cursor, f.packetID); }
// Needs the body length besides the cursor, which FromCursor does not hand on.
void* CodeRuleStream(MessageFrame& f) { return DecodeCodeRuleCompressedStream(f.cursor, f.bodyLength); }
// Gives std::free the shape of a release. It fits only a record that is a single malloc block,
// since nothing the record points to would be freed with it.
void Free(void* record) { std::free(record); }

// Rows delivered under the same number must name the same release and profile kind:
// FindDeliveredType knows one row for that number, and its release is applied to records from all
// of them.
constexpr MessageRelease kPacket = Typed<ZarvPacket, FreeZarvPacket>;
constexpr MessageRelease kCharts = Typed<SectorCharts, FreeSectorCharts>;
constexpr MessageRelease kHolo = Typed<HoloLevelItem, FreeHoloLevelItem>;
// Serves two message types whose separate decoders both return a CodeList.
constexpr MessageRelease kCodes = Typed<CodeList, FreeCodeList>;
constexpr MessageRelease kRanged = Typed<RangedRankingList, FreeRangedRankingList>;

using P = ProfileKind;
using T = Trailer;

// clang-format off
constexpr MessageHandler kHandlers[] = {
  // received                          delivered                            decoder                                   release                                  profile       trailer
  {ZARV_MSG_DAY_KLINE,                 ZARV_MSG_DAY_KLINE,                  FromCursor<DecodeDayKLineData>,           kPacket,                                 P::kSeries,   T::kAtCursor},
  {ZARV_MSG_MINUTE_KLINE,              ZARV_MSG_MINUTE_KLINE,               FromCursor<DecodeOneMinuteKLineData>,     kPacket,                                 P::kSeries,   T::kAtCursor},
  {ZARV_MSG_HIS_TREND,                 ZARV_MSG_HIS_TREND,                  FromCursor<DecodeHisTrendData>,           kPacket,                                 P::kHistory,  T::kLastSixBytes},
  {ZARV_MSG_SECTOR_CHARTS,             ZARV_MSG_SECTOR_CHARTS,              SectorCharts1,                            kCharts,                                 P::kNone,     T::kAtCursor},
  {ZARV_MSG_FORMALIZED_TREND,          ZARV_MSG_FORMALIZED_TREND,           FromCursor<DecodeFormalizedTrend>,        kPacket,                                 P::kSeries,   T::kAtCursor},
  {ZARV_MSG_LAST24_DEALS,              ZARV_MSG_LAST24_DEALS,               FromCursor<DecodeLast24DealData>,         kPacket,                                 P::kSeries,   T::kAtCursor},
  {ZARV_MSG_QE_DATA,                   ZARV_MSG_QE_DATA,                    FromCursor<DecodeQEDataPlus>,             kPacket,                                 P::kSeries,   T::kAtCursor},
  {ZARV_MSG_HOLO_LEVEL,                ZARV_MSG_HOLO_LEVEL,                 FromCursor<DecodeHoloLevel>,              kHolo,                                   P::kNone,     T::kAtCursor},
  {ZARV_MSG_MASKED_SUBSCRIBE,          ZARV_MSG_MASKED_SUBSCRIBE,           FromCursor<DecodeMaskedSubscribeIndicators>, kPacket,                              P::kSnapshot, T::kAtCursor},
  {ZARV_MSG_MASKED_VERIFY,             ZARV_MSG_MASKED_VERIFY,              FromCursor<DecodeMaskedSubscribeIndicators>, kPacket,                              P::kSnapshot, T::kAtCursor},
  {ZARV_MSG_SERVER_SUB_INFO,           ZARV_MSG_SERVER_SUB_INFO,            FromCursor<DecodeServerSubInfo>,          Typed<DataProfile, FreeServerSubInfo>,   P::kNone,     T::kAtCursor},
  {ZARV_MSG_GROUPED_SYMBOLS,           ZARV_MSG_GROUPED_SYMBOLS,            FromCursor<DecodeGroupedSymbolsData>,     kPacket,                                 P::kGroup,    T::kAtCursor},
  {ZARV_MSG_SIMPLE_INDICATORS,         ZARV_MSG_SIMPLE_INDICATORS,          FromCursor<DecodeSimpleIndicators>,       kPacket,                                 P::kSnapshot, T::kAtCursor},
  {ZARV_MSG_SECTOR_QUOTES_ORDER,       ZARV_MSG_SECTOR_QUOTES_ORDER,        FromCursor<DecodeSectorQuotesOrder>,      kCodes,                                  P::kNone,     T::kAtCursor},
  {ZARV_MSG_SECTOR_CHARTS_EXTENDED,    ZARV_MSG_SECTOR_CHARTS_EXTENDED,     SectorCharts2,                            kCharts,                                 P::kNone,     T::kAtCursor},
  {ZARV_MSG_PAGED_RANKING_LIST,        ZARV_MSG_PAGED_RANKING_LIST,         FromCursor<DecodePagedRankingList>,       Typed<PagedRankingList, FreePagedRankingList>, P::kNone, T::kAtCursor},
  {ZARV_MSG_CONDITION_SECTOR_MEMBER,   ZARV_MSG_CONDITION_SECTOR_MEMBER,    FromCursor<DecodeConditionSectorMember>,  kCodes,                                  P::kNone,     T::kAtCursor},
  {ZARV_MSG_HIS_PLAY,                  ZARV_MSG_HIS_PLAY,                   HisPlay,                                  kPacket,                                 P::kNone,     T::kByDecoder},
  {ZARV_MSG_RANGED_RANKING_LIST,       ZARV_MSG_RANGED_RANKING_LIST,        FromCursor<DecodeRangedRankingList>,      kRanged,                                 P::kNone,     T::kAtCursor},
  {ZARV_MSG_TEXT,                      ZARV_MSG_TEXT,                       FromCursor<DecodeText48>,                 FreeText48,                              P::kNone,     T::kAtCursor},
  {kSimpleIndicatorsAlt,               ZARV_MSG_SIMPLE_INDICATORS,          FromCursor<DecodeSimpleIndicators>,       kPacket,                                 P::kSnapshot, T::kAtCursor},
  {kRangedRankingListAlt,              ZARV_MSG_RANGED_RANKING_LIST,        FromCursor<DecodeRangedRankingList>,      kRanged,                                 P::kNone,     T::kAtCursor},
  {kSectorChartsAlt,                   ZARV_MSG_SECTOR_CHARTS_EXTENDED,     SectorCharts2,                            kCharts,                                 P::kNone,     T::kAtCursor},
  {kEnvelope,                          kDeliveredAsInner,                   DecodeEnvelope,                           nullptr,                                 P::kNone,     T::kByDecoder},
  {ZARV_MSG_CONFIG_FILE,               ZARV_MSG_CONFIG_FILE,                FromCursor<DecodeConfigFile>,             FreeConfigFile,                          P::kNone,     T::kAtCursor},
  {ZARV_MSG_HEARTBEAT,                 ZARV_MSG_HEARTBEAT,                  nullptr,                                  nullptr,                                 P::kNone,     T::kAtCursor},
  {ZARV_MSG_TYPE59,                    ZARV_MSG_TYPE59,                     FromCursor<DecodeType59>,                 Free,                                    P::kNone,     T::kAtCursor},
  {ZARV_MSG_NO_RECORD,                 ZARV_MSG_NO_RECORD,                  nullptr,                                  nullptr,                                 P::kNone,     T::kAtCursor},
  {ZARV_MSG_ERROR_MESSAGES,            ZARV_MSG_ERROR_MESSAGES,             FromCursor<DecodeErrorMessages>,          FreeErrorMessages,                       P::kNone,     T::kAtCursor},
  {ZARV_MSG_QUOTE_UPDATE,              ZARV_MSG_QUOTE_UPDATE,               FromCursor<DecodeQuoteUpdateData>,        kPacket,                                 P::kSnapshot, T::kAtCursor},
  {kQuoteUpdateNew,                    ZARV_MSG_QUOTE_UPDATE,               FromCursor<DecodeQuoteUpdateDataNew>,     kPacket,                                 P::kSnapshot, T::kAtCursor},
  {kHoloLevelUpdate,                   ZARV_MSG_HOLO_LEVEL,                 FromCursor<DecodeUpdateHoloLevelItem>,    kHolo,                                   P::kNone,     T::kAtCursor},
  {ZARV_MSG_SERVER_INFO,               ZARV_MSG_SERVER_INFO,                FromCursor<DecodeServerInfo>,             FreeServerInfo,                          P::kNone,     T::kAtCursor},
  // Loaded into the rule set by the receive path, never given to the host.
  {ZARV_MSG_CODE_RULE_STREAM,          ZARV_MSG_CODE_RULE_STREAM,           CodeRuleStream,                           FreeRuleText,                            P::kNone,     T::kAtCursor},
};
// clang-format on

constexpr uint32_t kLargestType = ZARV_MSG_CODE_RULE_STREAM;
// Marks a message number without a row. Rows are stored as bytes, so this value must never be a
// real row number.
constexpr uint8_t kNoRow = 0xFF;
// Keeps the cast to uint8_t in IndexRows lossless: at the limit of 254 rows the last row number is
// 253, still below the mark.
static_assert(std::size(kHandlers) < kNoRow);

// Row numbers indexed by message number, built once at compile time.
template <bool ByDelivered>
constexpr std::array<uint8_t, kLargestType + 1> IndexRows() {
  std::array<uint8_t, kLargestType + 1> rows{};
  // 0 is a real row number, so a table left zeroed would send every unlisted message number to the
  // first row.
  rows.fill(kNoRow);
  for (size_t i = 0; i < std::size(kHandlers); ++i) {
    const uint32_t n = ByDelivered ? kHandlers[i].delivered : kHandlers[i].received;
    // Writing past the array would stop the compile-time evaluation. A received number skipped
    // here does not go unnoticed, as OneRowPerReceivedType refuses it.
    if (n > kLargestType) continue;  // the envelope's delivered number
    // The first row wins. Both 33 and 50 are delivered as 33, and the row of 33 stands higher in
    // the table, so it is the one found by delivered type. Keep an alternate number below the row
    // it is delivered as.
    if (rows[n] == kNoRow) rows[n] = static_cast<uint8_t>(i);
  }
  return rows;
}

constexpr auto kByReceived = IndexRows<false>();
// Numbers that are only received have no entry here: 72 is found in kByReceived but not in this
// table, where its records go by 64.
constexpr auto kByDelivered = IndexRows<true>();

// Checks that each row finds itself again through the index. If a second row were added for 64,
// kByReceived[64] would still hold the first one, the second row's i would differ, and the result
// would be false.
constexpr bool OneRowPerReceivedType() {
  for (size_t i = 0; i < std::size(kHandlers); ++i) {
    // The range test comes first because the number is then used as an array index.
    if (kHandlers[i].received > kLargestType || kByReceived[kHandlers[i].received] != i) return false;
  }
  return true;
}
// Without this a duplicate row would compile and simply never be reached.
static_assert(OneRowPerReceivedType(), "every received type has exactly one row");

}  // namespace

// A view of the static table in row order; nothing is copied, and the rows last as long as the
// program.
std::span<const MessageHandler> MessageHandlers() { return kHandlers; }

// Takes the number as it came in the frame, so any 32-bit value must be expected. The range test
// has to precede the array access; a gap in the numbering gives null just like a number that is
// too large.
const MessageHandler* FindReceivedType(uint32_t received) {
  if (received > kLargestType || kByReceived[received] == kNoRow) return nullptr;
  return &kHandlers[kByReceived[received]];
}

// For a record whose received number is no longer known. The row returned may not be the one that
// decoded it: a record that came as 73 gets the row of 23, so use its release and profile but not
// its decoder.
const MessageHandler* FindDeliveredType(int32_t msgType) {
  // Callers pass a signed type, so negative values are turned away before the cast and the index.
  // kDeliveredAsInner lies above the range and gives null as well.
  if (msgType < 0 || static_cast<uint32_t>(msgType) > kLargestType || kByDelivered[msgType] == kNoRow)
    return nullptr;
  return &kHandlers[kByDelivered[msgType]];
}

}  // namespace zarv
