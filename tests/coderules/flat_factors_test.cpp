// The flat copy of a rule set's maps against the maps themselves: the same
// answers for every code and indicator on generated rule sets.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "coderules/code_rule.h"

namespace zarv {
namespace {

// xorshift: the same rule sets on every run.
struct Random {
  uint64_t x;
  uint32_t Below(uint32_t n) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return static_cast<uint32_t>(x % n);
  }
};

const char* const kMarkets[] = {"SH", "SZ", "HK", "SHF"};

// Indicators of a factor list: mostly low numbers (prices), some anywhere in the
// table; long lists as well as short, so both searches of the flat copy run.
std::string FactorList(Random& r) {
  const uint32_t n = r.Below(8) == 0 ? 20 + r.Below(40) : 1 + r.Below(6);
  std::string list;
  for (uint32_t k = 0; k < n; ++k) {
    const uint32_t indicator = r.Below(3) == 0 ? r.Below(1300) : 1 + r.Below(40);
    char item[32];
    std::snprintf(item, sizeof(item), "%s%u(%u)", k == 0 ? "" : ",", indicator, r.Below(12));
    list += item;
  }
  return list;
}

std::string Pattern(Random& r) {
  char p[32];
  switch (r.Below(6)) {
    case 0:
      return "*";
    case 1:
      std::snprintf(p, sizeof(p), "%u*", r.Below(1000));
      return p;
    case 2: {
      const uint32_t low = 600000 + r.Below(50) * 10;
      std::snprintf(p, sizeof(p), "%06u-%06u", low, low + 9);
      return p;
    }
    case 3:
      return "10000001";  // an option pattern
    default:
      std::snprintf(p, sizeof(p), "%06u", 600000 + r.Below(500));
      return p;
  }
}

std::string RuleText(uint64_t seed, int lines) {
  Random r{seed};
  std::string text = "*:[*]<" + FactorList(r) + ">\n";
  // Tagged lines are rare, as in real files: a SPECIAL or UPDATEALL line acts on every code.
  const char* const kinds[] = {"{SC:FIX}", "{SC:UPDATEALL}", "{SC:DEFAULT}", "{SC:SPECIAL}"};
  for (int i = 0; i < lines; ++i) {
    std::string line = kMarkets[r.Below(4)];
    line += ":[" + Pattern(r);
    if (r.Below(3) == 0) line += "," + Pattern(r);
    const uint32_t kind = r.Below(64);
    line += "]<" + FactorList(r) + ">" + (kind < 4 ? kinds[kind] : "") + "\n";
    text += line;
  }
  return text;
}

std::vector<std::string> Codes(uint64_t seed) {
  Random r{seed};
  std::vector<std::string> codes = {"", "600000", "X.NYS", "10000001.SH", "90000002.SZ", ".SH", "*.SH"};
  for (int i = 0; i < 300; ++i) {
    char code[32];
    std::snprintf(code, sizeof(code), "%06u.%s", 600000 + r.Below(600), kMarkets[r.Below(4)]);
    codes.emplace_back(code);
    std::snprintf(code, sizeof(code), "%u.%s", r.Below(1000), kMarkets[r.Below(4)]);
    codes.emplace_back(code);
  }
  return codes;
}

// The same text into two sets; the second is made to answer from its maps, the
// way any change after a load leaves a set.
void ExpectSameAnswers(uint64_t seed, int lines, const std::vector<std::string>& extra) {
  const std::string text = RuleText(seed, lines);
  CodeRule flat;
  CodeRule maps;
  ASSERT_EQ(flat.Load(text.data(), text.size()), 0) << text;
  ASSERT_EQ(maps.Load(text.data(), text.size()), 0);
  for (const std::string& more : extra) {
    ASSERT_EQ(flat.Load(more.data(), more.size()), 0);
    ASSERT_EQ(maps.Load(more.data(), more.size()), 0);
  }
  for (const char* market : kMarkets) maps.TreeFor(market);
  maps.TreeFor("*");
  ASSERT_TRUE(flat.FlatReady());
  ASSERT_FALSE(maps.FlatReady());
  const std::unique_ptr<CodeRule> copy = flat.Clone();
  ASSERT_TRUE(copy->FlatReady());
  size_t set = 0;
  for (const std::string& code : Codes(seed + 1)) {
    // Every low number, then a sample up to past the highest a list names.
    for (uint32_t indicator = 0; indicator < 1310; indicator += indicator < 64 ? 1 : 5) {
      const auto id = static_cast<uint16_t>(indicator);
      const int32_t want = maps.LookupFactor(code.c_str(), id);
      ASSERT_EQ(flat.LookupFactor(code.c_str(), id), want) << "seed " << seed << " " << code << " #" << id;
      ASSERT_EQ(copy->LookupFactor(code.c_str(), id), want) << "copy, seed " << seed << " " << code;
      if (want != 0) ++set;
    }
  }
  EXPECT_GT(set, 1000u);  // the rules do answer: not a comparison of defaults
}

TEST(FlatFactors, AnswerAsTheMapsOnGeneratedRuleSets) {
  const struct {
    uint64_t seed;
    int lines;
  } sets[] = {{1, 20}, {2, 100}, {3, 400}, {0x9E3779B97F4A7C15ull, 1500}};
  for (const auto& s : sets) ExpectSameAnswers(s.seed, s.lines, {});
}

TEST(FlatFactors, AnswerAsTheMapsAfterALoadOnTop) {
  ExpectSameAnswers(7, 300, {RuleText(8, 100), "SH:[600*]<3(5),79(1)>\nSZ:[*]<1(4)>{SC:DEFAULT}\n"});
}

TEST(FlatFactors, AChangeAfterTheLoadIsAnsweredFromTheMaps) {
  CodeRule rules;
  const std::string text = "*:[*]<3(2)>\nSH:[600*]<3(3),5(1)>\n";
  ASSERT_EQ(rules.Load(text.data(), text.size()), 0);
  ASSERT_TRUE(rules.FlatReady());
  EXPECT_EQ(rules.LookupFactor("600519.SH", 3), 3);
  RuleLine line;
  ASSERT_TRUE(ParseRuleLine("SH:[600*]<3(6)>{SC:FIX}", line));
  rules.SetFix(line, "600", *line.ownedMap);
  EXPECT_FALSE(rules.FlatReady());
  EXPECT_EQ(rules.LookupFactor("600519.SH", 3), 6);
  EXPECT_EQ(rules.LookupFactor("600519.SH", 5), 1);
  // A failed load leaves the set answering from its maps too.
  CodeRule partial;
  const std::string noDefault = "SH:[600*]<3(3)>\n";
  ASSERT_EQ(partial.Load(noDefault.data(), noDefault.size()), -1);
  EXPECT_FALSE(partial.FlatReady());
  EXPECT_EQ(partial.LookupFactor("600519.SH", 3), 3);
}

}  // namespace
}  // namespace zarv
