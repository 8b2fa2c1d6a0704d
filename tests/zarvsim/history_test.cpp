// The simulated market's series answers, decoded by the library: K-lines and
// trends over the requested trading days, continuous with the live book; the
// order queues of history type 11; the text that answers raw data.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "lib/history_sim.h"
#include "lib/market.h"
#include "lib/server.h"
#include "messages/messages.h"

namespace zarvsim {
namespace {

// One seed feeds the history in Answer, the live MarketSim and OpeningPrice; the comparisons
// between past and live prices hold only while they share it.
constexpr uint64_t kSeed = 7;
// History stops at the trading day before this date, so 20240109 is the last bar of a range that
// is open or ends later. Moving it changes the expected dates and row counts below.
constexpr uint32_t kToday = 20240110;  // a Wednesday
const char kCode[] = "600000.SH";

// Keeps one decoded answer for the length of a scope, so an ASSERT that leaves a test early still
// releases the record.
struct Decoded {
  void* record = nullptr;
  uint32_t type = 0;
  uint32_t packetID = 0;
  explicit Decoded(const Bytes& f) { record = zarv::DecodeMessage(f.data(), f.size(), type, packetID); }
  // The record is an untyped pointer, so the deleter has to be told the type that DecodeMessage
  // delivered with it.
  ~Decoded() { zarv::DeleteZarvPacket(record, static_cast<int32_t>(type)); }
  // Valid only for types that decode to a ZarvPacket, such as the series; the text of type 48 is
  // read from record directly.
  const ZarvPacket* packet() const { return static_cast<const ZarvPacket*>(record); }
  // Null both when nothing was decoded and when the packet holds no series, which is how a range
  // without bars arrives.
  const SeriesTable* table() const { return packet() ? packet()->seriesHead : nullptr; }
};

// The one answer of the simulation to a request frame.
Bytes Answer(const Bytes& request) {
  DecodedRequest r = DecodeDataRequest(request);
  // EXPECT, because a fatal assertion cannot be used in a function that returns a value. The
  // fallback to empty Bytes below keeps answers[0] from being read on an empty vector.
  EXPECT_TRUE(r.wellFormed);
  MarketHistory h;
  h.seed = kSeed;
  h.today = kToday;
  std::vector<Bytes> answers = SimulatedAnswers(r, h);
  EXPECT_EQ(answers.size(), 1u);
  return answers.empty() ? Bytes{} : answers[0];
}

// The code goes before the two dates, and a date of 0 leaves that end open. DayBars expects packet
// ID 5 back.
Bytes DayKLineRequest(uint32_t from, uint32_t to) {
  Bytes b;
  PutUInt(b, 1);
  PutCode(b, kCode);
  PutUInt(b, from);
  PutUInt(b, to);
  return EncodeFrame(3, b, 5u);
}

// Same layout as the day request, with the period number between the code and the dates.
Bytes MinuteKLineRequest(uint32_t periodNumber, uint32_t from, uint32_t to) {
  Bytes b;
  PutUInt(b, 1);
  PutCode(b, kCode);
  PutUInt(b, periodNumber);
  PutUInt(b, from);
  PutUInt(b, to);
  return EncodeFrame(5, b, 6u);
}

// Here the day goes before the code, the reverse of the K-line requests.
Bytes TrendRequest(uint32_t day) {
  Bytes b;
  PutUInt(b, 1);
  PutUInt(b, day);
  PutCode(b, kCode);
  return EncodeFrame(17, b, 7u);
}

// The cell of column `id` as a number, whatever its value kind.
double Cell(const SeriesTable* t, uint16_t id, int row) {
  // indicatorIds, valueKinds and columns run in parallel, so the position found for the id also
  // picks the kind and the cells.
  for (int c = 0; c < t->columnCount; ++c) {
    if (t->indicatorIds[c] != id) continue;
    const SeriesCell& cell = t->columns[c][row];
    // The kind decides which member of the cell is read: 2 the double, 3 the 64-bit integer,
    // anything else the 32-bit one. Dates and times such as 20240109 or 150000 are exact in a
    // double, so the tests may compare them for equality.
    switch (t->valueKinds[c]) {
      case 2:
        return cell.d;
      case 3:
        return static_cast<double>(cell.i64);
      default:
        return cell.i32;
    }
  }
  // NAN equals nothing, so an equality check on the returned value fails as well.
  ADD_FAILURE() << "no column " << id;
  return NAN;
}

// True for whatever IsTradingDay refuses, which includes dates that do not exist, such as
// 20240230.
bool Weekend(uint32_t date) { return !IsTradingDay(date); }

// The day bars of a range as the client sees them: date, open, close.
struct Bar {
  uint32_t date;
  double open, high, low, close;
};
std::vector<Bar> DayBars(uint32_t from, uint32_t to) {
  Decoded d(Answer(DayKLineRequest(from, to)));
  EXPECT_EQ(d.type, 3u);
  EXPECT_EQ(d.packetID, 5u);
  std::vector<Bar> out;
  const SeriesTable* t = d.table();
  if (!t) return out;  // no bars: the router appends no table
  // The braces fill Bar in field order, not in column order: columns 3, 6, 7 and 5 become open,
  // high, low and close.
  for (int i = 0; i < t->rowCount; ++i)
    out.push_back(
        {static_cast<uint32_t>(Cell(t, 1, i)), Cell(t, 3, i), Cell(t, 6, i), Cell(t, 7, i), Cell(t, 5, i)});
  return out;
}

TEST(ZarvsimHistory, DayKLinesCoverTheRequestedTradingDays) {
  // A first date of 0 means it is not checked. Worked row: the open end from 20240101 gives the
  // 1st to the 5th and then the 8th and 9th, 7 bars. The row without a range ties its first date
  // to kDefaultBars.
  struct Case {
    const char* name;
    uint32_t from, to;
    size_t rows;
    uint32_t first, last;
  } cases[] = {
      {"one working week", 20240101, 20240107, 5, 20240101, 20240105},
      {"from a Saturday", 20231230, 20240102, 2, 20240101, 20240102},
      {"a weekend only", 20240106, 20240107, 0, 0, 0},
      {"open end stops before today", 20240101, 0, 7, 20240101, 20240109},
      {"an end after today", 20240101, 20240131, 7, 20240101, 20240109},
      {"ending on a Sunday", 20231227, 20231231, 3, 20231227, 20231229},
      {"no range: the latest bars", 0, 0, kDefaultBars, 20231213, 20240109},
      {"reversed", 20240105, 20240101, 0, 0, 0},
      {"an invalid date", 20240132, 20240205, 0, 0, 0},
      {"a long range is cut to the latest", 19900101, 0, kMaxBars, 0, 20240109},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Bar> bars = DayBars(c.from, c.to);
    ASSERT_EQ(bars.size(), c.rows);
    // front() and back() need at least one bar.
    if (bars.empty()) continue;
    if (c.first != 0) {
      EXPECT_EQ(bars.front().date, c.first);
    }
    EXPECT_EQ(bars.back().date, c.last);
    for (size_t i = 0; i < bars.size(); ++i) {
      SCOPED_TRACE(bars[i].date);
      EXPECT_FALSE(Weekend(bars[i].date));
      EXPECT_GE(bars[i].high, std::max(bars[i].open, bars[i].close));
      EXPECT_LE(bars[i].low, std::min(bars[i].open, bars[i].close));
      if (i > 0) {
        EXPECT_GT(bars[i].date, bars[i - 1].date);
        EXPECT_DOUBLE_EQ(bars[i].open, bars[i - 1].close);  // each day opens at the last close
      }
    }
  }
}

TEST(ZarvsimHistory, HistoryEndsWhereTheLiveBookOpensAndDoesNotDependOnTheRange) {
  MarketSim live(kSeed);
  std::vector<SimSecurity> first = live.Values({{kCode, {3, 7}}}, 64);
  ASSERT_EQ(first.size(), 1u);
  // -1 marks an entry that never came: a missing 7 fails the check below, and a missing 3 fails
  // the comparison with the last close.
  int64_t prevClose = -1, price = -1;
  for (const SimEntry& e : first[0].entries) {
    if (e.indicator == 7) prevClose = e.number;
    if (e.indicator == 3) price = e.number;
  }
  ASSERT_GT(prevClose, 0);
  const std::vector<Bar> recent = DayBars(0, 0);
  ASSERT_FALSE(recent.empty());
  // Live numbers count hundredths, so 1234 would be 12.34. The first live price equals the
  // previous close, hence both match the last historical bar.
  EXPECT_DOUBLE_EQ(recent.back().close, prevClose * 0.01);
  EXPECT_DOUBLE_EQ(recent.back().close, price * 0.01);

  // The same day has the same bar whichever range asked for it.
  const std::vector<Bar> week = DayBars(20231218, 20231222);
  ASSERT_EQ(week.size(), 5u);
  // The default range reaches back to 20231213 and so contains the 19th, which is week[1] because
  // the week starts on Monday the 18th.
  for (const Bar& b : recent) {
    if (b.date != 20231219) continue;
    EXPECT_DOUBLE_EQ(b.open, week[1].open);
    EXPECT_DOUBLE_EQ(b.close, week[1].close);
  }
}

TEST(ZarvsimHistory, MinuteKLinesRunThroughTheTradingSessions) {
  const std::vector<Bar> days = DayBars(20240108, 20240109);
  ASSERT_EQ(days.size(), 2u);
  // The range starts on a Saturday, so only the 8th and 9th supply bars, the two days fetched
  // above as reference.
  Decoded d(Answer(MinuteKLineRequest(1, 20240106, 20240109)));  // period number 1: 5 minutes
  ASSERT_EQ(d.type, 5u);
  const SeriesTable* t = d.table();
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->rowCount, 2 * 48);
  for (int day = 0; day < 2; ++day) {
    SCOPED_TRACE(day);
    // Each day has 48 bars of 5 minutes, 24 per two-hour session; day 1 therefore takes rows 48 to
    // 95.
    const int first = day * 48, last = first + 47;
    EXPECT_EQ(static_cast<uint32_t>(Cell(t, 1, first)), days[day].date);
    EXPECT_EQ(static_cast<uint32_t>(Cell(t, 1, last)), days[day].date);
    // Column 2 is the time a bar ends, as HHMMSS: the first covers 9:30 to 9:35, bar 23 closes the
    // morning and bar 24 is the first after the break.
    EXPECT_EQ(Cell(t, 2, first), 93500);
    EXPECT_EQ(Cell(t, 2, 23 + first), 113000);
    EXPECT_EQ(Cell(t, 2, 24 + first), 130500);
    EXPECT_EQ(Cell(t, 2, last), 150000);
    EXPECT_DOUBLE_EQ(Cell(t, 3, first), days[day].open);
    EXPECT_DOUBLE_EQ(Cell(t, 5, last), days[day].close);
    // Starting at first + 1 keeps the chain inside one day, but it does run across the midday
    // break.
    for (int i = first + 1; i <= last; ++i) EXPECT_DOUBLE_EQ(Cell(t, 3, i), Cell(t, 5, i - 1));
  }
}

TEST(ZarvsimHistory, TrendOfADayEndsAtItsClose) {
  const std::vector<Bar> days = DayBars(20240104, 20240109);
  ASSERT_EQ(days.size(), 4u);  // 4th, 5th, 8th, 9th
  struct Case {
    const char* name;
    uint32_t asked;
    // Index into days above: 0 is the 4th, 1 the 5th, 3 the 9th.
    size_t day;
  } cases[] = {{"a trading day", 20240104, 0},
               {"a Saturday: the Friday before", 20240106, 1},
               {"no day: the last trading day", 0, 3},
               {"today: the day before", kToday, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded d(Answer(TrendRequest(c.asked)));
    ASSERT_EQ(d.type, 17u);
    EXPECT_EQ(d.packetID, 7u);
    const SeriesTable* t = d.table();
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->rowCount, static_cast<int32_t>(kTradingMinutes));
    // In a trend column 3 holds the price of the minute, where K-lines have the open.
    EXPECT_DOUBLE_EQ(Cell(t, 3, t->rowCount - 1), days[c.day].close);
  }
}

// The long form of a K-line request (21, history type 2, form 2) covers the
// same bars as the short form.
TEST(ZarvsimHistory, LongFormKLinesHonourTheRange) {
  const std::vector<Bar> days = DayBars(20231230, 20240107);
  ASSERT_EQ(days.size(), 5u);
  struct Case {
    const char* name;
    // 0 yields one bar a day and 5 yields 48, the bars that the type 5 request asks for with 1.
    uint32_t periodCode;
    int rows;
  } cases[] = {{"day bars", 0, 5}, {"5-minute bars (period 3)", 5, 5 * 48}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b;
    PutUInt(b, 2);
    PutCode(b, kCode);
    for (uint32_t v : {2u, 0u, c.periodCode, 20231230u, 20240107u}) PutUInt(b, v);
    Decoded d(Answer(EncodeFrame(21, b, 8u)));
    ASSERT_EQ(d.type, 21u);
    const SeriesTable* t = d.table();
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->rowCount, c.rows);
    // 1 or 48. With 1, the first and last row of a day are the same row, so the open and close
    // checks below fit both cases.
    const int perDay = c.rows / 5;
    for (int day = 0; day < 5; ++day) {
      SCOPED_TRACE(day);
      EXPECT_EQ(static_cast<uint32_t>(Cell(t, 1, day * perDay)), days[day].date);
      EXPECT_DOUBLE_EQ(Cell(t, 3, day * perDay), days[day].open);
      EXPECT_DOUBLE_EQ(Cell(t, 5, day * perDay + perDay - 1), days[day].close);
    }
  }
}

