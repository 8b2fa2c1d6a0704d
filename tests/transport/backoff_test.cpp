// The reconnect wait per attempt: first delay, doubling, cap, jitter bounds.
#include "transport/timers/backoff.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

zarv::LibraryOptions Options(uint32_t first, uint32_t cap, uint32_t jitter) {
  zarv::LibraryOptions o;
  o.reconnectFirstDelayMs = first;
  o.reconnectMaxDelayMs = cap;
  o.reconnectJitterPercent = jitter;
  return o;
}

struct BackoffCase {
  uint32_t first, cap, jitter, attempt, random;
  uint32_t expected;
};

// random modulo (2 x jitter + 1) picks the offset: 0 is -jitter, 2 x jitter is +jitter.
const BackoffCase kCases[] = {
    {500, 30000, 0, 1, 12345, 500},          // first
    {500, 30000, 0, 2, 0, 1000},             // doubled
    {500, 30000, 0, 4, 0, 4000},             //
    {500, 30000, 0, 7, 0, 30000},            // 32000 capped
    {500, 30000, 0, 4000000000u, 0, 30000},  // no overflow however many attempts
    {500, 30000, 20, 1, 0, 400},             // -20 %
    {500, 30000, 20, 1, 20, 500},            // 0 %
    {500, 30000, 20, 1, 40, 600},            // +20 %
    {500, 30000, 20, 1, 41, 400},            // wraps round
    {500, 30000, 20, 7, 40, 30000},          // the cap holds after the jitter
    {500, 30000, 20, 7, 0, 24000},           // but jitter below it stays
    {100, 100, 100, 3, 0, 0},                // -100 %: at once
    {100, 1000, 250, 1, 0, 0},               // jitter above 100 % counts as 100 %
    {0, 1000, 20, 5, 7, 0},                  // no first delay
    {1000, 500, 0, 1, 0, 500},               // a cap below the first delay wins
};

TEST(BackoffDelay, FirstDoublingCapAndJitter) {
  for (const BackoffCase& c : kCases) {
    EXPECT_EQ(zarv::BackoffDelayMs(Options(c.first, c.cap, c.jitter), c.attempt, c.random), c.expected)
        << "first " << c.first << " cap " << c.cap << " jitter " << c.jitter << " attempt " << c.attempt
        << " random " << c.random;
  }
}

// Every random value stays within ± jitter of the nominal delay.
TEST(BackoffDelay, JitterStaysInItsBounds) {
  const zarv::LibraryOptions o = Options(1000, 60000, 30);
  for (uint32_t attempt = 1; attempt <= 8; ++attempt) {
    const uint32_t nominal = zarv::BackoffDelayMs(Options(1000, 60000, 0), attempt, 0);
    uint32_t low = UINT32_MAX, high = 0;
    for (uint32_t r = 0; r < 200; ++r) {
      const uint32_t d = zarv::BackoffDelayMs(o, attempt, r * 7919u);
      low = std::min(low, d);
      high = std::max(high, d);
    }
    EXPECT_EQ(low, nominal * 7 / 10) << attempt;
    EXPECT_EQ(high, std::min<uint32_t>(60000, nominal * 13 / 10)) << attempt;
  }
}

}  // namespace
