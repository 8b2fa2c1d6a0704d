// The publish number of the process-wide rule set, for inline checks on hot
// paths: an answer worked out under one snapshot stays right while no other
// snapshot has been published since.
#pragma once

#include <atomic>
#include <cstdint>

namespace zarv {

// Bumped with every publish; starts at 1 so that an empty cache never matches.
extern std::atomic<uint64_t> g_rulesGeneration;

inline uint64_t PublishedRulesGeneration() noexcept {
  return g_rulesGeneration.load(std::memory_order_relaxed);
}

}  // namespace zarv
