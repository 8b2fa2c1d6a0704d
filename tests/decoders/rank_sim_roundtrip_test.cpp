// zarvsim's ranking, history, holo and playback frames decode to what they were built from.
#include <gtest/gtest.h>

#include "lib/series_rank_history.h"
#include "rank_decode_fixture.h"

namespace zarv {
namespace {

// Owns a frame and the object decoded from it, so pointers taken from as() end with this object.
// Release goes by the delivered type, which can differ from the encoded one: 51 arrives as 46, and
// 73 as 23.
class Decoded {
 public:
  explicit Decoded(const zarvsim::Bytes& frame) : m_frame(frame) {
    // This stays in the body because DecodeMessage also fills m_type and m_packetID. Both are
    // declared after m_record, so from the initializer list their own initializers would reset
    // them to 0 afterwards.
    m_record = DecodeMessage(m_frame.data(), m_frame.size(), m_type, m_packetID);
  }
  ~Decoded() { DeleteZarvPacket(m_record, static_cast<int32_t>(m_type)); }
  // A copy would release the same m_record a second time.
  Decoded(const Decoded&) = delete;
  Decoded& operator=(const Decoded&) = delete;
  template <typename T>
  T* as() const {
    // The cast is unchecked: T has to be the type that belongs to type().
    return static_cast<T*>(m_record);
  }
  uint32_t type() const { return m_type; }
  uint32_t packetID() const { return m_packetID; }

 private:
  // A copy, since callers pass temporaries; it outlives the release of m_record in the destructor.
  zarvsim::Bytes m_frame;
  void* m_record = nullptr;
  uint32_t m_type = 0;
  uint32_t m_packetID = 0;
};

class RankSimRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override { snaptest::ResetDecoderTestState(); }
};

TEST_F(RankSimRoundTrip, RankingsAndSectors) {
  zarvsim::RankedListMessage ranked;
  // Request type 91 makes the list carry extra1 and extra2.
  ranked.reqType = 91;
  ranked.sectorName = "S1";
  ranked.ids = {3, 8};
  // Values stand in the order of ids, so items[1] below is indicator 8.
  ranked.entries = {{"600000.SH", {1234, 500}}, {"600123.SH", {999, 7}}};
  ranked.extra1 = 11;
  ranked.extra2 = 12;
  {
    Decoded d(zarvsim::EncodeRangedRankingList(51, ranked, 77));
    ASSERT_EQ(d.type(), 46u);
    EXPECT_EQ(d.packetID(), 77u);
    auto* list = d.as<RangedRankingList>();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->entryCount, 2);
    EXPECT_STREQ(list->entries->next->code, "600123.SH");
    EXPECT_EQ(list->entries->next->items[1].value.i64, 7);
    EXPECT_EQ(list->extra2, 12u);
  }
  {
    // The range 3 to 4 is inclusive, which makes 4 - 3 + 1 = 2 entries.
    Decoded d(
        zarvsim::EncodePagedRankingList40(1, 50, 0, 0, 3, 4, {{"600000.SH", "A"}, {"000001.SZ", "B"}}, 5));
    auto* list = d.as<PagedRankingList>();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count, 2);
    EXPECT_STREQ(list->codes[1], "000001.SZ");
    EXPECT_STREQ(list->names[1], "B");
    EXPECT_EQ(d.packetID(), 5u);
  }
  {
    Decoded d(zarvsim::EncodeSectorQuotesOrder34(2, {"600000.SH", "0700.HK"}));
    ASSERT_NE(d.as<CodeList>(), nullptr);
    ASSERT_EQ(d.as<CodeList>()->count, 2);
    EXPECT_STREQ(d.as<CodeList>()->codes[1], "0700.HK");
  }
  {
    Decoded d(zarvsim::EncodeConditionSectorMember43(3, {"X1", "X2", "X3"}, 9));
    ASSERT_NE(d.as<CodeList>(), nullptr);
    ASSERT_EQ(d.as<CodeList>()->count, 3);
    EXPECT_STREQ(d.as<CodeList>()->codes[2], "X3");
    EXPECT_EQ(d.packetID(), 9u);
  }
  {
    // Type 9 carries no chart count and is read as nine charts, so nine are supplied. The entry's
    // 2 is its number of decimals: 1234 becomes 12.34.
    std::vector<zarvsim::SimSectorChart> charts(
        9, zarvsim::SimSectorChart{3, {{"600000.SH", 2, 1234, 1200, 1234}}});
    Decoded d(zarvsim::EncodeSectorCharts(9, 1, "Bank", charts));
    auto* c = d.as<SectorCharts>();
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->name, "Bank");
    ASSERT_EQ(c->chartCount, 9u);
    EXPECT_DOUBLE_EQ(c->charts[8].entries[0].value, 12.34);
  }
  {
    // Type 52 does carry its chart count, so two are enough here.
    std::vector<zarvsim::SimSectorChart> charts(2, zarvsim::SimSectorChart{3, {{"600000.SH", 1, 5, 4, 5}}});
    Decoded d(zarvsim::EncodeSectorCharts(52, 1, "", charts));
    ASSERT_EQ(d.type(), 39u);
    ASSERT_NE(d.as<SectorCharts>(), nullptr);
    EXPECT_EQ(d.as<SectorCharts>()->chartCount, 2u);
  }
}

