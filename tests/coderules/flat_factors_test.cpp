// The flat copy of a rule set's maps against the maps themselves: the same
// answers for every code and indicator on generated rule sets.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "coderules/code_rule.h"
#include "xorshift.h"

namespace zarv {
namespace {

// The same rule sets on every run.
using Random = zarvtest::XorShift;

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

// Exact codes are drawn from 600000 + [0, spread): a wide spread makes large, indexed trees.
std::string Pattern(Random& r, uint32_t spread) {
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
      std::snprintf(p, sizeof(p), "%06u", 600000 + r.Below(spread));
      return p;
  }
}

std::string RuleText(uint64_t seed, int lines, uint32_t spread = 500) {
  Random r(seed);
  // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on a literal + std::string.
  std::string text = "*:[*]<";
  text += FactorList(r);
  text += ">\n";
  // Tagged lines are rare, as in real files: a SPECIAL or UPDATEALL line acts on every code.
  const char* const kinds[] = {"{SC:FIX}", "{SC:UPDATEALL}", "{SC:DEFAULT}", "{SC:SPECIAL}"};
  for (int i = 0; i < lines; ++i) {
    std::string line = kMarkets[r.Below(4)];
    line += ":[";
    line += Pattern(r, spread);
    if (r.Below(3) == 0) {
      line += ",";
      line += Pattern(r, spread);
    }
    const uint32_t kind = r.Below(64);
    line += "]<";
    line += FactorList(r);
    line += ">";
    line += kind < 4 ? kinds[kind] : "";
    line += "\n";
    text += line;
  }
  return text;
}

std::vector<std::string> Codes(uint64_t seed, uint32_t spread) {
  Random r(seed);
  std::vector<std::string> codes = {"", "600000", "X.NYS", "10000001.SH", "90000002.SZ", ".SH", "*.SH"};
  for (int i = 0; i < 300; ++i) {
    char code[32];
    std::snprintf(code, sizeof(code), "%06u.%s", 600000 + r.Below(spread + spread / 5), kMarkets[r.Below(4)]);
    codes.emplace_back(code);
    std::snprintf(code, sizeof(code), "%u.%s", r.Below(1000), kMarkets[r.Below(4)]);
    codes.emplace_back(code);
  }
  return codes;
}

// A long list of exact codes after the generated lines, as large rule files
// have, for an SH tree big enough to be indexed.
std::string IndexedText(uint64_t seed, int lines, uint32_t spread) {
  std::string text = RuleText(seed, lines, spread);
  for (uint32_t k = 0; k < 3000; ++k) {
    char line[64];
    std::snprintf(line, sizeof(line), "SH:[%06u]<3(%u),5(%u)>\n", 600000 + 7 * k, k % 10, (k / 10) % 10);
    text += line;
  }
  return text;
}

void ExpectSameLookups(const CodeRule& got, const CodeRule& want, const std::vector<std::string>& codes) {
  for (const std::string& code : codes) {
    for (uint32_t indicator = 0; indicator < 1310; indicator += indicator < 64 ? 1 : 5) {
      const auto id = static_cast<uint16_t>(indicator);
      ASSERT_EQ(got.LookupFactor(code.c_str(), id), want.LookupFactor(code.c_str(), id))
          << code << " #" << id;
    }
  }
}

// The same text into two sets; the second is made to answer from its maps, the
// way any change after a load leaves a set.
void ExpectSameAnswers(uint64_t seed, int lines, const std::vector<std::string>& extra,
                       uint32_t spread = 500) {
  const bool indexed = spread > 500;
  const std::string text = indexed ? IndexedText(seed, lines, spread) : RuleText(seed, lines, spread);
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
  if (indexed) {
    const CodeTree* sh = flat.TreeOf("SH");
    ASSERT_NE(sh, nullptr);
    ASSERT_GE(sh->NodeCount(), kIndexedTreeNodes);  // routes come from the index's copies
  }
  ASSERT_FALSE(maps.FlatReady());
  const std::unique_ptr<CodeRule> copy = flat.Clone();
  ASSERT_TRUE(copy->FlatReady());
  size_t set = 0;
  for (const std::string& code : Codes(seed + 1, spread)) {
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

TEST(FlatFactors, AnswerAsTheMapsWithIndexedTrees) {
  ExpectSameAnswers(11, 1000, {}, 20000);
  // A copy's index holds copies of the copy's own infos, and a load on top keeps them right.
  ExpectSameAnswers(12, 1000, {RuleText(13, 50)}, 20000);
}

// The way a rule stream is loaded: a copy of the published set, the old set
// freed, the new text on top. A copied tree's index holds copies of infos,
// which must lead to the copy's records, not the freed ones.
TEST(FlatFactors, ACopyLoadedOnTopAnswersAsTheMaps) {
  const std::string text = IndexedText(21, 500, 20000);
  const std::string update = "SZ:[*]<3(1),5(7)>{SC:UPDATEALL}\nHK:[*]<3(6)>\n";
  auto original = std::make_unique<CodeRule>();
  ASSERT_EQ(original->Load(text.data(), text.size()), 0);
  std::unique_ptr<CodeRule> copy = original->Clone();
  original.reset();
  CodeRule before;  // the copy, still without the update, answers from its own records
  ASSERT_EQ(before.Load(text.data(), text.size()), 0);
  before.TreeFor("SH");
  ExpectSameLookups(*copy, before, Codes(22, 20000));
  ASSERT_EQ(copy->Load(update.data(), update.size()), 0);
  ASSERT_TRUE(copy->FlatReady());
  CodeRule maps;
  ASSERT_EQ(maps.Load(text.data(), text.size()), 0);
  ASSERT_EQ(maps.Load(update.data(), update.size()), 0);
  maps.TreeFor("SH");
  ASSERT_FALSE(maps.FlatReady());
  ASSERT_EQ(maps.LookupFactor("600007.SH", 5), 7);  // the update reached the listed codes
  ExpectSameLookups(*copy, maps, Codes(22, 20000));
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

// The default rule's cell is for codes of markets without a tree; a code of a
// market that has one and finds no factor there gets the default rule's map
// alone, from the flat copy as from the maps.
TEST(FlatFactors, DefaultCellOnlyForMarketsWithoutATree) {
  const std::string text = "*:[*]<3(2),7(5)>\n*:[*]<1(4)>{SC:DEFAULT}\nSH:[600*]<5(1)>\nSZ:[*]<6(3)>\n";
  CodeRule flat;
  CodeRule maps;
  ASSERT_EQ(flat.Load(text.data(), text.size()), 0);
  ASSERT_EQ(maps.Load(text.data(), text.size()), 0);
  maps.TreeFor("HK");  // a change after the load: the maps answer
  ASSERT_TRUE(flat.FlatReady());
  ASSERT_FALSE(maps.FlatReady());
  const struct {
    const char* code;
    uint16_t indicator;
    int32_t factor;
  } cases[] = {
      {"600519.SH", 5, 1},                       // the code's own rule
      {"600519.SH", 7, 5},                       // the default rule's map
      {"600519.SH", 8, 0},                       // nothing: not the default cell
      {"601318.SH", 8, 0},                       // no rule in the SH tree at all
      {"000001.SZ", 6, 3},                       // the market's fallback
      {"000001.SZ", 8, 0}, {"00001.NYS", 8, 4},  // no tree: the default cell
      {"00001.NYS", 7, 4},                       // the cell comes before the default map
      {"00001.NYS", 3, 4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(flat.LookupFactor(c.code, c.indicator), c.factor) << c.code << " #" << c.indicator;
    EXPECT_EQ(maps.LookupFactor(c.code, c.indicator), c.factor) << "maps, " << c.code << " #" << c.indicator;
  }
}

}  // namespace
}  // namespace zarv
