// Masked subscribe (24) and masked verify (25).
#include "frame_bytes.h"

namespace zarv::test {
namespace {

// Zero numbers, zero codes and a mask width of zero.
const Bytes kEmptyList = Hex("80 80 80");

// The unsubscribe list comes first in the frame, although the encoder takes the subscribe items as
// its first pair of arguments.
Bytes SubscribeFrame(const Bytes& unsub, const Bytes& sub, uint32_t id) {
  return Frame(Concat({Hex("98"), unsub, sub, Trailer(id)}));
}

// A list is the number count and numbers, the code count and codes, the mask width in bytes, then
// one mask per code. Here that is 82 83 88, 81 BC 80, 81 and C0: both numbers belong to the one
// code, so the top two bits are set.
TEST(MaskedSubscribe, OneItemTwoNumbers) {
  std::vector<uint16_t> ids = {3, 8};
  WatchItem item = MakeItem("600000.SH", &ids);
  uint32_t id = PeekNextID();
  EXPECT_EQ(Take(CZarvEncoder::EncodeMaskedSubscribeRequest(&item, 1, nullptr, 0)),
            SubscribeFrame(kEmptyList, Hex("82 83 88 81 BC 80 81 C0"), id));
  EXPECT_TRUE(LogHas("Subscribes: 1."));
  EXPECT_TRUE(LogHas("Encoded Data:"));
}

// Mask bits run from the top in the order of the merged numbers 3 5 7 8. The first item has 3 and
// 8, so 1001 0000 = 90; the second has 3, 5 and 7, so 1110 0000 = E0.
TEST(MaskedSubscribe, UnionAndMasksOfTwoItemsAndHostArraySorted) {
  std::vector<uint16_t> first = {8, 3};
  std::vector<uint16_t> second = {3, 5, 7};
  WatchItem items[2] = {MakeItem("600000.SH", &first), MakeItem("000001.SZ", &second)};
  uint32_t id = PeekNextID();
  // m = 4 (3 5 7 8), two codes, b = 1, masks 90 and E0.
  EXPECT_EQ(Take(CZarvEncoder::EncodeMaskedSubscribeRequest(items, 2, nullptr, 0)),
            SubscribeFrame(kEmptyList, Hex("84 83 85 87 88 82 BC 80 9E 81 81 90 E0"), id));
  // The encoder sorts the caller's own array in place, so callers cannot count on their order
  // surviving the call.
  EXPECT_EQ(first, (std::vector<uint16_t>{3, 8}));
}

// The ninth number falls in the top bit of a second byte, so the width is 82 and both masks take
// two bytes: FF 00 for the first item, 00 80 for the second. Passing the items as the second pair
// puts them in the unsubscribe list.
TEST(MaskedSubscribe, NineNumbersNeedTwoMaskBytes) {
  std::vector<uint16_t> eight = {1, 2, 3, 4, 5, 6, 7, 8};
  std::vector<uint16_t> ninth = {9};
  WatchItem items[2] = {MakeItem("600000.SH", &eight), MakeItem("000001.SZ", &ninth)};
  uint32_t id = PeekNextID();
  EXPECT_EQ(
      Take(CZarvEncoder::EncodeMaskedSubscribeRequest(nullptr, 0, items, 2)),
      SubscribeFrame(Hex("89 81 82 83 84 85 86 87 88 89 82 BC 80 9E 81 82 FF 00 00 80"), kEmptyList, id));
}

// Only the first item decides whether a list is sent; later items are taken as they are.
TEST(MaskedSubscribe, ListEmptinessAndIncompleteLaterItems) {
  // An empty code in front drops the whole list, even with a complete item behind it.
  std::vector<uint16_t> ids = {3};
  WatchItem emptyCodeFirst[2] = {MakeItem("", &ids), MakeItem("600000.SH", &ids)};
  WatchItem noArrayFirst[1] = {MakeItem("600000.SH", nullptr)};
  noArrayFirst[0].indicatorCount = 2;
  WatchItem noArrayLater[2] = {MakeItem("600000.SH", &ids), MakeItem("000001.SZ", nullptr)};
  noArrayLater[1].indicatorCount = 4;  // no array behind it: an all-zero mask
  WatchItem zeroCountFirst[1] = {MakeItem("600000.SH", &ids)};
  zeroCountFirst[0].indicatorCount = 0;
  struct Row {
    const char* name;
    WatchItem* items;
    uint32_t count;
    Bytes list;
  } rows[] = {
      {"empty code first", emptyCodeFirst, 2, kEmptyList},
      {"null array first", noArrayFirst, 1, kEmptyList},
      {"count 0 first", zeroCountFirst, 1, kEmptyList},
      {"count 0", zeroCountFirst, 0, kEmptyList},
      {"null array later", noArrayLater, 2, Hex("81 83 82 BC 80 9E 81 81 80 00")},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    uint32_t id = PeekNextID();
    EXPECT_EQ(Take(CZarvEncoder::EncodeMaskedSubscribeRequest(r.items, r.count, nullptr, 0)),
              SubscribeFrame(kEmptyList, r.list, id));
  }
}

// Refused because both pointers are null. One null list is fine, and so is a non-null list with
// count 0, which still gives a frame in the rows above.
TEST(MaskedSubscribe, BothListsMissingIsRefused) {
  EXPECT_EQ(CZarvEncoder::EncodeMaskedSubscribeRequest(nullptr, 3, nullptr, 2), nullptr);
  EXPECT_TRUE(LogHas("EncodeMaskedSubscribeRequest: 0x"));
}

// Uses the same two-list layout as the subscribe message, with the items in the second list and
// the numbers sorted. The trailer holds the ID passed in, so no fresh one is predicted. A count of
// 0 still sends a frame, while a count of 1 without items is refused.
TEST(MaskedVerify, ItemsAfterAnEmptyListWithCallersId) {
  std::vector<uint16_t> ids = {8, 3};
  WatchItem item = MakeItem("600000.SH", &ids);
  EXPECT_EQ(Take(CZarvEncoder::EncodeMaskedVerifyRequest(MaskedVerifyRequestRecord{1, &item}, 7)),
            Frame(Concat({Hex("99 80 80 80 82 83 88 81 BC 80 81 C0"), Hex("01 07 00 00 00")})));
  // Zero items: both lists empty.
  EXPECT_EQ(Take(CZarvEncoder::EncodeMaskedVerifyRequest(MaskedVerifyRequestRecord{0, &item}, 7)),
            Frame(Concat({Hex("99 80 80 80 80 80 80"), Hex("01 07 00 00 00")})));
  EXPECT_EQ(CZarvEncoder::EncodeMaskedVerifyRequest(MaskedVerifyRequestRecord{1, nullptr}, 7), nullptr);
}

}  // namespace
}  // namespace zarv::test
