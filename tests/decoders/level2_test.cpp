// Level-2 queues (snapshot and series forms), the stream tables, and queue
// records inside a delivered packet.
#include "decoders/common/level2.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "decoders/common/packet.h"
#include "decoders/common/series_table.h"
#include "messages/messages.h"
#include "snapshot_test_util.h"

namespace zarv {
namespace {

using snaptest::Hex;
using snaptest::Over;

// Releases through DeleteL2OrderQueue, the counterpart of NewL2OrderQueue, even when an ASSERT
// leaves a test early.
struct QueueDeleter {
  void operator()(L2OrderQueue* q) const { DeleteL2OrderQueue(q); }
};
using QueuePtr = std::unique_ptr<L2OrderQueue, QueueDeleter>;

// Decodes bytes into a fresh queue through the snapshot or the series form. The code is passed in,
// not read from the bytes. A caller may pass a temporary vector, because the cursor is finished
// with when this returns. position, when given, receives how far the decoder read.
QueuePtr DecodeQueue(const std::vector<uint8_t>& bytes, bool series, int32_t* position = nullptr) {
  QueuePtr q(NewL2OrderQueue());
  ReadCursor c = Over(bytes);
  if (series) {
    DecodeL2OrderQueueSeries("600000.SH", q.get(), c);
  } else {
    DecodeL2OrderQueueData("600000.SH", q.get(), c);
  }
  if (position != nullptr) *position = c.position;
  return q;
}

struct Order {
  uint32_t op, position, volume;
};

// The count is asserted first because the loop indexes orders by the expected size; a mismatch
// ends this helper but not the calling test.
void ExpectOrders(const L2QueueLevel& level, const std::vector<Order>& expected) {
  ASSERT_EQ(level.orderCount, static_cast<int32_t>(expected.size()));
  for (size_t j = 0; j < expected.size(); ++j) {
    EXPECT_EQ(level.orders[j].op, expected[j].op) << j;
    EXPECT_EQ(level.orders[j].position, expected[j].position) << j;
    EXPECT_EQ(level.orders[j].volume, expected[j].volume) << j;
  }
}

// The level's op selects how its orders are read. Op 1 sums signed volume steps: 500, then +100
// and -200, give 500, 600, 400. Op 3 sums positions the same way: 7, then +2, gives 9. Op 2 gives
// each order its own op: 1 brings a volume, 3 a position, 2 both, position first.
TEST(L2OrderQueue, UpdateLevelsByOp) {
  struct Case {
    const char* name;
    const char* levelHex;  // op, price 10000, levelValue 0, orders
    std::vector<Order> orders;
  } cases[] = {
      {"op 1 volumes as running sums",
       "81 4E 90 80 83 03 F4 00 E4 7E B8",
       {{0, 0, 500}, {0, 0, 600}, {0, 0, 400}}},
      {"op 3 positions as running sums", "83 4E 90 80 82 87 82", {{0, 7, 0}, {0, 9, 0}}},
      {"op 2 one record per order",
       "82 4E 90 80 83 81 02 AC 83 87 82 84 07 84",
       {{1, 0, 300}, {3, 7, 0}, {2, 4, 900}}},
      {"other op leaves the orders zeroed", "89 4E 90 80 82 80 80", {{0, 0, 0}, {0, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // value1 1, value2 2, image status 2 (update), one level.
    const auto bytes = Hex(std::string("81 82 82 81 ") + c.levelHex);
    int32_t position = 0;
    QueuePtr q = DecodeQueue(bytes, false, &position);
    EXPECT_STREQ(q->code, "600000.SH");
    EXPECT_EQ(q->value1, 1u);
    EXPECT_EQ(q->value2, 2u);
    EXPECT_EQ(q->imageStatus, 2u);
    ASSERT_EQ(q->levelCount, 1);
    EXPECT_DOUBLE_EQ(q->levels[0].price, 10.0);
    ExpectOrders(q->levels[0], c.orders);
    // Op 9 leaves its two order bytes unread, so the end position is checked only when the first
    // expected order is not all zero.
    if (c.orders[0].volume != 0 || c.orders[0].position != 0 || c.orders[0].op != 0) {
      EXPECT_EQ(position, static_cast<int32_t>(bytes.size()));
    }
  }
}

// A full image, status 1, reads absolute volumes with no op and no running sums. When an order
// count exceeds the bytes left, the level keeps its price and value but gets no orders, and the
// cursor stays just after the count.
TEST(L2OrderQueue, FullImageSkipsALevelWithTooManyOrders) {
  snaptest::ResetDecoderTestState();
  // Level 1: price 10.000, value 3, volumes 500 and 300. Level 2: price 9.990,
  // value 4, 100 orders announced with two bytes left.
  const auto bytes = Hex("81 82 81 82 4E 90 83 82 03 F4 02 AC 4E 86 84 E4 85 86");
  int32_t position = 0;
  QueuePtr q = DecodeQueue(bytes, false, &position);
  ASSERT_EQ(q->levelCount, 2);
  EXPECT_EQ(q->levels[0].levelValue, 3u);
  ExpectOrders(q->levels[0], {{0, 0, 500}, {0, 0, 300}});
  EXPECT_DOUBLE_EQ(q->levels[1].price, 9.99);
  EXPECT_EQ(q->levels[1].levelValue, 4u);
  EXPECT_EQ(q->levels[1].orderCount, 0);
  EXPECT_EQ(q->levels[1].orders, nullptr);
  EXPECT_TRUE(snaptest::ErrorLogContains("DecodeImageStatus_FULL: 2, 100"));
  EXPECT_EQ(position, static_cast<int32_t>(bytes.size()) - 2);  // goes on with the bytes that follow
}

// A refused level count leaves levels null and levelCount 0. The snapshot form reads the count
// unsigned, so -1 takes five bytes, 0F 7F 7F 7F FF for 0xFFFFFFFF; the series form reads it
// signed, so the single byte FF is -1. The series form also refuses zero.
TEST(L2OrderQueue, BadCountsAllocateNothing) {
  struct Case {
    const char* name;
    const char* hex;
    bool series;
    const char* line;
  } cases[] = {
      {"level count above the bytes left", "81 81 81 85 80 80", false,
       "DecodeL2OrderQueueData: invlaid count: 5"},
      {"negative level count (top bit set)", "81 81 81 0F 7F 7F 7F FF 80 80 80", false,
       "DecodeL2OrderQueueData: invlaid count: -1"},
      {"series: negative level count", "81 81 81 80 80 80 FF 80 80", true,
       "DecodeL2OrderQueueSeries: invlaid count: -1"},
      {"series: zero levels", "81 81 81 80 80 80 80 80 80", true,
       "DecodeL2OrderQueueSeries: invlaid count: 0"},
      {"series: level count above the bytes left", "81 81 81 80 80 80 89 80", true,
       "DecodeL2OrderQueueSeries: invlaid count: 9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    snaptest::ResetDecoderTestState();
    QueuePtr q = DecodeQueue(Hex(c.hex), c.series);
    EXPECT_EQ(q->levels, nullptr);
    EXPECT_EQ(q->levelCount, 0);
    EXPECT_TRUE(snaptest::ErrorLogContains(c.line));
  }
}

// Unlike the full image, an update gives up at the first refused order count. Both levels are
// allocated and zeroed by then, so the second one can be read and still has op 0.
TEST(L2OrderQueue, UpdateStopsAtAnOrderCountBeyondTheBytes) {
  snaptest::ResetDecoderTestState();
  // Two levels; the first announces 16383 orders.
  QueuePtr q = DecodeQueue(Hex("81 81 82 82 81 4E 90 80 7F FF 85 85"), false);
  ASSERT_EQ(q->levelCount, 2);
  EXPECT_EQ(q->levels[0].orderCount, 0);
  EXPECT_EQ(q->levels[1].op, 0u);  // never reached
  EXPECT_TRUE(snaptest::ErrorLogContains("DecodeImageStatus_UPDATE: out of memory: 0, 16383"));
}

// Three more values stand between the image status and the level count. The price is a signed
// read: 4E as first byte would have its sign bit set, so a leading 00 keeps 10000 positive.
TEST(L2OrderQueue, SeriesForm) {
  // Full image: one level, price 10.000, value 1, volumes 5, 3, 4.
  QueuePtr full = DecodeQueue(Hex("81 82 81 80 80 80 81 00 4E 90 81 83 80 80 80 85 83 84"), true);
  ASSERT_EQ(full->levelCount, 1);
  EXPECT_DOUBLE_EQ(full->levels[0].price, 10.0);
  // The first volume stays as sent; the later two, 3 and 4, come out multiplied by 100.
  ExpectOrders(full->levels[0], {{0, 0, 5}, {0, 0, 300}, {0, 0, 400}});

  // Update: two levels allocated and zeroed, nothing read after the level count.
  int32_t position = 0;
  // The two trailing bytes are needed although they stay unread: a level count above the bytes
  // left would be refused.
  QueuePtr update = DecodeQueue(Hex("81 82 82 80 80 80 82 85 85"), true, &position);
  ASSERT_EQ(update->levelCount, 2);
  EXPECT_EQ(update->levels[1].orderCount, 0);
  EXPECT_DOUBLE_EQ(update->levels[0].price, 0.0);
  EXPECT_EQ(position, 7);
}

struct TableDeleter {
  void operator()(SeriesTable* t) const { DeleteSeriesTable(t); }
};
using TablePtr = std::unique_ptr<SeriesTable, TableDeleter>;

// Zeroed memory, so that a decoder that stops before allocating leaves columns null and
// columnCount 0.
TablePtr NewTable() { return TablePtr(static_cast<SeriesTable*>(std::calloc(1, sizeof(SeriesTable)))); }

// After the row count, values are sent column by column: the first in full, the second as a signed
// step. In column 332, 4E 90 is 10000 and F6 is -10, giving 9990 and, over 1000, 9.990.
TEST(L2StreamTables, DealRows) {
  // Two rows: 330 = 5, 6; 102 = 93000, 93003; 331 = 1, 2; 332 = 10.000, 9.990; 333 = 3, 7.
  const auto bytes = Hex("82 85 81 05 56 C8 83 81 81 4E 90 F6 83 84");
  ReadCursor c = Over(bytes);
  TablePtr t = NewTable();
  DecodeL2DealData("600000.SH", t.get(), c);
  EXPECT_STREQ(t->code, "600000.SH");
  EXPECT_EQ(t->dataKind, 10u);
  EXPECT_EQ(t->period, 1u);
  ASSERT_EQ(t->columnCount, 5);
  ASSERT_EQ(t->rowCount, 2);
  const uint16_t ids[] = {330, 102, 331, 332, 333};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(t->indicatorIds[k], ids[k]);
  EXPECT_EQ(t->valueKinds[3], ZARV_KIND_DOUBLE);
  EXPECT_EQ(t->valueKinds[0], ZARV_KIND_INT64);
  EXPECT_EQ(t->columns[0][1].i64, 6);
  EXPECT_EQ(t->columns[1][0].i64, 93000);
  EXPECT_EQ(t->columns[1][1].i64, 93003);
  EXPECT_DOUBLE_EQ(t->columns[3][0].d, 10.0);
  EXPECT_DOUBLE_EQ(t->columns[3][1].d, 9.99);
  EXPECT_EQ(t->columns[4][1].i64, 7);
  EXPECT_EQ(c.position, static_cast<int32_t>(bytes.size()));
}

// Code, dataKind and period are set even when the table has no rows or its count is refused, so
// such a table can still be identified. Zero rows is a valid answer with no error line expected,
// while 5 rows with one byte left is refused.
TEST(L2StreamTables, HeadersAndRowCounts) {
  using Decoder = void (*)(const char*, SeriesTable*, ReadCursor&);
  struct Case {
    const char* name;
    Decoder decode;
    const char* hex;
    uint32_t dataKind, period;
    int32_t columns;
    const char* line;  // error line, or null
  } cases[] = {
      {"deals, no rows", DecodeL2DealData, "80", 10, 1, 0, nullptr},
      {"orders, one row", DecodeL2OrdersData, "81 81 82 83 84 85 86 87", 13, 1, 7, nullptr},
      {"reverts, no rows", DecodeL2DealRevertData, "80", 12, 0, 0, nullptr},
      {"deals, rows beyond the bytes", DecodeL2DealData, "85 81", 10, 1, 0,
       "DecodeL2DealData: out of memory: 5"},
      {"orders, rows beyond the bytes", DecodeL2OrdersData, "89 81", 13, 1, 0,
       "DecodeL2OrdersData: out of memory: 9"},
      {"reverts, rows beyond the bytes", DecodeL2DealRevertData, "89", 12, 0, 0,
       "DecodeL2DealRevertData: out of memory: 9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    snaptest::ResetDecoderTestState();
    const auto bytes = Hex(c.hex);
    ReadCursor cur = Over(bytes);
    TablePtr t = NewTable();
    c.decode("600000.SH", t.get(), cur);
    EXPECT_STREQ(t->code, "600000.SH");
    EXPECT_EQ(t->dataKind, c.dataKind);
    EXPECT_EQ(t->period, c.period);
    EXPECT_EQ(t->columnCount, c.columns);
    if (c.columns == 0) {
      EXPECT_EQ(t->columns, nullptr);
    }
    if (c.line != nullptr) {
      EXPECT_TRUE(snaptest::ErrorLogContains(c.line));
    }
  }
}

TEST(L2QueueInPacket, QuoteUpdateDeliversAndReleasesTheQueue) {
  // 64, flag 1, 600000.SH, one entry: 91 with a full image of two levels.
  const auto frame =
      snaptest::HexFrame("C0 81 BC 80 81 DB 81 82 81 82 4E 90 83 82 03 F4 02 AC 4E 86 84 81 85");
  uint32_t msgType = 0;
  uint32_t packetID = 0;
  auto* packet = static_cast<ZarvPacket*>(DecodeMessage(frame.data(), frame.size(), msgType, packetID));
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(msgType, 64u);
  ASSERT_EQ(packet->queueCount, 1);
  const L2OrderQueue* q = packet->queueHead;
  EXPECT_STREQ(q->code, "600000.SH");
  ASSERT_EQ(q->levelCount, 2);
  ExpectOrders(q->levels[1], {{0, 0, 5}});
  ASSERT_EQ(packet->snapshotCount, 1);
  ASSERT_EQ(packet->snapshotHead->itemCount, 1);
  EXPECT_EQ(packet->snapshotHead->items[0].id, 91);
  // The item holds just its own id as the value; the queue itself hangs on the packet's queue
  // list.
  EXPECT_EQ(packet->snapshotHead->items[0].value.i64, 91);

  // A series profile made from the queue: level prices x 100 as the numbers.
  ZarvPacket view = *packet;
  view.seriesCount = 0;
  view.seriesHead = nullptr;
  SeriesProfileItem items[1] = {};
  ASSERT_EQ(FillL2QueueProfileItems(&view, items, 1), 1);
  EXPECT_STREQ(items[0].code, "600000.SH");
  EXPECT_EQ(items[0].dataKind, 11);
  EXPECT_EQ(items[0].param1, 1u);
  EXPECT_EQ(items[0].param4, 2u);
  EXPECT_EQ(items[0].param3, 1u);
  ASSERT_EQ(items[0].indicatorCount, 2);
  EXPECT_EQ(items[0].indicatorIds[0], 1000);
  EXPECT_EQ(items[0].indicatorIds[1], 999);

  DeleteZarvPacket(packet, 64);  // the sanitizer run checks that nothing leaks
}

void DecodeEveryBody();

TEST(L2QueueInPacket, QuoteUpdateCarryingEveryBodyReleasesCleanly) { DecodeEveryBody(); }

TEST(L2QueueInPacket, DebugLinesOfEveryBody) {
  // Opened before decoding, so the same nine bodies also pass through the code that prints them.
  snaptest::OpenDebugLog();
  DecodeEveryBody();
  EXPECT_TRUE(snaptest::DebugLogContains("----- DecodeL2OrderQueueData -----"));
  EXPECT_TRUE(snaptest::DebugLogContains("----- DecodeImageStatus_FULL -----"));
  EXPECT_TRUE(
      snaptest::DebugLogContains("++++++++++++ Print datas of CZarvMarketEventData +++++++++++++++++++++++"));
  EXPECT_TRUE(snaptest::DebugLogContains("  Field1 : index = 8, value = "));
  EXPECT_TRUE(snaptest::DebugLogContains("Decode: num1089 = 1"));
  EXPECT_TRUE(snaptest::DebugLogContains("id=3, rawvalue=1000"));
  snaptest::ResetDecoderTestState();
}

void DecodeEveryBody() {
  // Length 9 and the ASCII text 600000.SH, spliced into entry 155. Entry ids from 128 up take two
  // bytes in the frame below: 05 FE is 5 x 128 + 126 = 766. An added entry must also raise the
  // entry count, the 89 after BC 80.
  const std::string code = "89 36 30 30 30 30 30 2E 53 48";
  // 64, flag 1, 600000.SH, nine entries: 91, 93, 155, 766, 808, 893, 1089, 150, 153.
  const auto frame = snaptest::HexFrame(
      "C0 81 BC 80 89"
      " DB 81 82 81 82 4E 90 83 82 03 F4 02 AC 4E 86 84 81 85"
      " DD 81 81 82 4E 90 83 84 85 00 4E 90 87"
      " 01 9B 82 81 81 82 83 84 " +
      code +
      " 82 83 09 D2 88 03 F4 82 68 69"
      " 05 FE 81 83 4F 50 54 82 87 81 09 D2 81 81 09 D2 81 81 03 F4 81 81 81 81 81"
      " 06 A8 82 82 87 81 01 96 81 81 81 81 81 81 88 81 01 96 81 81 81 81 81 82"
      " 06 FD 82 07 E8 81 82 83 84 85 86 87 88 89 8A"
      " 08 C1 81 00 4E 90 81 82 83 00 E4 85 FE"
      " 01 96 82 80 07 44 C0 82 23 33 9F 81 80"
      " 01 99 88 23 33 21 31 2E 35 59 54");
  uint32_t msgType = 0;
  uint32_t packetID = 0;
  auto* packet = static_cast<ZarvPacket*>(DecodeMessage(frame.data(), frame.size(), msgType, packetID));
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(packet->queueCount, 1);
  EXPECT_EQ(packet->eventCount, 1);
  EXPECT_EQ(packet->seriesCount, 6);
  ASSERT_EQ(packet->snapshotCount, 1);
  const SnapshotRecord* r = packet->snapshotHead;
  ASSERT_EQ(r->itemCount, 10);  // nine entries and the appended 329
  EXPECT_EQ(r->items[9].id, 329);
  EXPECT_EQ(r->items[8].kind, ZARV_KIND_TEXT);
  // Sent as the eight characters #3!1.5YT. The marks are expanded: # to 每10股送, ! to 每10股派, Y to 元
  // and T to (含税).
  EXPECT_STREQ(r->items[8].value.text, "每10股送3每10股派1.5元(含税)");
  const uint32_t kinds[] = {13, 53, 54, 71, 92, 8};
  int k = 0;
  // List order is checked along with the kinds; k < 6 keeps a surplus table from reading past the
  // array.
  for (const SeriesTable* t = packet->seriesHead; t != nullptr && k < 6; t = t->next)
    EXPECT_EQ(t->dataKind, kinds[k++]);
  DataProfile* profile = GetDataProfile(packet, 64, packetID);
  ASSERT_NE(profile, nullptr);
  EXPECT_EQ(profile->itemCount, 1);
  // The packet goes first, so freeing the profile must not depend on packet memory.
  DeleteZarvPacket(packet, 64);
  FreeDataProfile(profile, 64);
}

TEST(L2QueueInPacket, MergeMovesQueues) {
  ZarvPacket* target = NewZarvPacket();
  ZarvPacket* source = NewZarvPacket();
  ASSERT_NE(AppendQueueRecord(target), nullptr);
  L2OrderQueue* moved = AppendQueueRecord(source);
  ASSERT_NE(moved, nullptr);
  AddQueueOrRelease(source, NewL2OrderQueue());  // no code: released, not linked
  EXPECT_EQ(source->queueCount, 1);
  // source is neither used nor deleted after this; its release is left to the merge.
  MergeZarvPacket(target, source);
  EXPECT_EQ(target->queueCount, 2);
  // The same pointer comes back: the node is relinked behind target's own queue, not copied.
  EXPECT_EQ(target->queueTail, moved);
  EXPECT_EQ(target->queueHead->next, moved);
  DeleteZarvPacket(target, 18);
}

}  // namespace
}  // namespace zarv
