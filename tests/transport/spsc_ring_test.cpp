// The single-producer ring: order across the wrap, a full ring, everything
// ready taken in one step, wake-ups only for a side that sleeps, a stop that
// frees both sides, and two threads passing a bounded count of values.
#include "transport/queue/spsc_ring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

using zarv::SpscRing;

// Waits (bounded) until the side has raised its sleep flag.
bool FallsAsleep(const zarv::Sleeper& s) {
  // The loop ends either on the raised flag or on running out of tries, so the flag is read once
  // more for the answer; a side that never sleeps gives false instead of a hang.
  for (int i = 0; i < 2000000 && !s.Asleep(); ++i) std::this_thread::yield();
  return s.Asleep();
}

TEST(SpscRing, OrderHoldsAcrossTheWrap) {
  struct Case {
    const char* name;
    size_t capacity;
    std::vector<int> pushesPerRound;  // pushed, then everything taken, round by round
  };
  const Case cases[] = {
      {"one at a time", 4, {1, 1, 1, 1, 1, 1, 1, 1, 1}},
      {"full rounds", 4, {4, 4, 4}},
      {"rounds that straddle the end", 4, {3, 3, 3, 2, 4, 1}},
      {"capacity rounded up to 8", 5, {7, 8, 5, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpscRing<int> ring(c.capacity);
    // Capacity may be rounded up, so only a lower bound holds for every case. The last case asks
    // for 5 and pushes rounds of 8, which fit only if the ring really holds 8.
    ASSERT_GE(ring.Capacity(), c.capacity);
    // Both counters run on across rounds, so a lost, repeated or swapped value shows up even when
    // each round has the right count. With capacity 4, the second round of three covers positions
    // 3 to 5 and so crosses the end.
    int next = 0;
    int expected = 0;
    for (int n : c.pushesPerRound) {
      for (int i = 0; i < n; ++i) {
        int v = next++;
        ASSERT_TRUE(ring.TryPush(v));
      }
      std::vector<int> got;
      EXPECT_EQ(ring.TakeAll([&](int&& v) { got.push_back(v); }), static_cast<size_t>(n));
      ASSERT_EQ(got.size(), static_cast<size_t>(n));
      for (int v : got) EXPECT_EQ(v, expected++);
    }
    EXPECT_EQ(ring.TakeAll([](int&&) { ADD_FAILURE() << "nothing is left"; }), 0u);
  }
}

TEST(SpscRing, AFullRingRefusesAndLeavesTheValueAlone) {
  // A move-only value shows who owns it: null after an accepted push, still 7 after a refused one.
  SpscRing<std::unique_ptr<int>> ring(2);
  ASSERT_EQ(ring.Capacity(), 2u);
  for (int i = 0; i < 2; ++i) {
    auto v = std::make_unique<int>(i);
    ASSERT_TRUE(ring.TryPush(v));
    EXPECT_EQ(v, nullptr);  // moved in
  }
  auto refused = std::make_unique<int>(7);
  EXPECT_FALSE(ring.TryPush(refused));
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(*refused, 7);
  // Taking one makes room for one.
  const SpscRing<std::unique_ptr<int>>::Span span = ring.Ready();
  ASSERT_EQ(span.size(), 2u);
  EXPECT_EQ(*ring.At(span.begin), 0);
  // Release takes a position, not a count: everything before begin + 1 is given back, which is the
  // one slot holding 0. The ring then holds 1 and 7 and is full again, so the next push is
  // refused.
  ring.Release(span.begin + 1);
  EXPECT_TRUE(ring.TryPush(refused));
  auto late = std::make_unique<int>(8);
  EXPECT_FALSE(ring.TryPush(late));
  std::vector<int> got;
  ring.TakeAll([&](std::unique_ptr<int>&& v) { got.push_back(*v); });
  EXPECT_EQ(got, (std::vector<int>{1, 7}));
}

TEST(SpscRing, TheConsumerTakesEverythingPublishedInOneStep) {
  SpscRing<int> ring(64);
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(ring.TryPush(i));
  const SpscRing<int>::Span first = ring.Ready();
  EXPECT_EQ(first.size(), 40u);
  // Published after the span was taken: left for the next step, whose look
  // sees them all.
  for (int i = 40; i < 50; ++i) ASSERT_TRUE(ring.TryPush(i));
  // Ready only looks. Nothing has been released yet, so the first 40 are counted again along with
  // the 10 new ones.
  EXPECT_EQ(ring.Ready().size(), 50u);
  ring.Release(first.end);
  const SpscRing<int>::Span second = ring.Ready();
  EXPECT_EQ(second.begin, first.end);
  EXPECT_EQ(second.size(), 10u);
  EXPECT_EQ(ring.At(second.begin), 40);
}

TEST(SpscRing, NoWakeUpWhileNobodySleeps) {
  SpscRing<int> ring(8);
  for (int round = 0; round < 10; ++round) {
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(ring.TryPush(i));
    ring.TakeAll([](int&&) {});
  }
  EXPECT_EQ(ring.ConsumerSleeper().Wakes(), 0u);
  EXPECT_EQ(ring.ProducerSleeper().Wakes(), 0u);
}

TEST(SpscRing, ASleepingSideIsWokenByTheOther) {
  struct Case {
    const char* name;
    bool consumerSleeps;  // else the producer waits on a full ring
  };
  for (const Case& c : {Case{"consumer on an empty ring", true}, Case{"producer on a full ring", false}}) {
    SCOPED_TRACE(c.name);
    SpscRing<int> ring(2);
    std::atomic<bool> stop{false};
    std::atomic<bool> woke{false};
    if (!c.consumerSleeps) {
      for (int i = 0; i < 2; ++i) ASSERT_TRUE(ring.TryPush(i));
    }
    std::thread sleeper([&] { woke = c.consumerSleeps ? ring.WaitForData(stop) : ring.WaitForRoom(stop); });
    zarv::Sleeper& s = c.consumerSleeps ? ring.ConsumerSleeper() : ring.ProducerSleeper();
    // The other side may act only once the sleeper is down. If it acted earlier, the wait could
    // return without sleeping and the wake count would stay 0.
    ASSERT_TRUE(FallsAsleep(s));
    EXPECT_FALSE(woke.load());
    if (c.consumerSleeps) {
      int v = 5;
      ASSERT_TRUE(ring.TryPush(v));
    } else {
      ring.Release(ring.Ready().begin + 1);
    }
    sleeper.join();
    EXPECT_TRUE(woke.load());
    EXPECT_GE(s.Wakes(), 1u);
  }
}

TEST(SpscRing, StopFreesBothSides) {
  SpscRing<int> empty(2);
  SpscRing<int> full(2);
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(full.TryPush(i));
  std::atomic<bool> stop{false};
  std::atomic<int> results{0};
  // A true return adds 100 and a false one adds 1, so a sum of 2 is reached only when both waits
  // gave false.
  std::thread consumer([&] { results += empty.WaitForData(stop) ? 100 : 1; });
  std::thread producer([&] { results += full.WaitForRoom(stop) ? 100 : 1; });
  ASSERT_TRUE(FallsAsleep(empty.ConsumerSleeper()));
  ASSERT_TRUE(FallsAsleep(full.ProducerSleeper()));
  // The flag goes up before the wake-ups: a side woken first could find its ring unchanged and
  // stop still false, and sleep again.
  stop = true;
  empty.WakeAll();
  full.WakeAll();
  consumer.join();
  producer.join();
  EXPECT_EQ(results.load(), 2) << "both returned false";
}

TEST(SpscRing, TwoThreadsPassEveryValueInOrder) {
  constexpr uint64_t kValues = 200000;
  for (int spins : {0, 16}) {
    SCOPED_TRACE(spins);
    SpscRing<uint64_t> ring(64);
    std::atomic<bool> stop{false};
    std::thread producer([&] {
      for (uint64_t v = 1; v <= kValues; ++v) {
        // A refused push leaves v as it was, so the same value is tried again after the wait.
        while (!ring.TryPush(v)) {
          if (!ring.WaitForRoom(stop)) return;
        }
      }
    });
    uint64_t expected = 1;
    // The count is tested before the wait. After the last value no more data comes and stop is
    // never raised, so another wait would not return.
    while (expected <= kValues && ring.WaitForData(stop, spins)) {
      ring.TakeAll([&](uint64_t&& v) {
        EXPECT_EQ(v, expected);
        // Following the value received rather than counting up means one gap reports one failure,
        // not one for each later value.
        expected = v + 1;
      });
    }
    producer.join();
    EXPECT_EQ(expected, kValues + 1);
  }
}

}  // namespace
