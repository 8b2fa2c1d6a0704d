// Server-side encoders of rankings and sector data (9, 39/52, 34, 40, 43,
// 46/51), history trend (6), QE data (21), holo levels (23, 73) and history
// playback (44), mirroring the client's decoders by name.
//
// Values go in as the server holds them: scaled integers as on the wire,
// dates YYYYMMDD. Series go in as absolute values; the encoders write the
// deltas. Each encoder writes exactly the fields it is given, in wire order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/server.h"
#include "lib/snapshot_msgs.h"

namespace zarvsim {

// --- Rankings and sector lists -----------------------------------------------------

struct RankedEntry {
  std::string code;             // sent as text, at most 29 characters kept
  std::vector<int64_t> values;  // one per column
};

struct RankedListMessage {
  uint32_t reqType = 0;
  std::string sectorName;
  int64_t value1 = 0;
  uint32_t value2 = 0;
  uint32_t value3 = 0;
  std::string text;           // sent for reqType 64..80
  std::vector<uint32_t> ids;  // the ranking columns
  std::vector<RankedEntry> entries;
  int64_t extra1 = 0;  // sent for reqType 90 and 91
  int64_t extra2 = 0;
};

// msgType 46 or 51 (the answer to request 46 is 51).
Bytes EncodeRangedRankingList(uint32_t msgType, const RankedListMessage& list,
                              std::optional<uint32_t> packetID = std::nullopt);

struct PagedEntry {
  std::string code;
  std::string name;
};

// msgType 40. With total 0 only listType and total are sent; otherwise the
// entries are the ranks from..to (the caller gives to - from + 1 of them).
Bytes EncodePagedRankingList40(uint32_t listType, uint32_t total, uint32_t value1, uint32_t value2,
                               uint32_t from, uint32_t to, const std::vector<PagedEntry>& entries,
                               std::optional<uint32_t> packetID = std::nullopt);

// msgType 34: the sector's codes in rank order.
Bytes EncodeSectorQuotesOrder34(uint32_t listType, const std::vector<std::string>& codes,
                                std::optional<uint32_t> packetID = std::nullopt);

// msgType 43: the members of a condition sector (texts), after the header
// fields the client skips.
Bytes EncodeConditionSectorMember43(uint32_t listType, const std::vector<std::string>& members,
                                    std::optional<uint32_t> packetID = std::nullopt);

struct SimChartEntry {
  std::string code;
  int64_t decimals = 0;  // d: value = a / 10^d, change = (a - b) / 10^d
  int64_t a = 0;
  int64_t b = 0;
  int64_t v = 0;  // the indicator's raw value
};

struct SimSectorChart {
  uint32_t indicatorId = 0;
  std::vector<SimChartEntry> entries;  // every chart of a message has the same count
};

// msgType 9 (exactly 9 charts, no chart count on the wire), 39 or 52 (with the count).
Bytes EncodeSectorCharts(uint32_t msgType, uint32_t listType, const std::string& name,
                         const std::vector<SimSectorChart>& charts,
                         std::optional<uint32_t> packetID = std::nullopt);

// --- History trend and QE data ------------------------------------------------------

// msgType 6: header, a symbols section without securities (number), two
// skipped values, then trendBody: a complete message-17 body after its
// msgType (EncodeFormalizedTrend17 without length, type and checksum). The
// frame always ends in a packet-ID trailer (0 when none is given): the
// client looks for it in the last six bytes.
Bytes EncodeHisTrendData6(const std::string& code, uint32_t date, uint32_t symbolsNumber,
                          const Bytes& trendBody, std::optional<uint32_t> packetID = std::nullopt);
// The same with a symbols section that lists securities (their codes may carry
// a yield prefix such as "FP_"): Number entries go as signed values, Text and
// Body entries as for message 64.
Bytes EncodeHisTrendData6(const std::string& code, uint32_t date, const std::vector<SimSecurity>& symbols,
                          const Bytes& trendBody, std::optional<uint32_t> packetID = std::nullopt);
// The symbols section alone: the security count, then per security its code,
// its entry count and the entries.
void PutSymbolsData(Bytes& out, const std::vector<SimSecurity>& symbols);

struct QESeries {
  uint32_t id = 0;
  uint32_t dataType = 0;  // 0/3 signed deltas, 2 dates, 4 texts, 7 corporate-action texts
  uint32_t factor = 0;
  std::vector<int64_t> values;     // dataType 0, 2, 3: one per row
  std::vector<std::string> texts;  // dataType 4, 7: one per row
};

struct QEParameter {
  uint32_t id = 0;
  uint32_t factor = 0;
  int64_t value = 0;
};

struct QEData {
  uint32_t form = 1;  // 2: x1 and x2 follow p2
  std::string code;
  uint32_t hisType = 0;
  uint32_t p1 = 0;
  uint32_t p2 = 0;
  uint32_t x1 = 0;
  uint32_t x2 = 0;
  uint32_t rows = 0;  // series length L
  uint32_t periodType = 0;
  std::vector<QESeries> series;
  std::vector<QEParameter> parameters;
};

// msgType 21 with its series (history type 11 carries order queues instead:
// EncodeQEDataQueues21).
Bytes EncodeQEDataPlus21(const QEData& data, std::optional<uint32_t> packetID = std::nullopt);

// One order queue of history type 11 in the QE series form:
//   value1 S, value2 S, imageStatus S, three U (0), levelCount S, then, only
//   when imageStatus is 1, per level price S (thousandths), levelValue S, m U,
//   three U (0), m volumes S (the first as the client stores it, every further
//   one in hundreds).
struct QEQueueLevel {
  int64_t price = 0;  // thousandths
  int64_t levelValue = 0;
  std::vector<int64_t> volumes;  // as the client stores them; from the second on multiples of 100
};
struct QEQueue {
  int64_t value1 = 0;
  int64_t value2 = 0;
  int64_t imageStatus = 1;  // 1: the levels follow
  std::vector<QEQueueLevel> levels;
};
// msgType 21 of history type 11: the header of data (its series and
// parameters are not sent; the rows count must be at least 1), two queues and
// an empty parameter block.
Bytes EncodeQEDataQueues21(const QEData& data, const QEQueue& first, const QEQueue& second,
                           std::optional<uint32_t> packetID = std::nullopt);

// --- Holo levels ------------------------------------------------------------------------

struct HoloLevel {
  std::string code;
  int64_t value1 = 0;
  int64_t price = 0;  // thousandths; 0 ends the body
  int64_t value2 = 0;
  int64_t value3 = 0;
  std::vector<int64_t> volumes;
};

// msgType 23: the full level, answering the holo level request.
Bytes EncodeHoloLevel23(const HoloLevel& level, std::optional<uint32_t> packetID = std::nullopt);
// msgType 73: an update of one level.
Bytes EncodeUpdateHoloLevelItem73(const HoloLevel& level, std::optional<uint32_t> packetID = std::nullopt);

// --- History playback -----------------------------------------------------------------------

struct PlaySnapshotItem {
  uint32_t id = 0;
  int64_t raw = 0;   // for ids that are not text indicators
  std::string text;  // for text indicators
};

struct PlaySeriesColumn {
  int64_t id = 0;
  std::vector<int64_t> values;     // one per row
  std::vector<std::string> texts;  // id 130 of playback type 4
};

struct PlayQueueLevel {
  int64_t price = 0;             // hundredths of the stored price
  std::vector<int64_t> volumes;  // in hundreds
};

struct PlayQueue {
  int64_t value1 = 0;
  int64_t value2 = 0;
  std::vector<PlayQueueLevel> levels;
};

struct PlayRecord {
  std::string text1;
  std::string text2;
  int64_t values[8] = {};
  int64_t value0 = 0;
  std::vector<int64_t> a, b, c, d;  // 722 each (missing points are sent as 0); c in hundreds, d in thousands
};

struct HisPlayData {
  uint32_t packetID = 0;  // the first field of the body
  std::string code;
  int64_t playType = 0;
  std::vector<std::vector<PlaySnapshotItem>> snapshots;  // type 0: one list per security
  uint32_t rows = 0;                                     // types 1 and 4
  std::vector<PlaySeriesColumn> columns;                 // types 1 and 4
  std::vector<PlayQueue> queues;                         // type 2
  std::vector<PlayRecord> records;                       // type 3
};

// msgType 44 (no trailer: the packet ID is the first body field).
Bytes EncodeHisPlayData44(const HisPlayData& data);

}  // namespace zarvsim
