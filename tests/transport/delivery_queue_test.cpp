// The delivery queue without sockets: the merge of one security's values (a
// table), the byte bound, conflation only when full, the kinds never merged,
// the watermark marks and a stop that frees a waiting producer.
#include "transport/queue/delivery_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "decoders/common/packet.h"
#include "decoders/common/snapshot_records.h"
#include "transport/queue/conflate.h"

namespace {

using zarv::QueuedRecord;

using Values = std::vector<std::pair<uint16_t, int64_t>>;  // indicator id, kind-3 value

// Returns void because the ASSERT macros need it. A failed assertion leaves only this function,
// and the caller carries on.
void Fill(SnapshotRecord* r, const std::string& code, const Values& values) {
  zarv::SetSnapshotCode(r, code.c_str());
  ASSERT_TRUE(zarv::AllocIndicatorItems(r, static_cast<int32_t>(values.size())));
  for (size_t i = 0; i < values.size(); ++i) {
    r->items[i].id = values[i].first;
    r->items[i].kind = ZARV_KIND_INT64;
    r->items[i].value.i64 = values[i].second;
  }
}

// A quote update packet of securities, each with its values.
ZarvPacket* Quote(const std::vector<std::pair<std::string, Values>>& securities) {
  ZarvPacket* p = zarv::NewZarvPacket();
  for (const auto& [code, values] : securities) Fill(zarv::AppendSnapshotRecords(p, 1), code, values);
  return p;
}

ZarvPacket* Quote(const std::string& code, const Values& values) { return Quote({{code, values}}); }

// Reads the integer member whatever the kind, so it suits only records whose items are all
// integers. The items keep their order, so comparing the result checks positions too.
Values ValuesOf(const SnapshotRecord& r) {
  Values v;
  for (int32_t i = 0; i < r.itemCount; ++i) v.emplace_back(r.items[i].id, r.items[i].value.i64);
  return v;
}

// Needs a quote packet with at least one security; a null record or an empty packet would be
// dereferenced.
std::string CodeOf(const QueuedRecord& q) {
  return static_cast<const ZarvPacket*>(q.record)->snapshotHead->code;
}

// A popped record belongs to the test, which must free it. Marks and records without a packet
// carry null and are skipped, and clearing the pointer makes a second call harmless.
void Free(QueuedRecord& q) {
  if (q.record != nullptr) zarv::FreeZarvPacket(static_cast<ZarvPacket*>(q.record));
  q.record = nullptr;
}

// --- The merge of one security ------------------------------------------------

struct MergeCase {
  const char* name;
  Values older;
  Values newer;
  Values merged;
};

// The expected lists also fix the order: items of the older record keep their places and new
// indicators go behind them. In "replaces and adds", 1 is updated in front although the newer
// record names it last, and 3 is appended.
TEST(ConflateMerge, NewestValueOfEachIndicatorWins) {
  const MergeCase cases[] = {
      {"replaces", {{1, 10}, {2, 20}}, {{2, 25}}, {{1, 10}, {2, 25}}},
      {"adds", {{1, 10}}, {{3, 30}}, {{1, 10}, {3, 30}}},
      {"replaces and adds", {{1, 10}, {2, 20}}, {{3, 30}, {1, 11}}, {{1, 11}, {2, 20}, {3, 30}}},
      {"older empty", {}, {{4, 40}, {5, 50}}, {{4, 40}, {5, 50}}},
      {"newer empty", {{4, 40}}, {}, {{4, 40}}},
      {"same indicator twice: the later", {{1, 10}}, {{1, 12}, {1, 13}}, {{1, 13}}},
      {"new indicator twice: the later", {}, {{7, 1}, {7, 2}}, {{7, 2}}},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.name);
    SnapshotRecord older{};
    SnapshotRecord newer{};
    Fill(&older, "600000.SH", c.older);
    Fill(&newer, "600000.SH", c.newer);
    ASSERT_TRUE(zarv::MergeSnapshotValues(older, newer));
    EXPECT_EQ(ValuesOf(older), c.merged);
    // Both records still own their item arrays after a merge, so each is released separately.
    zarv::DeleteIndicatorItems(older.items);
    zarv::DeleteIndicatorItems(newer.items);
  }
}

TEST(ConflateMerge, EmptyItemsOfTheNewerNeverOverwrite) {
  SnapshotRecord older{};
  SnapshotRecord newer{};
  Fill(&older, "A", {{1, 10}});
  Fill(&newer, "A", {{1, 99}, {2, 20}});
  newer.items[0].kind = ZARV_KIND_EMPTY;  // a sub-decoder that gave up
  ASSERT_TRUE(zarv::MergeSnapshotValues(older, newer));
  // Indicator 1 keeps 10 although the empty item still carries 99: the kind decides, not the value
  // left in it. The item behind it is added as usual.
  EXPECT_EQ(ValuesOf(older), (Values{{1, 10}, {2, 20}}));
  zarv::DeleteIndicatorItems(older.items);
  zarv::DeleteIndicatorItems(newer.items);
}

