// GetFactor before and after rules, the built-in table and the decimal shifts.
#include "coderules/factor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "codec/sectype.h"
#include "coderules/rule_set.h"
#include "temp_log_root.h"

namespace zarv {
namespace {

class FactorTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetRulesForTesting(); }
  void TearDown() override { ResetRulesForTesting(); }
  static int32_t Load(const char* text) { return LoadRules(text, std::strlen(text)); }
};

TEST(DecimalShifts, Table) {
  struct Row {
    int32_t factor, k, more;
  } more[] = {{0, 2, 2}, {1, 2, 3}, {9, 2, 11}, {3, 1, 4}, {12, 2, 0}, {13, 2, 11}, {10, 2, 2}, {21, 2, 19}};
  for (const Row& r : more) EXPECT_EQ(MoreDecimals(r.factor, r.k), r.more) << r.factor << "+" << r.k;
  struct Fewer {
    int32_t factor, fewer;
  } fewer[] = {{0, 11}, {1, 0}, {3, 2}, {10, 9}, {11, 12}, {12, 13}};
  for (const Fewer& r : fewer) EXPECT_EQ(FewerDecimals(r.factor), r.fewer) << r.factor;
}

TEST(DefaultFactor, Table) {
  struct Row {
    uint16_t indicator;
    int32_t factor;  // for a security with 2 decimals
  } rows[] = {{0, 2},    {1, 0},    {3, 2},    {7, 2},    {8, 0},    {30, 2},   {79, 3},  {81, 4},
              {150, 5},  {174, 4},  {184, 2},  {377, 3},  {621, 5},  {739, 4},  {740, 2}, {1073, 6},
              {1084, 2}, {1086, 6}, {1270, 0}, {1274, 4}, {1275, 2}, {65535, 2}};
  for (const Row& r : rows) EXPECT_EQ(DefaultFactor(2, r.indicator), r.factor) << r.indicator;
  EXPECT_EQ(DefaultFactor(4, 79), 5);
  EXPECT_EQ(DefaultFactor(4, 8), 0);
}

TEST(MayHaveExchangeDecimals, NeverHidesACount) {
  const char* suffixes[] = {"SH",  "SZ",  "GF",  "JRF", "DCI", "IDC", "FMM", "XPE", "ZBC", "HK",
                            "SHF", "CFE", "DCE", "CZC", "IB",  "OF",  "FX",  "O",   "N",   "L",
                            "A",   "TW",  "SHB", "SZB", "sh",  "GFX", "XSH", ""};
  for (const char* suffix : suffixes) {
    for (const char* number : {"600000", "10000001", "ABCDEFGH", ""}) {
      const std::string code = std::string(number) + "." + suffix;
      uint32_t d = 0;
      if (ExchangeDecimals(code.c_str(), d)) {
        EXPECT_TRUE(MayHaveExchangeDecimals(code.c_str())) << code;
      }
    }
  }
  EXPECT_TRUE(MayHaveExchangeDecimals("10000001.SH"));
  EXPECT_FALSE(MayHaveExchangeDecimals("0700.HK"));
  EXPECT_FALSE(MayHaveExchangeDecimals("600000"));
}

TEST_F(FactorTest, BeforeAnyRules) {
  ASSERT_FALSE(RulesLoaded());
  struct Row {
    const char* code;
    uint16_t indicator;
    int32_t factor;
  } rows[] = {
      {"600000.SH", 3, 2},   {"600000.SH", 79, 3},   {"600000.SH", 8, 0},
      {"600000.SH", 174, 4}, {"CU1406.SHF", 8, 2},  // futures: default 0, two decimals more
      {"CU1406.SHF", 9, 1},  {"CU1406.SHF", 126, 6}, {"CU1406.SHF", 128, 6},
      {"CU1406.SHF", 3, 2},  {"010107.SH", 228, 2},  // bond_sh with 3 decimals: one fewer
      {"010107.SH", 452, 2}, {"010107.SH", 487, 4},  {"010107.SH", 3, 3},
      {"751805.sh", 487, 4},  // not a bond by type, but the 7518xx SH rule (suffix in any case)
      {"751820.sh", 487, 2},
  };
  for (const Row& r : rows)
    EXPECT_EQ(GetFactor(r.code, r.indicator), r.factor) << r.code << " #" << r.indicator;
}

