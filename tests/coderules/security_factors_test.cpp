// SecurityFactors against the plain lookups it stands for, across rule loads,
// a market's worth of codes, more codes than a thread's table keeps, and codes
// too long to keep.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "codec/sectype.h"
#include "coderules/code_rule.h"
#include "coderules/factor.h"
#include "coderules/rule_set.h"
#include "temp_log_root.h"

namespace zarv {
namespace {

// GetFactor without any memo.
int32_t PlainFactor(const char* code, uint16_t indicator) {
  const RuleSnapshot& rules = CurrentRules();
  if (rules.loaded) return AdjustRuleFactor(code, indicator, rules.rules->LookupFactor(code, indicator));
  return FixFactor(code, indicator, DefaultFactor(PriceDecimals(code), indicator));
}

// perKind codes of every kind FixFactor tells apart, and three more.
std::vector<std::string> Codes(int perKind = 100) {
  std::vector<std::string> codes;
  for (int i = 0; i < perKind; ++i) {
    const std::string n = std::to_string(10 + i);
    codes.push_back("6000" + n + ".SH");
    codes.push_back("1200" + n + ".SZ");   // bond_sz
    codes.push_back("CU14" + n + ".SHF");  // futures
  }
  codes.push_back("7518" + std::string("05") + ".SH");
  codes.push_back("0700.HK");
  codes.push_back(std::string(45, '1') + ".SH");  // too long to keep
  return codes;
}

constexpr uint16_t kIndicators[] = {3, 8, 9, 10, 59, 79, 126, 174, 228, 452, 487, 1086};

class SecurityFactorsTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetRulesForTesting(); }
  void TearDown() override { ResetRulesForTesting(); }
  static int32_t Load(const char* text) { return LoadRules(text, std::strlen(text)); }

  // Whatever the answers Kept gives hold for the code, they are the plain ones.
  static void ExpectKeptAsPlain(const SecurityFactors& factors, const std::string& code) {
    const FactorAnswers* kept = factors.Kept();
    if (kept == nullptr) return;
    for (uint16_t id : kIndicators) {
      int32_t factor = 0;
      if (kept->Known(id, factor)) {
        EXPECT_EQ(factor, PlainFactor(code.c_str(), id)) << code << " kept #" << id;
      }
    }
  }

  // Every code and indicator, with a lookup of another code between the values
  // of one security so that its memo slot is taken now and then.
  static void ExpectPlain(const std::vector<std::string>& codes, size_t indicators = std::size(kIndicators)) {
    for (size_t k = 0; k < codes.size(); ++k) {
      SecurityFactors factors(codes[k].c_str());
      for (size_t i = 0; i < indicators; ++i) {
        const uint16_t id = kIndicators[(k + i) % std::size(kIndicators)];
        EXPECT_EQ(factors.Get(id), PlainFactor(codes[k].c_str(), id)) << codes[k] << " #" << id;
        ExpectKeptAsPlain(factors, codes[k]);
        const std::string& other = codes[(k * 7 + id) % codes.size()];
        EXPECT_EQ(GetFactor(other.c_str(), id), PlainFactor(other.c_str(), id)) << other << " #" << id;
      }
    }
  }
};

TEST_F(SecurityFactorsTest, EqualsThePlainLookupsBeforeAndUnderRules) {
  const std::vector<std::string> codes = Codes();
  for (int pass = 0; pass < 2; ++pass) ExpectPlain(codes);  // the second pass meets memos already filled
  ASSERT_EQ(Load("*:[*]<3(2)>\nSH:[600*]<3(3)>\nSZ:[120*]<487(5)>"), 0);
  ExpectPlain(codes);
  ASSERT_EQ(Load("SH:[6000*]<3(6)>"), 0);
  ExpectPlain(codes);
}