TEST(ConflateMerge, TextsMoveWithoutLeaksOrSharing) {
  SnapshotRecord older{};
  SnapshotRecord newer{};
  Fill(&older, "A", {{20, 0}});
  Fill(&newer, "A", {{20, 0}, {21, 0}});
  // Each text is a separate new[] allocation because the record takes it over; the test never
  // deletes one itself.
  auto text = [](const char* s) {
    char* t = new char[std::strlen(s) + 1];
    std::strcpy(t, s);
    return t;
  };
  zarv::SetIndicatorText(&older.items[0], 20, text("old"));
  zarv::SetIndicatorText(&newer.items[0], 20, text("new"));
  zarv::SetIndicatorText(&newer.items[1], 21, text("added"));
  ASSERT_TRUE(zarv::MergeSnapshotValues(older, newer));
  ASSERT_EQ(older.itemCount, 2);
  EXPECT_STREQ(older.items[0].value.text, "new");
  EXPECT_STREQ(older.items[1].value.text, "added");
  EXPECT_EQ(newer.items[0].kind, ZARV_KIND_EMPTY);  // moved out, freed once with older
  zarv::DeleteIndicatorItems(older.items);
  zarv::DeleteIndicatorItems(newer.items);
}

TEST(ConflateMerge, RefusedPastTheItemLimitAndLeftAsItWas) {
  SnapshotRecord older{};
  SnapshotRecord newer{};
  Values full;
  // Every slot is taken by the ids from 0 up, each with its own id as value, so any change to an
  // item can be seen.
  for (uint16_t id = 0; id < zarv::kMaxIndicatorItems; ++id) full.emplace_back(id, id);
  Fill(&older, "A", full);
  // Indicator 5 alone could be replaced in place, but 3000 needs a slot that is not there. The
  // merge must refuse as a whole, before 5 is touched, because the caller still has to queue the
  // newer record complete.
  Fill(&newer, "A", {{5, -5}, {3000, 1}});
  EXPECT_FALSE(zarv::MergeSnapshotValues(older, newer));
  EXPECT_EQ(older.items[5].value.i64, 5);
  EXPECT_EQ(ValuesOf(newer), (Values{{5, -5}, {3000, 1}}));
  zarv::DeleteIndicatorItems(older.items);
  zarv::DeleteIndicatorItems(newer.items);
}

TEST(ConflateMerge, OnlyPlainQuoteUpdatesAreMergeable) {
  ZarvPacket* plain = Quote("A", {{1, 1}});
  EXPECT_TRUE(zarv::IsConflatable(ZARV_MSG_QUOTE_UPDATE, plain));
  EXPECT_FALSE(zarv::IsConflatable(ZARV_MSG_DAY_KLINE, plain));  // another type: never
  EXPECT_FALSE(zarv::IsConflatable(ZARV_MSG_QUOTE_UPDATE, nullptr));

  // The quote in it could be merged by itself, so the refusal comes from the queue record alone.
  // The event packet below is built the same way.
  ZarvPacket* withQueue = Quote("A", {{1, 1}});
  ASSERT_NE(zarv::AppendQueueRecord(withQueue), nullptr);  // a level-2 image
  EXPECT_FALSE(zarv::IsConflatable(ZARV_MSG_QUOTE_UPDATE, withQueue));

  ZarvPacket* withEvent = Quote("A", {{1, 1}});
  ASSERT_NE(zarv::AppendEventRecords(withEvent, 1), nullptr);
  EXPECT_FALSE(zarv::IsConflatable(ZARV_MSG_QUOTE_UPDATE, withEvent));

  ZarvPacket* number = zarv::NewZarvPacket();  // flag 0: a number, no security
  number->number = 7;
  EXPECT_FALSE(zarv::IsConflatable(ZARV_MSG_QUOTE_UPDATE, number));
  for (ZarvPacket* p : {plain, withQueue, withEvent, number}) zarv::FreeZarvPacket(p);
}

TEST(ConflateBytes, GrowWithItemsAndTexts) {
  ZarvPacket* one = Quote("A", {{1, 1}});
  ZarvPacket* three = Quote("A", {{1, 1}, {2, 2}, {3, 3}});
  const uint64_t b1 = zarv::RecordBytes(ZARV_MSG_QUOTE_UPDATE, one, 0);
  const uint64_t b3 = zarv::RecordBytes(ZARV_MSG_QUOTE_UPDATE, three, 0);
  // The fixed part is the same in both packets and cancels out, which leaves the two extra items.
  EXPECT_EQ(b3 - b1, 2 * sizeof(IndicatorItem));
  EXPECT_GE(b1, sizeof(ZarvPacket) + sizeof(SnapshotRecord) + sizeof(IndicatorItem));
  char* text = new char[11];
  std::strcpy(text, "0123456789");
  zarv::SetIndicatorText(&one->snapshotHead->items[0], 1, text);
  // Ten digits and the terminating null make the 11 bytes.
  EXPECT_EQ(zarv::RecordBytes(ZARV_MSG_QUOTE_UPDATE, one, 0), b1 + 11);
  // Other records: by their frame.
  EXPECT_EQ(zarv::RecordBytes(ZARV_MSG_DAY_KLINE, nullptr, 100),
            zarv::kRecordOverheadBytes + zarv::kFrameBytesFactor * 100);
  zarv::FreeZarvPacket(one);
  zarv::FreeZarvPacket(three);
}

// --- The queue ----------------------------------------------------------------

