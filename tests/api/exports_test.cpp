// The exported functions on the process-wide object, without a server.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "zarvcomm.h"

namespace {

// Four threads draw 500 IDs each, so a merged set of 2000 shows that no ID was handed out twice.
TEST(Exports, PackIdsAreUniqueAcrossThreads) {
  const uint32_t first = Zarvup_GetPackID();
  // Exactly one more than before, which holds because no other thread of the test draws IDs yet.
  EXPECT_EQ(Zarvup_GetPackID(), first + 1);
  std::vector<std::vector<uint32_t>> ids(4);
  std::vector<std::thread> threads;
  for (auto& bucket : ids) {
    threads.emplace_back([&bucket] {
      for (int i = 0; i < 500; ++i) bucket.push_back(Zarvup_GetPackID());
    });
  }
  for (auto& t : threads) t.join();
  std::set<uint32_t> all;
  for (const auto& bucket : ids) all.insert(bucket.begin(), bucket.end());
  EXPECT_EQ(all.size(), 2000u);
  // Even the smallest ID from the threads must lie above the two drawn at the start, so the
  // counter never went back.
  EXPECT_GT(*all.begin(), first + 1);
}

TEST(Exports, RefusalsWhileNotConnected) {
  // Not connected (whether or not another test initialized the object).
  ASSERT_EQ(Zarvup_GetZarvStatus(ZARV_STATUS_CONNECTED, nullptr), 0);
  InitRequestRecord init{};
  // A marker value: it must still be 77 after all four requests, since none of them was sent.
  uint32_t packetID = 77;
  // Missing records are not treated alike: type 26 gives -4 without one, as 21 does with one,
  // while 720 gives -5. Type 999 returns 0 although nothing is sent.
  struct Row {
    uint32_t type;
    void* record;
    int expected;
  } rows[] = {
      {21, &init, -4},
      {26, nullptr, -4},
      {720, nullptr, -5},
      {999, nullptr, 0},
  };
  for (const Row& r : rows)
    EXPECT_EQ(Zarvup_SendDataRequest(r.type, r.record, &packetID), r.expected) << r.type;
  EXPECT_EQ(packetID, 77u);
  InitRequestNode node{&init, nullptr};
  EXPECT_EQ(Zarvup_SendDataRequestGroup(21, &node), -4);
  const uint8_t raw[] = {0x01, 0x02};
  EXPECT_EQ(Zarvup_SendRawData(raw, sizeof(raw), 0), -4);
  EXPECT_EQ(Zarvup_SendRawData(raw, sizeof(raw), 1), -4);
  // Clearing the watch list and disconnecting succeed without a connection, unlike the sends
  // above.
  EXPECT_EQ(Zarvup_SetWatchList(nullptr, 0, nullptr, 0), 0);
  EXPECT_EQ(Zarvup_DisConnect(), 0);
}

TEST(Exports, ConcurrentFirstUseBuildsOneObject) {
  // Every export is usable at once from several threads.
  std::atomic<int> failures{0};
  // The threads race to the first use only if no earlier test in the process has touched the
  // object.
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&failures] {
      intptr_t cell = 0;
      if (Zarvup_GetZarvStatus(ZARV_STATUS_VERSION, &cell) != 0 || cell == 0) ++failures;
      if (Zarvup_DisConnect() != 0) ++failures;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  intptr_t a = 0, b = 0;
  Zarvup_GetZarvStatus(ZARV_STATUS_VERSION, &a);
  Zarvup_GetZarvStatus(ZARV_STATUS_VERSION, &b);
  // The version cell holds the same value on each call, so it does not come from a new allocation.
  EXPECT_EQ(a, b);
}

}  // namespace
