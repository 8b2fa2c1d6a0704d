// Ranked and paged lists, sector lists, sector charts and the subscription report.
#include <gtest/gtest.h>

#include <cstring>

#include "decoders/series/ranking.h"
#include "rank_decode_fixture.h"

namespace zarv {
namespace {

using ranktest::Bytes;
using ranktest::Hex;
using ranktest::Message;
using ranktest::Over;
using ranktest::Repeat;
using snaptest::Concat;

// "600000.SH" as a length-prefixed text.
const Bytes kText600000 = Hex("89 36 30 30 30 30 30 2E 53 48");

class RankTest : public ::testing::Test {
 protected:
  void SetUp() override { snaptest::ResetDecoderTestState(); }
};

// --- Ranged ranking list ------------------------------------------------------

TEST_F(RankTest, RangedListCarriesScaleOf136IntoLaterEntries) {
  // 51: reqType 1, "A", value1 -1, value2 2, value3 3, skipped 0, k 3 (3, 136, 8), n 2.
  const Bytes body = Concat({Hex("B3 81 81 41 FF 82 83 80 83 83 01 88 88 82"), kText600000,
                             Hex("09 D2 82 00 E4"),                 // 3 = 1234, 136 = 2, 8 = 100
                             kText600000, Hex("09 D2 83 00 E4")});  // 3 = 1234, 136 = 3, 8 = 100
  Message m(body);
  ASSERT_EQ(m.type(), 46u);
  auto* list = m.as<RangedRankingList>();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->reqType, 1u);
  EXPECT_STREQ(list->sectorName, "A");
  EXPECT_EQ(list->value1, -1);
  EXPECT_EQ(list->value2, 2u);
  EXPECT_EQ(list->value3, 3u);
  ASSERT_EQ(list->entryCount, 2);
  SnapshotRecord* first = list->entries;
  ASSERT_NE(first, nullptr);
  SnapshotRecord* second = first->next;
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->next, nullptr);
  EXPECT_STREQ(first->code, "600000.SH");
  ASSERT_EQ(first->itemCount, 3);
  // No 136 read yet in this message: scale 0.
  EXPECT_EQ(first->items[0].id, 3);
  EXPECT_DOUBLE_EQ(first->items[0].value.d, 1234.0);
  // The previous entry's 136 value (2) scales the next entry's price.
  EXPECT_DOUBLE_EQ(second->items[0].value.d, 12.34);
  EXPECT_EQ(second->items[1].value.i64, 3);
  // 8 goes through the built-in factor (0 for a volume).
  EXPECT_EQ(second->items[2].id, 8);
  EXPECT_EQ(second->items[2].value.i64, 100);
  EXPECT_EQ(list->extra1, 0u);
}

TEST_F(RankTest, RangedListOptionalTextAndExtras) {
  struct Case {
    const char* name;
    Bytes body;
    const char* text;
    uint32_t extra1;
    uint32_t extra2;
    int32_t entries;
  };
  const Case cases[] = {
      // reqType 70 carries the text "XY"; k 1 (id 3), no entries.
      {"text", Hex("B3 C6 81 41 80 80 80 82 58 59 80 81 83 80"), "XY", 0, 0, 0},
      // reqType 81: no text, so "82 58 59" is not expected; k 1, n 0.
      {"no text", Hex("B3 D1 81 41 80 80 80 80 81 83 80"), "", 0, 0, 0},
      // reqType 91: one entry, then S, S skipped, extra1 7, S skipped, extra2 9.
      {"extras", Hex("B3 DB 81 41 80 80 80 80 81 83 81 81 41 85 81 82 87 83 89"), "", 7, 9, 1},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Message m(tc.body);
    auto* list = m.as<RangedRankingList>();
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list->text, tc.text);
    EXPECT_EQ(list->extra1, tc.extra1);
    EXPECT_EQ(list->extra2, tc.extra2);
    EXPECT_EQ(list->entryCount, tc.entries);
    EXPECT_EQ(m.packetID(), 0u);
  }
}

