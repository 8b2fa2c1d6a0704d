// xorshift64: one pseudo-random stream per seed, the same on every run, for
// tests that compare two implementations over generated inputs.
#pragma once

#include <cstdint>

namespace zarvtest {

struct XorShift {
  uint64_t x;
  explicit XorShift(uint64_t seed = 0x2545F4914F6CDD1Dull) : x(seed) {}
  uint64_t operator()() {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  }
  // The next value below n.
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>((*this)() % n); }
};

}  // namespace zarvtest