// As many codes as a large feed carries: every one keeps its own answers. The
// plain answers are worked out once per rule state; two passes meet the
// memos empty and then filled.
TEST_F(SecurityFactorsTest, EqualsThePlainLookupsOnAHundredThousandCodes) {
  const std::vector<std::string> codes = Codes(33333);
  ASSERT_GE(codes.size(), 100000u);
  auto idOf = [](size_t k, size_t i) { return kIndicators[(k * 5 + i) % std::size(kIndicators)]; };
  for (int state = 0; state < 2; ++state) {
    if (state == 1) {
      ASSERT_EQ(Load("*:[*]<3(2)>\nSH:[600*]<3(3)>\nSZ:[120*]<487(5)>\nSHF:[CU14*]<8(1)>"), 0);
    }
    std::vector<int32_t> plain;
    for (size_t k = 0; k < codes.size(); ++k) {
      for (size_t i = 0; i < 2; ++i) plain.push_back(PlainFactor(codes[k].c_str(), idOf(k, i)));
    }
    for (int pass = 0; pass < 2; ++pass) {
      for (size_t k = 0; k < codes.size(); ++k) {
        SecurityFactors factors(codes[k].c_str());
        for (size_t i = 0; i < 2; ++i) {
          ASSERT_EQ(factors.Get(idOf(k, i)), plain[2 * k + i]) << codes[k] << " #" << idOf(k, i);
        }
        // The answers just given are kept (the last one at least: two indicators
        // may share a slot), and are the plain ones; a code too long to keep has none.
        const FactorAnswers* kept = factors.Kept();
        ASSERT_EQ(kept != nullptr, codes[k].size() < 40) << codes[k];
        for (size_t i = 0; kept != nullptr && i < 2; ++i) {
          int32_t factor = 0;
          const bool known = kept->Known(idOf(k, i), factor);
          ASSERT_TRUE(known || i == 0) << codes[k] << " #" << idOf(k, i);
          if (known) {
            ASSERT_EQ(factor, plain[2 * k + i]) << codes[k] << " kept #" << idOf(k, i);
          }
        }
        const size_t other = (k * 7 + 3) % codes.size();
        ASSERT_EQ(GetFactor(codes[other].c_str(), idOf(other, 1)), plain[2 * other + 1]) << codes[other];
      }
    }
  }
}

// Past the codes a thread keeps, the table starts afresh; an object holding a
// memo from before goes on answering for its own code once that memo has gone
// to another (twice the bound: every memo is handed out again).
TEST_F(SecurityFactorsTest, MoreCodesThanTheTableKeeps) {
  ASSERT_EQ(Load("*:[*]<3(2),8(0)>\nSH:[600519]<3(4)>"), 0);
  SecurityFactors factors("600519.SH");
  EXPECT_EQ(factors.Get(3), 4);
  EXPECT_NE(factors.Kept(), nullptr);
  for (int i = 0; i < 270000; ++i) {
    const std::string code = std::to_string(1000000 + i) + ".SZ";
    const int32_t f = GetFactor(code.c_str(), 3);
    if (i % 9973 == 0) {
      EXPECT_EQ(f, PlainFactor(code.c_str(), 3)) << code;
    }
  }
  EXPECT_EQ(factors.Kept(), nullptr);  // its memo went to another code
  EXPECT_EQ(factors.Get(3), 4);
  EXPECT_EQ(factors.Get(8), PlainFactor("600519.SH", 8));
  EXPECT_EQ(GetFactor("1000000.SZ", 3), PlainFactor("1000000.SZ", 3));
}

// Codes asked about round after round in the same order, as a feed sends
// them, then in another order, under changed rules, and in rounds longer than
// the table keeps (the memo that followed a code last time may since have gone
// to another code): every answer is the plain one.
TEST_F(SecurityFactorsTest, RoundsInARepeatedOrder) {
  std::vector<std::string> codes = Codes(40);
  for (int round = 0; round < 4; ++round) {
    if (round == 2) {
      ASSERT_EQ(Load("*:[*]<3(2)>\nSH:[600*]<3(3)>\nSZ:[120*]<487(5)>"), 0);
      std::reverse(codes.begin(), codes.end());
    }
    for (size_t k = 0; k < codes.size(); ++k) {
      SecurityFactors factors(codes[k].c_str());
      const uint16_t id = kIndicators[(k + static_cast<size_t>(round)) % std::size(kIndicators)];
      ASSERT_EQ(factors.Get(id), PlainFactor(codes[k].c_str(), id)) << round << " " << codes[k] << " #" << id;
      ExpectKeptAsPlain(factors, codes[k]);
    }
  }
  // Past the bound within a round: the table starts afresh in the middle of each.
  const int kRound = 135000;
  for (int round = 0; round < 2; ++round) {
    if (round == 1) {
      ASSERT_EQ(Load("*:[*]<3(2)>\nSZ:[1*]<3(5)>"), 0);
    }
    for (int i = 0; i < kRound; ++i) {
      const std::string code = std::to_string(1000000 + i) + ".SZ";
      const int32_t f = GetFactor(code.c_str(), 3);
      if (i % 997 == 0 || i > kRound - 3) {
        ASSERT_EQ(f, PlainFactor(code.c_str(), 3)) << round << " " << code;
      }
    }
  }
}

