// Rankings, sector lists, sector charts and the subscription report; the wire
// layouts are drawn in ranking.h.
#include "decoders/series/ranking.h"

#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "codec/codetable.h"
#include "coderules/factor.h"
#include "decoders/common/snapshot_records.h"
#include "log/log.h"

namespace zarv {
namespace {

// Every text of the code tables is a 30-byte heap buffer.
constexpr size_t kListTextBytes = 30;
// The largest chart count a record keeps; more charts leave the record without charts.
constexpr uint32_t kMaxCharts = 36;
// A chart entry takes at least a one-byte code and four one-byte integers.
constexpr int64_t kMinChartEntryBytes = 5;

// The zeroed buffer is a valid empty string before anything is read into it. It is released with
// std::free, not delete[].
char* NewListText() { return static_cast<char*>(std::calloc(1, kListTextBytes)); }

// The slots start as null, so a table that was filled only in part can be freed slot by slot.
char** NewTextTable(int64_t n) {
  return static_cast<char**>(std::calloc(static_cast<size_t>(n), sizeof(char*)));
}

void FreeTextTable(char** table, int32_t n) {
  if (table == nullptr) return;
  for (int32_t i = 0; i < n; ++i) std::free(table[i]);
  std::free(table);
}

void SkipText(ReadCursor& c) { delete[] ReadStringAlloc(c); }

// next is fetched before the record is deleted, since the link lives inside the record.
void FreeEntries(SnapshotRecord* head) {
  while (head != nullptr) {
    SnapshotRecord* next = head->next;
    DeleteSnapshotRecord(head);
    head = next;
  }
}

// n records of k fresh items each, linked by next; stops at the first failure
// (the records made so far stay linked).
SnapshotRecord* NewEntries(int64_t n, int32_t k) {
  SnapshotRecord* head = nullptr;
  SnapshotRecord* tail = nullptr;
  for (int64_t i = 0; i < n; ++i) {
    SnapshotRecord* r = NewSnapshotRecord();
    if (r == nullptr) break;
    // A record whose items cannot be allocated is not linked yet, so it is deleted on its own. The
    // chain returned may then be shorter than n, and the caller notices by running into a null
    // entry.
    if (!AllocIndicatorItems(r, k)) {
      DeleteSnapshotRecord(r);
      break;
    }
    if (tail != nullptr) {
      tail->next = r;
    } else {
      head = r;
    }
    tail = r;
  }
  return head;
}

// 10 to a whole exponent, also below zero (10^-2 = 0.01).
double Pow10(int64_t e) { return std::pow(10.0, static_cast<double>(e)); }

}  // namespace

// --- Ranged ranking list (46, 51) ---------------------------------------------

RangedRankingList* DecodeRangedRankingList(ReadCursor& c) {
  auto* list = static_cast<RangedRankingList*>(std::calloc(1, sizeof(RangedRankingList)));
  if (list == nullptr) return nullptr;
  list->reqType = ReadUInt(c);
  ReadStringInto(c, list->sectorName, sizeof(list->sectorName));
  list->value1 = static_cast<int32_t>(ReadInt(c));
  list->value2 = ReadUInt(c);
  list->value3 = ReadUInt(c);
  // The text is on the wire only for request types 64 to 80. For other types the next field
  // follows directly, and list->text stays empty.
  if (list->reqType >= 64 && list->reqType <= 80) ReadStringInto(c, list->text, sizeof(list->text));
  (void)ReadUInt(c);

  const int64_t k = ReadUInt(c);
  uint16_t* ids = nullptr;
  if (k >= 1 && k <= c.Remaining())
    ids = static_cast<uint16_t*>(std::calloc(static_cast<size_t>(k), sizeof(uint16_t)));
  // A column count of zero, one above the bytes left and a failed allocation all end here. The
  // caller gets the header fields without entries, while failures further down return null.
  if (ids == nullptr) {
    ZLOG_ERROR("DecodeRangedRankingList: Symbols %" PRId64, k);
    return list;
  }
  // Ids not reached before the end of input stay 0.
  for (int64_t j = 0; j < k && !c.AtEnd(); ++j) ids[j] = static_cast<uint16_t>(ReadUInt(c));

  const int64_t n = ReadUInt(c);
  // k is at least 1 here, so the division is defined. Each entry has k values of at least one
  // byte: with 100 bytes left and 7 columns, at most 14 entries are accepted.
  if (n > c.Remaining() / k) {
    ZLOG_ERROR("DecodeRangedRankingList: invalid: %" PRId64 ", %" PRId64, n, k);
    std::free(ids);
    FreeRangedRankingList(list);
    return nullptr;
  }
  list->entryCount = static_cast<int32_t>(n);
  const int32_t columns = static_cast<int32_t>(k);
  // The limit applies to entries times columns. Above it no entries are made, and the loop below
  // then meets a null entry and drops the list. Freeing follows the next links and not entryCount,
  // so a short chain is released correctly.
  if (n > 0 && n <= static_cast<int64_t>(kMaxSnapshotRecords) / k) list->entries = NewEntries(n, columns);

  // The scale of indicator 136 carries over to the following columns and entries.
  int32_t scale = 0;
  SnapshotRecord* entry = list->entries;
  for (int64_t i = 0; i < n; ++i) {
    // Input that ends before an entry starts discards the whole list, including the entries
    // already decoded.
    if (c.AtEnd()) {
      ZLOG_ERROR("DecodeRangedRankingList: out of data: %" PRId64 " of %" PRId64 ", %d, %" PRId64, i, n,
                 c.length, k);
      std::free(ids);
      FreeRangedRankingList(list);
      return nullptr;
    }
    if (entry == nullptr || entry->items == nullptr) {
      ZLOG_ERROR("DecodeRangedRankingList: out of memory: %" PRId64 " of %" PRId64 ", %" PRId64, i, n, k);
      std::free(ids);
      FreeRangedRankingList(list);
      return nullptr;
    }
    // The code must be read before the values, because the factor of a value is looked up by
    // entry->code.
    ReadStringInto(c, entry->code, sizeof(entry->code));
    for (int32_t j = 0; j < columns; ++j) {
      const int64_t raw = ReadInt(c);
      const uint32_t id = ids[j];
      // The scale is updated before the value is stored, so the 136 column itself already uses it.
      // Columns before the first 136 use 0.
      if (id == 136) scale = static_cast<int32_t>(raw);
      // Values of raw-keeping indicators are scaled by what the message carries in 136; the others
      // go by the security's own code and indicator id.
      if (KeepsRawValue(id)) {
        SetIndicatorValue(&entry->items[j], id, raw, scale, false);
      } else {
        SetIndicatorRawValue(&entry->items[j], entry->code, id, raw);
      }
    }
    entry = entry->next;
  }
  std::free(ids);

  // Request types 90 and 91 end with five more values, of which the third and the fifth are kept.
  if (list->reqType == 90 || list->reqType == 91) {
    (void)ReadInt(c);
    (void)ReadInt(c);
    list->extra1 = static_cast<uint32_t>(ReadInt(c));
    (void)ReadInt(c);
    list->extra2 = static_cast<uint32_t>(ReadInt(c));
  }
  return list;
}

void FreeRangedRankingList(RangedRankingList* list) {
  if (list == nullptr) return;
  // The entries and their items are owned by the list, so both go before the list itself.
  FreeEntries(list->entries);
  std::free(list);
}

// --- Paged ranking list (40) ----------------------------------------------------

PagedRankingList* DecodePagedRankingList(ReadCursor& c) {
  auto* list = static_cast<PagedRankingList*>(std::calloc(1, sizeof(PagedRankingList)));
  if (list == nullptr) return nullptr;
  list->listType = ReadUInt(c);
  const uint32_t total = ReadUInt(c);
  // As a signed number, a total of 2^31 or more also counts as none. The list then holds nothing
  // but its type.
  if (static_cast<int32_t>(total) < 1) return list;

  const uint32_t value1 = ReadUInt(c);
  const uint32_t value2 = ReadUInt(c);
  const uint32_t from = ReadUInt(c);
  const uint32_t to = ReadUInt(c);
  // In 64 bits: to - from + 1 cannot wrap.
  const int64_t n = static_cast<int64_t>(to) - static_cast<int64_t>(from) + 1;
  // The header fields are stored only after this test, so an empty or reversed range leaves them
  // all 0. The range includes both ends: from 1 to 20 is 20 rows.
  if (n < 1) return list;

  list->total = static_cast<int32_t>(total);
  list->value1 = value1;
  list->value2 = value2;
  list->from = static_cast<int32_t>(from);
  list->to = static_cast<int32_t>(to);
  // A range larger than the bytes left is refused, but total, from and to stay readable, with
  // count 0 and both tables null.
  if (n > c.Remaining()) {
    ZLOG_ERROR("DecodePagedRankingList: invalid: %d, %d", list->from, list->to);
    return list;
  }
  list->codes = NewTextTable(n);
  list->names = NewTextTable(n);
  if (list->codes == nullptr || list->names == nullptr) {
    // One of the two may have been allocated. Both must be set to null after freeing, because
    // FreePagedRankingList frees the table pointers even when count is 0 and would free them a
    // second time.
    std::free(list->codes);
    std::free(list->names);
    list->codes = list->names = nullptr;
    ZLOG_ERROR("DecodePagedRankingList: out of memory: %d, %d", list->from, list->to);
    return list;
  }
  const auto count = static_cast<int32_t>(n);
  list->count = count;
  for (int32_t i = 0; i < count; ++i) {
    char* code = NewListText();
    char* name = NewListText();
    if (code == nullptr || name == nullptr) {
      std::free(code);
      std::free(name);
      // The count is cut to the rows completed, so every index below it has both a code and a
      // name.
      list->count = i;
      ZLOG_ERROR("DecodePagedRankingList: out of memory: %d of %d", i, count);
      return list;
    }
    ReadVornCode(code, c);
    ReadStringInto(c, name, kListTextBytes);
    // The buffers are stored as a pair, and from here on they belong to the list.
    list->codes[i] = code;
    list->names[i] = name;
  }
  return list;
}

void FreePagedRankingList(PagedRankingList* list) {
  if (list == nullptr) return;
  FreeTextTable(list->codes, list->count);
  FreeTextTable(list->names, list->count);
  std::free(list);
}

// --- Sector order (34) and condition sector members (43) ---------------------------

namespace {

// Reads count entries into a fresh code table; codes: compressed codes, else T(30).
void ReadCodeList(CodeList* list, int64_t count, ReadCursor& c, bool codes, const char* name) {
  // No entries is a normal result and is not logged. codes stays null and count 0.
  if (count < 1) return;
  if (count > c.Remaining()) {
    ZLOG_ERROR("%s: invalid count %" PRId64, name, count);
    return;
  }
  list->codes = NewTextTable(count);
  if (list->codes == nullptr) return;
  // The count is set only when the table exists, since both the loop and FreeCodeList depend on
  // it.
  list->count = static_cast<int32_t>(count);
  for (int32_t i = 0; i < list->count; ++i) {
    char* text = NewListText();
    if (text == nullptr) {
      // The rest of the table stays null.
      ZLOG_ERROR("%s: out of memory: %d of %d", name, i, list->count);
      // Unlike the paged list, the count is not cut here, so whoever reads the list must expect
      // null texts below count.
      return;
    }
    if (codes) {
      ReadVornCode(text, c);
    } else {
      ReadStringInto(c, text, kListTextBytes);
    }
    list->codes[i] = text;
  }
}

}  // namespace

CodeList* DecodeSectorQuotesOrder(ReadCursor& c) {
  ZLOG_DEBUG("----------- Decode Ranklist -----------------");
  auto* list = static_cast<CodeList*>(std::calloc(1, sizeof(CodeList)));
  if (list == nullptr) return nullptr;
  list->listType = ReadUInt(c);
  // The count is read as unsigned and kept in 64 bits, so a large value stays positive and is
  // caught by the comparison with the bytes left.
  const int64_t count = ReadUInt(c);
  ZLOG_DEBUG("code number = %" PRId64, count);
  ReadCodeList(list, count, c, true, "DecodeSectorQuotesOrder");
  return list;
}

CodeList* DecodeConditionSectorMember(ReadCursor& c) {
  ZLOG_DEBUG("----------- Decode ConditionSector -----------------");
  auto* list = static_cast<CodeList*>(std::calloc(1, sizeof(CodeList)));
  if (list == nullptr) return nullptr;
  list->listType = ReadUInt(c);
  (void)ReadUInt(c);
  SkipText(c);
  // These five integers lie between the skipped texts. All of them must be consumed to reach the
  // count.
  for (int i = 0; i < 5; ++i) (void)ReadInt(c);
  SkipText(c);
  SkipText(c);
  // This count is signed on the wire; a negative one yields an empty list in ReadCodeList.
  const int64_t count = ReadInt(c);
  // Members arrive here as plain length-prefixed texts, not as compressed codes as in
  // DecodeSectorQuotesOrder, hence the false.
  ReadCodeList(list, count, c, false, "DecodeConditionSectorMember");
  return list;
}

void FreeCodeList(CodeList* list) {
  if (list == nullptr) return;
  FreeTextTable(list->codes, list->count);
  std::free(list);
}

// --- Sector charts (9, 39, 52) ------------------------------------------------------

SectorCharts* DecodeSectorCharts(ReadCursor& c, bool withCount) {
  auto* charts = static_cast<SectorCharts*>(std::calloc(1, sizeof(SectorCharts)));
  if (charts == nullptr) return nullptr;
  charts->listType = ReadUInt(c);
  const uint32_t L = ReadUInt(c);
  char* name = nullptr;
  if (static_cast<int64_t>(L) <= c.Remaining())
    name = static_cast<char*>(std::malloc(static_cast<size_t>(L) + 2));
  if (name == nullptr) {
    ZLOG_ERROR("DecodeSectorCharts: out of memory: %u", L);
    return charts;
  }
  ReadBytes(c, name, static_cast<int32_t>(L));
  // L itself is not limited to a fixed size, only to the bytes left, and the buffer has room for
  // two terminators after the L bytes.
  name[L] = '\0';
  name[L + 1] = '\0';
  charts->name = name;

  const int64_t m = ReadUInt(c);
  // m is the number of entries of each chart, given once for all of them. With none, only the type
  // and the name are returned.
  if (m < 1) return charts;
  // Without a count on the wire there are always 9 charts. Reading a count in that form would
  // consume the first chart's indicator id.
  const int64_t count = withCount ? static_cast<int64_t>(ReadUInt(c)) : 9;
  if (count < 1 || count > c.Remaining()) {
    ZLOG_ERROR("DecodeSectorCharts: invalid chart: %" PRId64, count);
    return charts;
  }
  // A count above 36 skips the allocation and falls into the failure branch below, which returns
  // the list with its name but no charts.
  if (count <= kMaxCharts) {
    charts->charts = static_cast<SectorChart*>(std::calloc(static_cast<size_t>(count), sizeof(SectorChart)));
  }
  if (charts->charts == nullptr) {
    ZLOG_ERROR("DecodeSectorCharts: out of memory: chart %" PRId64, count);
    return charts;
  }
  charts->chartCount = static_cast<uint32_t>(count);

  for (int64_t k = 0; k < count; ++k) {
    // chartCount keeps the announced number, so charts not reached have indicator id 0, no entries
    // and an entryCount of 0.
    if (c.AtEnd()) return charts;
    SectorChart& chart = charts->charts[k];
    chart.indicatorId = ReadUInt(c);
    // Entries are counted only once they exist, so a refused chart releases nothing.
    if (m > c.Remaining() / kMinChartEntryBytes) {
      ZLOG_ERROR("DecodeSectorCharts: invalid entries: %" PRId64 " of %" PRId64 ", %" PRId64, k, count, m);
      return charts;
    }
    // The check before this uses 5 bytes as the smallest entry: with 100 bytes left, m may be at
    // most 20. It is repeated for each chart because the bytes left shrink.
    chart.entries = static_cast<ChartEntry*>(std::calloc(static_cast<size_t>(m), sizeof(ChartEntry)));
    if (chart.entries == nullptr) {
      ZLOG_ERROR("DecodeSectorCharts: out of memory: %" PRId64 " of %" PRId64 ", %" PRId64, k, count, m);
      return charts;
    }
    chart.entryCount = static_cast<uint32_t>(m);
    const bool keepsRaw = KeepsRawValue(chart.indicatorId);
    // If the input ends within a chart, its remaining entries stay zeroed while entryCount is
    // still m.
    for (int64_t e = 0; e < m && !c.AtEnd(); ++e) {
      ChartEntry& entry = chart.entries[e];
      ReadVornCode(entry.code, c);
      const int64_t d = ReadInt(c);
      const int64_t a = ReadInt(c);
      // d is the number of decimals of this entry. With d = 2, a = 1234 and b = 1200, the value is
      // 12.34 and the change is (1234 - 1200) / 100 = 0.34. A negative d multiplies instead.
      const double unit = Pow10(d);
      entry.value = static_cast<double>(a) / unit;
      const int64_t b = ReadInt(c);
      // In unsigned arithmetic, so that extreme values wrap instead of overflowing.
      entry.change =
          static_cast<double>(static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b))) /
          unit;
      const int64_t v = ReadInt(c);
      // A raw-keeping indicator uses the entry's own decimals, so v = 250 with d = 2 becomes 2.5.
      // The others ignore d and take the factor that the code rules give for this code and
      // indicator.
      if (keepsRaw) {
        entry.indicatorValue = static_cast<double>(v) / unit;
      } else {
        // A factor code: decimals 0..9, or 11..18 for powers of ten.
        const int32_t factor = GetFactor(entry.code, static_cast<uint16_t>(chart.indicatorId));
        ZLOG_DEBUG("CodeRule-- vorncode:%s, indIndex:%u, Factor:%d", entry.code, chart.indicatorId, factor);
        entry.indicatorValue = static_cast<double>(v) * FactorMultiplier(factor);
      }
    }
  }
  return charts;
}

