// The merge hook the delivery queue calls: which securities of a fresh quote
// update go into queued parts, what is left of the fresh packet, and the
// securities the queue indexes.
#include "messages/conflate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "decoders/common/packet.h"
#include "decoders/common/snapshot_records.h"

namespace zarv {
namespace {

// A quote update packet of securities, each with one indicator (1) of value.
ZarvPacket* Quote(const std::vector<std::pair<std::string, int64_t>>& securities) {
  ZarvPacket* p = NewZarvPacket();
  for (const auto& [code, value] : securities) {
    SnapshotRecord* r = AppendSnapshotRecords(p, 1);
    SetSnapshotCode(r, code.c_str());
    EXPECT_TRUE(AllocIndicatorItems(r, 1));
    r->items[0].id = 1;
    r->items[0].kind = ZARV_KIND_INT64;
    r->items[0].value.i64 = value;
  }
  return p;
}

std::string CodeOf(const SecurityKey& key) { return std::string(key.bytes.data()); }

// The queued parts by code, as the queue's index would hold them.
struct Index final : MergeTargets {
  std::map<std::string, void*> parts;
  std::vector<std::string> merged;
  std::string last;
  void* Find(const SecurityKey& key) override {
    last = CodeOf(key);
    auto it = parts.find(last);
    return it != parts.end() ? it->second : nullptr;
  }
  void Merged() override { merged.push_back(last); }
};

struct MergeCase {
  const char* name;
  std::vector<std::pair<std::string, int64_t>> fresh;
  std::vector<std::string> left;    // codes of fresh left, in order; empty: fresh released
  std::vector<std::string> merged;  // in the order merged
};

TEST(MergeIntoQueued, MergesTheQueuedSecuritiesAndKeepsTheRest) {
  const MergeCase cases[] = {
      {"first and last queued", {{"A", 2}, {"B", 2}, {"C", 2}}, {"B"}, {"A", "C"}},
      {"none queued", {{"B", 2}, {"D", 2}}, {"B", "D"}, {}},
      {"all queued: released", {{"C", 2}, {"A", 2}}, {}, {"C", "A"}},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.name);
    ZarvPacket* queued = Quote({{"A", 1}, {"C", 1}});
    Index index;
    Securities securities(AdoptRecord(ZARV_MSG_QUOTE_UPDATE, 1, queued));
    SecurityKey key;
    void* part = nullptr;
    while (securities.Next(key, part)) index.parts[CodeOf(key)] = part;
    ASSERT_EQ(index.parts.size(), 2u);

    DecodedRecord fresh = AdoptRecord(ZARV_MSG_QUOTE_UPDATE, 2, Quote(c.fresh));
    EXPECT_EQ(MergeIntoQueued(fresh, index), c.merged.size());
    EXPECT_EQ(index.merged, c.merged);
    if (c.left.empty()) {
      EXPECT_EQ(fresh.record, nullptr);
    } else {
      ASSERT_NE(fresh.record, nullptr);
      const auto* packet = static_cast<const ZarvPacket*>(fresh.record);
      std::vector<std::string> left;
      const SnapshotRecord* last = nullptr;
      for (const SnapshotRecord* r = packet->snapshotHead; r != nullptr; r = r->next) {
        left.emplace_back(r->code);
        last = r;
      }
      EXPECT_EQ(left, c.left);
      EXPECT_EQ(packet->snapshotCount, static_cast<int32_t>(c.left.size()));
      EXPECT_EQ(packet->snapshotTail, last);
    }
    // The merged values went into the queued parts.
    for (const SnapshotRecord* r = queued->snapshotHead; r != nullptr; r = r->next) {
      const bool into = std::find(c.merged.begin(), c.merged.end(), std::string(r->code)) != c.merged.end();
      EXPECT_EQ(r->items[0].value.i64, into ? 2 : 1) << r->code;
    }
    fresh.Release();
    FreeZarvPacket(queued);
  }
}

TEST(MergeIntoQueued, LeavesWhatIsNotConflatableAlone) {
  Index index;
  ZarvPacket* queued = Quote({{"A", 1}});
  index.parts["A"] = queued->snapshotHead;
  // The same security, but as a day K-line's record: never merged, never indexed.
  DecodedRecord other = AdoptRecord(ZARV_MSG_DAY_KLINE, 2, Quote({{"A", 2}}));
  EXPECT_EQ(MergeIntoQueued(other, index), 0u);
  EXPECT_TRUE(index.merged.empty());
  ASSERT_NE(other.record, nullptr);
  EXPECT_EQ(static_cast<ZarvPacket*>(other.record)->snapshotCount, 1);
  SecurityKey key;
  void* part = nullptr;
  EXPECT_FALSE(Securities(other).Next(key, part));
  EXPECT_FALSE(Securities(AdoptRecord(ZARV_MSG_QUOTE_UPDATE, 3, nullptr)).Next(key, part));
  EXPECT_EQ(queued->snapshotHead->items[0].value.i64, 1);
  other.Release();
  FreeZarvPacket(queued);
}

}  // namespace
}  // namespace zarv