TEST_F(SecurityFactorsTest, FollowsARuleLoadBetweenTwoValues) {
  SecurityFactors factors("600519.SH");
  EXPECT_EQ(factors.Get(3), 2);  // built-in
  ASSERT_EQ(Load("*:[*]<3(2)>\nSH:[600*]<3(3)>"), 0);
  EXPECT_EQ(factors.Get(3), 3);
  ASSERT_EQ(Load("SH:[600*]<3(5)>"), 0);
  EXPECT_EQ(factors.Get(3), 5);
  ResetRulesForTesting();
  EXPECT_EQ(factors.Get(3), 2);
}

// The object keeps the snapshot it was given; a lookup of another code on the
// same thread after a publish makes CurrentRules drop that snapshot (its last
// holder), and the next Get must take the new one rather than read the old.
TEST_F(SecurityFactorsTest, AnotherLookupAfterAPublishDoesNotLeaveItOnFreedRules) {
  ASSERT_EQ(Load("*:[*]<3(2),5(2)>\nSH:[600*]<3(3),5(1)>"), 0);
  SecurityFactors factors("600519.SH");
  EXPECT_EQ(factors.Get(3), 3);
  ASSERT_EQ(Load("SH:[600519]<3(6),5(4)>"), 0);
  EXPECT_EQ(GetFactor("000001.SZ", 3), 2);  // this thread moves to the new snapshot
  EXPECT_EQ(factors.Get(5), 4);             // never asked before: worked out on the new rules
  EXPECT_EQ(factors.Get(3), 6);             // asked before, under the old rules
  for (uint16_t id : kIndicators) EXPECT_EQ(factors.Get(id), PlainFactor("600519.SH", id)) << id;
}

// The answers for a run of values are withheld whenever Get would work one out:
// the rules published since, the memo gone to another code, the debug log open.
TEST_F(SecurityFactorsTest, KeptAnswersAreWithheldWhenGetWouldWorkThemOut) {
  ASSERT_EQ(Load("*:[*]<3(2)>\nSH:[600*]<3(3)>"), 0);
  SecurityFactors factors("600519.SH");
  EXPECT_EQ(factors.Kept(), nullptr);  // nothing asked yet under these rules
  EXPECT_EQ(factors.Get(3), 3);
  const FactorAnswers* kept = factors.Kept();
  ASSERT_NE(kept, nullptr);
  int32_t factor = 0;
  EXPECT_TRUE(kept->Known(3, factor));
  EXPECT_EQ(factor, 3);
  EXPECT_FALSE(kept->Known(35, factor));  // same slot, another indicator
  EXPECT_FALSE(kept->Known(4, factor));

  ASSERT_EQ(Load("SH:[600519]<3(6)>"), 0);
  EXPECT_EQ(factors.Kept(), nullptr);
  EXPECT_EQ(factors.Get(3), 6);
  ASSERT_NE(factors.Kept(), nullptr);
  EXPECT_TRUE(factors.Kept()->Known(3, factor));
  EXPECT_EQ(factor, 6);

  {
    zarvtest::DebugLogRoot logs("security_factors_kept", "factor");
    EXPECT_EQ(factors.Kept(), nullptr);
  }
  EXPECT_NE(factors.Kept(), nullptr);

  const std::string longCode = std::string(45, '1') + ".SH";
  SecurityFactors tooLong(longCode.c_str());
  EXPECT_EQ(tooLong.Get(3), PlainFactor(longCode.c_str(), 3));
  EXPECT_EQ(tooLong.Kept(), nullptr);
}

// Answers given while the debug log was closed are not reused once it is open:
// the corrections' lines appear on every value, as with GetFactor.
TEST_F(SecurityFactorsTest, CorrectionLinesAppearOnEveryValueOnceTheDebugLogOpens) {
  SecurityFactors factors("010107.SH");  // bond_sh: 228 has one decimal fewer
  EXPECT_EQ(factors.Get(228), 2);
  EXPECT_EQ(factors.Get(228), 2);
  zarvtest::DebugLogRoot logs("security_factors_debug", "factor");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(factors.Get(228), 2);
  const std::string text = logs.Text();
  const std::string line = "FixFactor-- vorncode:010107.SH , indIndex:228";
  size_t lines = 0;
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++lines;
  EXPECT_EQ(lines, 3u);
}

}  // namespace
}  // namespace zarv
