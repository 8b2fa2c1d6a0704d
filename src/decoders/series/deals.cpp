// Recent deals and the column kit of the series members; wire layouts in deals.h.
#include "decoders/series/deals.h"

#include <cstdlib>
#include <cstring>

#include "codec/codetable.h"
#include "codec/sectype.h"
#include "coderules/factor.h"
#include "decoders/common/column_decoders.h"
#include "decoders/common/packet.h"
#include "decoders/common/series_table.h"
#include "decoders/common/snapshot_records.h"
#include "log/log.h"

namespace zarv {

// --- Column kit ---------------------------------------------------------------

SizeResult SizeSeriesColumns(SeriesTable* table, uint32_t rows, const ColumnPlan* plans, int32_t count,
                             const ReadCursor& c) {
  // Compared unsigned, so a wire count that would be negative as an int32 is refused here too, and
  // the narrowing cast two lines down can't change the value.
  if (rows > kMaxMemberRows) return SizeResult::kTooMany;
  // Checked before anything is allocated: 5000 rows with 4999 bytes left end here as kNoRoom.
  if (static_cast<int64_t>(rows) > c.Remaining()) return SizeResult::kNoRoom;
  if (!InitSeriesTable(table, count, static_cast<int32_t>(rows))) return SizeResult::kNoMemory;
  // Ids and kinds go in only after InitSeriesTable has succeeded. A kFilled column gets its own id
  // and kind here as well, although the form before it supplies its cells.
  for (int32_t i = 0; i < count; ++i) {
    table->indicatorIds[i] = plans[i].id;
    table->valueKinds[i] = static_cast<uint16_t>(IndicatorValueKind(plans[i].id));
  }
  return SizeResult::kSized;
}

// The cursor is the only link between columns: each form starts where the previous one stopped. A
// caller that splits a plan into several ranges must therefore ask for them in ascending order
// without gaps, and read whatever the wire puts between them itself.
void DecodeSeriesColumns(SeriesTable* table, const ColumnPlan* plans, int32_t from, int32_t to, ReadCursor& c,
                         int32_t messageFactor) {
  const int32_t n = table->rowCount;
  // A refused table has no columns, and a range past the last column is not cut down but dropped
  // whole. In both cases the cursor stays where it was.
  if (n < 1 || table->columns == nullptr || to > table->columnCount) return;
  SeriesCell** col = table->columns;
  for (int32_t i = from; i < to; ++i) {
    const ColumnPlan& s = plans[i];
    switch (s.form) {
      case ColumnForm::kTime:
        DecodeTimeArray_UInt32_Diff_Int64(col[i], n, c);
        break;
      case ColumnForm::kDate:
        DecodeDateArray_UInt32_Diff_UInt32(col[i], n, c);
        break;
      case ColumnForm::kDateTime:
        // This form writes two columns, so a range that ends between them decodes neither and
        // reads nothing; a range must keep the pair together.
        if (i + 1 < to) DecodeDateAndTimeArray_UInt32_Diff_Uint32(col[i], col[i + 1], n, c);
        break;
      case ColumnForm::kPrice:
        // The lookup goes by table->code, so the code has to be in the table before its columns
        // are decoded.
        DecodeDoubleArray_UInt32_Diff_Int64(col[i], n, c, GetFactor(table->code, s.id));
        break;
      case ColumnForm::kPriceFixed:
        DecodeDoubleArray_UInt32_Diff_Int64(col[i], n, c, s.factor);
        break;
      case ColumnForm::kPriceMsg:
        DecodeDoubleArray_UInt32_Diff_Int64(col[i], n, c, messageFactor);
        break;
      case ColumnForm::kRatio:
        DecodeIntArray_Int64_Diff_Int64(col[i], n, c, s.factor);
        break;
      case ColumnForm::kRatioRule:
        DecodeIntArray_Int64_Diff_Int64(col[i], n, c, GetFactor(table->code, s.id));
        break;
      case ColumnForm::kUIntDiff:
        DecodeIntArray_UInt32_Diff_Int64(col[i], n, c);
        break;
      case ColumnForm::kNoDiff:
        DecodeIntArray_Int64_NoDiff(col[i], n, c);
        break;
      case ColumnForm::kFlags:
        DecodeIntArray_56_Index(col[i], n, c);
        break;
      case ColumnForm::kFourPrices:
        // Needs i to i + 3 inside the range: with the form at column 0, to must be at least 4.
        if (i + 3 < to) Decode4PricesArray(col[i], col[i + 1], col[i + 2], col[i + 3], n, c, messageFactor);
        break;
      // The cells were written by the form standing on an earlier column. Reading here would eat
      // the bytes of the next column.
      case ColumnForm::kFilled:
        break;
    }
  }
}

void LogRowRefusal(const char* member, SizeResult result, uint32_t rows, bool noColon) {
  // Printed as signed, so a count of 4294967295 appears in the log as -1.
  const auto n = static_cast<int32_t>(rows);
  if (result == SizeResult::kNoRoom) {
    ZLOG_ERROR("%s: invalid count %d", member, n);
  } else if (noColon) {
    ZLOG_ERROR("%s: out of memory %d", member, n);
  } else {
    ZLOG_ERROR("%s: out of memory: %d", member, n);
  }
}

bool TypeIsOneOf(const char* type, std::initializer_list<const char*> names) {
  // SecurityType's result is passed in unchecked by DecodeLast24DealData; a null one matches no
  // list, so no decoder is chosen.
  if (type == nullptr) return false;
  for (const char* name : names) {
    if (std::strcmp(type, name) == 0) return true;
  }
  return false;
}

void CopySeriesCode(char (&dest)[32], const char* code) {
  // Clearing first also supplies the terminator: the copy below takes at most 31 characters and no
  // '\0', so the last byte stays zero even for a code of 40 characters.
  std::memset(dest, 0, sizeof(dest));
  if (code == nullptr) return;
  std::memcpy(dest, code, strnlen(code, sizeof(dest) - 1));
}

// The zeroed block has null columns and zero counts, which is the state DecodeSeriesColumns
// recognises as not sized. The caller owns the table until it deletes it or hands it to a packet.
SeriesTable* NewSeriesTable(const char* code, uint32_t dataKind, uint32_t period) {
  auto* table = static_cast<SeriesTable*>(std::calloc(1, sizeof(SeriesTable)));
  if (table == nullptr) return nullptr;
  CopySeriesCode(table->code, code);
  table->dataKind = dataKind;
  table->period = period;
  return table;
}

// --- Deals ----------------------------------------------------------------------

namespace {

constexpr uint32_t kDealsKind = 3;

// The order is both wire order and column order. DecodeLast24Deal_A addresses these entries by
// position (0 to 3 in a loop, 4 for id 92), so moving one means changing that function too.
constexpr ColumnPlan kDealA[] = {
    {2, ColumnForm::kTime, 0},   {3, ColumnForm::kPrice, 0},     {8, ColumnForm::kRatio, 0},
    {56, ColumnForm::kFlags, 0}, {92, ColumnForm::kUIntDiff, 0},
};
constexpr ColumnPlan kDealHK[] = {
    {2, ColumnForm::kTime, 0},
    {3, ColumnForm::kPrice, 0},
    {8, ColumnForm::kRatio, 0},
    {56, ColumnForm::kFlags, 0},
};
// Id 78 travels ahead of 56 here, and column 8 has the fixed factor 2 where the other kRatio
// entries of the deals plans have 0.
constexpr ColumnPlan kDealFutures[] = {
    {2, ColumnForm::kTime, 0},    {3, ColumnForm::kPrice, 0},  {8, ColumnForm::kRatio, 2},
    {78, ColumnForm::kNoDiff, 0}, {56, ColumnForm::kFlags, 0},
};
// Shared by DecodeLast24Deal_I, which reads it in one run, and DecodeLast24Deal_SHSZ_I, which
// stops after three columns for a second count. Id 59 must stay at position 3 for the latter.
constexpr ColumnPlan kDealIndex[] = {
    {2, ColumnForm::kTime, 0},
    {3, ColumnForm::kPrice, 0},
    {8, ColumnForm::kRatio, 0},
    {59, ColumnForm::kRatio, 0},
};
constexpr ColumnPlan kDealHI[] = {
    {2, ColumnForm::kTime, 0},
    {3, ColumnForm::kPrice, 0},
    {59, ColumnForm::kRatio, 0},
};
// kDateTime fills its own column and the next, so the kFilled entry has to follow it directly.
constexpr ColumnPlan kDealOversea[] = {
    {1, ColumnForm::kDateTime, 0},
    {2, ColumnForm::kFilled, 0},
    {3, ColumnForm::kPrice, 0},
    {8, ColumnForm::kRatio, 0},
};
// Differs from kDealOversea only in column 8, whose factor is looked up by code and id instead of
// being fixed at 0.
constexpr ColumnPlan kDealFxGold[] = {
    {1, ColumnForm::kDateTime, 0},
    {2, ColumnForm::kFilled, 0},
    {3, ColumnForm::kPrice, 0},
    {8, ColumnForm::kRatioRule, 0},
};

// Takes the array by reference so that its length comes from the type: a column added to a plan is
// counted without further edits, and a bare pointer does not compile.
template <size_t N>
constexpr int32_t Count(const ColumnPlan (&)[N]) {
  return static_cast<int32_t>(N);
}

// The shape every deals member but _A shares. Null for no rows (the further
// value consumed) or no memory for the table.
template <size_t N>
SeriesTable* DecodeDealTable(const char* member, const char* code, ReadCursor& c,
                             const ColumnPlan (&plans)[N]) {
  // Made before the first read, so when memory runs out the cursor still stands at the start of
  // the section.
  SeriesTable* table = NewSeriesTable(code, kDealsKind, 0);
  if (table == nullptr) return nullptr;
  const uint32_t rows = ReadUInt(c);
  // The signed view treats 0 and every count from 2147483648 up as no rows; such a huge count is
  // thus not logged as a refusal.
  if (static_cast<int32_t>(rows) < 1) {
    (void)ReadUInt(c);
    DeleteSeriesTable(table);
    return nullptr;
  }
  const SizeResult sized = SizeSeriesColumns(table, rows, plans, Count(plans), c);
  if (sized != SizeResult::kSized) {
    LogRowRefusal(member, sized, rows);
    // Only the row count has been consumed at this point. The table still carries code and kind,
    // so the caller can tell a refused section from an empty one, which gives null.
    return table;
  }
  // The message factor is 0 because no deals plan has a kPriceMsg or kFourPrices column, the two
  // forms that use it.
  DecodeSeriesColumns(table, plans, 0, Count(plans), c, 0);
  return table;
}

}  // namespace

// The table already belongs to the packet, so the early returns leave it in place and never delete
// it. Both early exits before the columns consume one value after the row count, also when the
// count is refused, unlike DecodeDealTable.
void DecodeLast24Deal_A(ZarvPacket* packet, SeriesTable* table, const char* code, ReadCursor& c) {
  ZLOG_DEBUG("----------- DecodeLast24Deal_A -----------------");
  CopySeriesCode(table->code, code);
  table->dataKind = kDealsKind;
  table->period = 0;
  table->param1 = table->param2 = table->param3 = table->param4 = 0;

  const uint32_t rows = ReadUInt(c);
  ZLOG_DEBUG("-- Decode: kLineNum = %d", static_cast<int32_t>(rows));
  // Sizing comes ahead of the empty check, so a count of 0 still goes through SizeSeriesColumns. A
  // count of 150000 stays kTooMany and is logged below, while one that is negative as int32 leaves
  // through the empty branch unlogged.
  SizeResult sized = SizeResult::kTooMany;
  if (rows <= kMaxMemberRows) sized = SizeSeriesColumns(table, rows, kDealA, Count(kDealA), c);
  if (static_cast<int32_t>(rows) < 1) {
    (void)ReadUInt(c);
    return;
  }
  if (sized != SizeResult::kSized) {
    LogRowRefusal("DecodeLast24Deal_A", sized, rows);
    (void)ReadUInt(c);
    return;
  }
  // Labels for the log only; they must name the first four entries of kDealA in order.
  static constexpr const char* kAnnounce[] = {"2", "3", "8", "56"};
  // One column per call, so that each debug line precedes its column. The cursor ends up where a
  // single call for columns 0 to 4 would leave it.
  for (int32_t i = 0; i < 4; ++i) {
    ZLOG_DEBUG("---- begin decode index = %s", kAnnounce[i]);
    DecodeSeriesColumns(table, kDealA, i, i + 1, c, 0);
  }
  ZLOG_DEBUG("---- begin decode index = 92");
  // Both values must be read before column 92, since they lie ahead of it on the wire; the second
  // is only logged.
  const auto transactions = static_cast<int32_t>(ReadUInt(c));
  const auto dealCount = static_cast<int32_t>(ReadUInt(c));
  ZLOG_DEBUG("------ Decode: transactionsCount = %d", transactions);
  ZLOG_DEBUG("------ Decode: dealCount = %d", dealCount);
  if (transactions < 1) {
    // Column 92 is not sent in this case, so its cells are set to zero and the cursor is left
    // alone. Sizing succeeded with at least one row, so the column exists.
    std::memset(table->columns[4], 0, static_cast<size_t>(table->rowCount) * sizeof(SeriesCell));
    return;
  }
  DecodeSeriesColumns(table, kDealA, 4, 5, c, 0);

  SnapshotRecord* record = AppendSnapshotRecords(packet, 1);
  // The deals table stays in the packet without its record. If the item allocation below fails
  // instead, the record stays linked with its code and no items.
  if (record == nullptr) return;
  SetSnapshotCode(record, table->code);
  if (!AllocIndicatorItems(record, 1)) return;
  // Written straight into the fresh item because the count needs no scaling; its keepsRaw and raw
  // remain 0.
  record->items[0].id = 71;
  record->items[0].kind = ZARV_KIND_INT64;
  record->items[0].value.i64 = transactions;
}

SeriesTable* DecodeLast24Deal_HK(const char* code, ReadCursor& c) {
  return DecodeDealTable("DecodeLast24Deal_HK", code, c, kDealHK);
}

SeriesTable* DecodeLast24Deal_Futures(const char* code, ReadCursor& c) {
  return DecodeDealTable("DecodeLast24Deal_Futures", code, c, kDealFutures);
}

SeriesTable* DecodeLast24Deal_I(const char* code, ReadCursor& c) {
  return DecodeDealTable("DecodeLast24Deal_I", code, c, kDealIndex);
}

SeriesTable* DecodeLast24Deal_HI(const char* code, ReadCursor& c) {
  return DecodeDealTable("DecodeLast24Deal_HI", code, c, kDealHI);
}

SeriesTable* DecodeLast24Deal_OverseaFutures(const char* code, ReadCursor& c) {
  return DecodeDealTable("DecodeLast24Deal_OverseaFutures", code, c, kDealOversea);
}

SeriesTable* DecodeLast24Deal_Fx_Gold(const char* code, ReadCursor& c) {
  return DecodeDealTable("DecodeLast24Deal_Fx_Gold", code, c, kDealFxGold);
}

SeriesTable* DecodeLast24Deal_SHSZ_I(const char* code, ReadCursor& c) {
  SeriesTable* table = NewSeriesTable(code, kDealsKind, 0);
  if (table == nullptr) return nullptr;
  const uint32_t rows = ReadUInt(c);
  if (static_cast<int32_t>(rows) < 1) {
    (void)ReadUInt(c);
    DeleteSeriesTable(table);
    return nullptr;
  }
  const SizeResult sized = SizeSeriesColumns(table, rows, kDealIndex, Count(kDealIndex), c);
  if (sized != SizeResult::kSized) {
    LogRowRefusal("DecodeLast24Deal_SHSZ_I", sized, rows);
    return table;
  }
  DecodeSeriesColumns(table, kDealIndex, 0, 3, c, 0);
  // Column 59 is decoded with the table's row count, so the repeated count has to agree. With 50
  // rows first and 48 here, the table goes back with its first three columns decoded and the
  // fourth not read.
  const uint32_t again = ReadUInt(c);
  if (again != rows) {
    ZLOG_ERROR("DecodeLast24Deal_SHSZ_I: data size changed: %d -> %d", static_cast<int32_t>(rows),
               static_cast<int32_t>(again));
    return table;
  }
  DecodeSeriesColumns(table, kDealIndex, 3, 4, c, 0);
  return table;
}

ZarvPacket* DecodeLast24DealData(ReadCursor& c) {
  ZarvPacket* packet = NewZarvPacket();
  if (packet == nullptr) {
    ZLOG_ERROR("DecodeLast24DealData: out of memory");
    return nullptr;
  }
  // Anything below 1 in the signed view gives a packet without tables, as does an empty code or a
  // type that none of the lists below contains.
  if (static_cast<int32_t>(ReadUInt(c)) < 1) return packet;
  char code[32] = {};
  ReadVornCode(code, c);
  if (code[0] == '\0') return packet;
  const char* type = SecurityType(code);

  if (TypeIsOneOf(type, {"bond_sh", "bond_sz", "stock_a", "warrant", "stock_b", "close_fund", "bond_r", "etf",
                         "lof"})) {
    SeriesTable* table = AppendSeriesTable(packet);
    if (table != nullptr) {
      // Appended first because this decoder also adds a snapshot record to the packet. It resets
      // period to 0, so period 1 has to be set after the call.
      DecodeLast24Deal_A(packet, table, code, c);
      table->period = 1;
    }
    return packet;
  }
  SeriesTable* table = nullptr;
  if (TypeIsOneOf(type, {"HK", "SG", "TW", "O", "A", "N", "L"})) {
    table = DecodeLast24Deal_HK(code, c);
  } else if (TypeIsOneOf(type, {"index_sh", "index_sz"})) {
    // Index types take the layout without a repeated row count.
    table = DecodeLast24Deal_I(code, c);
  } else if (TypeIsOneOf(type, {"futures", "oversea_futures"})) {
    table = DecodeLast24Deal_Futures(code, c);
  } else if (TypeIsOneOf(type, {"fx", "FX", "sge", "SGE"})) {
    table = DecodeLast24Deal_Fx_Gold(code, c);
  }
  if (table != nullptr) {
    // Set before the table is handed over to the packet. A null table, from an empty section or
    // lack of memory, adds nothing.
    table->period = 1;
    AddSeriesTableOrRelease(packet, table, false);
  }
  return packet;
}

}  // namespace zarv
