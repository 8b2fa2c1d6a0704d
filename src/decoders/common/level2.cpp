// Level-2 queues and streams; the wire layouts are drawn in level2.h.
#include "decoders/common/level2.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "codec/codetable.h"
#include "codec/stopbit.h"
#include "decoders/common/column_decoders.h"
#include "decoders/common/packet.h"
#include "decoders/common/series_table.h"
#include "log/log.h"

namespace zarv {
namespace {

// Level-2 prices are thousandths (factor code 3).
constexpr double kPriceMultiplier = 0.001;
// Queue decoding multiplies by kPriceMultiplier itself, while the stream columns pass this code to
// the column decoders. Both must describe the same scale, so change them together.
constexpr int32_t kPriceFactor = 3;

// A count is usable when it is not negative, leaves at least one byte per
// element and stays within max.
bool CountFits(int64_t count, const ReadCursor& c, int64_t max) {
  // Bounding by the bytes left ties each allocation to the input size: with 5 bytes left a count
  // of 6 is refused, while 0 passes. The 64-bit parameter keeps large unsigned 32-bit counts
  // positive, so they fail the upper bounds instead of wrapping.
  return count >= 0 && count <= c.Remaining() && count <= max;
}

// Zeroed memory matters here: a level that decoding never reaches has null orders and a zero
// count, so the queue can be released at any point. Null means either no elements or no memory,
// and callers tell them apart by the count.
L2QueueLevel* NewLevels(int64_t n) {
  if (n <= 0) return nullptr;
  return static_cast<L2QueueLevel*>(std::calloc(static_cast<size_t>(n), sizeof(L2QueueLevel)));
}

L2QueueOrder* NewOrders(int64_t n) {
  if (n <= 0) return nullptr;
  return static_cast<L2QueueOrder*>(std::calloc(static_cast<size_t>(n), sizeof(L2QueueOrder)));
}

// Sum of a 32-bit field and a signed delta, wrapping as 32-bit two's complement.
uint32_t AddWrap32(uint32_t base, int64_t delta) { return base + static_cast<uint32_t>(delta); }

// The numbers are decoded and dropped, since their encoded length varies and no fixed byte offset
// would reach the next field.
void SkipUInts(ReadCursor& c, int n) {
  for (int i = 0; i < n; ++i) (void)ReadUInt(c);
}

// --- Stream tables ----------------------------------------------------------

enum class Col { kInt, kDouble, kDoubleSigned };

// form picks the run decoder that fills the column, while the value kind stored in the table comes
// from id. The two must agree in each entry, or the cells would be read as the wrong type.
struct StreamColumn {
  uint16_t id;
  Col form;
};

// Array order is wire order in these three lists, and the array length becomes the column count.
// Adding, removing or moving an entry changes how the bytes of each later column are read.
constexpr StreamColumn kOrdersColumns[] = {
    {331, Col::kInt}, {330, Col::kInt}, {332, Col::kDouble},      {333, Col::kInt},
    {102, Col::kInt}, {345, Col::kInt}, {80, Col::kDoubleSigned},
};
// The debug line in DecodeL2DealData looks up 331 and 102 and indexes with the result unchecked,
// so both must stay in this list.
constexpr StreamColumn kDealColumns[] = {
    {330, Col::kInt}, {102, Col::kInt}, {331, Col::kInt}, {332, Col::kDouble}, {333, Col::kInt},
};
constexpr StreamColumn kRevertColumns[] = {
    {342, Col::kInt}, {334, Col::kInt}, {332, Col::kDouble}, {333, Col::kInt}, {335, Col::kInt},
    {336, Col::kInt}, {337, Col::kInt}, {338, Col::kInt},    {339, Col::kInt}, {348, Col::kInt},
};

// Header, row count, columns. False when the rows could not be sized (the
// caller writes its out-of-memory line); true otherwise, also for no rows.
template <size_t N>
bool DecodeStreamTable(const char* code, SeriesTable* table, ReadCursor& c, uint32_t dataKind,
                       uint32_t period, const StreamColumn (&cols)[N], int32_t& rows) {
  // The header is written before the row count is read, so a table without rows still carries its
  // code, kind and period.
  CopyCodeField(table->code, code);
  table->dataKind = dataKind;
  table->period = period;
  table->param1 = table->param2 = table->param3 = table->param4 = 0;
  const uint32_t n = ReadUInt(c);
  // n stays unsigned for the size check, while rows is its signed view: 0xFFFFFFFF becomes -1 and
  // is handled below as a table with no rows.
  rows = static_cast<int32_t>(n);
  if (dataKind == 10) ZLOG_DEBUG("  Len = %d", rows);
  if (rows < 1) return true;
  // Every row of every column takes at least one byte.
  if (static_cast<int64_t>(n) > c.Remaining() || !InitSeriesTable(table, static_cast<int32_t>(N), rows)) {
    return false;
  }
  for (size_t k = 0; k < N; ++k) {
    table->indicatorIds[k] = cols[k].id;
    table->valueKinds[k] = static_cast<uint16_t>(IndicatorValueKind(cols[k].id));
  }
  // Each column is one full run on the wire: for 3 rows of the orders table, three cells of 331
  // come first, then three of 330, and so on.
  for (size_t k = 0; k < N; ++k) {
    SeriesCell* cells = table->columns[k];
    switch (cols[k].form) {
      case Col::kInt:
        DecodeIntArray_UInt32_Diff_Int64(cells, rows, c);
        break;
      case Col::kDouble:
        DecodeDoubleArray_UInt32_Diff_Int64(cells, rows, c, kPriceFactor);
        break;
      case Col::kDoubleSigned:
        DecodeDoubleArray_Int64_Diff_Int64(cells, rows, c, kPriceFactor);
        break;
    }
  }
  return true;
}

int32_t ColumnIndex(const SeriesTable* t, uint16_t id) {
  for (int32_t k = 0; k < t->columnCount; ++k) {
    if (t->indicatorIds[k] == id) return k;
  }
  return -1;
}

}  // namespace

// --- Queue records ------------------------------------------------------------

L2OrderQueue* NewL2OrderQueue() { return static_cast<L2OrderQueue*>(std::calloc(1, sizeof(L2OrderQueue))); }

// Orders go first because their pointers live inside the levels array. Memory comes from calloc,
// hence free and not delete. The next link is not followed; DeleteL2OrderQueueList does that.
void DeleteL2OrderQueue(L2OrderQueue* queue) {
  if (queue == nullptr) return;
  if (queue->levels != nullptr) {
    for (int32_t i = 0; i < queue->levelCount; ++i) std::free(queue->levels[i].orders);
    std::free(queue->levels);
  }
  std::free(queue);
}

void DeleteL2OrderQueueList(L2OrderQueue* head) {
  while (head != nullptr) {
    // The link is read before its node is freed.
    L2OrderQueue* next = head->next;
    DeleteL2OrderQueue(head);
    head = next;
  }
}

// Takes over the queue on every path, by linking or releasing it, so the caller must not free it
// afterwards. An empty code marks a queue that is not to be linked.
void AddQueueOrRelease(ZarvPacket* packet, L2OrderQueue* queue) {
  if (queue == nullptr) return;
  if (packet == nullptr || queue->code[0] == '\0') {
    DeleteL2OrderQueue(queue);
    return;
  }
  AppendQueue(packet, queue);
}

// Needs a non-null packet, which AddQueueOrRelease checks beforehand. Head, tail and count are
// handed over together so that they stay in step.
void AppendQueue(ZarvPacket* packet, L2OrderQueue* queue) {
  AppendNode(packet->queueHead, packet->queueTail, packet->queueCount, queue);
}

// Writes one item per queue in list order and returns how many were written, which is less than
// the queue count when max is smaller. The items borrow nothing from the queues.
int32_t FillL2QueueProfileItems(const ZarvPacket* packet, SeriesProfileItem* items, int32_t max) {
  if (packet == nullptr || items == nullptr) return 0;
  int32_t n = 0;
  for (const L2OrderQueue* q = packet->queueHead; q != nullptr && n < max; q = q->next) {
    SeriesProfileItem& item = items[n++];
    // A fixed number of bytes is copied without looking for a terminator, so the queue's code
    // field must be at least that long; the next line ends the text.
    std::memcpy(item.code, q->code, sizeof(item.code) - 1);
    item.code[sizeof(item.code) - 1] = '\0';
    item.dataKind = 11;
    item.param1 = q->value1;
    item.param2 = 0;
    item.param4 = q->value2;
    item.param3 = q->imageStatus;
    int32_t levels = q->levels != nullptr && q->levelCount > 0 ? q->levelCount : 0;
    // Only the first 32 levels are described, and indicatorCount reports the capped number: a
    // queue of 40 levels gives 32.
    if (levels > 32) levels = 32;
    item.indicatorCount = levels;
    for (int32_t i = 0; i < levels; ++i) {
      // Truncated to an integer, then to 16 bits; prices beyond the 64-bit range give 0.
      const double v = q->levels[i].price * 100.0;
      // The id slots carry prices here: 12.5 gives 1250, while 700.0 gives 70000, which keeps only
      // its low 16 bits, 4464. The range test precedes the cast because converting an out-of-range
      // double is undefined; NaN fails it too and gives 0.
      const int64_t whole = (v > -9.2e18 && v < 9.2e18) ? static_cast<int64_t>(v) : 0;
      item.indicatorIds[i] = static_cast<uint16_t>(whole);
    }
  }
  return n;
}

// --- Snapshot form ------------------------------------------------------------

void DecodeL2OrderQueueData(const char* vornCode, L2OrderQueue* queue, ReadCursor& c) {
  ZLOG_DEBUG("----- DecodeL2OrderQueueData -----");
  if (queue == nullptr) return;
  CopyCodeField(queue->code, vornCode);
  queue->value1 = ReadUInt(c);
  queue->value2 = ReadUInt(c);
  queue->imageStatus = ReadUInt(c);
  // The count is signed on the wire's receiving side: a value with the top bit
  // set is negative and invalid, never a huge allocation.
  const int32_t levelCount = static_cast<int32_t>(ReadUInt(c));
  ZLOG_DEBUG("L2OrderQueuePriceLevelNum = %d", levelCount);
  if (!CountFits(levelCount, c, kMaxL2Levels)) {
    ZLOG_ERROR("DecodeL2OrderQueueData: invlaid count: %d", levelCount);
    return;
  }
  L2QueueLevel* levels = NewLevels(levelCount);
  // Zero levels is valid and also yields a null array, so only a positive count with null is a
  // failed allocation.
  if (levelCount > 0 && levels == nullptr) {
    ZLOG_ERROR("DecodeL2OrderQueueData: invlaid count: %d", levelCount);
    return;
  }
  // The array is attached before it is filled, so an image decoder that stops early still leaves
  // everything owned by the queue.
  queue->levels = levels;
  queue->levelCount = levelCount;
  // With any other status the levels stay zeroed and none of their bytes are read.
  if (queue->imageStatus == 1) {
    DecodeImageStatus_FULL(levels, levelCount, c);
  } else if (queue->imageStatus == 2) {
    DecodeImageStatus_UPDATE(levels, levelCount, c);
  }
}

void DecodeImageStatus_FULL(L2QueueLevel* levels, int32_t levelCount, ReadCursor& c) {
  ZLOG_DEBUG("----- DecodeImageStatus_FULL -----");
  if (levels == nullptr) return;
  for (int32_t i = 0; i < levelCount; ++i) {
    L2QueueLevel& level = levels[i];
    level.price = static_cast<double>(ReadUInt(c)) * kPriceMultiplier;
    level.levelValue = ReadUInt(c);
    const uint32_t m = ReadUInt(c);
    if (m == 0) continue;
    L2QueueOrder* orders = CountFits(m, c, kMaxL2Orders) ? NewOrders(m) : nullptr;
    if (orders == nullptr) {
      ZLOG_ERROR("DecodeImageStatus_FULL: %d, %d", levelCount, static_cast<int32_t>(m));
      level.orderCount = 0;
      continue;
    }
    // Pointer and count are set together, only after the allocation succeeded, so a level never
    // shows a count without an array.
    level.orders = orders;
    level.orderCount = static_cast<int32_t>(m);
    // Volumes are absolute in this form, with no running sum.
    for (uint32_t j = 0; j < m; ++j) orders[j].volume = ReadUInt(c);
  }
}

void DecodeImageStatus_UPDATE(L2QueueLevel* levels, int32_t levelCount, ReadCursor& c) {
  ZLOG_DEBUG("----- DecodeImageStatus_UPDATE -----");
  if (levels == nullptr) return;
  for (int32_t i = 0; i < levelCount; ++i) {
    L2QueueLevel& level = levels[i];
    level.op = ReadUInt(c);
    level.price = static_cast<double>(ReadUInt(c)) * kPriceMultiplier;
    level.levelValue = ReadUInt(c);
    const uint32_t m = ReadUInt(c);
    ZLOG_DEBUG("----- L2OrderQueueItemNum = %d", static_cast<int32_t>(m));
    if (m == 0) continue;
    L2QueueOrder* orders = CountFits(m, c, kMaxL2Orders) ? NewOrders(m) : nullptr;
    if (orders == nullptr) {
      ZLOG_ERROR("DecodeImageStatus_UPDATE: out of memory: %d, %d", i, static_cast<int32_t>(m));
      // Decoding stops here: earlier levels keep their orders, and later ones stay zeroed.
      return;
    }
    level.orders = orders;
    level.orderCount = static_cast<int32_t>(m);
    // The level's op decides which order fields are sent; fields not sent keep the zero from the
    // allocation. An op outside 1 to 3 leaves m zeroed orders and reads no order bytes.
    switch (level.op) {
      case 1:
        orders[0].volume = ReadUInt(c);
        // The first volume is absolute and the rest are signed steps from the previous one: 500,
        // -200, 100 gives 500, 300, 400.
        for (uint32_t j = 1; j < m; ++j) orders[j].volume = AddWrap32(orders[j - 1].volume, ReadInt(c));
        break;
      case 3:
        orders[0].position = ReadUInt(c);
        for (uint32_t j = 1; j < m; ++j) orders[j].position = AddWrap32(orders[j - 1].position, ReadInt(c));
        break;
      case 2:
        // Each order names its own fields and is absolute: op 1 sends a volume, 3 a position, 2 a
        // position and then a volume. The read order in the last case must stay.
        for (uint32_t j = 0; j < m; ++j) {
          L2QueueOrder& o = orders[j];
          o.op = ReadUInt(c);
          if (o.op == 1) {
            o.volume = ReadUInt(c);
          } else if (o.op == 3) {
            o.position = ReadUInt(c);
          } else if (o.op == 2) {
            o.position = ReadUInt(c);
            o.volume = ReadUInt(c);
          }
        }
        break;
      default:
        break;
    }
  }
}

// --- Series form --------------------------------------------------------------

void DecodeL2OrderQueueSeries(const char* vornCode, L2OrderQueue* queue, ReadCursor& c) {
  if (queue == nullptr) return;
  CopyCodeField(queue->code, vornCode);
  queue->value1 = static_cast<uint32_t>(ReadInt(c));
  queue->value2 = static_cast<uint32_t>(ReadInt(c));
  queue->imageStatus = static_cast<uint32_t>(ReadInt(c));
  // Three fields are read only to bring the cursor to the level count.
  SkipUInts(c, 3);
  const int64_t levelCount = ReadInt(c);
  // Unlike the snapshot form, this one also rejects and logs a count of zero.
  if (levelCount < 1 || !CountFits(levelCount, c, kMaxL2Levels)) {
    ZLOG_ERROR("DecodeL2OrderQueueSeries: invlaid count: %d", static_cast<int32_t>(levelCount));
    return;
  }
  L2QueueLevel* levels = NewLevels(levelCount);
  if (levels == nullptr) {
    ZLOG_ERROR("DecodeL2OrderQueueSeries: out of memory: %d", static_cast<int32_t>(levelCount));
    return;
  }
  queue->levels = levels;
  queue->levelCount = static_cast<int32_t>(levelCount);
  // Only status 1 has its levels decoded; otherwise the queue keeps levelCount zeroed levels.
  if (queue->imageStatus != 1) return;
  for (int32_t i = 0; i < queue->levelCount; ++i) {
    L2QueueLevel& level = levels[i];
    ZLOG_DEBUG("i = %d", i);
    level.price = static_cast<double>(ReadInt(c)) * kPriceMultiplier;
    ZLOG_DEBUG("-- price = %f", level.price);
    level.levelValue = static_cast<uint32_t>(ReadInt(c));
    const uint32_t m = ReadUInt(c);
    ZLOG_DEBUG("-- m = %d", static_cast<int32_t>(m));
    // Skipping before the count check matters: a level with no orders continues with the cursor
    // already at the next level's price.
    SkipUInts(c, 3);
    if (m < 1 || !CountFits(m, c, kMaxL2Orders)) {
      ZLOG_ERROR("DecodeL2OrderQueueSeries: invalid count: %d", static_cast<int32_t>(m));
      continue;
    }
    L2QueueOrder* orders = NewOrders(m);
    if (orders == nullptr) {
      ZLOG_ERROR("DecodeL2OrderQueueSeries: out of memory: %d of %d, %d", i, queue->levelCount,
                 static_cast<int32_t>(m));
      return;
    }
    level.orders = orders;
    level.orderCount = static_cast<int32_t>(m);
    // The first volume is taken as sent, without the factor of 100: 250, 3, 5 gives 250, 300, 500.
    // The unsigned multiplication wraps instead of overflowing, and the low 32 bits are kept.
    orders[0].volume = static_cast<uint32_t>(ReadInt(c));
    // Further volumes are in hundreds, each sent on its own.
    for (uint32_t j = 1; j < m; ++j)
      orders[j].volume = static_cast<uint32_t>(static_cast<uint64_t>(ReadInt(c)) * 100u);
  }
}

// --- Stream tables --------------------------------------------------------------

void DecodeL2OrdersData(const char* vornCode, SeriesTable* table, ReadCursor& c) {
  if (table == nullptr) return;
  int32_t rows = 0;
  // rows is filled in even on failure, so the log can name the count that was refused.
  if (!DecodeStreamTable(vornCode, table, c, 13, 1, kOrdersColumns, rows)) {
    ZLOG_ERROR("DecodeL2OrdersData: out of memory: %d", rows);
  }
}

void DecodeL2DealData(const char* vornCode, SeriesTable* table, ReadCursor& c) {
  if (table == nullptr) return;
  ZLOG_DEBUG("--------------------- DecodeL2DealData -------------------");
  int32_t rows = 0;
  if (!DecodeStreamTable(vornCode, table, c, 10, 1, kDealColumns, rows)) {
    ZLOG_ERROR("DecodeL2DealData: out of memory: %d", rows);
    return;
  }
  // A table without rows has no cells to index, and last would be -1, so the row test must come
  // first.
  if (table->rowCount > 0 && log::DebugEnabled()) {
    const int32_t index = ColumnIndex(table, 331);
    const int32_t time = ColumnIndex(table, 102);
    const int32_t last = table->rowCount - 1;
    ZLOG_DEBUG("  Index = %" PRId64 " ~ %" PRId64 ", Time = %d ~ %d", table->columns[index][0].i64,
               table->columns[index][last].i64, static_cast<int>(table->columns[time][0].i64),
               static_cast<int>(table->columns[time][last].i64));
  }
}

void DecodeL2DealRevertData(const char* vornCode, SeriesTable* table, ReadCursor& c) {
  if (table == nullptr) return;
  int32_t rows = 0;
  if (!DecodeStreamTable(vornCode, table, c, 12, 0, kRevertColumns, rows)) {
    ZLOG_ERROR("DecodeL2DealRevertData: out of memory: %d", rows);
  }
}

}  // namespace zarv