zarv::LibraryOptions Bound(uint64_t maxBytes, uint32_t high = 100, uint32_t low = 0) {
  // The default percentages put the marks at the two ends of the range. Tests that are not about
  // them read through PopData, which drops any mark that still appears.
  zarv::LibraryOptions o;
  o.deliveryQueue = true;
  o.queueMaxBytes = maxBytes;
  o.queueHighPercent = high;
  o.queueLowPercent = low;
  return o;
}

// The bytes one single-security packet of n values holds.
uint64_t QuoteBytes(size_t n) {
  // The size is measured on a real packet, not written as a number, so the bounds in the tests
  // follow when a structure changes size.
  Values v;
  for (size_t i = 0; i < n; ++i) v.emplace_back(static_cast<uint16_t>(i + 1), 0);
  ZarvPacket* p = Quote("A", v);
  const uint64_t b = zarv::RecordBytes(ZARV_MSG_QUOTE_UPDATE, p, 0);
  zarv::FreeZarvPacket(p);
  return b;
}

// The next record, past any watermark marks.
bool PopData(zarv::DeliveryQueue& q, QueuedRecord& r) {
  // Pop waits while the queue is empty, and false comes only from a stopped queue. Dropped marks
  // need no Free, since they carry no record.
  while (q.Pop(r)) {
    if (r.msgType != ZARV_MSG_QUEUE_HIGH && r.msgType != ZARV_MSG_QUEUE_LOW) return true;
  }
  return false;
}

// n must not exceed what is queued or still to be pushed, since the next Pop would wait. The
// caller frees the records in the result.
std::vector<QueuedRecord> PopAll(zarv::DeliveryQueue& q, size_t n) {
  std::vector<QueuedRecord> out;
  for (size_t i = 0; i < n; ++i) {
    QueuedRecord r;
    if (!PopData(q, r)) break;
    out.push_back(r);
  }
  return out;
}

TEST(DeliveryQueue, BelowTheBoundNothingIsMergedAndOrderHolds) {
  // With a mebibyte of room the two quotes of A could be merged but must not be: merging is kept
  // for a full queue.
  zarv::DeliveryQueue q(Bound(1 << 20));
  ASSERT_TRUE(q.Push(64, 1, Quote("A", {{1, 1}}), 0));
  ASSERT_TRUE(q.Push(64, 2, Quote("A", {{1, 2}}), 0));
  ASSERT_TRUE(q.Push(3, 3, nullptr, 10));
  std::vector<QueuedRecord> got = PopAll(q, 3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].packetID, 1u);
  EXPECT_EQ(got[1].packetID, 2u);
  EXPECT_EQ(got[2].msgType, 3);
  EXPECT_EQ(q.ConflatedCount(), 0u);
  // The record without a packet was counted by its frame length, so the total reaches 0 only if
  // Pop takes off the same amount as Push added.
  EXPECT_EQ(q.Bytes(), 0u);
  for (auto& r : got) Free(r);
}

TEST(DeliveryQueue, WhenFullTheNewestValuesJoinTheQueuedRecordOfTheSecurity) {
  // Room for exactly two one-value quotes.
  zarv::DeliveryQueue q(Bound(2 * QuoteBytes(1)));
  ASSERT_TRUE(q.Push(64, 1, Quote("A", {{1, 100}}), 0));
  ASSERT_TRUE(q.Push(64, 2, Quote("B", {{1, 200}}), 0));
  ASSERT_TRUE(q.Push(64, 3, Quote("A", {{1, 101}}), 0));          // full: into 1
  ASSERT_TRUE(q.Push(64, 4, Quote("A", {{1, 102}, {2, 7}}), 0));  // full: into 1 again
  EXPECT_EQ(q.ConflatedCount(), 2u);
  // The first record now holds two values and the second one, so the queue is one item past its
  // bound. A merge may widen a queued record; it does not wait for room.
  EXPECT_LE(q.Bytes(), q.MaxBytes() + QuoteBytes(2));
  std::vector<QueuedRecord> got = PopAll(q, 2);
  ASSERT_EQ(got.size(), 2u);
  // The merged record keeps the id and the place of the oldest update, so A still comes out ahead
  // of B with values from update 4.
  EXPECT_EQ(got[0].packetID, 1u);
  EXPECT_EQ(CodeOf(got[0]), "A");
  EXPECT_EQ(ValuesOf(*static_cast<ZarvPacket*>(got[0].record)->snapshotHead), (Values{{1, 102}, {2, 7}}));
  EXPECT_EQ(CodeOf(got[1]), "B");
  EXPECT_EQ(q.Bytes(), 0u);
  for (auto& r : got) Free(r);
}