void FreeSectorCharts(SectorCharts* charts) {
  if (charts == nullptr) return;
  if (charts->charts != nullptr) {
    // Charts that were never decoded have null entries, which std::free ignores. This is why
    // chartCount can be set before the charts are filled.
    for (uint32_t k = 0; k < charts->chartCount; ++k) std::free(charts->charts[k].entries);
    std::free(charts->charts);
  }
  std::free(charts->name);
  std::free(charts);
}

// --- Server subscription report (26) ------------------------------------------------

DataProfile* DecodeServerSubInfo(ReadCursor& c) {
  auto* profile = static_cast<DataProfile*>(std::calloc(1, sizeof(DataProfile)));
  if (profile == nullptr) return nullptr;
  (void)ReadUInt(c);
  const int64_t k = ReadUInt(c);
  // A refused count returns an empty profile, whereas a failed allocation of the items returns
  // null.
  if (k < 1 || k > c.Remaining()) {
    ZLOG_ERROR("DecodeServerSubInfo: invalid count: %" PRId64, k);
    return profile;
  }
  auto* items = static_cast<WatchItem*>(std::calloc(static_cast<size_t>(k), sizeof(WatchItem)));
  if (items == nullptr) {
    ZLOG_ERROR("DecodeServerSubInfo: out of memory: %" PRId64, k);
    std::free(profile);
    return nullptr;
  }
  // The array is attached before it is filled, so an early return below leaves a profile that
  // FreeServerSubInfo can release in full.
  profile->items = items;
  profile->itemCount = static_cast<int32_t>(k);
  for (int64_t i = 0; i < k; ++i) {
    WatchItem& item = items[i];
    ReadVornCode(item.code, c);
    const int64_t m = ReadUInt(c);
    // A security without indicators is kept with its code, a null id array and a count of 0.
    if (m <= 0) continue;
    uint16_t* ids = nullptr;
    if (m <= c.Remaining())
      ids = static_cast<uint16_t*>(std::calloc(static_cast<size_t>(m), sizeof(uint16_t)));
    // Both an id count above the bytes left and a failed allocation stop the report here. The
    // profile is still returned: itemCount stays k, and the items not reached have empty codes and
    // no ids.
    if (ids == nullptr) {
      ZLOG_ERROR("DecodeServerSubInfo: out of memory: %" PRId64 ", %" PRId64 " of %" PRId64, m, i, k);
      return profile;
    }
    item.indicatorIds = ids;
    item.indicatorCount = static_cast<int32_t>(m);
    // The ids are cut to 16 bits. Those missing at the end of input stay 0, although
    // indicatorCount covers them.
    for (int64_t j = 0; j < m && !c.AtEnd(); ++j) ids[j] = static_cast<uint16_t>(ReadUInt(c));
  }
  return profile;
}

void FreeServerSubInfo(DataProfile* profile) {
  if (profile == nullptr) return;
  auto* items = static_cast<WatchItem*>(profile->items);
  // The null test is needed for a profile whose count was refused. The id arrays have to go before
  // the items that point to them.
  for (int32_t i = 0; items != nullptr && i < profile->itemCount; ++i) std::free(items[i].indicatorIds);
  std::free(items);
  std::free(profile);
}

}  // namespace zarv