TEST(ZarvsimHistory, HistoryType11AnswersTwoOrderQueues) {
  Bytes b;
  PutUInt(b, 1);
  PutCode(b, kCode);
  PutUInt(b, 11);
  PutUInt(b, 20240105);
  PutUInt(b, 0);
  Decoded d(Answer(EncodeFrame(21, b, 9u)));
  ASSERT_EQ(d.type, 21u);
  EXPECT_EQ(d.packetID, 9u);
  ASSERT_NE(d.packet(), nullptr);
  ASSERT_EQ(d.packet()->queueCount, 2);
  // OpeningPrice counts hundredths, like the live numbers.
  const double open = static_cast<double>(OpeningPrice(kSeed, kCode)) * 0.01;
  const L2OrderQueue* bid = d.packet()->queueHead;
  const L2OrderQueue* ask = bid->next;
  ASSERT_NE(ask, nullptr);
  for (const L2OrderQueue* q : {bid, ask}) {
    EXPECT_STREQ(q->code, kCode);
    EXPECT_EQ(q->imageStatus, 1u);
    // Fatal, because levels[4] is read below.
    ASSERT_EQ(q->levelCount, 5);
  }
  EXPECT_EQ(bid->value2, 0u);
  EXPECT_EQ(ask->value2, 1u);
  // The best ask stands at the opening price and the best bid 0.01 under it; each further bid
  // level drops another 0.01, which puts index 4 at 0.05 below.
  EXPECT_NEAR(bid->levels[0].price, open - 0.01, 1e-9);
  EXPECT_NEAR(ask->levels[0].price, open, 1e-9);
  EXPECT_NEAR(bid->levels[4].price, open - 0.05, 1e-9);
  const L2QueueLevel& level = bid->levels[1];
  EXPECT_EQ(level.levelValue, 2u);
  ASSERT_EQ(level.orderCount, 2);
  EXPECT_EQ(level.orders[0].volume, 200u);
  EXPECT_EQ(level.orders[1].volume, 300u);
}