TEST_F(RankTest, RangedListBadCounts) {
  // k 0: the header only.
  {
    Message m(Hex("B3 81 81 41 80 80 80 80 80"));
    ASSERT_NE(m.as<RangedRankingList>(), nullptr);
    EXPECT_EQ(m.as<RangedRankingList>()->entryCount, 0);
    EXPECT_EQ(m.as<RangedRankingList>()->entries, nullptr);
    EXPECT_TRUE(snaptest::ErrorLogContains("DecodeRangedRankingList: Symbols 0"));
  }
  // k 1, n 100 with a few bytes left: refused, no record.
  {
    Message m(Hex("B3 81 81 41 80 80 80 80 81 83 E4 81 41 85"));
    EXPECT_EQ(m.as<RangedRankingList>(), nullptr);
    EXPECT_TRUE(snaptest::ErrorLogContains("DecodeRangedRankingList: invalid: 100, 1"));
  }
  // n 2 entries but the input ends after the first: no record.
  {
    const Bytes body = Hex("81 81 41 80 80 80 80 81 83 82 81 41 85");
    ReadCursor c = Over(body);
    EXPECT_EQ(DecodeRangedRankingList(c), nullptr);
    EXPECT_TRUE(snaptest::ErrorLogContains("DecodeRangedRankingList: out of data: 1 of 2"));
  }
}

// --- Paged ranking list ---------------------------------------------------------

TEST_F(RankTest, PagedListFrom11To20HoldsTenEntries) {
  // listType 1, total 100, value1 1, value2 2, from 11, to 20, then 10 x (600000.SH, "N").
  const Bytes body = Concat({Hex("A8 81 E4 81 82 8B 94"), Repeat(Hex("BC 80 81 4E"), 10)});
  Message m(body);
  ASSERT_EQ(m.type(), 40u);
  auto* list = m.as<PagedRankingList>();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->listType, 1u);
  EXPECT_EQ(list->total, 100);
  EXPECT_EQ(list->from, 11);
  EXPECT_EQ(list->to, 20);
  ASSERT_EQ(list->count, 10);
  for (int i = 0; i < 10; ++i) {
    EXPECT_STREQ(list->codes[i], "600000.SH");
    EXPECT_STREQ(list->names[i], "N");
  }
}

TEST_F(RankTest, PagedListRefusedRanges) {
  struct Case {
    const char* name;
    Bytes body;
    const char* error;  // null: no line expected
  };
  const Case cases[] = {
      {"to before from", Hex("A8 81 E4 81 82 94 8B BC 80 81 4E"), nullptr},
      {"total 0", Hex("A8 81 80"), nullptr},
      {"more entries than bytes", Hex("A8 81 E4 81 82 81 B2 BC 80 81 4E"),
       "DecodePagedRankingList: invalid: 1, 50"},
      // from 0 and to 4294967295 (0F 7F 7F 7F FF): 2^32 entries, computed without wrapping.
      {"full 32-bit range", Hex("A8 81 E4 81 82 80 0F 7F 7F 7F FF BC 80"),
       "DecodePagedRankingList: invalid: 0, -1"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    snaptest::ResetDecoderTestState();
    Message m(tc.body);
    auto* list = m.as<PagedRankingList>();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->count, 0);
    EXPECT_EQ(list->codes, nullptr);
    EXPECT_EQ(list->names, nullptr);
    if (tc.error != nullptr) {
      EXPECT_TRUE(snaptest::ErrorLogContains(tc.error));
    }
  }
}

// --- Sector order and condition sector members --------------------------------------

TEST_F(RankTest, SectorOrderCodes) {
  struct Case {
    const char* name;
    Bytes body;
    std::vector<std::string> codes;
    const char* error;
  };
  const Case cases[] = {
      {"two codes", Hex("A2 81 82 BC 80 BD 97"), {"600000.SH", "600123.SH"}, nullptr},
      {"count 0", Hex("A2 81 80"), {}, nullptr},
      {"count past the data", Hex("A2 81 E4 BC 80"), {}, "DecodeSectorQuotesOrder: invalid count 100"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    snaptest::ResetDecoderTestState();
    Message m(tc.body);
    auto* list = m.as<CodeList>();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->listType, 1u);
    ASSERT_EQ(list->count, static_cast<int32_t>(tc.codes.size()));
    for (size_t i = 0; i < tc.codes.size(); ++i) EXPECT_STREQ(list->codes[i], tc.codes[i].c_str());
    if (tc.codes.empty()) {
      EXPECT_EQ(list->codes, nullptr);
    }
    if (tc.error != nullptr) {
      EXPECT_TRUE(snaptest::ErrorLogContains(tc.error));
    }
  }
}