TEST_F(RankSimRoundTrip, QEAndHolo) {
  zarvsim::QEData qe;
  qe.code = "600000.SH";
  qe.hisType = 1;
  qe.rows = 3;
  // Each column supplies qe.rows values, as numbers or as texts. The third field gives the
  // decimals: 2 turns 1200 into 12.0, and 0 leaves 20240102 whole.
  qe.series = {{3, 0, 2, {1234, 1250, 1200}, {}},
               {1, 2, 0, {20231230, 20231231, 20240102}, {}},
               {130, 4, 0, {}, {"a", "b", "c"}}};
  // The parameter comes back as an item of the series table, not as a fourth column.
  qe.parameters = {{10, 0, 5}};
  {
    Decoded d(zarvsim::EncodeQEDataPlus21(qe, 4));
    ZarvPacket* p = d.as<ZarvPacket>();
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->seriesCount, 1);
    SeriesTable* t = p->seriesHead;
    ASSERT_EQ(t->columnCount, 3);
    EXPECT_DOUBLE_EQ(t->columns[0][2].d, 12.0);
    EXPECT_EQ(t->columns[1][2].i64, 20240102);
    EXPECT_STREQ(t->columns[2][1].text, "b");
    EXPECT_EQ(t->itemCount, 1);
    EXPECT_EQ(d.packetID(), 4u);
  }
  zarvsim::HoloLevel level{"600000.SH", 3, 10500, 1, 2, {100, 120, 70}};
  // Both message types must deliver the same item under type 23; the price has three decimals, so
  // 10500 is 10.5.
  for (const auto& frame : {zarvsim::EncodeHoloLevel23(level), zarvsim::EncodeUpdateHoloLevelItem73(level)}) {
    Decoded d(frame);
    ASSERT_EQ(d.type(), 23u);
    auto* item = d.as<HoloLevelItem>();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->value1, 3u);
    EXPECT_DOUBLE_EQ(item->price, 10.5);
    EXPECT_EQ(std::vector<int32_t>(item->volumes, item->volumesEnd), (std::vector<int32_t>{100, 120, 70}));
  }
}

TEST_F(RankSimRoundTrip, Playback) {
  zarvsim::HisPlayData play;
  play.packetID = 31;
  play.code = "600000.SH";
  play.playType = 3;
  zarvsim::PlayRecord r;
  r.text1 = "t";
  r.value0 = 4;
  // Points past the given values decode as 0, as points[3].a shows. The d values are multiplied by
  // 1000, so 7 becomes 7000.
  r.a = {1, 2, 3};
  r.d = {7};
  // Two records make playTail the second one, which also checks that reading resumes correctly
  // after the first.
  play.records = {r, r};
  {
    Decoded d(zarvsim::EncodeHisPlayData44(play));
    ASSERT_EQ(d.type(), 44u);
    EXPECT_EQ(d.packetID(), 31u);
    ZarvPacket* p = d.as<ZarvPacket>();
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->playCount, 2);
    EXPECT_EQ(p->playTail->points[2].a, 3);
    EXPECT_EQ(p->playTail->points[3].a, 0);
    EXPECT_EQ(p->playTail->points[0].d, 7000);
  }
  // From here play is reused: playType picks the content that is expected back, while lists filled
  // earlier stay in place.
  play.playType = 2;
  // Order volumes are in hundreds, so the second order's 5 becomes 500.
  play.queues = {{1, 2, {{123456, {3, 5}}}}};
  {
    Decoded d(zarvsim::EncodeHisPlayData44(play));
    ZarvPacket* p = d.as<ZarvPacket>();
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->queueCount, 1);
    EXPECT_DOUBLE_EQ(p->queueHead->levels[0].price, 1234.0);
    EXPECT_EQ(p->queueHead->levels[0].orders[1].volume, 500u);
  }
  play.playType = 0;
  // An item has room for a number and a text; 130 is a text indicator, so its "name" is what
  // returns.
  play.snapshots = {{{3, 1234, ""}, {130, 0, "name"}}};
  {
    Decoded d(zarvsim::EncodeHisPlayData44(play));
    ZarvPacket* p = d.as<ZarvPacket>();
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->snapshotCount, 1);
    EXPECT_STREQ(p->snapshotHead->items[1].value.text, "name");
  }
  play.playType = 4;
  play.rows = 2;
  // Each column has play.rows values. Scaling follows the rule factor of 3, two decimals, so 1010
  // becomes 10.1.
  play.columns = {{130, {}, {"x", "y"}}, {3, {1000, 1010}, {}}};
  {
    Decoded d(zarvsim::EncodeHisPlayData44(play));
    ZarvPacket* p = d.as<ZarvPacket>();
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->seriesCount, 1);
    EXPECT_STREQ(p->seriesHead->columns[0][1].text, "y");
    EXPECT_DOUBLE_EQ(p->seriesHead->columns[1][1].d, 10.1);
  }
}

}  // namespace
}  // namespace zarv
