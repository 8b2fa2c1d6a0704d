// K-lines; wire layouts and column tables in kline.h.
#include "decoders/series/kline.h"

#include <cctype>
#include <cstring>

#include "codec/codetable.h"
#include "codec/sectype.h"
#include "decoders/common/packet.h"
#include "decoders/common/series_table.h"
#include "decoders/series/deals.h"
#include "log/log.h"

namespace zarv {
namespace {

constexpr uint32_t kKLineKind = 2;
constexpr uint32_t kDayPeriod = 10;

// Each row names an indicator, its wire form and its factor, in wire order. kFilled columns get
// their cells from a combined column: 2 from the date and time of 1, and 6, 3 and 5 from the four
// prices of 7.
constexpr ColumnPlan kMinuteGold[] = {
    {1, ColumnForm::kDateTime, 0}, {2, ColumnForm::kFilled, 0}, {7, ColumnForm::kFourPrices, 0},
    {6, ColumnForm::kFilled, 0},   {3, ColumnForm::kFilled, 0}, {5, ColumnForm::kFilled, 0},
    {8, ColumnForm::kRatio, 2},    {59, ColumnForm::kRatio, 0},
};
// Differs from the gold plan only in the ratio of column 8, which is 0 here instead of 2.
constexpr ColumnPlan kMinuteOthers[] = {
    {1, ColumnForm::kDateTime, 0}, {2, ColumnForm::kFilled, 0}, {7, ColumnForm::kFourPrices, 0},
    {6, ColumnForm::kFilled, 0},   {3, ColumnForm::kFilled, 0}, {5, ColumnForm::kFilled, 0},
    {8, ColumnForm::kRatio, 0},    {59, ColumnForm::kRatio, 0},
};
constexpr ColumnPlan kMinuteFutures[] = {
    {1, ColumnForm::kDateTime, 0},  {2, ColumnForm::kFilled, 0}, {7, ColumnForm::kFourPrices, 0},
    {6, ColumnForm::kFilled, 0},    {3, ColumnForm::kFilled, 0}, {5, ColumnForm::kFilled, 0},
    {8, ColumnForm::kRatio, 2},     {59, ColumnForm::kRatio, 1}, {74, ColumnForm::kPriceMsg, 0},
    {76, ColumnForm::kUIntDiff, 0},
};

// Day tables: 1, the four prices, 8 and 59 with the member's ratios (and 74, 76).
constexpr int32_t kDayVolume = 5;
// These two are row positions in kDayBase, not indicator ids: row 5 is column 8 and row 6 is
// column 59. They must follow the table if its rows are moved.
constexpr int32_t kDayAmount = 6;
// The factors of 8 and 59 are overwritten by DecodeDayPrices for each member. 74 and 76 must stay
// last, because members other than futures drop them by shortening the count by 2.
constexpr ColumnPlan kDayBase[] = {
    {1, ColumnForm::kDate, 0},   {7, ColumnForm::kFourPrices, 0}, {6, ColumnForm::kFilled, 0},
    {3, ColumnForm::kFilled, 0}, {5, ColumnForm::kFilled, 0},     {8, ColumnForm::kRatio, 0},
    {59, ColumnForm::kRatio, 0}, {74, ColumnForm::kPriceMsg, 0},  {76, ColumnForm::kUIntDiff, 0},
};
constexpr ColumnPlan kDayOpenFund[] = {
    {1, ColumnForm::kDate, 0},
    {230, ColumnForm::kPriceMsg, 0},
};

// Taking the array by reference lets the compiler deduce its length; a plain pointer would not
// compile here.
template <size_t N>
constexpr int32_t Count(const ColumnPlan (&)[N]) {
  return static_cast<int32_t>(N);
}

bool Contains(const char* text, const char* part) { return std::strstr(text, part) != nullptr; }

// Only the first 31 characters of text are compared, and upperPart must already be in upper case.
// The cast to unsigned char is needed because std::toupper is undefined for negative values other
// than EOF.
bool ContainsUpper(const char* text, const char* upperPart) {
  char upper[32] = {};
  for (size_t i = 0; i + 1 < sizeof(upper) && text[i] != '\0'; ++i) {
    upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
  }
  return Contains(upper, upperPart);
}

// Returns null when there are no rows or no memory. readBeforeAlloc only decides whether the row
// count is consumed before the table is created; the wire order is the same. The table starts with
// an empty code and period 0, which DecodeOneMinuteKLineData fills in.
SeriesTable* DecodeOneMinuteTable(const char* member, ReadCursor& c, const ColumnPlan* plans, int32_t count,
                                  bool readBeforeAlloc) {
  const auto factor = static_cast<int32_t>(ReadUInt(c));
  uint32_t rows = 0;
  if (readBeforeAlloc) {
    rows = ReadUInt(c);
    // Seen as a signed number, a count of 2^31 or more is negative and is treated as no rows.
    if (static_cast<int32_t>(rows) < 1) return nullptr;
  }
  SeriesTable* table = NewSeriesTable("", kKLineKind, 0);
  if (table == nullptr) {
    ZLOG_ERROR("%s: out of memory: table", member);
    return nullptr;
  }
  if (!readBeforeAlloc) {
    rows = ReadUInt(c);
    if (static_cast<int32_t>(rows) < 1) {
      DeleteSeriesTable(table);
      return nullptr;
    }
  }
  const SizeResult sized = SizeSeriesColumns(table, rows, plans, count, c);
  if (sized != SizeResult::kSized) {
    LogRowRefusal(member, sized, rows);
    // A refused size still returns the table, without decoded columns, so the packet will carry
    // it. The day decoder reports 0 rows in the same case and its table is deleted.
    return table;
  }
  DecodeSeriesColumns(table, plans, 0, count, c, factor);
  return table;
}

// The day header and columns; plans already carry the member's ratios.
int32_t DecodeDayTable(const char* member, SeriesTable* table, ReadCursor& c, const ColumnPlan* plans,
                       int32_t count) {
  const auto factor = static_cast<int32_t>(ReadUInt(c));
  // The flags are on the wire only for a nonzero factor. Reading them regardless would swallow the
  // row count.
  if (factor != 0) {
    SplitDayKLineFlags(ReadUInt(c), table->param3, table->param4);
  } else {
    table->param3 = 1;
    table->param4 = 1;
  }
  const uint32_t rows = ReadUInt(c);
  const auto n = static_cast<int32_t>(rows);
  // The count is returned as it is, possibly negative; DecodeDayKLineData only tests for below 1.
  if (n < 1) return n;
  const SizeResult sized = SizeSeriesColumns(table, rows, plans, count, c);
  if (sized != SizeResult::kSized) {
    LogRowRefusal(member, sized, rows);
    return 0;
  }
  DecodeSeriesColumns(table, plans, 0, count, c, factor);
  return n;
}

int32_t DecodeDayPrices(const char* member, SeriesTable* table, ReadCursor& c, int8_t volumeRatio,
                        int8_t amountRatio, bool futures) {
  // The plan is copied because kDayBase is a shared constant and the ratios differ between
  // members.
  ColumnPlan plans[Count(kDayBase)];
  std::memcpy(plans, kDayBase, sizeof(plans));
  plans[kDayVolume].factor = volumeRatio;
  plans[kDayAmount].factor = amountRatio;
  // Futures use all 9 rows; the others use the first 7 and so expect no 74 or 76 on the wire.
  return DecodeDayTable(member, table, c, plans, futures ? Count(kDayBase) : Count(kDayBase) - 2);
}

}  // namespace

uint32_t OneMinuteKLinePeriod(uint32_t p) {
  switch (p) {
    case 0:
      return 2;
    case 1:
      return 3;
    case 2:
      return 4;
    case 3:
      return 5;
    case 4:
      return 6;
    case 6:
      return 9;
    // Period number 5 also lands here and gives 7, although 4 and 6 have codes of their own.
    default:
      return 7;
  }
}

void SplitDayKLineFlags(uint32_t flags, uint32_t& param3, uint32_t& param4) {
  // Flags 0x35 give param3 = 5 and param4 = 3; 0xB5 gives the same, since its top bit is masked
  // off.
  flags &= 0x7F;
  param3 = flags & 15;
  param4 = flags >> 4;
}

SeriesTable* DecodeOneMinuteKLineData_Gold(ReadCursor& c) {
  return DecodeOneMinuteTable("DecodeOneMinuteKLineData_Gold", c, kMinuteGold, Count(kMinuteGold), false);
}

SeriesTable* DecodeOneMinuteKLineData_Others(ReadCursor& c) {
  return DecodeOneMinuteTable("DecodeOneMinuteKLineData_Others", c, kMinuteOthers, Count(kMinuteOthers),
                              false);
}

SeriesTable* DecodeOneMinuteKLineData_Futures(ReadCursor& c) {
  return DecodeOneMinuteTable("DecodeOneMinuteKLineData_Futures", c, kMinuteFutures, Count(kMinuteFutures),
                              true);
}

int32_t DecodeDayKLineData_HI_or_Oversea(SeriesTable* table, ReadCursor& c) {
  return DecodeDayPrices("DecodeDayKLineData_HI_or_Oversea", table, c, 0, 13, false);
}

int32_t DecodeDayKLineData_Etf_or_Lof(SeriesTable* table, ReadCursor& c) {
  int8_t volumeRatio = 12;
  // "SGE" must match in upper case, while AG is found in any case: a code such as Ag99.99.SGE gets
  // ratio 0 and Au99.99.SGE gets 3. Codes without SGE keep 12.
  if (Contains(table->code, "SGE")) volumeRatio = ContainsUpper(table->code, "AG") ? 0 : 3;
  return DecodeDayPrices("DecodeDayKLineData_Etf_or_Lof", table, c, volumeRatio, 13, false);
}

int32_t DecodeDayKLineData_HK(SeriesTable* table, ReadCursor& c) {
  return DecodeDayPrices("DecodeDayKLineData_HK", table, c, 0, 14, false);
}

int32_t DecodeDayKLineData_Futures(SeriesTable* table, ReadCursor& c) {
  const int8_t amountRatio = Contains(table->code, ".BCE") ? 0 : 14;
  return DecodeDayPrices("DecodeDayKLineData_Futures", table, c, 0, amountRatio, true);
}

int32_t DecodeDayKLineData_OpenFund(SeriesTable* table, ReadCursor& c) {
  return DecodeDayTable("DecodeDayKLineData_OpenFund", table, c, kDayOpenFund, Count(kDayOpenFund));
}

ZarvPacket* DecodeOneMinuteKLineData(ReadCursor& c) {
  ZarvPacket* packet = NewZarvPacket();
  if (packet == nullptr) {
    ZLOG_ERROR("DecodeOneMinuteKLineData: out of memory");
    return nullptr;
  }
  char code[32] = {};
  ReadVornCode(code, c);
  const uint32_t p = ReadUInt(c);
  const char* type = SecurityType(code);
  SeriesTable* table = nullptr;
  // Only the exact type "futures" takes the futures layout here. "oversea_futures" goes to the
  // Others member, whereas the day message sends both to one member.
  if (std::strcmp(type, "futures") == 0) {
    table = DecodeOneMinuteKLineData_Futures(c);
  } else if (std::strcmp(type, "SGE") == 0) {
    table = DecodeOneMinuteKLineData_Gold(c);
  } else {
    table = DecodeOneMinuteKLineData_Others(c);
  }
  if (table != nullptr) {
    // The members create a blank table, so its identity is stamped here after decoding. param3 and
    // param4 are fixed at 1 because this message carries no flags.
    CopySeriesCode(table->code, code);
    table->dataKind = kKLineKind;
    table->period = OneMinuteKLinePeriod(p);
    table->param1 = table->param2 = 0;
    table->param3 = table->param4 = 1;
    AddSeriesTableOrRelease(packet, table, false);
  }
  return packet;
}

ZarvPacket* DecodeDayKLineData(ReadCursor& c) {
  ZarvPacket* packet = NewZarvPacket();
  if (packet == nullptr) {
    ZLOG_ERROR("DecodeDayKLineData: out of memory");
    return nullptr;
  }
  char code[32] = {};
  ReadVornCode(code, c);
  // An empty code gives up on the whole message, unlike the one-minute decoder, which carries on
  // with one.
  if (code[0] == '\0') {
    FreeZarvPacket(packet);
    return nullptr;
  }
  ZLOG_DEBUG("vornCode = %s", code);
  const char* type = SecurityType(code);
  // The table carries its code before a member runs, because the Etf_or_Lof and Futures members
  // choose their ratios from table->code.
  SeriesTable* table = NewSeriesTable(code, kKLineKind, kDayPeriod);
  if (table == nullptr) {
    ZLOG_ERROR("DecodeDayKLineData: out of memory: table");
    return packet;
  }
  int32_t rows = 0;
  if (TypeIsOneOf(type, {"futures", "oversea_futures"})) {
    rows = DecodeDayKLineData_Futures(table, c);
  } else if (TypeIsOneOf(type, {"open_fund", "XT", "xt"})) {
    rows = DecodeDayKLineData_OpenFund(table, c);
  } else if (std::strcmp(type, "HK") == 0) {
    rows = DecodeDayKLineData_HK(table, c);
  } else if (TypeIsOneOf(type, {"HI", "O", "A", "N", "L", "SG", "TW"})) {
    rows = DecodeDayKLineData_HI_or_Oversea(table, c);
  } else {
    // Every type not listed above ends here, including "SGE", which is why this member tests for
    // gold and silver codes.
    rows = DecodeDayKLineData_Etf_or_Lof(table, c);
  }
  // The table belongs to this method until it is added, so one without rows has to be deleted
  // here.
  if (rows < 1) {
    DeleteSeriesTable(table);
  } else {
    AddSeriesTableOrRelease(packet, table, false);
  }
  return packet;
}

}  // namespace zarv
