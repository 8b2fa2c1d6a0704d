// Minute trends; wire layouts in trend.h.
#include "decoders/series/trend.h"

#include <cctype>
#include <cstring>

#include "codec/codetable.h"
#include "codec/sectype.h"
#include "coderules/factor.h"
#include "decoders/common/column_decoders.h"
#include "decoders/common/packet.h"
#include "decoders/common/series_table.h"
#include "decoders/series/deals.h"
#include "log/log.h"

namespace zarv {
namespace {

// Turns one security's minute trend message into a packet of series tables. The prefix is stripped
// from the code, the security type of the stripped code picks a route, and the route picks a
// column plan and a deals decoder. All steps advance one shared cursor, so they must run in wire
// order. The average-price step adds its column to a trend table it looks up in the packet, so
// that table must be appended first.
constexpr uint32_t kTrendKind = 1;
constexpr uint32_t kTrendPeriod = 2;
constexpr uint16_t kAveragePrice = 79;

constexpr ColumnPlan kTrendA[] = {
    {2, ColumnForm::kTime, 0},
    {3, ColumnForm::kPrice, 0},
    {8, ColumnForm::kRatio, 0},
    {79, ColumnForm::kPrice, 0},
};
constexpr ColumnPlan kTrendI[] = {
    {2, ColumnForm::kTime, 0},
    {3, ColumnForm::kPrice, 0},
    {8, ColumnForm::kRatio, 0},
    {59, ColumnForm::kRatio, 0},
};
constexpr ColumnPlan kTrendIOPV[] = {
    {2, ColumnForm::kTime, 0},
    {3, ColumnForm::kPrice, 0},
};
constexpr ColumnPlan kTrendHK[] = {
    {2, ColumnForm::kTime, 0},
    {3, ColumnForm::kPrice, 0},
    {8, ColumnForm::kRatioRule, 0},
};
// Ids 1 and 2 come from one date-and-time section on the wire, which is why 2 is planned as filled
// and has no section of its own.
constexpr ColumnPlan kTrendOversea[] = {
    {1, ColumnForm::kDateTime, 0},
    {2, ColumnForm::kFilled, 0},
    {3, ColumnForm::kPrice, 0},
    {8, ColumnForm::kRatio, 0},
};
constexpr ColumnPlan kTrendFxGold[] = {
    {1, ColumnForm::kDateTime, 0},
    {2, ColumnForm::kFilled, 0},
    {3, ColumnForm::kPrice, 0},
    {8, ColumnForm::kRatioRule, 0},
};

// The shape all trend members share; member names the log lines.
SeriesTable* DecodeTrendTable(const char* member, const char* code, ReadCursor& c, const ColumnPlan* plans,
                              int32_t count, bool announce = false, bool noColon = false) {
  // The table is created before anything is read, so a failed allocation leaves the cursor at the
  // row count.
  SeriesTable* table = NewSeriesTable(code, kTrendKind, kTrendPeriod);
  if (table == nullptr) {
    ZLOG_ERROR("%s: out of memory: table", member);
    return nullptr;
  }
  if (announce) ZLOG_DEBUG("----------- Decode DecodeMiniteTrendData_A -----------------");
  const uint32_t rows = ReadUInt(c);
  if (announce) ZLOG_DEBUG("kLineNum = %d", static_cast<int32_t>(rows));
  // Sizing comes first because it checks the row count and prepares the columns that the decoding
  // below writes into. On refusal the bare table is still returned, so the packet can hold a trend
  // table that the average-price step may size later.
  const SizeResult sized = SizeSeriesColumns(table, rows, plans, count, c);
  if (sized != SizeResult::kSized) {
    LogRowRefusal(member, sized, rows, noColon);
    return table;
  }
  DecodeSeriesColumns(table, plans, 0, count, c, 0);
  return table;
}

// Takes the length from the array type, so a plan can gain or lose an entry without a separate
// count to update; kTrendA gives 4.
template <size_t N>
constexpr int32_t Count(const ColumnPlan (&)[N]) {
  return static_cast<int32_t>(N);
}

void AppendTable(ZarvPacket* packet, SeriesTable* table) { AddSeriesTableOrRelease(packet, table, false); }

// The value is dropped, but reading it moves the cursor past it for whoever continues with the
// same cursor.
void ReadTrailingValue(ReadCursor& c) { (void)ReadUInt(c); }

bool Contains(const char* text, const char* part) { return std::strstr(text, part) != nullptr; }

// Unlike the other routes, the deals table joins the packet before it is decoded, since its
// decoder fills a table it is given. If that append fails, the deals section stays unread.
void DecodeFormalizedTrend_A(ZarvPacket* packet, const char* code, ReadCursor& c) {
  ZLOG_DEBUG("----------- Decode DecodeFormalizedTrend_A -----------------");
  AppendTable(packet, DecodeMiniteTrendData_A(code, c));
  SeriesTable* deals = AppendSeriesTable(packet);
  if (deals != nullptr) DecodeLast24Deal_A(packet, deals, code, c);
}

}  // namespace

// Works in place, so a caller that still needs the prefix must keep a copy. The prefix is searched
// for anywhere in the upper-cased code. For example "ytm_019547.shx" becomes "YTM_019547.SHX", the
// dot is at index 6 of the rest, keep is 6 + 1 + 2 = 9, and the result is "019547.SH" with kind 3.
int32_t ToRealVornCode(char* code) {
  if (code == nullptr) return 0;
  // The cast to unsigned char is needed because toupper is undefined for negative char values.
  for (char* p = code; *p != '\0'; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  int32_t kind = 0;
  if (Contains(code, "FP_") || Contains(code, "FT_")) {
    kind = 2;
  } else if (Contains(code, "NP_")) {
    kind = 1;
  } else if (Contains(code, "YTM_")) {
    kind = 3;
  } else {
    return 0;
  }
  const char* rest = std::strchr(code, '_') + 1;  // every prefix above holds a '_'
  size_t keep = std::strlen(rest);
  // The dot is looked for in what follows the '_', so that a dot ahead of it
  // cannot make the kept span negative; at most two characters follow it.
  if (const char* dot = std::strchr(rest, '.'); dot != nullptr) {
    const size_t afterDot = std::strlen(dot + 1);
    keep = static_cast<size_t>(dot - rest) + 1 + (afterDot < 2 ? afterDot : 2);
  }
  // Source and target overlap in the same buffer, which memmove allows and memcpy does not. Only
  // keep bytes are moved, so the terminator is written separately.
  std::memmove(code, rest, keep);
  code[keep] = '\0';
  return kind;
}

SeriesTable* DecodeMiniteTrendData_A(const char* code, ReadCursor& c) {
  return DecodeTrendTable("DecodeMiniteTrendData_A", code, c, kTrendA, Count(kTrendA), true);
}

SeriesTable* DecodeMiniteTrendData_I(const char* code, ReadCursor& c) {
  return DecodeTrendTable("DecodeMiniteTrendData_I", code, c, kTrendI, Count(kTrendI));
}

// The plan is built on each call because the price factor is known only at run time; the router
// passes 3 or 4, which fits the plan's int8_t field.
SeriesTable* DecodeMiniteTrendData_Bond(const char* code, ReadCursor& c, int32_t priceFactor) {
  const ColumnPlan plans[] = {
      {2, ColumnForm::kTime, 0},
      {3, ColumnForm::kPriceFixed, static_cast<int8_t>(priceFactor)},
      {8, ColumnForm::kRatio, 0},
      {59, ColumnForm::kRatio, 0},
  };
  return DecodeTrendTable("DecodeMiniteTrendData_Bond", code, c, plans, Count(plans));
}

SeriesTable* DecodeMinuteTrendData_IOPV(const char* code, ReadCursor& c) {
  return DecodeTrendTable("DecodeMinuteTrendData_IOPV", code, c, kTrendIOPV, Count(kTrendIOPV));
}

SeriesTable* DecodeMiniteTrendData_HK(const char* code, ReadCursor& c) {
  return DecodeTrendTable("DecodeMiniteTrendData_HK", code, c, kTrendHK, Count(kTrendHK), false, true);
}

SeriesTable* DecodeMiniteTrendData_OverseaFutures(const char* code, ReadCursor& c) {
  return DecodeTrendTable("DecodeMiniteTrendData_OverseaFutures", code, c, kTrendOversea,
                          Count(kTrendOversea));
}

SeriesTable* DecodeMiniteTrendData_Fx_Gold(const char* code, ReadCursor& c) {
  return DecodeTrendTable("DecodeMiniteTrendData_Fx_Gold", code, c, kTrendFxGold, Count(kTrendFxGold));
}

void DecodeMiniteAveragePriceData_HK(ZarvPacket* packet, const char* code, ReadCursor& c) {
  const uint32_t m = ReadUInt(c);
  const auto rows = static_cast<int32_t>(m);
  // A count above the int32_t range turns negative in the cast, so this test drops it together
  // with zero.
  if (rows < 1 || packet == nullptr) return;
  // The trend table is found by its kind, not its position, because the deals table may already be
  // in the list.
  SeriesTable* table = packet->seriesHead;
  while (table != nullptr && table->dataKind != kTrendKind) table = table->next;
  if (table == nullptr) return;

  bool sizedHere = false;
  // Columns of one table share its row count, so 240 averages cannot join a trend of 241 rows.
  // Only a table with neither rows nor columns may take the new count.
  if (table->rowCount != rows) {
    if (table->rowCount > 0 || table->columnCount > 0) {
      ZLOG_ERROR("DecodeMiniteAveragePriceData_HK: data length changed: %d -> %d at %d", table->rowCount,
                 rows, table->columnCount);
      return;
    }
    // An empty trend table takes the section's rows, which must fit the bytes left.
    if (m > kMaxMemberRows || rows > c.Remaining() || !InitSeriesTable(table, 0, rows)) {
      ZLOG_ERROR("DecodeMiniteAveragePriceData_HK: out of memory: %d -> %d at %d", table->rowCount, rows, 0);
      return;
    }
    // Remembers that the row count was set here, so that a failed column allocation below can put
    // it back to 0 and leave the table empty again.
    sizedHere = true;
  }
  const uint16_t id = kAveragePrice;
  const auto kind = static_cast<uint16_t>(ZARV_KIND_DOUBLE);
  if (!AddSeriesColumns(table, 1, &id, &kind)) {
    // The table stays as it was, so the column has no cells to decode into.
    ZLOG_ERROR("DecodeMiniteAveragePriceData_HK: out of memory: %d -> %d at %d", table->rowCount, rows,
               table->columnCount);
    if (sizedHere) table->rowCount = 0;
    return;
  }
  // The column just added is the last one, hence columnCount - 1.
  DecodeDoubleArray_UInt32_Diff_Int64(table->columns[table->columnCount - 1], rows, c,
                                      GetFactor(code, kAveragePrice));
}

ZarvPacket* DecodeFormalizedTrend(ReadCursor& c) {
  ZarvPacket* packet = NewZarvPacket();
  if (packet == nullptr) {
    ZLOG_ERROR("DecodeFormalizedTrend: out of memory");
    return nullptr;
  }
  ZLOG_DEBUG("----------- Decode DecodeFormalizedTrend -----------------");
  const auto n = static_cast<int32_t>(ReadUInt(c));
  ZLOG_DEBUG("n = %d", n);
  if (n < 1) return packet;
  char received[32] = {};
  ReadVornCode(received, c);
  if (received[0] == '\0') return packet;
  ZLOG_DEBUG("tempVornCode = %s", received);
  char code[32];
  // The received form is kept because ToRealVornCode strips the prefix from code, while the bond
  // route below still tests the received text for it.
  std::memcpy(code, received, sizeof(code));
  const int32_t prefixKind = ToRealVornCode(code);
  ZLOG_DEBUG("real vorncode=%s", code);
  ZLOG_DEBUG("vornCode = %s", code);
  const char* type = SecurityType(code);
  ZLOG_DEBUG("SecurityType = %s", type);

  // The prefix kind sits above the low 16 bits: kind 1 gives 2 + 65536 = 65538, and an unprefixed
  // code keeps the plain period 2.
  const uint32_t bondPeriod = kTrendPeriod + (static_cast<uint32_t>(prefixKind) << 16);
  // Interbank bonds and codes received with a yield prefix use factor 4, other bonds 3. No deals
  // section is read on this route.
  if (TypeIsOneOf(type, {"bond_sh", "bond_sz", "bond_ib"})) {
    // IsYieldCode: upper-cased, shorter than 30 characters, holding FP_, NP_ or YTM_.
    const int32_t factor = (std::strcmp(type, "bond_ib") == 0 || IsYieldCode(received)) ? 4 : 3;
    ZLOG_DEBUG("factor = %d", factor);
    SeriesTable* table = DecodeMiniteTrendData_Bond(code, c, factor);
    // Must happen before AppendTable, which may release the table.
    if (table != nullptr) table->period = bondPeriod;
    AppendTable(packet, table);
  } else if (TypeIsOneOf(type, {"HK", "TW", "O", "A", "N", "L", "SG"})) {
    AppendTable(packet, DecodeMiniteTrendData_HK(code, c));
    AppendTable(packet, DecodeLast24Deal_HK(code, c));
    // Runs after both appends: it needs the trend table in the packet, and its bytes follow the
    // deals section.
    DecodeMiniteAveragePriceData_HK(packet, code, c);
    ReadTrailingValue(c);
  } else if (TypeIsOneOf(type, {"index_sh", "index_sz"})) {
    AppendTable(packet, DecodeMiniteTrendData_I(code, c));
    AppendTable(packet, DecodeLast24Deal_SHSZ_I(code, c));
  } else if (TypeIsOneOf(type, {"HI", "WI", "SI", "CSI", "GI"})) {
    AppendTable(packet, DecodeMiniteTrendData_I(code, c));
    // The types of this route share the trend columns, but the deals layout depends on the code's
    // suffix.
    AppendTable(packet, Contains(code, ".HI") ? DecodeLast24Deal_HI(code, c) : DecodeLast24Deal_I(code, c));
    ReadTrailingValue(c);
  } else if (TypeIsOneOf(type, {"stock_a", "warrant", "stock_b", "close_fund", "bond_r", "OC"})) {
    DecodeFormalizedTrend_A(packet, code, c);
  } else if (TypeIsOneOf(type, {"etf", "lof"})) {
    // IOPV codes carry only a trend here, so no deals table is appended for them.
    if (IsIOPVCode(code)) {
      AppendTable(packet, DecodeMinuteTrendData_IOPV(code, c));
    } else {
      DecodeFormalizedTrend_A(packet, code, c);
    }
  } else if (std::strcmp(type, "futures") == 0) {
    // The suffixes are matched in upper case, which holds because ToRealVornCode has already
    // converted the code. These three use dated rows and have no average-price section or trailing
    // value; other futures follow the same order of sections as the HK route.
    if (Contains(code, ".DCE") || Contains(code, ".SHF") || Contains(code, ".CZC")) {
      AppendTable(packet, DecodeMiniteTrendData_Fx_Gold(code, c));
      AppendTable(packet, DecodeLast24Deal_Fx_Gold(code, c));
    } else {
      AppendTable(packet, DecodeMiniteTrendData_HK(code, c));
      AppendTable(packet, DecodeLast24Deal_Futures(code, c));
      DecodeMiniteAveragePriceData_HK(packet, code, c);
      ReadTrailingValue(c);
    }
  } else if (TypeIsOneOf(type, {"fx", "FX", "ex", "EX", "fx_ons", "SGE"})) {
    AppendTable(packet, DecodeMiniteTrendData_Fx_Gold(code, c));
    AppendTable(packet, DecodeLast24Deal_Fx_Gold(code, c));
  } else if (std::strcmp(type, "oversea_futures") == 0) {
    AppendTable(packet, DecodeMiniteTrendData_OverseaFutures(code, c));
    AppendTable(packet, DecodeLast24Deal_OverseaFutures(code, c));
  }
  // A type that matches no route ends here with a packet without tables and its trend bytes
  // unread, so callers must expect an empty series list.
  return packet;
}

}  // namespace zarv
