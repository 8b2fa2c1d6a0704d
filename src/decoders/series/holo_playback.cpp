// Holo levels and history playback; the wire layouts are drawn in holo_playback.h.
#include "decoders/series/holo_playback.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "codec/codetable.h"
#include "coderules/factor.h"
#include "decoders/common/column_decoders.h"
#include "decoders/common/indicator_decoders.h"
#include "decoders/common/level2.h"
#include "decoders/common/packet.h"
#include "decoders/common/series_table.h"
#include "decoders/common/snapshot_records.h"
#include "log/log.h"

namespace zarv {
namespace {

// Holo prices are thousandths.
constexpr double kHoloPriceMultiplier = 0.001;

// A playback record takes at least two one-byte texts, nine values and four
// runs of 722 one-byte values.
constexpr int64_t kMinPlaybackRecordBytes = 2 + 9 + 4 * ZARV_PLAYBACK_POINTS;

// Sums that wrap as two's complement instead of overflowing.
int32_t AddWrap32(int32_t base, int64_t delta) {
  // Casting delta to 32 bits first drops its upper half, so a delta of 2^32 + 5 adds 5. With base
  // 2147483647 and delta 1 the result is -2147483648.
  return static_cast<int32_t>(static_cast<uint32_t>(base) + static_cast<uint32_t>(delta));
}
int64_t AddWrap64(int64_t base, int64_t delta) {
  return static_cast<int64_t>(static_cast<uint64_t>(base) + static_cast<uint64_t>(delta));
}
// Going through unsigned keeps negative inputs correct: -3 times 100 has the same 64 bits as -300,
// so the cast back yields -300.
int64_t MulWrap64(int64_t v, int64_t k) {
  return static_cast<int64_t>(static_cast<uint64_t>(v) * static_cast<uint64_t>(k));
}

HoloLevelItem* NewHoloLevelItem() {
  // The zeroed block makes volumes null and its count-like pointers null, which the early returns
  // of the decoders rely on. It is malloc-family memory, so it must go back through std::free, as
  // FreeHoloLevelItem does.
  return static_cast<HoloLevelItem*>(std::calloc(1, sizeof(HoloLevelItem)));
}

}  // namespace

// --- Holo levels (23, 73) -------------------------------------------------------------

void DecodeHoloLevelBody(ReadCursor& c, HoloLevelItem* item) {
  if (item == nullptr) return;
  const int64_t rawPrice = ReadInt(c);
  item->price = static_cast<double>(rawPrice) * kHoloPriceMultiplier;
  // A zero price ends the body on the wire. Reading on here would consume bytes that belong to
  // whatever follows.
  if (rawPrice == 0) return;
  item->value2 = static_cast<int32_t>(ReadInt(c));
  item->value3 = static_cast<int32_t>(ReadInt(c));
  const int64_t n = ReadInt(c);
  // A zero or negative count leaves the three volume pointers null, but the price, value2 and
  // value3 read so far are kept.
  if (n <= 0) return;
  // Every volume takes at least one byte.
  if (n > c.Remaining()) {
    ZLOG_ERROR("DecodeHoloLevelBody: invalid count: %" PRId64 ", %d left", n, c.Remaining());
    return;
  }
  // n has already been held to the bytes left, so it is small enough for the size product. Nothing
  // is attached to the item until the array is filled, and a failed allocation leaves the item
  // without volumes.
  auto* volumes = static_cast<int32_t*>(std::malloc(static_cast<size_t>(n) * sizeof(int32_t)));
  if (volumes == nullptr) {
    ZLOG_ERROR("DecodeHoloLevelBody: out of memory: %" PRId64, n);
    return;
  }
  // The first volume is absolute and each later one is a signed step from the one before. Wire
  // values 500, -100, 30 give 500, 400, 430.
  int32_t v = static_cast<int32_t>(ReadInt(c));
  volumes[0] = v;
  for (int64_t i = 1; i < n; ++i) {
    v = AddWrap32(v, ReadInt(c));
    volumes[i] = v;
  }
  // The array is allocated to its exact size, so the end and the capacity pointers coincide, both
  // one past the last volume. Only volumes owns memory; the number of volumes is volumesEnd -
  // volumes.
  item->volumes = volumes;
  item->volumesEnd = volumes + n;
  item->volumesCapacity = volumes + n;
}

HoloLevelItem* DecodeHoloLevel(ReadCursor& c) {
  HoloLevelItem* item = NewHoloLevelItem();
  if (item == nullptr) return nullptr;
  item->value1 = static_cast<uint32_t>(ReadInt(c));
  (void)ReadInt(c);
  ReadVornCode(item->code, c);
  // An empty code ends the message early. The caller still gets an item, here with value1 set
  // because it precedes the code, and with price 0 and no volumes.
  if (item->code[0] == '\0') return item;
  (void)ReadInt(c);
  (void)ReadInt(c);
  (void)ReadInt(c);  // the request's price; the body carries the level's own
  (void)ReadInt(c);
  (void)ReadInt(c);
  DecodeHoloLevelBody(c, item);
  return item;
}

HoloLevelItem* DecodeUpdateHoloLevelItem(ReadCursor& c) {
  ZLOG_DEBUG("----- DecodeUpdateHoloLevelItem -----");
  HoloLevelItem* item = NewHoloLevelItem();
  if (item == nullptr) return nullptr;
  (void)ReadInt(c);
  ReadVornCode(item->code, c);
  // In this message value1 comes after the code, so an item returned here has value1 still 0,
  // unlike the one DecodeHoloLevel returns for an empty code.
  if (item->code[0] == '\0') return item;
  (void)ReadUInt(c);
  (void)ReadUInt(c);
  item->value1 = static_cast<uint32_t>(ReadInt(c));
  DecodeHoloLevelBody(c, item);
  return item;
}

void FreeHoloLevelItem(HoloLevelItem* item) {
  if (item == nullptr) return;
  // volumes is null for an item without a volume list, which std::free ignores. volumesEnd and
  // volumesCapacity point into the same block and must not be freed.
  std::free(item->volumes);
  std::free(item);
}

// --- History playback (44) -------------------------------------------------------------

namespace {

void AppendPlaybackRecord(ZarvPacket* packet, PlaybackRecord* record) {
  AppendNode(packet->playHead, packet->playTail, packet->playCount, record);
}

void FreePacket(ZarvPacket* packet) { FreeZarvPacket(packet); }

// Playback type 0: one snapshot record per security. False: the packet is to be dropped.
bool DecodePlaySnapshots(ZarvPacket* packet, const char* code, ReadCursor& c) {
  const int64_t secTotal = ReadInt(c);
  ZLOG_DEBUG("Decode: secTotal = %" PRId64, secTotal);
  // No securities is a valid answer: the packet is kept, without snapshot records.
  if (secTotal == 0) return true;
  // The record stays null for a negative total or one larger than the bytes left, so a bad count
  // and a failed allocation share the error branch below.
  SnapshotRecord* record = nullptr;
  if (secTotal > 0 && secTotal <= c.Remaining())
    record = AppendSnapshotRecords(packet, static_cast<uint32_t>(secTotal));
  if (record == nullptr) {
    ZLOG_ERROR("DecodeHisPlayData: out of memory: %" PRId64, secTotal);
    return false;
  }
  // All records are appended up front as one chain, and this loop walks it by next. The null test
  // in the body protects the step, since it runs only after a pass that found a record.
  for (int64_t i = 0; i < secTotal; ++i, record = record->next) {
    const int64_t n = ReadInt(c);
    // n must be below the bytes left, not equal to them: with 10 bytes left, 9 items are accepted
    // and 10 refused. Testing in 64 bits before the cast keeps a huge count from turning into a
    // small one.
    if (record == nullptr || n < 0 || n >= c.Remaining() ||
        !AllocIndicatorItems(record, static_cast<int32_t>(n))) {
      ZLOG_ERROR("DecodeHisPlayData: out of memory: %" PRId64 ", 0x%p, %" PRId64, i,
                 static_cast<void*>(record), n);
      // A bad record stops the decoding but does not drop the packet, so the records filled before
      // it still reach the caller.
      return true;
    }
    // The code has to be in the record before the items are read, because SetIndicatorRawValue is
    // given record->code along with the id.
    SetSnapshotCode(record, code);
    for (int32_t j = 0; j < record->itemCount; ++j) {
      const uint32_t id = ReadUInt(c);
      ZLOG_DEBUG("----Decode: indIndex = %u", id);
      // The id decides the wire form of the value: text or signed integer. Choosing the wrong one
      // would leave the cursor misplaced for every item after it.
      if (IndicatorValueKind(id) == ZARV_KIND_TEXT) {
        Decode_String_IndIndex(record, id, j, c);
      } else {
        const int64_t raw = ReadInt(c);
        SetIndicatorRawValue(&record->items[j], record->code, id, raw);
      }
    }
  }
  return true;
}

enum class PlaySeries { kL2Deals, kShortTerm };

// Playback types 1 and 4: one table of K columns and L rows. False: the packet is to be dropped.
bool DecodePlaySeries(ZarvPacket* packet, const char* code, ReadCursor& c, PlaySeries form) {
  // This label goes into the log lines only; decoding depends on form.
  const char* const failLine = form == PlaySeries::kL2Deals ? "L2逐笔成交" : "短线精灵";
  const int64_t K = ReadInt(c);
  const int64_t L = ReadInt(c);
  // Counts are checked in 64 bits before they become table sizes; every column
  // takes at least its id byte, and every cell at least one byte.
  const bool fits = K >= 0 && K <= kMaxSeriesColumns && L >= 0 && L <= kMaxSeriesRows &&
                    K <= c.Remaining() / (L > 0 ? L : 1);
  auto* table = static_cast<SeriesTable*>(std::calloc(1, sizeof(SeriesTable)));
  // The code is copied before any column is read because GetFactor looks it up through
  // table->code.
  if (table != nullptr) CopyCodeField(table->code, code);
  // The narrowing casts of K and L are reached only when fits holds, so the order of these tests
  // matters. With 100 bytes left and L = 30, K may be at most 3; with L = 0 the division is by 1
  // and K may be up to 100, within the column limit.
  if (table == nullptr || !fits ||
      !InitSeriesTable(table, static_cast<int32_t>(K), static_cast<int32_t>(L))) {
    DeleteSeriesTable(table);
    ZLOG_ERROR("DecodeHisPlayData: %s: %" PRId64 ", %" PRId64, failLine, K, L);
    return false;
  }
  ZLOG_DEBUG("----------- Decode %s Series -----------", failLine);
  const auto rows = static_cast<int32_t>(L);
  for (int32_t k = 0; k < table->columnCount; ++k) {
    const auto id = static_cast<uint16_t>(ReadInt(c));
    table->indicatorIds[k] = id;
    SeriesCell* cells = table->columns[k];
    // In the short-term form column 130 holds one heap text per row, read row by row with no
    // scaling. The same id in the deals form is decoded as numbers.
    if (form == PlaySeries::kShortTerm && id == 130) {
      table->valueKinds[k] = ZARV_KIND_TEXT;
      for (int32_t r = 0; r < rows; ++r) cells[r].text = ReadStringAlloc(c);
      continue;
    }
    // The kind is set before the row test, so that a column of an empty table is still marked as
    // numeric.
    table->valueKinds[k] = ZARV_KIND_DOUBLE;
    // Column decoders write their first cell unconditionally: none for no rows.
    if (rows < 1) continue;
    // Deals use fixed factors, 3 for column 332 and 0 for the others, whatever the security. The
    // short-term form asks the code rules for the table's code and this id.
    const int32_t factor = form == PlaySeries::kL2Deals ? (id == 332 ? 3 : 0) : GetFactor(table->code, id);
    DecodeDoubleArray_Int64_Diff_Int64(cells, rows, c, factor);
  }
  // The table is handed over here and must not be used afterwards.
  AddSeriesTableOrRelease(packet, table, false);
  return true;
}

// Playback type 2: order queues. False: the packet is to be dropped.
bool DecodePlayQueues(ZarvPacket* packet, const char* code, ReadCursor& c) {
  const int64_t q = ReadInt(c);
  // Every queue takes at least its three header bytes.
  if (q < 0 || q > c.Remaining()) {
    ZLOG_ERROR("DecodeL2HisPlaySeries: invlaid count: %" PRId64, q);
    return false;
  }
  for (int64_t n = 0; n < q; ++n) {
    L2OrderQueue* queue = NewL2OrderQueue();
    if (queue == nullptr) {
      ZLOG_ERROR("DecodeL2HisPlaySeries: out of memory: %" PRId64, q);
      return false;
    }
    CopyCodeField(queue->code, code);
    queue->value1 = static_cast<uint32_t>(ReadInt(c));
    queue->value2 = static_cast<uint32_t>(ReadInt(c));
    const int64_t levelCount = ReadInt(c);
    // A queue without levels counts as malformed. The queue being built is not yet in the packet
    // and is deleted here; returning false then makes DecodeHisPlayData free the packet with the
    // queues appended before it.
    if (levelCount < 1 || levelCount > c.Remaining()) {
      ZLOG_ERROR("DecodeL2HisPlaySeries: invlaid count: %" PRId64, levelCount);
      DeleteL2OrderQueue(queue);
      return false;
    }
    // The zeroed levels have no orders and an orderCount of 0, the state in which a level with a
    // refused order count is left.
    queue->levels =
        static_cast<L2QueueLevel*>(std::calloc(static_cast<size_t>(levelCount), sizeof(L2QueueLevel)));
    if (queue->levels == nullptr) {
      ZLOG_ERROR("DecodeL2HisPlaySeries: out of memory: %" PRId64, levelCount);
      DeleteL2OrderQueue(queue);
      return false;
    }
    // The count is set only once the array exists, so a queue deleted earlier never claims levels
    // it does not have.
    queue->levelCount = static_cast<int32_t>(levelCount);
    for (int32_t j = 0; j < queue->levelCount; ++j) {
      ZLOG_DEBUG("j = %d", j);
      L2QueueLevel& level = queue->levels[j];
      level.price = static_cast<double>(ReadInt(c) / 100);
      ZLOG_DEBUG("-- price = %f", level.price);
      const int64_t m = ReadInt(c);
      ZLOG_DEBUG("-- m = %" PRId64, m);
      if (m < 1 || m > c.Remaining()) {
        ZLOG_ERROR("DecodeL2HisPlaySeries: invalid count: %" PRId64, m);
        // A refused order count costs only this level its orders. Its price stays, and the queue
        // is still appended.
        continue;
      }
      level.orders = static_cast<L2QueueOrder*>(std::calloc(static_cast<size_t>(m), sizeof(L2QueueOrder)));
      if (level.orders == nullptr) {
        ZLOG_ERROR("DecodeL2HisPlaySeries: out of memory: %" PRId64 " of %d, %" PRId64, n, queue->levelCount,
                   m);
        DeleteL2OrderQueue(queue);
        return false;
      }
      level.orderCount = static_cast<int32_t>(m);
      uint32_t volume = 0;
      for (int32_t k = 0; k < level.orderCount; ++k) {
        // Steps are in hundreds and may be negative. Wire values 3 and -1 give 300 and then 200,
        // because adding -100 as an unsigned 32-bit number wraps to the right result.
        const auto step = static_cast<uint32_t>(MulWrap64(ReadInt(c), 100));
        volume = k == 0 ? step : volume + step;
        level.orders[k].volume = volume;
      }
    }
    // The queue joins the packet only when all its levels have been read, so each failure above
    // has exactly one owner to delete it from.
    AppendQueue(packet, queue);
  }
  return true;
}

// One run of 722 points: first value times scale, then previous plus value times scale.
template <typename Field>
void DecodePointRun(PlaybackRecord* record, ReadCursor& c, Field field, int64_t scale) {
  // The running value is kept in 64 bits for all four fields. Cutting it to 32 bits when a or b is
  // stored gives the same result as summing in 32 bits. With scale 100, wire values 5, 2, -1 give
  // 500, 700, 600.
  int64_t v = 0;
  for (int i = 0; i < ZARV_PLAYBACK_POINTS; ++i) {
    const int64_t step = MulWrap64(ReadInt(c), scale);
    v = i == 0 ? step : AddWrap64(v, step);
    field(record->points[i], v);
  }
}

// Playback type 3: playback records. Stops at a refused count or the end of input.
void DecodePlayRecords(ZarvPacket* packet, ReadCursor& c) {
  const int64_t r = ReadInt(c);
  // A record needs at least 2 + 9 + 4 * 722 = 2899 bytes, so 10000 bytes left admit at most 3
  // records. The division avoids a product that could overflow.
  if (r < 0 || r > c.Remaining() / kMinPlaybackRecordBytes) {
    ZLOG_ERROR("DecodeHisPlayData: invalid count: %" PRId64 ", %d left", r, c.Remaining());
    return;
  }
  // The end of input is tested between records, not inside one, so a record that has been started
  // is always appended.
  for (int64_t i = 0; i < r && !c.AtEnd(); ++i) {
    auto* record = static_cast<PlaybackRecord*>(std::calloc(1, sizeof(PlaybackRecord)));
    if (record == nullptr) {
      ZLOG_ERROR("DecodeHisPlayData: out of memory: %" PRId64 " of %" PRId64, i, r);
      // Records appended so far stay in the packet, and the caller keeps it, since this decoder
      // has no failure result.
      return;
    }
    ReadStringInto(c, record->text1, sizeof(record->text1));
    ReadStringInto(c, record->text2, sizeof(record->text2));
    // The values array is followed on the wire by value0, and both must be read before the point
    // runs.
    for (int64_t& v : record->values) v = ReadInt(c);
    record->value0 = static_cast<int32_t>(ReadInt(c));
    // a and b keep 32 bits and wrap there; c and d are hundredths and thousandths scaled up.
    DecodePointRun(
        record, c, [](PlaybackPoint& p, int64_t v) { p.a = static_cast<int32_t>(v); }, 1);
    // The wire holds the points by field, not by point: every a, then every b, c and d. Each run
    // therefore walks the same points array again, and the order of these calls is the wire order.
    DecodePointRun(
        record, c, [](PlaybackPoint& p, int64_t v) { p.b = static_cast<int32_t>(v); }, 1);
    DecodePointRun(
        record, c, [](PlaybackPoint& p, int64_t v) { p.c = v; }, 100);
    DecodePointRun(
        record, c, [](PlaybackPoint& p, int64_t v) { p.d = v; }, 1000);
    AppendPlaybackRecord(packet, record);
  }
}

}  // namespace

ZarvPacket* DecodeHisPlayData(ReadCursor& c, uint32_t& packetID) {
  ZLOG_DEBUG("----- DecodeHisPlayData -----");
  ZarvPacket* packet = NewZarvPacket();
  if (packet == nullptr) return nullptr;
  // The ID is written before any content is decoded, so the caller has it even when the content is
  // refused and null is returned. Only a failed packet allocation leaves it untouched.
  packetID = ReadUInt(c);
  (void)ReadUInt(c);
  // The code text may be absent or of any length: the records keep at most 29 characters.
  char code[30];
  char* text = ReadStringAlloc(c);
  CopyCodeField(code, text);
  delete[] text;
  (void)ReadInt(c);
  const int64_t playType = ReadInt(c);
  (void)ReadInt(c);
  (void)ReadInt(c);
  // These texts are read just to move the cursor past them. The returned buffers belong to the
  // caller and are released at once.
  delete[] ReadStringAlloc(c);
  delete[] ReadStringAlloc(c);
  // A type outside 32 bits selects no content and is kept as "not set".
  if (playType >= INT32_MIN && playType <= INT32_MAX) packet->playType = static_cast<int32_t>(playType);

  bool keep = true;
  // The switch tests the full 64-bit value, so a type such as 2^32 does not pass for type 0.
  switch (playType) {
    case 0:
      keep = DecodePlaySnapshots(packet, code, c);
      break;
    case 1:
      keep = DecodePlaySeries(packet, code, c, PlaySeries::kL2Deals);
      break;
    case 2:
      keep = DecodePlayQueues(packet, code, c);
      break;
    case 3:
      DecodePlayRecords(packet, c);
      break;
    case 4:
      keep = DecodePlaySeries(packet, code, c, PlaySeries::kShortTerm);
      break;
    default:
      break;
  }
  // A false result discards everything already attached to the packet, not just the part that
  // failed.
  if (!keep) {
    FreePacket(packet);
    return nullptr;
  }
  ZLOG_DEBUG("----- DecodeHisPlayData end-----");
  return packet;
}

}  // namespace zarv
