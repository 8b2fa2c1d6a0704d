// Holo levels 23 and 73 and their volume list.
#include <gtest/gtest.h>

#include <vector>

#include "decoders/series/holo_playback.h"
#include "rank_decode_fixture.h"

namespace zarv {
namespace {

using ranktest::Bytes;
using ranktest::Hex;
using ranktest::Message;
using ranktest::Over;

// Checks that messages 23 and 73, whose headers differ, both end in a HoloLevelItem delivered as
// type 23. After the header comes a body of price, two values and a volume list. Full messages go
// through Message; the empty code and the list's edge cases call the decoders directly and so
// release the memory themselves. Signed numbers take their sign from the first byte: CE is -50,
// and 100 needs 00 E4 because E4 alone would be negative.
class HoloTest : public ::testing::Test {
 protected:
  void SetUp() override { snaptest::ResetDecoderTestState(); }
};

std::vector<int32_t> Volumes(const HoloLevelItem* item) {
  // An item without a list has a null start, which compares as an empty vector.
  if (item->volumes == nullptr) return {};
  return std::vector<int32_t>(item->volumes, item->volumesEnd);
}

TEST_F(HoloTest, UpdateItemIsDeliveredAs23) {
  // 73: S skipped, 600000.SH, U U skipped, value1 5, then price 10500 (00 52 84),
  // value2 1, value3 2, three volumes 100, +20, -50.
  Message m(Hex("C9 80 BC 80 80 80 85 00 52 84 81 82 83 00 E4 94 CE"));
  ASSERT_EQ(m.type(), 23u);
  auto* item = m.as<HoloLevelItem>();
  ASSERT_NE(item, nullptr);
  EXPECT_STREQ(item->code, "600000.SH");
  EXPECT_EQ(item->value1, 5u);
  EXPECT_DOUBLE_EQ(item->price, 10.5);
  EXPECT_EQ(item->value2, 1);
  EXPECT_EQ(item->value3, 2);
  EXPECT_EQ(Volumes(item), (std::vector<int32_t>{100, 120, 70}));
  // The list is allocated at its exact size, with no spare room past the last volume.
  EXPECT_EQ(item->volumesCapacity, item->volumesEnd);
}

TEST_F(HoloTest, HoloLevelSkipsTheRequestFields) {
  // 23: value1 7, S skipped, 600000.SH, five S skipped (the third is the request's
  // price), then the body: price 10500, value2 3, value3 4, one volume 9.
  Message m(Hex("97 87 80 BC 80 80 80 3F FF 80 80 00 52 84 83 84 81 89"));
  ASSERT_EQ(m.type(), 23u);
  auto* item = m.as<HoloLevelItem>();
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->value1, 7u);
  // 3F FF among the request fields is 8191, so 10.5 shows that the price comes from the body.
  EXPECT_DOUBLE_EQ(item->price, 10.5);
  EXPECT_EQ(item->value2, 3);
  EXPECT_EQ(item->value3, 4);
  EXPECT_EQ(Volumes(item), (std::vector<int32_t>{9}));
}

TEST_F(HoloTest, EmptyCodeEndsTheItem) {
  const Bytes body = Hex("80");
  ReadCursor c = Over(body);
  HoloLevelItem* item = DecodeUpdateHoloLevelItem(c);
  // An empty code still returns an item, which the caller has to free.
  ASSERT_NE(item, nullptr);
  EXPECT_STREQ(item->code, "");
  EXPECT_EQ(item->volumes, nullptr);
  FreeHoloLevelItem(item);
}

TEST_F(HoloTest, VolumeList) {
  struct Case {
    const char* name;
    const char* body;  // price, value2, value3, n, volumes
    std::vector<int32_t> volumes;
    const char* error;
  };
  const Case cases[] = {
      {"running sum", "00 52 84 81 82 83 00 E4 94 CE", {100, 120, 70}, nullptr},
      {"one volume", "00 52 84 81 82 81 87", {7}, nullptr},
      {"no volumes", "00 52 84 81 82 80 85", {}, nullptr},
      {"negative count", "00 52 84 81 82 FF 85", {}, nullptr},
      {"price 0 ends the body", "80 81 82 83 84 85 86", {}, nullptr},
      // 1000000 volumes announced (3D 04 C0) with two bytes left.
      {"count past the data",
       "00 52 84 81 82 3D 04 C0 81 81",
       {},
       "DecodeHoloLevelBody: invalid count: 1000000"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    snaptest::ResetDecoderTestState();
    const Bytes body = Hex(tc.body);
    ReadCursor c = Over(body);
    HoloLevelItem item{};
    DecodeHoloLevelBody(c, &item);
    EXPECT_EQ(Volumes(&item), tc.volumes);
    if (tc.error != nullptr) {
      EXPECT_TRUE(snaptest::ErrorLogContains(tc.error));
    }
    // Only the list is released, as the item is a local; std::free accepts the null of the cases
    // without one.
    std::free(item.volumes);
  }
}

}  // namespace
}  // namespace zarv
