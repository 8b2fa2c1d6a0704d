// The net watch list while host threads subscribe and unsubscribe and a
// restored link encodes the replay at the same time: every replay is a whole
// masked subscribe of a list that existed, and the list ends as the calls add
// up to. Run under the thread sanitizer, a missing lock shows as a race.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lib/server.h"
#include "requests/encoders.h"
#include "requests/watch_list.h"

namespace {

using zarv::PacketPtr;
using zarv::WatchList;

constexpr int kThreads = 3;
constexpr int kCodesPerThread = 4;
constexpr int kRounds = 150;
constexpr int kMaxReplays = 5000;

std::string CodeOf(int thread, int k) {
  char code[16];
  std::snprintf(code, sizeof code, "6000%d%d.SH", thread, k);
  return code;
}

// One host call of thread t in round r: subscribe one of its codes with 3 and 8
// and drop 8 (or everything) from another, as SetWatchList encodes and keeps it.
void Call(WatchList& list, int t, int r) {
  std::vector<uint16_t> subIds = {8, 3};
  std::vector<uint16_t> unsubIds = r % 3 == 0 ? std::vector<uint16_t>{3, 8} : std::vector<uint16_t>{8};
  WatchItem sub{};
  WatchItem unsub{};
  const std::string subCode = CodeOf(t, r % kCodesPerThread);
  const std::string unsubCode = CodeOf(t, (r + 1) % kCodesPerThread);
  std::memcpy(sub.code, subCode.data(), subCode.size());
  std::memcpy(unsub.code, unsubCode.data(), unsubCode.size());
  sub.indicatorIds = subIds.data();
  sub.indicatorCount = static_cast<int32_t>(subIds.size());
  unsub.indicatorIds = unsubIds.data();
  unsub.indicatorCount = static_cast<int32_t>(unsubIds.size());
  PacketPtr frame(zarv::CZarvEncoder::EncodeMaskedSubscribeRequest(&sub, 1, &unsub, 1));
  ASSERT_TRUE(frame);
  list.Apply(*frame);
}

// A security no host thread touches: every replay holds at least this one.
constexpr char kHeld[] = "000001.SZ";

void Hold(WatchList& list) {
  std::vector<uint16_t> ids = {5};
  WatchItem held{};
  std::memcpy(held.code, kHeld, std::strlen(kHeld));
  held.indicatorIds = ids.data();
  held.indicatorCount = 1;
  PacketPtr frame(zarv::CZarvEncoder::EncodeMaskedSubscribeRequest(&held, 1, nullptr, 0));
  ASSERT_TRUE(frame);
  list.Apply(*frame);
}

std::map<std::string, std::vector<uint16_t>> ByCode(const std::vector<WatchList::Entry>& entries) {
  std::map<std::string, std::vector<uint16_t>> out;
  for (const auto& e : entries) out[e.code] = e.indicators;
  return out;
}

TEST(WatchListThreads, ReplaysWhileHostThreadsChangeTheList) {
  WatchList list;
  std::set<std::string> known;
  for (int t = 0; t < kThreads; ++t)
    for (int k = 0; k < kCodesPerThread; ++k) known.insert(CodeOf(t, k));

  Hold(list);
  known.insert(kHeld);

  std::atomic<int> running{kThreads};
  std::atomic<bool> go{false};
  std::vector<std::thread> hosts;
  for (int t = 0; t < kThreads; ++t) {
    hosts.emplace_back([&list, &running, &go, t] {
      while (!go.load()) std::this_thread::yield();
      for (int r = 0; r < kRounds; ++r) Call(list, t, r);
      running.fetch_sub(1);
    });
  }

  int replays = 0;
  int bad = 0;
  go.store(true);
  for (int i = 0; i < kMaxReplays && running.load() > 0; ++i) {
    PacketPtr replay = list.EncodeReplay();
    if (!replay) {
      ++bad;
      continue;
    }
    ++replays;
    const zarvsim::DecodedWatchList got =
        zarvsim::DecodeWatchRequest(zarvsim::Bytes(replay->data, replay->data + replay->count));
    std::set<std::string> seen;
    bool whole = got.wellFormed && got.msgType == 24 && got.unsubscribe.empty() && !got.items.empty();
    for (const auto& item : got.items) {
      whole = whole && known.count(item.code) == 1 && seen.insert(item.code).second;
      // The held code keeps its 5; the others hold 3 and 8, or 3 after 8 was dropped.
      const bool held = item.code == kHeld;
      const std::vector<uint32_t> full = held ? std::vector<uint32_t>{5} : std::vector<uint32_t>{3, 8};
      const bool dropped8 = !held && item.indicators == std::vector<uint32_t>{3};
      whole = whole && (item.indicators == full || dropped8);
    }
    if (!whole) ++bad;
  }
  for (auto& h : hosts) h.join();
  EXPECT_GT(replays, 0);
  EXPECT_EQ(bad, 0);

  // The same calls one after another: each thread's codes are its own, so
  // the net per code does not depend on how the threads interleaved.
  WatchList alone;
  Hold(alone);
  for (int t = 0; t < kThreads; ++t)
    for (int r = 0; r < kRounds; ++r) Call(alone, t, r);
  EXPECT_EQ(ByCode(list.Snapshot()), ByCode(alone.Snapshot()));
  EXPECT_FALSE(alone.Empty());
}

}  // namespace
