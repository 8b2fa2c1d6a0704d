// The request builders fill the C records as the host guide's recipes do.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "zarvcomm.hpp"

namespace {

// Each row pairs a finished request with the record fields its builder should have written, and
// one loop checks them all. The six builders share one request type and differ in dataType, mode,
// period and range, so a wrong default in one shows up under that row's name.
TEST(Builders, SeriesRequestsOfType21) {
  struct Row {
    const char* name;
    zarv::Request request;
    // K-lines use dataType 2, the trend 1 and recent deals 3, while HistorySeries passes its own
    // through. Mode is 100 except in the last two rows, where the caller supplies it:
    // KLineSeries("600000.SH", 1, 12, ...) gives mode 1 and period 12.
    uint8_t dataType, mode;
    int32_t period;
    uint32_t from, to;
  };
  Row rows[] = {
      {"day K-lines", zarv::DayKLines("600000.SH", 20240101, 20240131), 2, 100, 10, 20240101, 20240131},
      {"minute K-lines", zarv::MinuteKLines("600000.SH", 2, 20240105, 20240105), 2, 100, 2, 20240105,
       20240105},
      {"minute trend", zarv::MinuteTrend("000001.SZ", 20240105), 1, 100, 0, 20240105, 20240105},
      {"recent deals", zarv::RecentDeals("000001.SZ"), 3, 100, 0, 0, 0},
      {"K-line series", zarv::KLineSeries("600000.SH", 1, 12, 20230101, 20231231), 2, 1, 12, 20230101,
       20231231},
      {"history series", zarv::HistorySeries("600000.SH", 30, 1, 5, 6), 30, 1, 0, 5, 6},
  };
  for (Row& r : rows) {
    EXPECT_EQ(r.request.Type(), uint32_t{ZARV_REQ_INIT}) << r.name;
    EXPECT_TRUE(r.request.ReportsPacketID()) << r.name;
    const auto& rec = r.request.Get<InitRequestRecord>();
    // The pointer must be the address of the very record Get returns, not of a copy, so that a
    // change made through one is seen through the other.
    EXPECT_EQ(r.request.RecordPointer(), static_cast<const void*>(&rec)) << r.name;
    EXPECT_EQ(rec.dataType, r.dataType) << r.name;
    EXPECT_EQ(rec.mode, r.mode) << r.name;
    EXPECT_EQ(rec.period, r.period) << r.name;
    EXPECT_EQ(rec.from, r.from) << r.name;
    EXPECT_EQ(rec.to, r.to) << r.name;
    // The builder leaves the ID text empty; ReportsPacketID only says that the request is of a
    // kind that gets an ID.
    EXPECT_EQ(rec.packetIDText[0], '\0') << r.name;
  }
  EXPECT_STREQ(rows[0].request.Get<InitRequestRecord>().code, "600000.SH");
}

TEST(Builders, WatchListsOwnTheirArrays) {
  // The second entry has no indicators on purpose: it must become a null pointer with count 0, not
  // a pointer to an empty array.
  zarv::Request peek = zarv::Peek({{"600000.SH", {8, 3}}, {"000001.SZ", {}}});
  zarv::Request moved = std::move(peek);  // the record and its arrays stay where they are
  EXPECT_EQ(moved.Type(), uint32_t{ZARV_REQ_PEEK});
  const PeekRequestRecord& r = moved.Get<PeekRequestRecord>();
  // This stops the test before items[1] is read from a shorter array.
  ASSERT_EQ(r.count, 2u);
  EXPECT_STREQ(r.items[0].code, "600000.SH");
  ASSERT_EQ(r.items[0].indicatorCount, 2);
  EXPECT_EQ(r.items[0].indicatorIds[0], 8);
  EXPECT_EQ(r.items[0].indicatorIds[1], 3);
  EXPECT_EQ(r.items[1].indicatorIds, nullptr);
  EXPECT_EQ(r.items[1].indicatorCount, 0);
  EXPECT_EQ(zarv::MaskedVerify({{"600000.SH", {3}}}).Type(), uint32_t{ZARV_REQ_MASKED_VERIFY});
}

TEST(Builders, SectorsAndRankings) {
  zarv::Request leaders = zarv::SectorLeaders(1, "BK0001");
  EXPECT_EQ(leaders.Type(), uint32_t{ZARV_REQ_TOP8});
  EXPECT_EQ(leaders.Get<SectorRequestRecord>().kind, 1);
  EXPECT_STREQ(leaders.Get<SectorRequestRecord>().SectorName, "BK0001");

  // The extended form is built from a finished leaders request: kind 2 and both codes must
  // survive, while indicators, modes and the value 7 are added.
  zarv::Request ext =
      zarv::SectorLeadersWith(zarv::SectorLeadersOf(2, {"600000.SH", "000001.SZ"}), {3, 8}, {0, 1}, 7);
  EXPECT_EQ(ext.Type(), uint32_t{ZARV_REQ_TOP8_EXTENDED});
  const SectorRequestRecord& s = ext.Get<SectorRequestRecord>();
  EXPECT_EQ(s.kind, 2);
  ASSERT_EQ(s.codeCount, 2u);
  EXPECT_STREQ(s.codes[1], "000001.SZ");
  ASSERT_EQ(s.indicatorCount, 2);
  EXPECT_EQ(s.indicatorIds[1], 8);
  EXPECT_EQ(s.indicatorModes[1], 1);
  EXPECT_EQ(s.extraValue, 7);
  // Ids and modes pair up by index, 8 with 1 in the request above, so two indicators with a single
  // mode are refused.
  EXPECT_THROW(zarv::SectorLeadersWith(zarv::SectorLeaders(1, "BK"), {3, 8}, {0}), std::invalid_argument);

  // The record is copied because the temporary request ends with this statement; a reference kept
  // here would dangle.
  const RankRequestRecord whole = zarv::Ranking(1, "BK0001", 3).Get<RankRequestRecord>();
  EXPECT_EQ(whole.listKind, 0);
  EXPECT_EQ(whole.SectorNameState, 1);
  EXPECT_EQ(whole.sortItemID, 3u);
  zarv::Request page = zarv::RankingPage(1, "BK0001", 3, 1, 20);
  EXPECT_EQ(page.Type(), uint32_t{ZARV_REQ_RANK_LIST});
  EXPECT_EQ(page.Get<RankRequestRecord>().listKind, 1);
  EXPECT_EQ(page.Get<RankRequestRecord>().to, 20);

  zarv::Request range = zarv::RankingRange(64, "BK0001", 3, 1, 10, "list");
  EXPECT_EQ(range.Type(), uint32_t{ZARV_REQ_RANGED_RANK_LIST});
  EXPECT_STREQ(range.Get<RangedRankRequestRecord>().listText, "list");
  // An omitted list text is a null pointer, not an empty string. It is read in the same
  // expression, while the temporary request still exists.
  EXPECT_EQ(zarv::RankingRange(1, "BK0001", 3, 1, 10).Get<RangedRankRequestRecord>().listText, nullptr);
}

TEST(Builders, TheOtherKinds) {
  zarv::Request cond = zarv::ConditionSector("BK0001", 1, 2);
  EXPECT_EQ(cond.Type(), uint32_t{ZARV_REQ_CONDITION_SECTOR});
  EXPECT_EQ(cond.Get<ConditionSectorRequestRecord>().ConditionID, 2);
  EXPECT_FALSE(cond.ReportsPacketID());
  zarv::Request holo = zarv::HoloLevel("600000.SH", 10.5);
  EXPECT_EQ(holo.Type(), uint32_t{ZARV_REQ_HOLO_LEVEL});
  EXPECT_EQ(holo.Get<HoloLevelRequestRecord>().price, 10.5);
  zarv::Request play = zarv::Playback("600000.SH", 20240105, 3);
  EXPECT_EQ(play.Type(), uint32_t{ZARV_REQ_HIS_PLAY});
  EXPECT_STREQ(play.Get<HisPlayRequestRecord>().code, "600000.SH");
  EXPECT_EQ(play.Get<HisPlayRequestRecord>().playType, 3);
  // These two kinds have no record, so code that reads RecordPointer must accept null.
  EXPECT_EQ(zarv::ServerSubscription().RecordPointer(), nullptr);
  EXPECT_EQ(zarv::Probe().Type(), uint32_t{ZARV_REQ_PROBE});
  EXPECT_EQ(zarv::Probe().RecordPointer(), nullptr);
}

TEST(Builders, TooLongTextsAreRefused) {
  const std::string code30(30, '6');  // the field holds 29 characters and the terminator
  EXPECT_THROW(zarv::DayKLines(code30, 1, 2), std::length_error);
  // Dropping one character leaves 29, the longest code that fits, so both sides of the limit are
  // tested.
  EXPECT_NO_THROW(zarv::DayKLines(code30.substr(1), 1, 2));
  EXPECT_THROW(zarv::Peek({{std::string(32, 'x'), {3}}}), std::length_error);
  EXPECT_THROW(zarv::Settings().Servers(std::string(1000, 'h')), std::length_error);
  EXPECT_THROW(zarv::Settings().User(std::string(32, 'u')), std::length_error);
  EXPECT_STREQ(zarv::Settings().Servers("127.0.0.1:1").User("me").Raw().userName, "me");
}

}  // namespace
