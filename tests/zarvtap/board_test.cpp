// zarvtap --board: the table built from hand-made quote updates, and the text
// that draws it in place or anew.
#include "board.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "zarvcomm.h"

namespace {

IndicatorItem Num(uint16_t id, double v) {
  IndicatorItem it{};
  it.id = id;
  it.kind = ZARV_KIND_DOUBLE;
  it.value.d = v;
  return it;
}

IndicatorItem Int(uint16_t id, int64_t v) {
  IndicatorItem it{};
  it.id = id;
  it.kind = ZARV_KIND_INT64;
  it.value.i64 = v;
  return it;
}

// A quote update with one snapshot per (code, items).
struct Update {
  std::vector<SnapshotRecord> recs;
  ZarvPacket packet{};

  Update(std::vector<std::pair<const char*, std::vector<IndicatorItem>*>> rows) : recs(rows.size()) {
    for (size_t k = 0; k < rows.size(); ++k) {
      std::strcpy(recs[k].code, rows[k].first);
      recs[k].itemCount = static_cast<int32_t>(rows[k].second->size());
      recs[k].items = rows[k].second->data();
      recs[k].next = k + 1 < rows.size() ? &recs[k + 1] : nullptr;
    }
    packet.playType = -1;
    packet.snapshotCount = static_cast<int32_t>(recs.size());
    packet.snapshotHead = recs.empty() ? nullptr : &recs.front();
    packet.snapshotTail = recs.empty() ? nullptr : &recs.back();
  }
};

const char kHeader[] =
    "CODE               LAST     CHANGE     CHG%       VOLUME        BID        ASK     TIME";

TEST(Board, RowsPerSubscribedCodeFilledFromQuoteUpdates) {
  zarvtap::Board board({"600000.SH", "000001.SZ", "600000.SH"});
  EXPECT_EQ(
      board.Lines(),
      (std::vector<std::string>{
          kHeader, "600000.SH             -          -        -            -          -          -        -",
          "000001.SZ             -          -        -            -          -          -        -"}));

  volatile double cent = 0.01;  // prices as the library scales them: 3181 * 0.01 is 31.810000000000002
  std::vector<IndicatorItem> a = {Int(2, 93005),  Num(3, 3182 * cent),  Num(7, 3150 * cent),
                                  Int(8, 123400), Num(11, 3181 * cent), Num(16, 3183 * cent),
                                  Num(5, 99),     Int(999, 1)};  // not shown
  std::vector<IndicatorItem> b = {Num(3, 9.5), Num(7, 10), Int(2, 150000)};
  Update u({{"000001.SZ", &b}, {"600000.SH", &a}});
  EXPECT_TRUE(board.Update(u.packet));
  EXPECT_EQ(
      board.Lines(),
      (std::vector<std::string>{
          kHeader, "600000.SH         31.82      +0.32   +1.02%       123400      31.81      31.83 09:30:05",
          "000001.SZ           9.5       -0.5   -5.00%            -          -          - 15:00:00"}));
  // The same values again change nothing.
  EXPECT_FALSE(board.Update(u.packet));
  EXPECT_EQ(board.Updates(), 2u);

  // A code not subscribed gets a row below; an empty item, a text and a NaN keep the cell.
  std::vector<IndicatorItem> c = {Num(3, 1.125), Num(7, 0), Int(2, 999999)};
  std::vector<IndicatorItem> d = {Num(3, std::numeric_limits<double>::quiet_NaN()), Int(8, 5)};
  IndicatorItem empty{};
  empty.id = 11;
  empty.kind = ZARV_KIND_EMPTY;
  IndicatorItem text{};
  text.id = 16;
  text.kind = ZARV_KIND_TEXT;
  d.push_back(empty);
  d.push_back(text);
  Update v({{"HK00700", &c}, {"000001.SZ", &d}});
  EXPECT_TRUE(board.Update(v.packet));
  const std::vector<std::string> lines = board.Lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2],
            "000001.SZ           9.5       -0.5   -5.00%            5          -          - 15:00:00");
  // A previous close of 0 gives no percentage; a time out of range prints as the number.
  EXPECT_EQ(lines[3],
            "HK00700           1.125     +1.125        -            -          -          -   999999");
}

TEST(Board, BrokenPacketsAreNeverFollowed) {
  zarvtap::Board board({"600000.SH"});
  std::vector<IndicatorItem> a = {Num(3, 1)};
  Update u({{"600000.SH", &a}});
  u.recs[0].items = nullptr;  // a count without an array
  EXPECT_FALSE(board.Update(u.packet));
  u.recs[0].items = a.data();
  u.packet.snapshotCount = 0;  // the count bounds the walk
  EXPECT_FALSE(board.Update(u.packet));
  u.packet.snapshotCount = 5;  // and a null link ends it
  EXPECT_TRUE(board.Update(u.packet));
  char code[30];
  std::memset(code, 'X', sizeof code);  // no terminating zero
  std::memcpy(u.recs[0].code, code, sizeof code);
  EXPECT_TRUE(board.Update(u.packet));
  EXPECT_EQ(board.Lines().back().substr(0, 31), std::string(30, 'X') + " ");
}

TEST(Board, FrameDrawsInPlaceOrAnew) {
  const std::vector<std::string> two = {"A", "B"};
  const std::vector<std::string> one = {"C"};
  const struct {
    const std::vector<std::string>* lines;
    size_t previous;
    bool inPlace;
    const char* text;
  } cases[] = {
      {&two, 0, true, "A\x1b[K\nB\x1b[K\n"},
      // The cursor goes up over the lines drawn before, to the first column.
      {&two, 2, true, "\x1b[2A\rA\x1b[K\nB\x1b[K\n"},
      {&one, 2, true, "\x1b[2A\rC\x1b[K\n\x1b[J"},
      {&two, 0, false, "A\nB\n"},
      {&two, 2, false, "\nA\nB\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(zarvtap::BoardFrame(*c.lines, c.previous, c.inPlace), c.text) << c.text;
}

}  // namespace