TEST(ZarvsimHistory, RawDataIsAnsweredWithAText) {
  Decoded d(Answer(EncodeFrame(48, Bytes{0x01, 0x02, 0xAB}, 3u)));
  ASSERT_EQ(d.type, 48u);
  const char* text = static_cast<const char*>(d.record);
  ASSERT_NE(text, nullptr);
  // Comparing without the terminator makes this a prefix check. The count of 3 also shows that the
  // packet ID is not taken for data.
  const char kWant[] = "raw 3 bytes: 01 02 AB";
  EXPECT_EQ(std::strncmp(text, kWant, sizeof kWant - 1), 0) << text;
}

TEST(ZarvsimHistory, Calendar) {
  EXPECT_TRUE(IsTradingDay(20240105));
  EXPECT_FALSE(IsTradingDay(20240106));
  EXPECT_FALSE(IsTradingDay(20240107));
  EXPECT_FALSE(IsTradingDay(20240230));
  // Steps back over a weekend, to a leap day, and over a weekend and a year's end together; 0
  // means that no earlier day is available.
  EXPECT_EQ(PreviousTradingDay(20240108), 20240105u);
  EXPECT_EQ(PreviousTradingDay(20240301), 20240229u);
  EXPECT_EQ(PreviousTradingDay(20240101), 20231229u);
  EXPECT_EQ(PreviousTradingDay(19000101), 0u);
}

}  // namespace
}  // namespace zarvsim
