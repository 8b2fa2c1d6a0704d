// The process-wide rule set and its guard (internal to the factor lookup).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>

#include "coderules/code_rule.h"

namespace zarv {

struct RuleSet {
  std::shared_mutex mutex;            // exclusive for loads, shared for lookups
  std::unique_ptr<CodeRule> rules;    // guarded by mutex
  bool loaded = false;                // rulesLoaded; guarded by mutex
  // Bumped (under the exclusive lock) after every change; starts at 1 so that a
  // zeroed cache entry never matches.
  std::atomic<uint32_t> generation{1};
};

RuleSet& ProcessRuleSet();

}  // namespace zarv