// The securities queued before the queue first filled are found when it does;
// once it has emptied, a record delivered before is never merged into, and the
// records queued after are.
TEST(DeliveryQueue, MergesFollowAQueueThatEmptiesAndFillsAgain) {
  zarv::DeliveryQueue q(Bound(2 * QuoteBytes(1)));
  ASSERT_TRUE(q.Push(64, 1, Quote("A", {{1, 10}}), 0));
  ASSERT_TRUE(q.Push(64, 2, Quote("B", {{1, 20}}), 0));
  ASSERT_TRUE(q.Push(64, 3, Quote("A", {{1, 11}}), 0));  // full: into 1
  std::vector<QueuedRecord> first = PopAll(q, 2);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].packetID, 1u);
  EXPECT_EQ(ValuesOf(*static_cast<ZarvPacket*>(first[0].record)->snapshotHead), (Values{{1, 11}}));
  EXPECT_EQ(q.Bytes(), 0u);

  // The securities come in the opposite order to the first round, so looking a record up by its
  // old place would hit the wrong one.
  ASSERT_TRUE(q.Push(64, 4, Quote("B", {{1, 21}}), 0));
  ASSERT_TRUE(q.Push(64, 5, Quote("A", {{1, 12}}), 0));
  ASSERT_TRUE(q.Push(64, 6, Quote("B", {{1, 22}}), 0));  // full: into 4
  ASSERT_TRUE(q.Push(64, 7, Quote("A", {{1, 13}}), 0));  // full: into 5, not into 1
  // The count runs on through the emptying: one merge before it and two after.
  EXPECT_EQ(q.ConflatedCount(), 3u);
  std::vector<QueuedRecord> second = PopAll(q, 2);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0].packetID, 4u);
  EXPECT_EQ(ValuesOf(*static_cast<ZarvPacket*>(second[0].record)->snapshotHead), (Values{{1, 22}}));
  EXPECT_EQ(second[1].packetID, 5u);
  EXPECT_EQ(ValuesOf(*static_cast<ZarvPacket*>(second[1].record)->snapshotHead), (Values{{1, 13}}));
  // This record was popped long ago and is still held by the test, so update 7 must not have
  // reached it.
  EXPECT_EQ(ValuesOf(*static_cast<ZarvPacket*>(first[0].record)->snapshotHead), (Values{{1, 11}}));
  for (auto& r : first) Free(r);
  for (auto& r : second) Free(r);
}

