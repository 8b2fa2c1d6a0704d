// Loading stays linear in the text: large rule files and long runs of UPDATEALL
// lines, counted through the rule set's work counters, with every answer
// checked against a plain table or against the same lines loaded one by one.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "coderules/code_rule.h"
#include "xorshift.h"

namespace zarv {
namespace {

__attribute__((format(printf, 1, 2))) std::string Line(const char* format, ...) {
  char line[96];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  return line;
}

// One distinct exact code per line, half on SH (600000...), half on SZ (000000...).
std::string DistinctCodes(uint32_t lines, std::unordered_map<std::string, int32_t>& factorOf) {
  std::string text = "*:[*]<3(2),5(4)>\n";
  for (uint32_t k = 0; k < lines; ++k) {
    const bool sh = k % 2 == 0;
    const uint32_t number = (sh ? 600000 : 0) + k / 2;
    text += Line("%s:[%06u]<3(%u)>\n", sh ? "SH" : "SZ", number, k % 10);
    factorOf[Line("%06u.%s", number, sh ? "SH" : "SZ")] = static_cast<int32_t>(k % 10);
  }
  return text;
}

TEST(RuleLoadCost, HundredThousandDistinctCodesAnswerAsAPlainTable) {
  std::unordered_map<std::string, int32_t> factorOf;
  const std::string text = DistinctCodes(100000, factorOf);
  CodeRule rules;
  ASSERT_EQ(rules.Load(text.data(), text.size()), 0);
  // Registries that grow by doubling move a few dozen times, not once per line.
  EXPECT_LE(rules.Work().registryGrowths, 40u);
  EXPECT_GE(rules.RegisteredMaps(), 100000u);
  for (const auto& [code, factor] : factorOf) {
    ASSERT_EQ(rules.LookupFactor(code.c_str(), 3), factor) << code;
    ASSERT_EQ(rules.LookupFactor(code.c_str(), 79), factor + 1) << code;
    ASSERT_EQ(rules.LookupFactor(code.c_str(), 5), 4) << code;  // from the default rule's map
  }
  // Codes no line names: the walk stops on an unflagged node, the default rule answers.
  for (const char* code : {"650000.SH", "700000.SH", "060000.SZ", "600000.HK", "6.SH"}) {
    EXPECT_EQ(rules.LookupFactor(code, 3), 2) << code;
  }
}

// Many rules, then a long run of UPDATEALL lines on a few indicators: every
// map is visited once per indicator it ends up with, not once per line.
TEST(RuleLoadCost, LongRunsOfUpdateAllLinesCostWhatTheSetHolds) {
  const struct {
    uint32_t rules;
    uint32_t updates;
    uint32_t indicators;
  } cases[] = {{10000, 10000, 1}, {5000, 2000, 8}, {100, 20000, 3}};
  for (const auto& c : cases) {
    std::unordered_map<std::string, int32_t> factorOf;
    std::string text = DistinctCodes(c.rules, factorOf);
    for (uint32_t k = 0; k < c.updates; ++k) {
      text += Line("HK:[1,2,3]<%u(%u)>{SC:UPDATEALL}\n", 100 + k % c.indicators, k % 7);
    }
    CodeRule rules;
    ASSERT_EQ(rules.Load(text.data(), text.size()), 0);
    size_t entries = 0;
    for (size_t i = 0; i < rules.RegisteredMaps(); ++i) entries += rules.RegisteredMap(i).size();
    EXPECT_LE(rules.Work().updateWrites, entries) << c.rules << " x " << c.updates;
    EXPECT_GE(rules.Work().updateWrites, size_t{c.rules} * c.indicators);
    // The last line of each indicator decides, for every rule but the default one.
    for (uint32_t j = 0; j < c.indicators; ++j) {
      const uint32_t last = c.updates - c.indicators + j;
      const auto indicator = static_cast<uint16_t>(100 + last % c.indicators);
      for (const char* code : {"600000.SH", "000000.SZ"}) {
        EXPECT_EQ(rules.LookupFactor(code, indicator), static_cast<int32_t>(last % 7)) << code;
      }
      EXPECT_EQ(rules.LookupFactor("1.HK", indicator), 0);  // no HK tree: the default map, untouched
    }
  }
}

// FIX lines of hundreds of patterns that all lead to one prefix rule: the rule
// is written once per line, not once per pattern.
TEST(RuleLoadCost, FixLinesWriteEachRuleOncePerLine) {
  std::string text = "*:[*]<3(2)>\nSH:[600*]<3(3)>\nSZ:[*]<3(1)>\n";
  constexpr uint32_t kLines = 200;
  constexpr uint32_t kPatterns = 400;
  constexpr uint32_t kFactors = 600;
  for (uint32_t k = 0; k < kLines; ++k) {
    std::string line = "SH:[";
    for (uint32_t p = 0; p < kPatterns; ++p) line += Line("%s600%03u", p == 0 ? "" : ",", p);
    line += "]<";
    for (uint32_t i = 0; i < kFactors; ++i)
      line += Line("%s%u(%u)", i == 0 ? "" : ",", 100 + i, (k + i) % 10);
    line += ">{SC:FIX}\n";
    ASSERT_LT(line.size(), kMaxRuleLineChars);
    text += line;
  }
  CodeRule rules;
  ASSERT_EQ(rules.Load(text.data(), text.size()), 0);
  EXPECT_EQ(rules.Work().fixWrites, size_t{kLines} * kFactors);
  for (uint32_t i = 0; i < kFactors; i += 37) {
    const auto indicator = static_cast<uint16_t>(100 + i);
    const auto want = static_cast<int32_t>((kLines - 1 + i) % 10);
    EXPECT_EQ(rules.LookupFactor("600123.SH", indicator), want) << indicator;
    EXPECT_EQ(rules.LookupFactor("600999.SH", indicator), want) << indicator;  // the same shared rule
    EXPECT_EQ(rules.LookupFactor("000001.SZ", indicator), 0) << indicator;
  }
  EXPECT_EQ(rules.LookupFactor("600123.SH", 3), 3);
}

// Lines of every kind in the orders that matter to UPDATEALL: FIX before and
// after it on the same indicators, default rules replaced between UPDATEALL
// lines, rules made after it. One load must answer as the same lines loaded
// one at a time, where each UPDATEALL line is applied as it comes.
std::string MixedLine(zarvtest::XorShift& r) {
  static const char* const kMarkets[] = {"SH", "SZ", "*"};
  static const char* const kKinds[] = {
      "", "", "", "{SC:UPDATEALL}", "{SC:UPDATEALL}", "{SC:FIX}", "{SC:DEFAULT}"};
  const char* market = kMarkets[r.Below(3)];
  std::string pattern = r.Below(4) == 0 ? "*" : Line("%u*", r.Below(20));
  if (r.Below(3) == 0) pattern += Line(",%u", 600 + r.Below(10));
  std::string list;
  for (uint32_t n = 1 + r.Below(3); n > 0; --n) {
    list += Line("%s%u(%u)", list.empty() ? "" : ",", r.Below(2) == 0 ? 3 + r.Below(4) : 79, r.Below(10));
  }
  return std::string(market) + ":[" + pattern + "]<" + list + ">" + kKinds[r.Below(7)] + "\n";
}

TEST(RuleLoadCost, OneLoadAnswersAsTheLinesLoadedOneByOne) {
  for (uint64_t seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
    zarvtest::XorShift r(seed);
    std::vector<std::string> lines = {"*:[*]<3(2)>\n"};
    for (int i = 0; i < 300; ++i) lines.push_back(MixedLine(r));
    std::string text;
    for (const std::string& line : lines) text += line;
    CodeRule whole;
    ASSERT_EQ(whole.Load(text.data(), text.size()), 0);
    CodeRule stepwise;
    for (const std::string& line : lines) stepwise.Load(line.data(), line.size());
    size_t differentFromDefault = 0;
    for (uint32_t n = 0; n < 25; ++n) {
      for (const char* market : {"SH", "SZ", "*", "HK"}) {
        const std::string code = Line("%u", n < 15 ? n : 585 + n) + "." + market;  // 0..14, 600..609
        for (uint16_t indicator = 0; indicator < 12; ++indicator) {
          const int32_t want = stepwise.LookupFactor(code.c_str(), indicator);
          ASSERT_EQ(whole.LookupFactor(code.c_str(), indicator), want)
              << seed << " " << code << " #" << indicator;
          if (want != whole.LookupFactor("x.HK", indicator)) ++differentFromDefault;
        }
        const int32_t want79 = stepwise.LookupFactor(code.c_str(), 79);
        ASSERT_EQ(whole.LookupFactor(code.c_str(), 79), want79) << seed << " " << code << " #79";
      }
    }
    EXPECT_GT(differentFromDefault, 50u);  // the rules do answer, not only the default rule
  }
}

}  // namespace
}  // namespace zarv
