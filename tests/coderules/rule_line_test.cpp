// Rule line grammar: kinds, ranges, option codes, factor lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "coderules/code_rule.h"

namespace zarv {
namespace {

TEST(RuleKindOf, Table) {
  struct Row {
    const char* line;
    int32_t kind;
  } rows[] = {
      {"SH:[600*]<3(2)>", kRulePlain},
      {"SH:[600*]<3(2)>{SC:DEFAULT}", kRuleDefault},
      {"SH:[600*]<3(2)>{SC:FIX}", kRuleFix},
      {"SH:[600*]<3(2)>{SC:UPDATEALL}", kRuleUpdateAll},
      {"SH:[600*]<3(2)>{SC:SPECIAL}", kRuleSpecial},
      {"SH:[600*]<3(2)>{SC:OTHER}", kRulePlain},
      {"SH:[600*]<3(2)>{SC:fix}", kRulePlain},  // compared exactly
      {"SH:[600*]<3(2)>{SC:FIX", kRuleMalformed},
  };
  for (const Row& row : rows) EXPECT_EQ(RuleKindOf(row.line), row.kind) << row.line;
}

TEST(ExpandRange, Table) {
  struct Row {
    const char* low;
    const char* high;
    bool ok;
    std::vector<std::string> out;
  } rows[] = {
      {"600000", "601999", true, {"600", "601"}},
      {"000001",
       "000010",
       true,
       {"000001", "000002", "000003", "000004", "000005", "000006", "000007", "000008", "000009", "000010"}},
      {"600000", "609999", true, {"60"}},
      {"600000", "699999", true, {"6"}},
      {"600000", "600000", true, {"600000"}},
      {"000001", "000020", true, {"000001", "000002", "000003", "000004", "000005", "000006", "000007",
                                  "000008", "000009", "000010", "000011", "000012", "000013", "000014",
                                  "000015", "000016", "000017", "000018", "000019", "000020"}},
      {"000001", "000021", false, {}},  // 21 values
      {"000001", "000100", false, {}},  // 100 values
      {"600999", "600000", false, {}},  // high below low
      {"000000", "999999", false, {}},  // nothing left to enumerate
      {"IF1400", "IF1499", false, {}},  // not digits
      {"1234", "123", false, {}},       // unequal lengths
  };
  for (const Row& row : rows) {
    std::vector<std::string> out;
    EXPECT_EQ(ExpandRange(row.low, row.high, out), row.ok) << row.low << "-" << row.high;
    EXPECT_EQ(out, row.out) << row.low << "-" << row.high;
  }
}

TEST(ParseRuleLine, PatternsAfterOptionsAndRanges) {
  struct Row {
    const char* text;
    bool ok;
    const char* market;
    std::vector<std::string> patterns;
  } rows[] = {
      {"SH:[600*,600519]<3(3)>", true, "SH", {"600*", "600519"}},
      {" S H : [ 600* ]\t< 3 ( 3 ) >\r\n", true, "SH", {"600*"}},  // blanks, CR and LF removed
      {"SH:[10000001]<3(4)>", true, "SH", {"OPTION*"}},            // 8 characters on SH
      {"SZ:[1000000110000099]<3(4)>", true, "SZ", {"OPTION*"}},
      {"SH:[1000001-1000099]<3(4)>", true, "SH", {"1000001-1000099"}},  // range under 16: not an option
      {"SZ:[10000001-10000099]<3(4)>", true, "SZ", {"OPTION*"}},        // range of 17 characters
      {"HK:[10000001]<3(3)>", true, "HK", {"10000001"}},                // only SH and SZ have options
      {"SH:[1000000]<3(3)>", true, "SH", {"1000000"}},                  // 7 characters stay
      {"SH:[1000-1099]<3(3)>", true, "SH", {"10"}},                     // a short range expands
      {"SZ:[000001-000100]<3(2)>", true, "SZ", {"000001-000100"}},      // too many values: literal
      {"HK:[000001-000002-000003]<3(2)>", true, "HK", {"000001-000002-000003"}},  // not two parts
      {"*:[*]<3(2)>", true, "*", {"*"}},
      {"SH:[600*]<3(2)>{SC:FIX", false, "", {}},
      {"SH[600*]<3(2)>", false, "", {}},  // no ":"
      {"SH:600*]<3(2)>", false, "", {}},  // no "["
      {"SH:[600*<3(2)>", false, "", {}},  // no "]"
      {"SH:[]<3(2)>", false, "", {}},     // empty pattern list
      {"SH:[600*]3(2)", false, "", {}},   // no "<"
      {"SH:[600*]<3(2)", false, "", {}},  // no ">"
      {"SH:[600*]<>", false, "", {}},     // empty factor list
      {"", false, "", {}},
  };
  for (const Row& row : rows) {
    RuleLine line;
    ASSERT_EQ(ParseRuleLine(row.text, line), row.ok) << row.text;
    if (!row.ok) continue;
    EXPECT_EQ(line.market, row.market) << row.text;
    EXPECT_EQ(line.patterns, row.patterns) << row.text;
    ASSERT_EQ(line.entries.size(), line.patterns.size()) << row.text;
    for (const TagFactorInfo& entry : line.entries) {  // one shared map and cell per line
      EXPECT_EQ(entry.factors, line.ownedMap.get());
      EXPECT_EQ(entry.defaultFactor, line.ownedCell.get());
    }
    EXPECT_EQ(*line.ownedCell, kNoFactor);
  }
}

TEST(ParseFactorList, FirstOccurrenceWinsAndBadFactorsBecomeZero) {
  struct Row {
    const char* list;
    FactorMap expected;
  } rows[] = {
      {"3(2),4(2)", {{3, 2}, {4, 2}}},
      {"3(2),3(4)", {{3, 2}}},
      {"3(12)", {{3, 0}}},                  // above 9
      {"3(265)", {{3, 9}}},                 // low byte 9
      {"3(-1)", {{3, 0}}},                  // low byte 255
      {"x(2),5(y)", {{0, 2}, {5, 0}}},      // numbers that do not parse count as 0
      {"3,4(,5)2(,7)(1)", {{7, 1}}},        // only items with "(" and a later ")" count
      {"70000(2),65535(3)", {{65535, 3}}},  // no such indicator number
  };
  for (const Row& row : rows) {
    RuleLine line;
    line.entries.resize(2);
    ASSERT_TRUE(ParseFactorList(row.list, line)) << row.list;
    EXPECT_EQ(*line.ownedMap, row.expected) << row.list;
    EXPECT_EQ(line.entries[1].factors, line.ownedMap.get());
  }
}

}  // namespace
}  // namespace zarv