TEST_F(RankTest, ConditionSectorSkipsItsHeaderFields) {
  // listType 1, U, T "A", five S, two empty T, then the count; the packet ID trailer
  // 01 2A 00 00 00 is found only when every skipped field was consumed.
  const Bytes header = Hex("AB 81 80 81 41 80 80 80 80 80 80 80");
  {
    Message m(Concat({header, Hex("80 01 2A 00 00 00")}));
    ASSERT_EQ(m.type(), 43u);
    ASSERT_NE(m.as<CodeList>(), nullptr);
    EXPECT_EQ(m.as<CodeList>()->count, 0);
    EXPECT_EQ(m.packetID(), 42u);
  }
  {
    Message m(Concat({header, Hex("82 82 41 42 81 43 01 2A 00 00 00")}));
    auto* list = m.as<CodeList>();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count, 2);
    EXPECT_STREQ(list->codes[0], "AB");
    EXPECT_STREQ(list->codes[1], "C");
    EXPECT_EQ(m.packetID(), 42u);
  }
  {
    // A negative count is an empty list.
    Message m(Concat({header, Hex("FF")}));
    ASSERT_NE(m.as<CodeList>(), nullptr);
    EXPECT_EQ(m.as<CodeList>()->count, 0);
  }
}

// --- Sector charts ---------------------------------------------------------------------

TEST_F(RankTest, Type9HasNineCharts) {
  // listType 1, name "SN", m 1, then 9 charts of indicator 3 with one entry
  // (600000.SH, d 2, a 1234, b 1200, v 1234).
  const Bytes body = Concat({Hex("89 81 82 53 4E 81"), Repeat(Hex("83 BC 80 82 09 D2 09 B0 09 D2"), 9)});
  Message m(body);
  ASSERT_EQ(m.type(), 9u);
  auto* charts = m.as<SectorCharts>();
  ASSERT_NE(charts, nullptr);
  EXPECT_STREQ(charts->name, "SN");
  ASSERT_EQ(charts->chartCount, 9u);
  for (uint32_t k = 0; k < 9; ++k) {
    const SectorChart& chart = charts->charts[k];
    EXPECT_EQ(chart.indicatorId, 3u);
    ASSERT_EQ(chart.entryCount, 1u);
    EXPECT_STREQ(chart.entries[0].code, "600000.SH");
    EXPECT_DOUBLE_EQ(chart.entries[0].value, 12.34);
    EXPECT_NEAR(chart.entries[0].change, 0.34, 1e-12);
    // 3 keeps its raw value: v is scaled by d.
    EXPECT_DOUBLE_EQ(chart.entries[0].indicatorValue, 12.34);
  }
}

TEST_F(RankTest, ChartEntryScales) {
  struct Case {
    const char* name;
    Bytes chart;  // indicatorId and one entry
    double value;
    double change;
    double indicatorValue;
  };
  const Case cases[] = {
      {"d 2", Hex("83 BC 80 82 09 D2 09 B0 09 D2"), 12.34, 0.34, 12.34},
      {"d -1", Hex("83 BC 80 FF 85 80 85"), 50.0, 50.0, 50.0},
      // 174 does not keep its raw value: its factor for 600000.SH is 4 decimals.
      {"rule factor", Hex("01 AE BC 80 80 85 80 09 D2"), 5.0, 5.0, 0.1234},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // 52: listType 1, no name, m 1, one chart.
    Message m(Concat({Hex("B4 81 80 81 81"), tc.chart}));
    ASSERT_EQ(m.type(), 39u);
    auto* charts = m.as<SectorCharts>();
    ASSERT_NE(charts, nullptr);
    ASSERT_EQ(charts->chartCount, 1u);
    ASSERT_EQ(charts->charts[0].entryCount, 1u);
    const ChartEntry& e = charts->charts[0].entries[0];
    EXPECT_NEAR(e.value, tc.value, 1e-9);
    EXPECT_NEAR(e.change, tc.change, 1e-9);
    EXPECT_NEAR(e.indicatorValue, tc.indicatorValue, 1e-9);
  }
}