TEST_F(FactorTest, RulesRaisedToTheExchangeMinimum) {
  ASSERT_EQ(Load("*:[*]<3(2)>\nSH:[600*]<3(3)>\nSH:[10000001]<5(6)>"), 0);
  ASSERT_TRUE(RulesLoaded());
  struct Row {
    const char* code;
    uint16_t indicator;
    int32_t factor;
  } rows[] = {
      {"600519.SH", 3, 3},    {"600519.SH", 79, 4},
      {"600519.SH", 8, 0},    // no exchange minimum for 9 characters
      {"10000002.SH", 3, 4},  // 11 characters on SH: at least 4
      {"10000002.SH", 79, 5}, {"10000002.SH", 8, 4},
      {"10000002.SH", 5, 6},                         // the rule's 6 beats 4
      {"10000002.SZ", 1, 4},  {"CU1406.SHF", 8, 0},  // rules, not the futures correction
  };
  for (const Row& r : rows)
    EXPECT_EQ(GetFactor(r.code, r.indicator), r.factor) << r.code << " #" << r.indicator;
}

TEST_F(FactorTest, LoadsLayerAndAFailedLoadFallsBackToDefaults) {
  EXPECT_EQ(Load("SH:[600*]<3(5)>"), -1);  // no default rule yet
  EXPECT_FALSE(RulesLoaded());
  EXPECT_EQ(GetFactor("600519.SH", 3), 2);  // built-in
  EXPECT_EQ(Load("*:[*]<3(2)>"), 0);        // the earlier line is still there
  EXPECT_TRUE(RulesLoaded());
  EXPECT_EQ(GetFactor("600519.SH", 3), 5);
  EXPECT_EQ(Load("SH:[*]<5(1)>{SC:SPECIAL}"), 0);  // the default rule stays found
  EXPECT_EQ(GetFactor("0700.HK", 5), 1);
  EXPECT_EQ(LoadRules("", 0), -1);
  EXPECT_FALSE(RulesLoaded());
  EXPECT_EQ(GetFactor("600519.SH", 3), 2);
  ResetRulesForTesting();
  EXPECT_FALSE(RulesLoaded());
  EXPECT_EQ(Load("SH:[600*]<3(5)>"), -1);  // a fresh set knows no default rule
}

TEST_F(FactorTest, RepeatedAlternatingAndLongCodes) {
  ASSERT_EQ(Load("*:[*]<3(2)>\nSH:[600*]<3(3)>\nSH:[10000001]<3(5)>\nSZ:[000*]<3(1)>"), 0);
  const std::string longOption = std::string(45, '1') + ".SH";  // too long to keep per thread
  const std::string edge = std::string(36, '1') + ".SH";        // 39 characters
  char buffer[16] = "600519.SH";
  struct Row {
    const char* code;
    uint16_t indicator;
    int32_t factor;
  } rows[] = {
      {"600519.SH", 3, 3},  {"600519.SH", 79, 4},       {"000001.SZ", 3, 1},
      {"600519.SH", 3, 3},  {longOption.c_str(), 3, 5}, {longOption.c_str(), 8, 4},
      {edge.c_str(), 3, 5}, {"000001.SZ", 79, 2},       {buffer, 3, 3},
      {"0700.HK", 3, 2},    {"600519.SH", 3, 3},
  };
  for (int pass = 0; pass < 2; ++pass) {
    for (const Row& r : rows)
      EXPECT_EQ(GetFactor(r.code, r.indicator), r.factor) << r.code << " #" << r.indicator;
  }
  std::memcpy(buffer, "000002.SZ", 10);  // same buffer, other code
  EXPECT_EQ(GetFactor(buffer, 3), 1);
  ASSERT_EQ(Load("SZ:[000*]<3(6)>"), 0);  // a new snapshot: what was learnt of the route is dropped
  EXPECT_EQ(GetFactor(buffer, 3), 6);
  ResetRulesForTesting();
  EXPECT_EQ(GetFactor(buffer, 3), 2);  // built-in again
  EXPECT_EQ(GetFactor("CU1406.SHF", 8), 2);
  EXPECT_EQ(GetFactor("CU1406.SHF", 3), 2);
}

