// The message registry against the dispatch table of the wire format.
#include "messages/registry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>

namespace zarv {
namespace {

// Stands in the delivered column for type 54: a marker, not a type number to look up. The release
// test skips such rows.
constexpr uint32_t kInner = kDeliveredAsInner;

// received -> delivered, as the server sends them.
const std::map<uint32_t, uint32_t> kDispatch = {
    {3, 3},   {5, 5},   {6, 6},   {9, 9},   {17, 17}, {18, 18},     {21, 21},   {23, 23}, {24, 24},
    {25, 25}, {26, 26}, {29, 29}, {33, 33}, {34, 34}, {39, 39},     {40, 40},   {43, 43}, {44, 44},
    {46, 46}, {48, 48}, {50, 33}, {51, 46}, {52, 39}, {54, kInner}, {57, 57},   {58, 58}, {59, 59},
    {60, 60}, {61, 61}, {64, 64}, {72, 64}, {73, 23}, {80, 80},     {105, 105},
};

// Walks the numbers 0 to 1023, not just the table's keys, so that a handler for a type missing
// from the table is caught as well.
TEST(MessageRegistry, OneRowPerReceivedTypeDeliveredAsTheWireSays) {
  for (uint32_t t = 0; t < 1024; ++t) {
    const MessageHandler* h = FindReceivedType(t);
    const auto it = kDispatch.find(t);
    if (it == kDispatch.end()) {
      EXPECT_EQ(h, nullptr) << t;
      continue;
    }
    ASSERT_NE(h, nullptr) << t;
    EXPECT_EQ(h->received, t);
    EXPECT_EQ(h->delivered, it->second) << t;
  }
  EXPECT_EQ(FindReceivedType(UINT32_MAX), nullptr);
  // The loop can't see a second row for one type, or a row numbered 1024 or above. Since each
  // table key was found, equal counts rule out both.
  EXPECT_EQ(MessageHandlers().size(), kDispatch.size());
}

TEST(MessageRegistry, OnlyTheKeepAliveAndTypeSixtyCarryNoRecord) {
  for (const MessageHandler& h : MessageHandlers()) {
    // Comparing the two conditions checks both directions: 58 and 60 must have no decoder, and
    // every other row must have one.
    EXPECT_EQ(h.decode == nullptr, h.received == 58 || h.received == 60) << h.received;
  }
}

// A record is freed by its delivered number, not the one it arrived under. Type 50 is delivered as
// 33, so the row found for 33 must carry the same release as row 50; otherwise the record would be
// freed as the wrong type.
TEST(MessageRegistry, EveryDeliveredRecordHasARelease) {
  for (const MessageHandler& h : MessageHandlers()) {
    if (h.decode == nullptr || h.delivered == kInner) continue;
    // The release is found by the delivered number, as the receive path frees the record.
    const MessageHandler* byDelivered = FindDeliveredType(static_cast<int32_t>(h.delivered));
    ASSERT_NE(byDelivered, nullptr) << h.received;
    EXPECT_EQ(byDelivered->delivered, h.delivered);
    EXPECT_NE(byDelivered->release, nullptr) << h.received;
    // A type delivered under another number decodes into that type's record.
    EXPECT_EQ(byDelivered->release, h.release) << h.received;
    EXPECT_EQ(byDelivered->profile, h.profile) << h.received;
  }
}

TEST(MessageRegistry, ProfileKindsOfTheDeliveredTypes) {
  const std::map<int32_t, ProfileKind> kinds = {
      {3, ProfileKind::kSeries},    {5, ProfileKind::kSeries},    {17, ProfileKind::kSeries},
      {18, ProfileKind::kSeries},   {21, ProfileKind::kSeries},   {6, ProfileKind::kHistory},
      {24, ProfileKind::kSnapshot}, {25, ProfileKind::kSnapshot}, {33, ProfileKind::kSnapshot},
      {64, ProfileKind::kSnapshot}, {29, ProfileKind::kGroup},
  };
  // The delivered lookup takes a signed number, so the walk starts at -1. A type that has a
  // handler but no entry in the map must report kNone.
  for (int32_t t = -1; t < 1024; ++t) {
    const MessageHandler* h = FindDeliveredType(t);
    const auto it = kinds.find(t);
    if (it != kinds.end()) {
      ASSERT_NE(h, nullptr) << t;
      EXPECT_EQ(h->profile, it->second) << t;
    } else if (h != nullptr) {
      EXPECT_EQ(h->profile, ProfileKind::kNone) << t;
    }
  }
}

TEST(MessageRegistry, NumbersOnlyReceivedAreNeverLookedUpAsDelivered) {
  // The first six are received but delivered under another number or as kInner, such as 72, which
  // arrives as 64. The last three have no row in the dispatch table.
  for (int32_t t : {50, 51, 52, 54, 72, 73, 505, -1, INT32_MAX})
    EXPECT_EQ(FindDeliveredType(t), nullptr) << t;
}

}  // namespace
}  // namespace zarv
