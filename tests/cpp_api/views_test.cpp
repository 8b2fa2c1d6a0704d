// The typed views of zarvcomm.hpp over records laid out as the library
// delivers them, and the owning copies that outlive them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "zarvcomm.hpp"

namespace {

// A quote update packet for two securities, built as the library builds one.
struct QuotePacket {
  // The records below point into this object's own members, so it has to stay where it was built:
  // pointers in a copy would still lead to the original.
  char text[6] = "hello";
  IndicatorItem a[3] = {};
  IndicatorItem b[1] = {};
  SnapshotRecord first{}, second{};
  ZarvPacket packet{};
  QuotePacket() {
    // The kind says which member of value holds the data, so both must be set together: d for a
    // double, i64 for an integer, text for a string.
    a[0].id = 3, a[0].kind = ZARV_KIND_DOUBLE, a[0].value.d = 10.25;
    a[1].id = 8, a[1].kind = ZARV_KIND_INT64, a[1].value.i64 = 123456789012LL;
    a[2].id = 130, a[2].kind = ZARV_KIND_TEXT, a[2].value.text = text;
    // This item is present but has no value, which lets the tests tell "carried without a value"
    // from "not carried".
    b[0].id = 3, b[0].kind = ZARV_KIND_EMPTY;
    // Ten bytes are the nine characters of the code and its terminator.
    std::memcpy(first.code, "600000.SH", 10);
    // The snapshots form a linked list. The second one's next pointer stays null from its
    // initializer and ends the walk.
    first.itemCount = 3, first.items = a, first.next = &second;
    std::memcpy(second.code, "000001.SZ", 10);
    second.itemCount = 1, second.items = b;
    // Count, head and tail have to describe the same list: two records, from first to second.
    packet.snapshotCount = 2, packet.snapshotHead = &first, packet.snapshotTail = &second;
  }
};

TEST(Views, SnapshotsOfAQuoteUpdate) {
  QuotePacket q;
  const zarv::Delivery d(ZARV_MSG_QUOTE_UPDATE, 7, nullptr, &q.packet);
  ASSERT_EQ(d.Snapshots().size(), 2u);
  std::vector<std::string> codes;
  for (const zarv::Snapshot& s : d.Snapshots()) codes.emplace_back(s.Code());
  EXPECT_EQ(codes, (std::vector<std::string>{"600000.SH", "000001.SZ"}));

  const zarv::Snapshot s = *d.Snapshots().begin();
  ASSERT_EQ(s.Items().size(), 3u);
  EXPECT_EQ(s.Items()[1].id, 8);
  EXPECT_EQ(s.Number(3), 10.25);
  // The number does not fit in 32 bits, so a narrowed read would show, and it is small enough for
  // a double to hold exactly, which the Number check after it relies on.
  EXPECT_EQ(s.Integer(8), 123456789012LL);
  EXPECT_EQ(s.Number(8), 123456789012.0);  // integers widen to numbers
  EXPECT_EQ(s.Text(130), "hello");
  EXPECT_FALSE(s.Integer(3));  // a double is no integer
  EXPECT_FALSE(s.Text(3));
  EXPECT_FALSE(s.Number(130));
  EXPECT_FALSE(s.Number(99));  // not carried
  // The second security's item 3 has the empty kind: Find returns the item, while Number gives
  // nothing.
  const zarv::Snapshot empty = *++d.Snapshots().begin();
  EXPECT_NE(empty.Find(3), nullptr);
  EXPECT_FALSE(empty.Number(3));  // carried without a value
}

TEST(Views, CodesStopAtTheFieldsEnd) {
  SnapshotRecord r{};
  std::memset(r.code, 'A', sizeof r.code);  // no terminator
  // With all bytes set to 'A' there is no end mark, so the length must come from the size of the
  // field and not from a search past it.
  EXPECT_EQ(zarv::Snapshot(r).Code().size(), sizeof r.code);
  // The items pointer is still null here, so trusting the count would read through it.
  r.itemCount = 5;  // a count without items reads as empty
  EXPECT_TRUE(zarv::Snapshot(r).Items().empty());
}

TEST(Views, OnlyPacketTypesGivePackets) {
  QuotePacket q;
  struct Row {
    int msgType;
    bool packet;
  } rows[] = {{3, true},   {5, true},   {6, true},   {17, true},  {18, true},  {21, true},  {24, true},
              {25, true},  {29, true},  {33, true},  {44, true},  {64, true},  {9, false},  {23, false},
              {26, false}, {34, false}, {40, false}, {46, false}, {48, false}, {80, false}, {505, false}};
  for (const Row& r : rows) {
    // Every row passes the same valid packet, so the message type alone decides the outcome. For
    // the other types the data pointer may lead to a different record, which must not be read as a
    // packet.
    const zarv::Delivery d(r.msgType, 0, nullptr, &q.packet);
    EXPECT_EQ(d.Packet() != nullptr, r.packet) << r.msgType;
    EXPECT_EQ(d.Snapshots().empty(), !r.packet) << r.msgType;
  }
  // A packet type with null data gives an empty range, so handlers can loop without a check of
  // their own.
  EXPECT_TRUE(zarv::Delivery(64, 0, nullptr, nullptr).Snapshots().empty());
}

// Columns 1 (date), 3 (price), 8 (volume) and a text column, three rows.
struct Table {
  // The ids, kinds and columns arrays run in parallel: index 2 means indicator 8, an integer,
  // stored in volume.
  uint16_t ids[4] = {1, 3, 8, 153};
  uint16_t kinds[4] = {ZARV_KIND_INT64, ZARV_KIND_DOUBLE, ZARV_KIND_INT64, ZARV_KIND_TEXT};
  char t0[2] = "x", t1[2] = "y", t2[2] = "z";
  SeriesCell date[3], price[3], volume[3], text[3];
  // Data is stored by column, so a cell is columns[c][r]. The pointers lead into this object,
  // which therefore must not be copied or moved.
  SeriesCell* columns[4] = {date, price, volume, text};
  IndicatorItem item{};
  SeriesTable table{};
  ZarvPacket packet{};
  Table() {
    // Row r gets its own date, price and volume; for r = 2 they are 20240104, 12.5 and 3000.
    for (int r = 0; r < 3; ++r) {
      date[r].i64 = 20240102 + r;
      price[r].d = 10.5 + r;
      volume[r].i64 = 1000 * (r + 1);
    }
    text[0].text = t0, text[1].text = t1, text[2].text = t2;
    // This value belongs to the table as a whole and is read through Items(), not through the
    // rows.
    item.id = 136, item.kind = ZARV_KIND_INT64, item.value.i64 = 2;
    std::memcpy(table.code, "600000.SH", 10);
    table.dataKind = 2, table.period = 10;
    table.columnCount = 4, table.indicatorIds = ids, table.valueKinds = kinds;
    table.rowCount = 3, table.columns = columns;
    table.itemCount = 1, table.items = &item;
    // With a single table, head and tail are the same record.
    packet.seriesCount = 1, packet.seriesHead = packet.seriesTail = &table;
  }
};

TEST(Views, SeriesRowsAndNamedColumns) {
  Table t;
  const zarv::Delivery d(ZARV_MSG_DAY_KLINE, 9, nullptr, &t.packet);
  ASSERT_EQ(d.Series().size(), 1u);
  const zarv::Series s = *d.Series().begin();
  EXPECT_EQ(s.Code(), "600000.SH");
  EXPECT_EQ(s.Period(), 10u);
  EXPECT_EQ(s.RowCount(), 3u);
  EXPECT_EQ(s.ColumnCount(), 4u);
  std::vector<int64_t> dates;
  // value() throws if a date is missing, so a gap fails the test instead of adding a wrong number.
  for (const zarv::Row& row : s.Rows()) dates.push_back(row.Integer(zarv::indicator::kDate).value());
  EXPECT_EQ(dates, (std::vector<int64_t>{20240102, 20240103, 20240104}));
  EXPECT_EQ(s.RowAt(2).Number(zarv::indicator::kPrice), 12.5);
  EXPECT_EQ(s.RowAt(1).Text(153), "y");
  EXPECT_FALSE(s.RowAt(1).Number(153));
  EXPECT_FALSE(s.RowAt(1).Number(4));  // no such column
  EXPECT_FALSE(s.RowAt(3).Number(3));  // past the last row
  // Looks a column up once by its indicator id, after which cells are read by row number: row 1
  // holds 1000 * 2 = 2000.
  const auto volume = s.Find(zarv::indicator::kVolume);
  ASSERT_TRUE(volume);
  EXPECT_EQ(volume->Kind(), ZARV_KIND_INT64);
  EXPECT_EQ(volume->size(), 3u);
  EXPECT_EQ(volume->Integer(1), 2000);
  EXPECT_FALSE(s.Find(99));
  EXPECT_EQ(s.Items().size(), 1u);
}

TEST(Views, ATableWithoutColumnsHasNoRows) {
  SeriesTable t{};
  t.rowCount = 4;  // rows announced, no column arrays
  const zarv::Series s(t);
  // The view must report no rows despite the announced four; otherwise a loop over them would read
  // through the null columns pointer.
  EXPECT_EQ(s.RowCount(), 0u);
  EXPECT_EQ(s.ColumnCount(), 0u);
  EXPECT_TRUE(s.Rows().empty());
}

TEST(Views, CopiesOutliveTheRecords) {
  // Declared outside the block so that they outlive the records they were copied from.
  zarv::DeliveryCopy quotes, series;
  {
    QuotePacket q;
    quotes = zarv::Delivery(ZARV_MSG_QUOTE_UPDATE, 7, nullptr, &q.packet).Copy();
    Table t;
    series = zarv::Delivery(ZARV_MSG_DAY_KLINE, 9, nullptr, &t.packet).Copy();
    // Overwriting the records makes a pointer kept by mistake show up as garbage; without this,
    // the old bytes might still be intact and hide the error. The cast to void* says that writing
    // raw bytes over a class object is intended.
    std::memset(static_cast<void*>(&q), 0xAB, sizeof q);  // the library frees and reuses its records
    std::memset(static_cast<void*>(&t), 0xAB, sizeof t);
  }
  EXPECT_EQ(quotes.msgType, 64);
  EXPECT_EQ(quotes.packetID, 7u);
  ASSERT_EQ(quotes.snapshots.size(), 2u);
  EXPECT_EQ(quotes.snapshots[0].code, "600000.SH");
  ASSERT_EQ(quotes.snapshots[0].items.size(), 3u);
  EXPECT_EQ(quotes.snapshots[0].items[0].d, 10.25);
  EXPECT_EQ(quotes.snapshots[0].items[1].i, 123456789012LL);
  EXPECT_EQ(quotes.snapshots[0].items[2].text, "hello");
  EXPECT_EQ(quotes.snapshots[1].items[0].kind, ZARV_KIND_EMPTY);

  ASSERT_EQ(series.series.size(), 1u);
  const zarv::SeriesCopy& s = series.series[0];
  // The ids give the order of cells within each copied row.
  EXPECT_EQ(s.ids, (std::vector<uint16_t>{1, 3, 8, 153}));
  ASSERT_EQ(s.rows.size(), 3u);
  // A copy is stored by row, rows[r][c], the other way round from the delivered columns[c][r]: row
  // 2, column 0 is the third date.
  EXPECT_EQ(s.rows[2][0].i, 20240104);
  EXPECT_EQ(s.rows[2][1].d, 12.5);
  EXPECT_EQ(s.rows[0][3].text, "x");
  EXPECT_EQ(s.items.at(0).i, 2);
}

TEST(Views, TextsDropTheChecksumByte) {
  struct Row {
    const char* delivered;
    // The last byte is cut off whatever it is preceded by: a lone checksum byte leaves an empty
    // text, and an empty delivery stays empty instead of giving a negative length.
    const char* text;
  } rows[] = {{"board open\xC5", "board open"}, {"\xC5", ""}, {"", ""}};
  for (const Row& r : rows) {
    const zarv::Delivery d(ZARV_MSG_TEXT, 0, nullptr, r.delivered);
    ASSERT_TRUE(d.Text()) << r.text;
    EXPECT_EQ(*d.Text(), r.text);
    EXPECT_EQ(d.Copy().text, std::string(r.text));
  }
  // Null data gives no text at all, which differs from the present but empty text above; a
  // delivery of another type gives none either.
  EXPECT_FALSE(zarv::Delivery(ZARV_MSG_TEXT, 0, nullptr, nullptr).Text());
  EXPECT_FALSE(zarv::Delivery(ZARV_MSG_QUOTE_UPDATE, 0, nullptr, "x\xC5").Text());
}

TEST(Views, ControlEvents) {
  // Only message 521 carries data here, a pointer to this counter; the other types get null and
  // must report no attempt.
  const uint32_t attempt = 3;
  struct Row {
    int msgType;
    zarv::Control control;
  } rows[] = {{505, zarv::Control::kConnectionLost},
              {520, zarv::Control::kLinkLost},
              {521, zarv::Control::kReconnecting},
              {522, zarv::Control::kLinkRestored},
              {523, zarv::Control::kReconnectGaveUp},
              {530, zarv::Control::kQueueHigh},
              {531, zarv::Control::kQueueLow},
              {64, zarv::Control::kNone},
              {80, zarv::Control::kNone},
              {524, zarv::Control::kNone}};
  // Type 524 directly follows the last reconnect event and still has to give kNone, so a plain
  // range check on the number would fail.
  for (const Row& r : rows) {
    const zarv::Delivery d(r.msgType, 0, nullptr, r.msgType == 521 ? &attempt : nullptr);
    EXPECT_EQ(d.Control(), r.control) << r.msgType;
    EXPECT_EQ(d.Copy().control, r.control) << r.msgType;
    EXPECT_EQ(d.ReconnectAttempt().has_value(), r.msgType == 521) << r.msgType;
  }
  EXPECT_EQ(zarv::Delivery(521, 0, nullptr, &attempt).ReconnectAttempt(), 3u);
}

TEST(Views, OtherRecordsByTheirTypes) {
  ServerInfoRecord login{};
  ErrorRecord error{};
  CodeList codes{};
  WatchItem watched[2] = {};
  DataProfile sub{2, watched, 0};
  // Addresses are compared because the accessor returns the delivered record itself, not a copy.
  EXPECT_EQ(zarv::Delivery(80, 0, nullptr, &login).Login(), &login);
  // The same pointer under another message type gives null: the accessor goes by the type and
  // never guesses from the data.
  EXPECT_EQ(zarv::Delivery(61, 0, nullptr, &login).Login(), nullptr);
  EXPECT_EQ(zarv::Delivery(61, 0, nullptr, &error).ServerError(), &error);
  EXPECT_EQ(zarv::Delivery(34, 0, nullptr, &codes).Codes(), &codes);
  EXPECT_EQ(zarv::Delivery(43, 0, nullptr, &codes).Codes(), &codes);
  EXPECT_EQ(zarv::Delivery(40, 0, nullptr, &codes).Codes(), nullptr);
  // The view's size comes from the count of 2 in the profile, which matches the length of the
  // watched array.
  EXPECT_EQ(zarv::Delivery(26, 0, nullptr, &sub).ServerSubscription().size(), 2u);
  EXPECT_TRUE(zarv::Delivery(24, 0, nullptr, &sub).ServerSubscription().empty());
}

TEST(Views, QueueLevelsAndOrders) {
  // The last number of each order is its volume, so the second order holds 500, the value read
  // back at the end.
  L2QueueOrder orders[2] = {{0, 1, 300}, {0, 2, 500}};
  L2QueueLevel levels[1] = {};
  // The records nest: the queue points to its levels and each level to its orders, each with a
  // count that must match the array behind it.
  levels[0].price = 10.5, levels[0].orderCount = 2, levels[0].orders = orders;
  L2OrderQueue queue{};
  std::memcpy(queue.code, "600000.SH", 10);
  queue.imageStatus = 1, queue.levelCount = 1, queue.levels = levels;
  ZarvPacket packet{};
  packet.queueCount = 1, packet.queueHead = packet.queueTail = &queue;
  const zarv::Delivery d(ZARV_MSG_QUOTE_UPDATE, 0, nullptr, &packet);
  ASSERT_EQ(d.Queues().size(), 1u);
  const zarv::Queue q = *d.Queues().begin();
  EXPECT_EQ(q.Code(), "600000.SH");
  EXPECT_TRUE(q.FullImage());
  ASSERT_EQ(q.Levels().size(), 1u);
  EXPECT_EQ(q.Levels()[0].price, 10.5);
  // Orders is static and takes a level, because the orders hang on the level and not on the queue
  // view.
  ASSERT_EQ(zarv::Queue::Orders(q.Levels()[0]).size(), 2u);
  EXPECT_EQ(zarv::Queue::Orders(q.Levels()[0])[1].volume, 500u);
}

}  // namespace