// Answers are remembered per code and snapshot; each must stay what a fresh
// lookup in the current rules gives, whatever was asked before.
TEST_F(FactorTest, RememberedAnswersFollowIndicatorsCodesAndReloads) {
  ASSERT_EQ(Load("*:[*]<3(2),35(1)>\nSH:[600*]<3(3),67(5)>\nSH:[10000001]<3(5)>"), 0);
  auto fresh = [](const char* code, uint16_t indicator) {
    return AdjustRuleFactor(code, indicator, CurrentRules().rules->LookupFactor(code, indicator));
  };
  // 3, 35, 67 and 99 share a slot of the direct-mapped table; 79 is derived from 3.
  const uint16_t indicators[] = {3, 35, 67, 99, 3, 79, 3, 67, 8, 35};
  const char* codes[] = {"600519.SH", "10000002.SH", "000001.SZ", "600519.SH"};
  for (int round = 0; round < 3; ++round) {
    if (round == 1) {
      ASSERT_EQ(Load("SH:[600*]<3(4),35(6)>"), 0);  // answers change under the same codes
    } else if (round == 2) {
      ASSERT_EQ(Load("SH:[600519]<67(1)>\nSZ:[*]<3(0)>"), 0);
    }
    for (const char* code : codes) {
      SecurityFactors factors(code);
      for (uint16_t i : indicators) {
        const int32_t want = fresh(code, i);
        EXPECT_EQ(GetFactor(code, i), want) << "round " << round << " " << code << " #" << i;
        EXPECT_EQ(factors.Get(i), want) << "round " << round << " " << code << " #" << i;
      }
    }
  }
  EXPECT_EQ(GetFactor("600519.SH", 67), 1);
  EXPECT_EQ(GetFactor("600519.SH", 35), 1);  // its own line now: the default rule answers 35
  EXPECT_EQ(GetFactor("600000.SH", 35), 6);
  EXPECT_EQ(GetFactor("000001.SZ", 3), 0);
  ResetRulesForTesting();  // built-in answers again, not the remembered rule answers
  EXPECT_EQ(GetFactor("600519.SH", 3), 2);
  EXPECT_EQ(GetFactor("600519.SH", 67), 0);
}

TEST(FactorDebugLogTest, CorrectionLinesAppearOnEveryCall) {
  zarvtest::DebugLogRoot logs("factor_debug", "factor");
  ResetRulesForTesting();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(GetFactor("010107.SH", 228), 2);
  const std::string text = logs.Text();
  size_t lines = 0;
  for (size_t at = text.find("FixFactor-- vorncode:010107.SH , indIndex:228"); at != std::string::npos;
       at = text.find("FixFactor-- vorncode:010107.SH , indIndex:228", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 3u);
}

TEST_F(FactorTest, ReadersKeepTheSnapshotTheyHold) {
  ASSERT_EQ(Load("*:[*]<3(2)>"), 0);
  const RuleSnapshot& before = CurrentRules();
  const CodeRule* rulesBefore = before.rules.get();
  ASSERT_EQ(Load("SH:[600*]<3(4)>"), 0);
  // The published object is never changed in place: the new text went into a copy.
  EXPECT_EQ(rulesBefore->LookupFactor("600519.SH", 3), 2);
  EXPECT_EQ(GetFactor("600519.SH", 3), 4);
  EXPECT_NE(CurrentRules().rules.get(), rulesBefore);
}

}  // namespace
}  // namespace zarv
