// Price factor lookup for a security and an indicator.
//
// A factor is the factor code of FactorMultiplier/FactorRatio: 0..9 decimal
// places, 11..18 powers of ten. While the server's rules are loaded they decide
// (raised to the exchange's minimum); before that the factor comes from the
// code alone: its default decimal count, a per-indicator table, and corrections
// for futures and bonds.
#pragma once

#include <cstddef>
#include <cstdint>

#include "coderules/rules_generation.h"
#include "log/log.h"

namespace zarv {

struct FactorMemo;
struct RuleSnapshot;

// The answers already given for one code, direct-mapped by indicator: a
// security's next message asks about the same indicators, and the rules' maps
// cost a few cache misses per answer. Part of a per-thread memo (factor.cpp).
struct FactorAnswers {
  static constexpr size_t kSlots = 32;
  uint32_t switches = 0;    // counts the codes the memo holding these has been switched to
  uint32_t valid = 0;       // bit per slot
  uint64_t generation = 0;  // the rule snapshot the answers were given for
  uint16_t indicator[kSlots] = {};
  int8_t factor[kSlots] = {};  // every factor code fits; a value that did not would not be kept

  // The answer kept for id under snapshot gen, if any.
  bool Find(uint16_t id, uint64_t gen, int32_t& out) const {
    const size_t slot = id % kSlots;
    if (generation != gen || ((valid >> slot) & 1u) == 0 || indicator[slot] != id) return false;
    out = factor[slot];
    return true;
  }

  // The answer kept for id, the snapshot already known to be these answers'.
  bool Known(uint16_t id, int32_t& out) const {
    const size_t slot = id % kSlots;
    if (((valid >> slot) & 1u) == 0 || indicator[slot] != id) return false;
    out = factor[slot];
    return true;
  }
};

// The factors of one security, for decoders that scale many of its values in a
// row: what depends on the code alone (its route in the rules, exchange
// decimals, default decimals, type) is looked up once, not per value, and
// stays known for the next message about the same security (a per-thread
// table of the codes seen, found in one hash probe however many there are). Get(i) equals GetFactor(code, i)
// at the time of the call, also across rule reloads (a route is kept per rule snapshot). One thread only;
// vornCode must outlive the object.
class SecurityFactors {
 public:
  explicit SecurityFactors(const char* vornCode);
  // The same for a code whose length the caller knows already.
  SecurityFactors(const char* vornCode, size_t length);

  // An answer given before for this code under the rules still published costs
  // a few compares; anything else is worked out by Lookup.
  int32_t Get(uint16_t indicator) {
    const FactorAnswers* a = Kept();
    int32_t factor = 0;
    if (a != nullptr && a->Known(indicator, factor)) return factor;
    return Lookup(indicator);
  }

  // For a caller that asks about many indicators in a row: the answers Get
  // gives without working anything out, so that what holds for all of them is
  // checked once instead of per value (the memo still this code's, the answers
  // of the rules it holds, nothing published since, the debug log closed:
  // while it is open every answer is worked out again, for the lines its
  // corrections write). Null when any of that fails. An answer found there by
  // Known is what Get gives, under the rules published at this call; valid
  // until a Get that it does not answer or any other factor lookup on this
  // thread, after which the caller asks again.
  const FactorAnswers* Kept() const {
    const FactorAnswers* a = m_answers;
    if (a == nullptr || a->switches != m_switches || a->generation != m_generation ||
        PublishedRulesGeneration() != m_generation || log::DebugEnabled()) {
      return nullptr;
    }
    return a;
  }

 private:
  int32_t Lookup(uint16_t indicator);

  const char* m_code;
  size_t m_length;
  FactorMemo* m_memo;
  FactorAnswers* m_answers;  // m_memo's; null without a memo
  uint32_t m_switches;       // m_memo's switch count when it was selected for m_code
  // The snapshot this object last asked for and its publish number. The
  // reference is CurrentRules', valid until this thread is given another one,
  // which happens only after a publish: a body decoder may ask about another
  // code in between, but then under the same rules while nothing was published.
  const RuleSnapshot* m_rules;
  uint64_t m_generation;
};

// Factor code for vornCode and indicator. Safe on any thread, also while a
// rule stream is being loaded; never blocks for longer than a pointer copy.
int32_t GetFactor(const char* vornCode, uint16_t indicator);

// The rule factor r raised to the exchange's decimal count (one more for 79).
int32_t AdjustRuleFactor(const char* vornCode, uint16_t indicator, int32_t r);

// False when ExchangeDecimals cannot give a count for the code (a cheap suffix test).
bool MayHaveExchangeDecimals(const char* vornCode);

// The built-in factor of an indicator for a security with decimals default decimals.
int32_t DefaultFactor(int32_t decimals, uint16_t indicator);

// Corrects a built-in factor for futures, bonds and the 7518xx.SH codes.
int32_t FixFactor(const char* vornCode, uint16_t indicator, int32_t factor);

// k decimals more / one decimal fewer, in factor-code terms (10 and up are powers of ten).
int32_t MoreDecimals(int32_t factor, int32_t k);
int32_t FewerDecimals(int32_t factor);

}  // namespace zarv