TEST_F(RankTest, ChartCountsAgainstTheData) {
  struct Case {
    const char* name;
    Bytes body;
    const char* error;
  };
  const Case cases[] = {
      // 40 charts announced (and 40 bytes follow): no charts.
      {"40 charts", Concat({Hex("A7 81 80 81 A8"), Repeat(Hex("80"), 40)}),
       "DecodeSectorCharts: out of memory: chart 40"},
      {"chart count 0", Hex("A7 81 80 81 80 80"), "DecodeSectorCharts: invalid chart: 0"},
      {"more charts than bytes", Hex("A7 81 80 81 E4 83"), "DecodeSectorCharts: invalid chart: 100"},
      // 100 entries per chart, ten bytes left: no entries are allocated.
      {"more entries than bytes", Concat({Hex("A7 81 80 E4 81 83"), Repeat(Hex("80"), 10)}),
       "DecodeSectorCharts: invalid entries: 0 of 1, 100"},
      {"name past the data", Hex("A7 81 E4 41"), "DecodeSectorCharts: out of memory: 100"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    snaptest::ResetDecoderTestState();
    Message m(tc.body);
    auto* charts = m.as<SectorCharts>();
    ASSERT_NE(charts, nullptr);
    if (charts->charts != nullptr) {
      for (uint32_t k = 0; k < charts->chartCount; ++k) EXPECT_EQ(charts->charts[k].entryCount, 0u);
    } else {
      EXPECT_EQ(charts->chartCount, 0u);
    }
    EXPECT_TRUE(snaptest::ErrorLogContains(tc.error));
  }
}

// --- Server subscription report ---------------------------------------------------------

TEST_F(RankTest, ServerSubInfoItems) {
  // Skipped 0, k 2: 600000.SH with 3 and 8, 600123.SH with none.
  Message m(Hex("9A 80 82 BC 80 82 83 88 BD 97 80"));
  ASSERT_EQ(m.type(), 26u);
  auto* profile = m.as<DataProfile>();
  ASSERT_NE(profile, nullptr);
  ASSERT_EQ(profile->itemCount, 2);
  auto* items = static_cast<WatchItem*>(profile->items);
  EXPECT_STREQ(items[0].code, "600000.SH");
  ASSERT_EQ(items[0].indicatorCount, 2);
  EXPECT_EQ(items[0].indicatorIds[0], 3);
  EXPECT_EQ(items[0].indicatorIds[1], 8);
  EXPECT_STREQ(items[1].code, "600123.SH");
  EXPECT_EQ(items[1].indicatorCount, 0);
  EXPECT_EQ(items[1].indicatorIds, nullptr);
}

TEST_F(RankTest, ServerSubInfoBadCounts) {
  {
    Message m(Hex("9A 80 80"));
    ASSERT_NE(m.as<DataProfile>(), nullptr);
    EXPECT_EQ(m.as<DataProfile>()->itemCount, 0);
    EXPECT_TRUE(snaptest::ErrorLogContains("DecodeServerSubInfo: invalid count: 0"));
  }
  {
    // The second item announces 100 ids with two bytes left: the profile stops there.
    Message m(Hex("9A 80 82 BC 80 81 83 BD 97 E4 83"));
    auto* profile = m.as<DataProfile>();
    ASSERT_NE(profile, nullptr);
    ASSERT_EQ(profile->itemCount, 2);
    auto* items = static_cast<WatchItem*>(profile->items);
    EXPECT_EQ(items[0].indicatorCount, 1);
    EXPECT_EQ(items[1].indicatorCount, 0);
    EXPECT_TRUE(snaptest::ErrorLogContains("DecodeServerSubInfo: out of memory: 100, 1 of 2"));
  }
}

}  // namespace
}  // namespace zarv
