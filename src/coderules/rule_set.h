// The process-wide rule set and rulesLoaded.
//
// Decoders on any thread ask for factors while a rule stream may be loading on
// another (the receive thread, or a host thread through status query 710). A
// published snapshot is never changed: a load copies the current rules, loads
// the new text into the copy and publishes it as the next snapshot. Readers keep
// a per-thread reference to the snapshot they last saw and only touch the
// publish lock (for one pointer copy) after a new one has been published.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "coderules/code_rule.h"
#include "coderules/rules_generation.h"

namespace zarv {

struct RuleSnapshot {
  std::unique_ptr<const CodeRule> rules;  // never null
  bool loaded = false;                    // rulesLoaded
};

// The newest snapshot as this thread sees it. The reference stays valid until
// this thread calls CurrentRules again (or exits).
// generation, when given, receives the snapshot's publish number (changes with every publish).
const RuleSnapshot& CurrentRules(uint64_t* generation = nullptr);

// Loads a rule text on top of the current rules and publishes the result with
// rulesLoaded = (result == 0). Loads are serialised. Out of memory (-3) and a
// text that would pass kMaxRuleCells (-4, with an error line) publish nothing:
// the previous rules and flag stay.
int32_t LoadRules(const char* text, size_t length);
bool RulesLoaded();

// At library unload: gives back the rules the process holds (a thread's own
// reference goes as the thread ends). Rules asked for later start empty, as
// after a fresh load. False, keeping them, while a load runs.
bool ReleaseProcessRules();

// Test hook (not exported): publishes an empty rule set with rulesLoaded false.
void ResetRulesForTesting();

}  // namespace zarv
