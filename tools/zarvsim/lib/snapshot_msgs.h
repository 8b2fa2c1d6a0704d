// Server-side encoders of snapshot data: quote updates (64, 72), simple
// indicators (33, 50), grouped symbols (29) and masked subscribe data
// (24, 25), with every structured indicator body they can carry.
//
// Values go in as the server holds them: prices as the scaled integers of the
// wire (level-2 and ladder prices in thousandths), dates YYYYMMDD, times
// HHMMSS. The Body* writers return the bytes that follow the indicator number
// on the wire; a SimEntry carries one of them, a plain number or a text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/server.h"

namespace zarvsim {

// Indicator numbers whose values are texts (value kind 4).
bool IsTextIndicator(uint32_t indicator);

// --- Structured indicator bodies ---------------------------------------------

// 57, 58 (HK price ladders): count, then count unsigned values.
Bytes BodyLadder(const std::vector<uint32_t>& values);

struct SimPriceRow {  // 1091, 1092
  int64_t price = 0;  // thousandths
  int64_t second = 0;
  int64_t third = 0;
};
// 1091, 1092: count, then three signed delta columns.
Bytes BodyPriceRows(const std::vector<SimPriceRow>& rows);

struct SimListRow {   // 1089, 1090
  int64_t price = 0;  // thousandths
  int64_t second = 0;
  int64_t third = 0;
  std::vector<int64_t> numbers;  // sent as a count, the first, then deltas
};
// 1089, 1090: count, then row by row (the client reads at most 20 rows).
Bytes BodyListRows(const std::vector<SimListRow>& rows);

struct SimDividendRow {  // 150 in 64 and in masked data
  uint32_t days = 0;     // since 1990-01-01
  int32_t value = 0;     // hundred-thousandths
  std::string plan;      // corporate-action markers, e.g. "#3!1.5YT"
};
Bytes BodyDividends(const std::vector<SimDividendRow>& rows);

struct SimDatedValue {  // 152, 156
  int64_t date = 0;     // YYYYMMDD
  int64_t value = 0;
};
// 156: dates as day deltas; 152: dates packed (day, month, year - 1949 in bits).
Bytes BodyDatedValues(uint32_t indicator, const std::vector<SimDatedValue>& rows);

// A level-2 stream table: the cells of each column in table order
// (prices in thousandths), all columns of the same length.
struct SimL2Table {
  std::vector<std::vector<int64_t>> columns;
};
// Column counts of the three stream tables.
constexpr size_t kL2OrderColumns = 7;    // 331, 330, 332, 333, 102, 345, 80
constexpr size_t kL2DealColumns = 5;     // 330, 102, 331, 332, 333
constexpr size_t kL2RevertColumns = 10;  // 342, 334, 332, 333, 335, 336, 337, 338, 339, 348
// 93: the orders table, then n.
Bytes BodyL2Orders(const SimL2Table& table, uint32_t n);
// 89: the reverted deals table, then n.
Bytes BodyL2DealReverts(const SimL2Table& table, uint32_t n);
// 90: the deals table, then a and b.
Bytes BodyL2Deals(const SimL2Table& table, uint32_t a, int64_t b);

struct SimQueueOrder {
  uint32_t op = 0;  // update level op 2: 1 volume, 2 position and volume, 3 position
  uint32_t position = 0;
  uint32_t volume = 0;
};
struct SimQueueLevel {
  uint32_t op = 0;     // updates: 1 volumes, 2 one record per order, 3 positions
  uint32_t price = 0;  // thousandths
  uint32_t levelValue = 0;
  std::vector<SimQueueOrder> orders;
};
struct SimQueue {
  uint32_t value1 = 0;
  uint32_t value2 = 0;
  uint32_t imageStatus = 1;  // 1 full image (volumes only), 2 update
  std::vector<SimQueueLevel> levels;
};
// 91: the snapshot form of an order queue.
Bytes BodyOrderQueue(const SimQueue& queue);

struct SimEventField {
  uint32_t index = 0;
  int64_t raw = 0;
};
struct SimEvent {
  uint32_t type = 0;
  uint32_t id = 0;
  uint32_t data = 0;
  uint32_t extra = 0;
  std::string code;
  std::vector<SimEventField> fields;
  std::string comments;
};
// 155, 885: the body's price factor, then the events.
Bytes BodyEvents(int64_t factor, const std::vector<SimEvent>& events);

// Columns 294, 296, 282, 2, 8, 3, 75, 74, 77, 76, 21, 11, 31, 41.
constexpr size_t kOtcValues = 14;
struct SimOtcRow {  // 766, 892
  std::string code;
  int64_t factor = 0;
  int64_t values[kOtcValues] = {};
};
Bytes BodyOtcOptions(const std::vector<SimOtcRow>& rows);

// Columns 3, 80, 774, 797, 483, 484, 289, 290, 292, 291, 293 (sent unscaled).
constexpr size_t kUserDefValues = 11;
// 893: a logged factor, then the 11 values.
Bytes BodyUserDefOptions(int64_t factor, const int64_t (&values)[kUserDefValues]);

// Columns 102, 331, 332, 333, 334, 806, 805, 807, 809.
constexpr size_t kNeeqValues = 9;
struct SimNeeqRow {
  int64_t values[kNeeqValues] = {};
};
// 808, 891: count, one factor for column 332, then the rows.
Bytes BodyNeeq(int64_t factor, const std::vector<SimNeeqRow>& rows);

// One entry of a grouped body (29, flag 2 of 64, 560 of masked data).
struct SimGroupEntry {
  uint32_t symbol = 0;
  uint32_t valueType = 0;  // 0, 2, 3 number; 4 text; 7 corporate-action text
  uint32_t factor = 0;
  int64_t number = 0;
  std::string text;
};
// 560: the nested group (count, then the entries).
Bytes BodyGroup(const std::vector<SimGroupEntry>& entries);

// --- Entries and messages ------------------------------------------------------

// One indicator of a security as it goes on the wire.
struct SimEntry {
  enum class Form {
    Number,      // 64: unsigned below 129 but for 8-10, 59, 78, 80-82; everywhere else signed
    PackedTime,  // 2 and 127 of A shares in 64: two bytes; a signed number elsewhere
    Text,        // a length-prefixed text (kind-4 indicators and 153)
    Body,        // a structured body built by a Body* writer
  };
  uint32_t indicator = 0;
  Form form = Form::Number;
  int64_t number = 0;  // Number, PackedTime (HHMMSS, hours 8..23)
  std::string text;    // Text
  Bytes body;          // Body
};

SimEntry NumberEntry(uint32_t indicator, int64_t value);
SimEntry TextEntry(uint32_t indicator, const std::string& text);
SimEntry BodyEntry(uint32_t indicator, Bytes body);

// The two raw bytes of a PackedTime (HHMMSS with hours 8 to 23).
Bytes PackedTimeBytes(int64_t hhmmss);

struct SimSecurity {
  std::string code;
  std::vector<SimEntry> entries;
};

// 64 or 72, flag 1: one security.
Bytes EncodeQuoteUpdate(uint32_t msgType, const SimSecurity& security,
                        std::optional<uint32_t> packetID = std::nullopt);
// 64 or 72, flag 0: a single number.
Bytes EncodeQuoteNumber(uint32_t msgType, uint32_t number, std::optional<uint32_t> packetID = std::nullopt);

struct SimGroup {
  std::string code;
  uint32_t groupIndex = 0;
  std::vector<SimGroupEntry> entries;
};
// 64 or 72 with flag 2, or 29: one grouped security.
Bytes EncodeGroupedQuote(uint32_t msgType, const SimGroup& group,
                         std::optional<uint32_t> packetID = std::nullopt);
Bytes EncodeGroupedSymbols29(const SimGroup& group, std::optional<uint32_t> packetID = std::nullopt);

// 33 or 50: per security its entries as number / value pairs (Number and
// Text entries only; the client scales prices by a 136 sent before them).
Bytes EncodeSimpleIndicatorsMsg(uint32_t msgType, const std::vector<SimSecurity>& securities,
                                std::optional<uint32_t> packetID = std::nullopt);

// 24 or 25: the subscribed numbers once, then per security the mask of the
// numbers its entries carry and their values in the order of numbers. Every
// entry's indicator must be one of numbers (fewer than 250); entries of
// other numbers are left out.
Bytes EncodeMaskedSubscribe(uint32_t msgType, const std::vector<uint32_t>& numbers,
                            const std::vector<SimSecurity>& securities,
                            std::optional<uint32_t> packetID = std::nullopt);

}  // namespace zarvsim
