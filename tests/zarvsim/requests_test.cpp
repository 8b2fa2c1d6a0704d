// Decoding the client's requests: login, masked subscribe and verify lists, peek.
#include <gtest/gtest.h>

#include "lib/server.h"
#include "sim_test_bytes.h"

namespace zarvsim {
namespace {

using simtest::B;

// Takes the first list by value, so the caller's bytes stay as they were.
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

using Ids = std::vector<uint32_t>;

TEST(ZarvsimRequests, LoginExample) {
  DecodedLogin login = DecodeLoginRequest(
      B({0x8C, 0xD0, 0x85, 0x80, 0x80, 0x82, 0x61, 0x62, 0x01, 0x01, 0x00, 0x00, 0x00, 0xA8}));
  // 8C announces 12 body bytes: D0 is type 80, 85 the version, 80 the login value, 80 an empty ID
  // list and 82 a name of two bytes. The five bytes from 01 on are the trailer, a marker and the
  // packet ID with its low byte first; A8 closes the frame.
  ASSERT_TRUE(login.wellFormed);
  EXPECT_EQ(login.version, 5u);
  EXPECT_EQ(login.loginValue, 0u);
  EXPECT_TRUE(login.loginIds.empty());
  EXPECT_EQ(login.userName, "ab");
  EXPECT_EQ(login.packetID, 1u);
}

TEST(ZarvsimRequests, LoginWithIdsAndDamagedForms) {
  DecodedLogin login =
      DecodeLoginRequest(EncodeFrame(80, B({0x85, 0x87, 0x82, 0x01, 0x80, 0x83, 0x81, 'u'}), 3u));
  ASSERT_TRUE(login.wellFormed);
  EXPECT_EQ(login.loginValue, 7u);
  // 01 80 is one number, 1 * 128 + 0, and 83 the second.
  EXPECT_EQ(login.loginIds, (Ids{128, 3}));
  EXPECT_EQ(login.userName, "u");
  // The user name runs past the frame; a wrong type; a cut frame.
  EXPECT_FALSE(DecodeLoginRequest(EncodeFrame(80, B({0x85, 0x80, 0x80, 0x89, 'u'}))).wellFormed);
  // These fields would do for a login, so only the type can make it fail.
  EXPECT_FALSE(DecodeLoginRequest(EncodeFrame(50, B({0x85, 0x80, 0x80, 0x80}))).wellFormed);
  Bytes cut = EncodeFrame(80, B({0x85, 0x80, 0x80, 0x80}));
  // Drops the closing byte, so the frame is shorter than its prefix announces.
  cut.pop_back();
  EXPECT_FALSE(DecodeLoginRequest(cut).wellFormed);
}

TEST(ZarvsimRequests, MaskedSubscribeOneItem) {
  // 600000.SH with 3 and 8, nothing to unsubscribe.
  Bytes body = B({0x80, 0x80, 0x80, 0x82, 0x83, 0x88, 0x81, 0xBC, 0x80, 0x81, 0xC0});
  // The three leading zeros are the empty unsubscribe list: no numbers, no codes, mask length 0.
  // Then come the numbers 3 and 8, one code, a mask length of 1 and the mask C0, whose two top
  // bits select both numbers.
  DecodedWatchList list = DecodeWatchRequest(EncodeFrame(24, body, 77u));
  ASSERT_TRUE(list.wellFormed);
  EXPECT_EQ(list.msgType, 24u);
  EXPECT_TRUE(list.unsubscribe.empty());
  ASSERT_EQ(list.items.size(), 1u);
  EXPECT_EQ(list.items[0].code, "600000.SH");
  EXPECT_EQ(list.items[0].indicators, (Ids{3, 8}));
  EXPECT_EQ(list.packetID, 77u);
}

TEST(ZarvsimRequests, MaskedListsWithSeveralItems) {
  // Distinct 3, 5, 7, 8; masks 90 (3 and 8) and E0 (3, 5, 7).
  Bytes two = B({0x84, 0x83, 0x85, 0x87, 0x88, 0x82, 0xBC, 0x80, 0x9E, 0x81, 0x81, 0x90, 0xE0});
  // Nine distinct numbers 1..9: two mask bytes; the item with only the ninth has 00 80.
  Bytes nine =
      B({0x89, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x81, 0xCD, 0x80, 0x82, 0x00, 0x80});
  // The unsubscribe list goes first on the wire, hence nine before two. Mask bits count from the
  // top: 90 is 1001 0000 and takes the first and fourth of 3, 5, 7, 8. In 00 80 the first set bit
  // is the ninth.
  DecodedWatchList list = DecodeWatchRequest(EncodeFrame(24, Cat(nine, two), 1u));
  ASSERT_TRUE(list.wellFormed);
  ASSERT_EQ(list.unsubscribe.size(), 1u);
  EXPECT_EQ(list.unsubscribe[0].code, "0700.HK");
  EXPECT_EQ(list.unsubscribe[0].indicators, (Ids{9}));
  ASSERT_EQ(list.items.size(), 2u);
  EXPECT_EQ(list.items[0].code, "600000.SH");
  EXPECT_EQ(list.items[0].indicators, (Ids{3, 8}));
  EXPECT_EQ(list.items[1].code, "000001.SZ");
  EXPECT_EQ(list.items[1].indicators, (Ids{3, 5, 7}));
}

TEST(ZarvsimRequests, MaskedVerify) {
  Bytes body = B({0x80, 0x80, 0x80, 0x82, 0x83, 0x88, 0x81, 0xBC, 0x80, 0x81, 0x40});
  DecodedWatchList list = DecodeWatchRequest(EncodeFrame(25, body, 7u));
  ASSERT_TRUE(list.wellFormed);
  EXPECT_EQ(list.msgType, 25u);
  ASSERT_EQ(list.items.size(), 1u);
  // 40 is 0100 0000, so just the second number is selected.
  EXPECT_EQ(list.items[0].indicators, (Ids{8}));
  EXPECT_EQ(list.packetID, 7u);
  // Both lists empty, no trailer.
  DecodedWatchList empty = DecodeWatchRequest(EncodeFrame(25, B({0x80, 0x80, 0x80, 0x80, 0x80, 0x80})));
  EXPECT_TRUE(empty.wellFormed);
  EXPECT_TRUE(empty.items.empty());
  // Without a trailer the ID is absent, which callers can tell from an ID of 0.
  EXPECT_FALSE(empty.packetID.has_value());
}

TEST(ZarvsimRequests, Peek) {
  DecodedWatchList none = DecodeWatchRequest(EncodeFrame(50, B({0x81, 0x80}), 7u));
  ASSERT_TRUE(none.wellFormed);
  EXPECT_TRUE(none.items.empty());
  EXPECT_EQ(none.packetID, 7u);
  DecodedWatchList one = DecodeWatchRequest(EncodeFrame(50, B({0x81, 0x81, 0xBC, 0x80, 0x82, 0x88, 0x83})));
  ASSERT_TRUE(one.wellFormed);
  ASSERT_EQ(one.items.size(), 1u);
  // A peek writes each item's numbers out instead of using a mask, so their order survives; a
  // masked list yields them in the order of its shared numbers.
  EXPECT_EQ(one.items[0].indicators, (Ids{8, 3}));  // as sent
}

TEST(ZarvsimRequests, DamagedListsAreReportedNotOverread) {
  // EncodeFrame gives each body a correct length, so the frame itself is intact and the refusal
  // has to come from reading the fields. The last body ends in five bytes, as long as a trailer,
  // but they start with 02 where a trailer has 01.
  const Bytes cases[] = {
      B({0x80, 0x80, 0x80, 0x82, 0x83, 0x88, 0x81, 0xBC, 0x80, 0x81}),        // mask byte missing
      B({0x80, 0x80, 0x80, 0x82, 0x83, 0x88, 0x81, 0xBC, 0x80, 0x82, 0xC0}),  // wrong mask length
      B({0x80, 0x80, 0x80, 0xFF, 0x83}),                                      // 127 numbers announced
      B({0x80, 0x80, 0x80, 0x81, 0x83, 0x85, 0xBC, 0x80}),                    // 5 codes announced
      B({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02, 0x2A, 0x00, 0x00, 0x00}),  // not a trailer
  };
  for (const Bytes& body : cases) EXPECT_FALSE(DecodeWatchRequest(EncodeFrame(24, body)).wellFormed);
}

}  // namespace
}  // namespace zarvsim
