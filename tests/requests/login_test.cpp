// Login (80), peek (50) and code-rule (105) requests.
#include <cstring>

#include "frame_bytes.h"

namespace zarv::test {
namespace {

// Login, loginValue 0, no IDs, user "ab", first packet ID of the process.
const Bytes kLoginAb = Hex("8C D0 85 80 80 82 61 62 01 01 00 00 00 A8");

TEST(LoginRequest, EmptyIdListAndShortName) {
  const uint32_t none[1] = {0};
  uint32_t id = PeekNextID();
  EXPECT_EQ(Take(CZarvEncoder::EncodeLoginRequest(0, none, 0, "ab")), WithTrailerID(kLoginAb, id));
}

TEST(LoginRequest, NullPointersAreRefused) {
  const uint32_t ids[1] = {7};
  EXPECT_EQ(CZarvEncoder::EncodeLoginRequest(0, nullptr, 0, "ab"), nullptr);
  EXPECT_EQ(CZarvEncoder::EncodeLoginRequest(0, nullptr, 1, "ab"), nullptr);
  EXPECT_EQ(CZarvEncoder::EncodeLoginRequest(0, ids, 1, nullptr), nullptr);
  EXPECT_TRUE(LogHas("EncodeLoginRequest: 5, 0x0, "));
}

// The ID count is clamped to what the settings record holds (0..80).
TEST(LoginRequest, IdCountIsClamped) {
  struct Row {
    int32_t count;
    int32_t sent;
  } rows[] = {{-3, 0}, {2, 2}, {80, 80}, {81, 80}, {100000, 80}};
  uint32_t ids[81];
  for (uint32_t i = 0; i < 81; ++i) ids[i] = i + 1;  // 1..81, one byte each
  for (const Row& r : rows) {
    SCOPED_TRACE(r.count);
    Bytes body = {0xD0, 0x85, 0x89 /* loginValue 9 */, static_cast<uint8_t>(0x80 | r.sent)};
    for (int32_t i = 0; i < r.sent; ++i) body.push_back(static_cast<uint8_t>(0x80 | ids[i]));
    body.push_back(0x81);
    body.push_back('u');
    uint32_t id = PeekNextID();
    Bytes t = Trailer(id);
    body.insert(body.end(), t.begin(), t.end());
    Bytes got = Take(CZarvEncoder::EncodeLoginRequest(9, ids, r.count, "u"));
    ASSERT_GT(got.size(), 2u);
    // Bodies of 128 bytes or more have a two-byte length; compare the body and checksum.
    size_t prefix = body.size() < 128 ? 1 : 2;
    ASSERT_EQ(got.size(), prefix + body.size() + 1);
    EXPECT_EQ(Bytes(got.begin() + static_cast<long>(prefix), got.end() - 1), body);
    EXPECT_EQ(got.back(), Checksum(got, got.size() - 1));
  }
  EXPECT_TRUE(LogHas("EncodeLoginRequest: loginIdCount 81 clamped to 80"));
  EXPECT_TRUE(LogHas("----------------- Encode Login Request: end ----------------"));
}

// A name that fills its 32-byte settings field is read only up to the field's end.
TEST(LoginRequest, UserNameReadWithinItsField) {
  ConnectInfo info{};
  std::memset(info.userName, 'N', sizeof info.userName);
  info.proxyType = 0x41414141;  // would be read as text if the name ran on
  Bytes got = Take(CZarvEncoder::EncodeLoginRequest(0, info.loginIds, 0, info.userName));
  ASSERT_GT(got.size(), 6u);
  EXPECT_EQ(got[5], 0xA0);  // 32
  EXPECT_EQ(got.size(), 1u + 5 + 32 + 5 + 1);
}

TEST(PeekRequest, Frames) {
  std::vector<uint16_t> ids = {3, 8};
  WatchItem one = MakeItem("600000.SH", &ids);
  WatchItem noArray = MakeItem("600000.SH", nullptr);
  noArray.indicatorCount = 5;  // no array to read them from: sent with no numbers
  struct Row {
    const char* name;
    const WatchItem* items;
    uint32_t count;
    Bytes body;
  } rows[] = {
      {"empty", nullptr, 0, Hex("B2 81 80")},
      {"one item", &one, 1, Hex("B2 81 81 BC 80 82 83 88")},
      {"null number array", &noArray, 1, Hex("B2 81 81 BC 80 80")},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const PeekRequestRecord record{r.count, const_cast<WatchItem*>(r.items)};
    EXPECT_EQ(Take(CZarvEncoder::EncodePeekRequest(record, 7)),
              Frame(Concat({r.body, Hex("01 07 00 00 00")})));
  }
}

TEST(PeekRequest, FreshIdWhenZero) {
  uint32_t id = PeekNextID();
  EXPECT_EQ(Take(CZarvEncoder::EncodePeekRequest(PeekRequestRecord{0, nullptr}, 0)),
            Frame(Concat({Hex("B2 81 80"), Trailer(id)})));
}

TEST(PeekRequest, CountWithoutItemsIsRefused) {
  EXPECT_EQ(CZarvEncoder::EncodePeekRequest(PeekRequestRecord{2, nullptr}, 7), nullptr);
  WatchItem one = MakeItem("600000.SH", nullptr);
  EXPECT_EQ(CZarvEncoder::EncodePeekRequest(PeekRequestRecord{0x80000000u, &one}, 7), nullptr);
}

TEST(CodeRuleRequest, NineBytesWithFreshIds) {
  uint32_t id = PeekNextID();
  Bytes first = Take(CZarvEncoder::EncodeCodeRuleRequest());
  Bytes second = Take(CZarvEncoder::EncodeCodeRuleRequest());
  EXPECT_EQ(first, Frame(Concat({Hex("E9 81"), Trailer(id)})));
  EXPECT_EQ(first.size(), 9u);
  EXPECT_EQ(Bytes(first.begin(), first.begin() + 4), Hex("87 E9 81 01"));
  EXPECT_EQ(second, Frame(Concat({Hex("E9 81"), Trailer(id + 1)})));
}

}  // namespace
}  // namespace zarv::test