// Pushes on another thread and tells whether it returned yet.
class Pusher {
 public:
  Pusher(zarv::DeliveryQueue& q, int type, uint32_t id, void* record)
      : queue_(q), thread_([this, &q, type, id, record] {
          // The result is stored before done_, so whoever sees Done true can read a valid Result.
          result_ = q.Push(type, id, record, 10);
          done_ = true;
        }) {}
  // A push still waiting (a failed test) is freed by a stop, so the join returns.
  ~Pusher() {
    if (!FinishesWithin(2000)) queue_.Stop();
    thread_.join();
  }
  bool Done() const { return done_.load(); }
  bool Result() const { return result_.load(); }
  // True when it is still waiting after ms.
  bool StillWaitsAfter(int ms) const {
    // Sleeps the full time. A thread that has not started yet also counts as waiting, so true
    // means only that Push has not returned.
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return !done_.load();
  }
  bool FinishesWithin(int ms) const {
    // Polls about once a millisecond and leaves as soon as the push returns, so a generous limit
    // costs time only when a test fails.
    for (int i = 0; i < ms && !done_.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done_.load();
  }

 private:
  zarv::DeliveryQueue& queue_;
  std::atomic<bool> done_{false};
  std::atomic<bool> result_{false};
  // Declared last because members are initialised in this order: the thread writes the two flags
  // at once, and they must exist by then.
  std::thread thread_;
};

TEST(DeliveryQueue, ADeliveredRecordIsNeverMergedInto) {
  // Room for one quote only: B fits because A was popped, and then fills the queue.
  zarv::DeliveryQueue q(Bound(QuoteBytes(1)));
  ASSERT_TRUE(q.Push(64, 1, Quote("A", {{1, 1}}), 0));
  QueuedRecord first;
  ASSERT_TRUE(PopData(q, first));  // in the host's hands now
  ASSERT_TRUE(q.Push(64, 2, Quote("B", {{1, 1}}), 0));
  {
    Pusher later(q, 64, 3, Quote("A", {{1, 2}}));
    EXPECT_TRUE(later.StillWaitsAfter(50)) << "nothing of A is queued: it waits for room";
    QueuedRecord b;
    // Taking B out makes the room the waiting push needs; no other event in this block could
    // release it.
    ASSERT_TRUE(PopData(q, b));
    EXPECT_EQ(CodeOf(b), "B");
    Free(b);
    ASSERT_TRUE(later.FinishesWithin(2000));
    EXPECT_TRUE(later.Result());
  }
  // The popped record still has its old value, and the new one arrives below as a record of its
  // own with id 3.
  EXPECT_EQ(ValuesOf(*static_cast<ZarvPacket*>(first.record)->snapshotHead), (Values{{1, 1}}));
  QueuedRecord a;
  ASSERT_TRUE(PopData(q, a));
  EXPECT_EQ(a.packetID, 3u);
  EXPECT_EQ(q.ConflatedCount(), 0u);
  Free(first);
  Free(a);
}

// The dispatcher takes everything queued at once, but a record it has not
// handed out yet is still queued: a full queue merges into it.
TEST(DeliveryQueue, ARecordTakenButNotHandedOutIsMergedInto) {
  zarv::DeliveryQueue q(Bound(2 * QuoteBytes(1)));
  ASSERT_TRUE(q.Push(64, 1, Quote("A", {{1, 1}}), 0));
  ASSERT_TRUE(q.Push(64, 2, Quote("B", {{1, 1}}), 0));
  QueuedRecord a;
  ASSERT_TRUE(PopData(q, a));  // A in the host's hands, B not yet
  {
    Pusher later(q, 64, 3, Quote("B", {{1, 2}}));
    ASSERT_TRUE(later.FinishesWithin(2000)) << "merged into B: no wait for room";
    EXPECT_TRUE(later.Result());
  }
  EXPECT_EQ(q.ConflatedCount(), 1u);
  QueuedRecord b;
  ASSERT_TRUE(PopData(q, b));
  EXPECT_EQ(b.packetID, 2u);
  EXPECT_EQ(ValuesOf(*static_cast<ZarvPacket*>(b.record)->snapshotHead), (Values{{1, 2}}));
  EXPECT_EQ(ValuesOf(*static_cast<ZarvPacket*>(a.record)->snapshotHead), (Values{{1, 1}}));
  Free(a);
  Free(b);
}

TEST(DeliveryQueue, WhatIsNeverMergedWaitsForRoomInOrder) {
  struct Case {
    const char* name;
    int msgType;
    bool withQueue;  // a quote update carrying a level-2 image
  };
  const Case cases[] = {
      {"series answer", ZARV_MSG_DAY_KLINE, false},
      {"level-2 image in a quote update", ZARV_MSG_QUOTE_UPDATE, true},
      {"decoded to nothing", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first quote fills the queue, so each case must either merge or wait.
    zarv::DeliveryQueue q(Bound(QuoteBytes(1)));
    ASSERT_TRUE(q.Push(64, 1, Quote("A", {{1, 1}}), 0));
    // Stays null for type 0. Such a record is still measured, by the frame length of 10 that
    // Pusher passes, so it has to wait for room as well.
    void* record = nullptr;
    if (c.msgType == ZARV_MSG_QUOTE_UPDATE) {
      ZarvPacket* p = Quote("A", {{1, 2}});
      if (c.withQueue) {
        ASSERT_NE(zarv::AppendQueueRecord(p), nullptr);
      }
      record = p;
    } else if (c.msgType != 0) {
      record = zarv::NewZarvPacket();  // a series packet stand-in: another type is never merged
    }
    {
      Pusher pusher(q, c.msgType, 2, record);
      EXPECT_TRUE(pusher.StillWaitsAfter(50));
      QueuedRecord first;
      ASSERT_TRUE(PopData(q, first));
      EXPECT_EQ(first.packetID, 1u);
      // Still 1: the quote with the level-2 image is for the same security and carries 2, yet it
      // was not merged.
      EXPECT_EQ(ValuesOf(*static_cast<ZarvPacket*>(first.record)->snapshotHead), (Values{{1, 1}}));
      Free(first);
      ASSERT_TRUE(pusher.FinishesWithin(2000));
    }
    QueuedRecord second;
    ASSERT_TRUE(PopData(q, second));
    EXPECT_EQ(second.packetID, 2u);
    EXPECT_EQ(second.msgType, c.msgType);
    EXPECT_EQ(q.ConflatedCount(), 0u);
    Free(second);
  }
}

TEST(DeliveryQueue, AGroupedPacketLeavesWhatCouldNotBeMerged) {
  // The 8 spare bytes are too few for another packet, so the queue counts as full without being
  // filled to the last byte.
  zarv::DeliveryQueue q(Bound(QuoteBytes(1) + 8));
  ASSERT_TRUE(q.Push(64, 1, Quote("A", {{1, 1}}), 0));
  {
    Pusher pusher(q, 64, 2, Quote({{"A", {{1, 2}}}, {"C", {{1, 30}}}}));
    EXPECT_TRUE(pusher.StillWaitsAfter(50)) << "C has no queued record: it waits";
    // A was merged before the push began to wait for C. The consumer can therefore read the new
    // value of A while Push has not yet returned.
    EXPECT_EQ(q.ConflatedCount(), 1u);
    QueuedRecord a;
    ASSERT_TRUE(PopData(q, a));
    EXPECT_EQ(ValuesOf(*static_cast<ZarvPacket*>(a.record)->snapshotHead), (Values{{1, 2}}));
    Free(a);
    ASSERT_TRUE(pusher.FinishesWithin(2000));
  }
  QueuedRecord c;
  ASSERT_TRUE(PopData(q, c));
  const auto* packet = static_cast<const ZarvPacket*>(c.record);
  ASSERT_EQ(packet->snapshotCount, 1);
  // The merged security was the first in the list, so taking it out must leave both ends pointing
  // at C.
  EXPECT_EQ(packet->snapshotHead, packet->snapshotTail);
  EXPECT_STREQ(packet->snapshotHead->code, "C");
  Free(c);
}

// What is left of a grouped packet after some of its securities were merged
// is still a well-formed list: the tail is its last record and the count is
// its length, whichever records went (the host appends to nothing, but walks
// by count as often as by next).
TEST(DeliveryQueue, APartlyMergedPacketKeepsItsTailAndCount) {
  struct Case {
    const char* name;
    std::vector<std::string> fresh;   // the securities of the new packet, in order
    std::vector<std::string> queued;  // each already queued in a packet of its own
    std::vector<std::string> left;    // what the new packet holds when delivered
  };
  const Case cases[] = {
      {"the last merged", {"A", "B"}, {"B"}, {"A"}},
      {"the middle merged", {"A", "B", "C"}, {"B"}, {"A", "C"}},
      {"the last two merged", {"A", "B", "C"}, {"B", "C"}, {"A"}},
      {"first and last merged", {"A", "B", "C"}, {"A", "C"}, {"B"}},
  };
  auto packetOf = [](const std::vector<std::string>& codes, int64_t value) {
    std::vector<std::pair<std::string, Values>> securities;
    for (const std::string& code : codes) securities.push_back({code, {{1, value}}});
    return Quote(securities);
  };
  auto bytesOf = [&](const std::vector<std::string>& codes) {
    ZarvPacket* p = packetOf(codes, 0);
    const uint64_t b = zarv::RecordBytes(ZARV_MSG_QUOTE_UPDATE, p, 0);
    zarv::FreeZarvPacket(p);
    return b;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Room for the queued packets and what is left of the new one, not for all of it.
    uint64_t bound = bytesOf(c.left);
    for (const std::string& code : c.queued) bound += bytesOf({code});
    zarv::DeliveryQueue q(Bound(bound));
    uint32_t id = 1;
    for (const std::string& code : c.queued) ASSERT_TRUE(q.Push(64, id++, Quote(code, {{1, 1}}), 0));
    ASSERT_TRUE(q.Push(64, 100, packetOf(c.fresh, 2), 0));  // fits once merged: no wait
    EXPECT_EQ(q.ConflatedCount(), c.queued.size());

    std::vector<QueuedRecord> got = PopAll(q, c.queued.size() + 1);
    ASSERT_EQ(got.size(), c.queued.size() + 1);
    for (size_t i = 0; i < c.queued.size(); ++i) {
      EXPECT_EQ(CodeOf(got[i]), c.queued[i]);
      EXPECT_EQ(ValuesOf(*static_cast<ZarvPacket*>(got[i].record)->snapshotHead), (Values{{1, 2}}));
    }
    ASSERT_EQ(got.back().packetID, 100u);
    const auto* packet = static_cast<const ZarvPacket*>(got.back().record);
    std::vector<std::string> codes;
    const SnapshotRecord* last = nullptr;
    for (const SnapshotRecord* r = packet->snapshotHead; r != nullptr && codes.size() < 8; r = r->next) {
      codes.emplace_back(r->code);
      last = r;
    }
    EXPECT_EQ(codes, c.left);
    EXPECT_EQ(packet->snapshotCount, static_cast<int32_t>(codes.size()));
    EXPECT_EQ(packet->snapshotTail, last);
    ASSERT_NE(packet->snapshotTail, nullptr);
    EXPECT_EQ(packet->snapshotTail->next, nullptr);
    for (auto& r : got) Free(r);
  }
}

TEST(DeliveryQueue, WatermarksAreDeliveredInOrder) {
  // high 40 %, low 30 % of four quotes' room.
  const uint64_t one = QuoteBytes(1);
  zarv::DeliveryQueue q(Bound(4 * one, 40, 30));
  std::vector<int> order;
  // Three quotes fit into the room for four, so no push waits and one thread can fill and then
  // empty the queue.
  for (uint32_t id = 1; id <= 3; ++id) ASSERT_TRUE(q.Push(64, id, Quote(std::to_string(id), {{1, 1}}), 0));
  // 1, 2 (passes 40 %), the high mark, 3. Popping 2 leaves 25 %: the low mark
  // comes next, behind the high one still queued.
  for (int i = 0; i < 5; ++i) {
    // Pop is called directly, since PopData would hide the marks this test is about.
    QueuedRecord r;
    ASSERT_TRUE(q.Pop(r));
    order.push_back(r.record != nullptr ? static_cast<int>(r.packetID) : r.msgType);
    Free(r);
  }
  EXPECT_EQ(order, (std::vector<int>{1, 2, ZARV_MSG_QUEUE_HIGH, ZARV_MSG_QUEUE_LOW, 3}));
  // The marks add no bytes: the peak is the three quotes alone.
  EXPECT_EQ(q.HighWaterBytes(), 3 * one);
}

TEST(DeliveryQueue, StopFreesAWaitingProducerAndTheConsumer) {
  zarv::DeliveryQueue q(Bound(QuoteBytes(1)));
  // A record larger than the whole bound is let into an empty queue; otherwise it would wait for
  // room that can never come.
  ASSERT_TRUE(q.Push(3, 1, nullptr, 10 * QuoteBytes(1)));  // one record past the bound alone
  {
    Pusher pusher(q, ZARV_MSG_DAY_KLINE, 2, zarv::NewZarvPacket());
    EXPECT_TRUE(pusher.StillWaitsAfter(30));
    q.Stop();
    ASSERT_TRUE(pusher.FinishesWithin(2000));
    EXPECT_FALSE(pusher.Result());  // released by the queue (the sanitizer run sees a leak otherwise)
  }
  QueuedRecord r;
  // Record 1 was never popped, yet nothing comes out: after Stop, what is still queued is not
  // handed over.
  EXPECT_FALSE(q.Pop(r));
  // The refused quote is not freed here, so Push takes ownership even when it returns false.
  EXPECT_FALSE(q.Push(64, 3, Quote("A", {{1, 1}}), 0));
}

// Records of a row whose release notes the thread it runs on.
struct Releases {
  std::mutex mu;
  std::vector<std::thread::id> threads;
  size_t Count() {
    std::lock_guard<std::mutex> lock(mu);
    return threads.size();
  }
  size_t CountOn(std::thread::id id) {
    std::lock_guard<std::mutex> lock(mu);
    size_t n = 0;
    for (const std::thread::id& t : threads) n += t == id;
    return n;
  }
};
Releases g_releases;
void NotedRelease(void* record) {
  delete static_cast<int*>(record);
  std::lock_guard<std::mutex> lock(g_releases.mu);
  g_releases.threads.push_back(std::this_thread::get_id());
}
zarv::MessageHandler NotedRow() {
  zarv::MessageHandler row{};
  row.delivered = 777;
  row.release = &NotedRelease;
  return row;
}
zarv::DecodedRecord Noted(const zarv::MessageHandler& row, uint32_t id) {
  return zarv::DecodedRecord{new int(static_cast<int>(id)), &row, 777, id};
}

TEST(DeliveryQueue, ReturnedRecordsAreReleasedByTheThreadThatPushes) {
  const zarv::MessageHandler row = NotedRow();
  g_releases.threads.clear();
  zarv::DeliveryQueue q(Bound(1 << 20));
  std::thread([&] {
    for (uint32_t id = 1; id <= 3; ++id) ASSERT_TRUE(q.Push(Noted(row, id), 10));
  }).join();
  for (uint32_t id = 1; id <= 3; ++id) {
    QueuedRecord r;
    ASSERT_TRUE(q.Pop(r));
    EXPECT_EQ(r.packetID, id);
    q.Return(r);
    EXPECT_EQ(r.record, nullptr);
  }
  EXPECT_EQ(g_releases.Count(), 0u) << "returned, not released yet";
  std::thread::id pusher;
  std::thread([&] {
    pusher = std::this_thread::get_id();
    ASSERT_TRUE(q.Push(Noted(row, 4), 10));
  }).join();
  EXPECT_EQ(g_releases.CountOn(pusher), 3u);
  // A full way back: the dispatcher releases what does not fit itself.
  const std::thread::id self = std::this_thread::get_id();
  size_t returned = 0;
  while (g_releases.CountOn(self) == 0 && returned < 100000) {
    zarv::DecodedRecord r = Noted(row, 9);
    q.Return(r);
    ++returned;
  }
  EXPECT_EQ(g_releases.CountOn(self), 1u);
  QueuedRecord last;
  ASSERT_TRUE(q.Pop(last));
  EXPECT_EQ(last.packetID, 4u);
  q.Return(last);
  // The queue releases what is still on its way back when it goes.
}

TEST(DeliveryQueue, EverythingReturnedIsReleasedOnce) {
  const zarv::MessageHandler row = NotedRow();
  g_releases.threads.clear();
  {
    zarv::DeliveryQueue q(Bound(1 << 20));
    for (uint32_t id = 1; id <= 5; ++id) ASSERT_TRUE(q.Push(Noted(row, id), 10));
    QueuedRecord r;
    ASSERT_TRUE(q.Pop(r));
    q.Return(r);
  }
  EXPECT_EQ(g_releases.Count(), 5u) << "one returned, four still queued";
}

// Past the ring's slots the queue goes on in an overflow list: the order holds
// across the two, and records in either are merged into.
TEST(DeliveryQueue, OrderAndMergesHoldPastTheRing) {
  constexpr uint32_t kRecords = 3000;
  // Built piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on a literal plus a string.
  const auto code = [](uint32_t id) {
    std::string s = "S";
    s += std::to_string(id);
    return s;
  };
  zarv::DeliveryQueue q(Bound(kRecords * QuoteBytes(1)));
  for (uint32_t id = 1; id <= kRecords; ++id) ASSERT_TRUE(q.Push(64, id, Quote(code(id), {{1, 1}}), 0));
  const uint32_t merged[] = {1, 700, 1500, kRecords};
  for (uint32_t id : merged) ASSERT_TRUE(q.Push(64, 0, Quote(code(id), {{1, 2}}), 0));
  EXPECT_EQ(q.ConflatedCount(), std::size(merged));
  for (uint32_t id = 1; id <= kRecords; ++id) {
    QueuedRecord r;
    ASSERT_TRUE(PopData(q, r));
    ASSERT_EQ(r.packetID, id);
    const bool isMerged = std::find(std::begin(merged), std::end(merged), id) != std::end(merged);
    EXPECT_EQ(ValuesOf(*static_cast<ZarvPacket*>(r.record)->snapshotHead), (Values{{1, isMerged ? 2 : 1}}))
        << id;
    Free(r);
  }
  EXPECT_EQ(q.Bytes(), 0u);
}

// A receive thread that defers its wake-ups still wakes a sleeping dispatcher
// when it flushes, and before it waits for room itself.
TEST(DeliveryQueue, DeferredWakeUpsReachASleepingDispatcher) {
  struct Case {
    const char* name;
    bool fill;  // else one record and a flush
  };
  for (const Case& c : {Case{"flush", false}, Case{"the push waits for room", true}}) {
    SCOPED_TRACE(c.name);
    zarv::DeliveryQueue q(Bound(QuoteBytes(1)));
    q.DeferWakes();
    const size_t expected = c.fill ? 3 : 1;
    std::atomic<size_t> popped{0};
    std::thread dispatcher([&] {
      QueuedRecord r;
      while (popped.load() < expected && PopData(q, r)) {
        Free(r);
        ++popped;
      }
    });
    std::thread receiver([&] {
      if (c.fill) {
        // Distinct securities: nothing merges, B and C each return only once
        // the dispatcher has made room.
        for (const char* code : {"A", "B", "C"}) q.Push(64, 0, Quote(code, {{1, 1}}), 0);
      } else {
        q.Push(64, 0, Quote("A", {{1, 1}}), 0);
      }
      q.Flush();  // as the receive thread does after each read
    });
    for (int i = 0; i < 2000 && popped.load() < expected; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(popped.load(), expected);
    q.Stop();  // frees either side left asleep (the failure), so the joins return
    receiver.join();
    dispatcher.join();
  }
}

TEST(DeliveryQueue, NeverAboveTheBoundPlusOneRecordAndTheNewestOfEachSecurityArrives) {
  // A fast producer against a slow consumer, over a few hundred updates of
  // eight securities, interleaved with series answers that must all arrive.
  const uint64_t bound = 12 * QuoteBytes(3);  // room for every security and a few more
  zarv::DeliveryQueue q(Bound(bound, 80, 40));
  constexpr int kSecurities = 8;
  constexpr int kRounds = 60;
  std::atomic<uint64_t> worst{0};
  std::thread producer([&] {
    for (int round = 1; round <= kRounds; ++round) {
      for (int s = 0; s < kSecurities; ++s) {
        // Indicator 1 carries the round in each update, while the second id moves through 3, 4 and
        // 2. Merges thus both replace and add, and a queued record can grow to four values.
        Values v{{1, round}, {static_cast<uint16_t>(2 + round % 3), round}};
        // Formatted, not concatenated: GCC 12 at -O3 warns falsely (-Wrestrict) on
        // a literal + std::string inside a thread's lambda.
        char code[8];
        std::snprintf(code, sizeof code, "S%d", s);
        q.Push(64, 0, Quote(code, v), 0);
        const uint64_t now = q.Bytes();
        // Only this thread writes worst, so a separate load and store lose nothing.
        if (now > worst.load()) worst = now;
      }
      if (round % 10 == 0)
        q.Push(ZARV_MSG_DAY_KLINE, static_cast<uint32_t>(round), zarv::NewZarvPacket(), 20);
    }
    // The end mark for the consumer. It is pushed last and not merged, so when it is popped all
    // earlier records have been seen.
    q.Push(ZARV_MSG_CONNECTION_LOST, 0, nullptr, 0);
  });
  std::vector<int64_t> newest(kSecurities, 0);
  std::vector<uint32_t> series;
  int highs = 0;
  int lows = 0;
  // The limit keeps the loop finite if the end mark does not arrive but other records keep coming.
  for (int n = 0; n < 100000; ++n) {
    QueuedRecord r;
    ASSERT_TRUE(q.Pop(r));
    if (r.msgType == ZARV_MSG_CONNECTION_LOST) break;
    highs += r.msgType == ZARV_MSG_QUEUE_HIGH;
    lows += r.msgType == ZARV_MSG_QUEUE_LOW;
    if (r.msgType == ZARV_MSG_DAY_KLINE) series.push_back(r.packetID);
    if (r.msgType == 64) {
      const SnapshotRecord* rec = static_cast<ZarvPacket*>(r.record)->snapshotHead;
      // Skips the leading S: "S5" gives 5.
      const int s = std::stoi(rec->code + 1);
      const Values v = ValuesOf(*rec);
      ASSERT_FALSE(v.empty());
      // Each update starts with indicator 1 and a merge keeps the older places, so it is still
      // first in a merged record.
      EXPECT_EQ(v[0].first, 1);
      EXPECT_GE(v[0].second, newest[static_cast<size_t>(s)]) << "a security's values never go back";
      newest[static_cast<size_t>(s)] = v[0].second;
      // Slows the consumer so that the queue fills; without it there might be no merge to test.
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    Free(r);
  }
  producer.join();
  EXPECT_LE(worst.load(), bound + QuoteBytes(3) * 2);  // a merge may widen one queued record
  EXPECT_LE(q.HighWaterBytes(), bound + QuoteBytes(3) * 2);
  EXPECT_GT(q.ConflatedCount(), 0u);
  // The last round of each security must arrive, alone or merged into an earlier record, so no
  // final value was dropped.
  for (int s = 0; s < kSecurities; ++s) EXPECT_EQ(newest[static_cast<size_t>(s)], kRounds) << s;
  // Rounds 10 to 60 each sent one series answer; all six arrive once and in order, although quotes
  // around them were merged.
  EXPECT_EQ(series, (std::vector<uint32_t>{10, 20, 30, 40, 50, 60}));
  EXPECT_GE(highs, 1);
  // Passes only if the two counts are equal or there is exactly one more high mark, as when the
  // run ends before the queue has drained to the low mark.
  EXPECT_EQ(highs - lows, highs == lows ? 0 : 1);
}

}  // namespace
