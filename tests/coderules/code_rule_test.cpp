// Loading rule texts and looking factors up, one CodeRule object per case.
#include "coderules/code_rule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarv {
namespace {

int32_t LoadText(CodeRule& rules, const std::string& text) { return rules.Load(text.data(), text.size()); }

struct Lookup {
  const char* code;
  uint16_t indicator;
  int32_t factor;
};

void ExpectLookups(const CodeRule& rules, const std::vector<Lookup>& lookups, const std::string& context) {
  for (const Lookup& l : lookups) {
    EXPECT_EQ(rules.LookupFactor(l.code, l.indicator), l.factor)
        << context << " | " << l.code << " #" << l.indicator;
  }
}

TEST(CodeRuleLoad, DefaultRuleAloneLoadsAndDerives79) {
  CodeRule rules;
  ASSERT_EQ(LoadText(rules, "*:[*]<3(2)>"), 0);
  ASSERT_NE(rules.DefaultInfo(), nullptr);
  EXPECT_EQ(rules.DefaultInfo()->factors->at(79), 3);
  ExpectLookups(rules, {{"600000.SH", 3, 2}, {"600000.SH", 79, 3}, {"600000.SH", 8, 0}}, "default only");
}

TEST(CodeRuleLoad, LookupOrder) {
  CodeRule rules;
  ASSERT_EQ(LoadText(rules,
                     "*:[*]<3(2),5(2)>\n"
                     "SH:[600*]<3(3)>\r\n"
                     "SH:[*]<8(1)>\n"
                     "SZ:[000001]<3(4)>\n"
                     "SH:[10000001]<3(4)>\n"),
            0);
  ExpectLookups(
      rules,
      {
          {"600519.SH", 3, 3},   // the "600" prefix
          {"600519.SH", 79, 4},  // derived from its 3
          {"601318.SH", 3, 2},   // walk stops at unflagged "60": SH "*" lacks 3, then the default map
          {"601318.SH", 8, 1},   // the SH fallback
          {"600519.SH", 5, 2},   // "600" lacks 5, its cell is unset: SH "*", then the default
          {"600519", 3, 0},      // no market
          {"", 3, 0},
          {nullptr, 3, 0},
          {"000001.HK", 3, 2},    // no HK tree, default cell unset: the default map
          {"000001.HK", 4, 0},    // nobody names 4
          {"10000002.SH", 3, 4},  // option code -> "OPTION"
          {"10000002.HK", 3, 2},  // only SH and SZ have options
          {"000001.SZ", 3, 4},
          {"000001.SZ", 79, 5},
          {"000002.SZ", 3, 2},  // SZ has no "*": the default map
          {"a.b.SZ", 3, 2},     // split at the last "."
      },
      "lookup order");
}

TEST(CodeRuleLoad, NoFallbackToAShallowerPattern) {
  struct Row {
    const char* text;
    int32_t factor;  // of 600518.SH, indicator 3
  } rows[] = {
      {"*:[*]<3(2)>\nSH:[600*,600519]<3(3)>", 2},                // on to the default
      {"*:[*]<3(2)>\nSH:[600*,600519]<3(3)>\nSH:[*]<3(5)>", 5},  // on to SH "*" first
      {"*:[*]<3(2)>\nSH:[600*]<3(3)>", 3},                       // without 600519 the walk ends on "600"
  };
  for (const Row& row : rows) {
    CodeRule rules;
    ASSERT_EQ(LoadText(rules, row.text), 0) << row.text;
    EXPECT_EQ(rules.LookupFactor("600518.SH", 3), row.factor) << row.text;
    EXPECT_EQ(rules.LookupFactor("600519.SH", 3), 3) << row.text;
  }
}

TEST(CodeRuleLoad, RangesAndLiterals) {
  CodeRule rules;
  ASSERT_EQ(
      LoadText(rules,
               "*:[*]<3(2)>\nSZ:[000001-000010]<3(4)>\nSZ:[000001-000100]<3(5)>\nSH:[600000-601999]<3(3)>"),
      0);
  ExpectLookups(rules,
                {{"000010.SZ", 3, 4},
                 {"000011.SZ", 3, 2},  // outside the ten codes
                 {"000050.SZ", 3, 2},  // the 100-value range stayed literal and matches nothing
                 {"601999.SH", 3, 3},
                 {"602000.SH", 3, 2}},
                "ranges");
}

TEST(CodeRuleLoad, LoadResults) {
  {
    CodeRule rules;
    EXPECT_EQ(rules.Load(nullptr, 5), -1);
    EXPECT_EQ(rules.Load("", 0), -1);
  }
  {
    // Without a default rule the load fails, yet its lines were applied.
    CodeRule rules;
    EXPECT_EQ(LoadText(rules, "SH:[600*]<3(3)>\nnot a rule\n"), -1);
    EXPECT_EQ(rules.DefaultInfo(), nullptr);
    EXPECT_EQ(rules.LookupFactor("600519.SH", 3), 3);
    EXPECT_EQ(rules.RegisteredMaps(), 1u);
    // A later load adds the default; one after that needs none, the default stays.
    EXPECT_EQ(LoadText(rules, "*:[*]<3(2)>"), 0);
    EXPECT_EQ(LoadText(rules, "SZ:[000*]<3(4)>"), 0);
    ExpectLookups(rules, {{"600519.SH", 3, 3}, {"000001.SZ", 3, 4}, {"0700.HK", 3, 2}}, "layered loads");
  }
  {
    // A line longer than 8,191 characters ends the reading.
    CodeRule rules;
    const std::string text = "*:[*]<3(2)>\n" + std::string(8192, ' ') + "\nSH:[600*]<3(3)>";
    EXPECT_EQ(LoadText(rules, text), 0);
    EXPECT_EQ(rules.LookupFactor("600519.SH", 3), 2);
    // 8,191 characters are still a line.
    CodeRule edge;
    const std::string fits = "*:[*]<3(2)>\n" + std::string(8191 - 15, ' ') + "SH:[600*]<3(3)>";
    EXPECT_EQ(LoadText(edge, fits), 0);
    EXPECT_EQ(edge.LookupFactor("600519.SH", 3), 3);
  }
  {
    // Bytes after a NUL are still part of the text; a missing final newline is fine.
    CodeRule rules;
    const std::string text("SH:[600*]<3(3)>\n\0\n*:[*]<3(2)>", 29);
    EXPECT_EQ(LoadText(rules, text), 0);
  }
}

TEST(CodeRuleLoad, Indicator79Derivation) {
  CodeRule rules;
  ASSERT_EQ(LoadText(rules,
                     "*:[*]<3(2),79(9)>\n"          // 79 replaced by 3 + 1
                     "SH:[600*]<5(1)>\n"            // neither 3 nor a cell: no 79
                     "SZ:[002*]<9(6)>{SC:DEFAULT}"  // new rule with cell 6: 79 = 7
                     ),
            0);
  EXPECT_EQ(rules.DefaultInfo()->factors->at(79), 3);
  EXPECT_EQ(rules.LookupFactor("002001.SZ", 79), 7);
  for (size_t i = 0; i < rules.RegisteredMaps(); ++i) {
    const FactorMap& map = rules.RegisteredMap(i);
    if (map.count(5) != 0) {
      EXPECT_EQ(map.count(79), 0u);
    }
  }
}

TEST(CodeRuleKinds, EffectOfEachKind) {
  struct Row {
    const char* name;
    const char* text;
    std::vector<Lookup> lookups;
  } rows[] = {
      {"special",
       "*:[*]<3(2),5(2),700(2)>\nSH:[600*]<5(3)>\nSH:[*]<5(1),700(3)>{SC:SPECIAL}",
       {{"600519.SH", 5, 1},
        {"0700.HK", 5, 1},
        {"", 5, 1},
        {"nodot", 5, 1},
        {"0700.HK", 700, 2},
        {"0700.HK", 3, 2}}},
      {"updateall",
       "*:[*]<3(2)>\nSH:[600*]<3(3)>\nSZ:[000*]<3(3)>\nXX:[1,2]<4(7),3(6)>{SC:UPDATEALL}",
       {{"600519.SH", 4, 7},
        {"000001.SZ", 4, 7},
        {"600519.SH", 3, 6},
        {"600519.SH", 79, 7},
        {"0700.HK", 4, 0},
        {"0700.HK", 3, 2}}},  // not the default rule's map
      {"fix changes the deepest existing match, shared by its line",
       "*:[*]<3(2)>\nSH:[600*,900*]<3(3)>\nSH:[600519]<3(5),4(1)>{SC:FIX}",
       {{"600519.SH", 3, 5}, {"900001.SH", 3, 5}, {"900001.SH", 4, 1}}},
      {"fix of a missing pattern creates it",
       "*:[*]<3(2)>\nSZ:[300*]<3(4)>{SC:FIX}",
       {{"300001.SZ", 3, 4}, {"300001.SZ", 79, 5}, {"000001.SZ", 3, 2}}},
      {"default sets the cell from the lowest-numbered indicator",
       "*:[*]<3(2)>\nSH:[600*]<3(2)>\nSH:[600*]<3(2),1(4)>{SC:DEFAULT}",
       {{"600519.SH", 8, 4}, {"600519.SH", 3, 2}, {"601001.SH", 8, 0}}},
      {"default of a missing pattern creates it",
       "*:[*]<3(2)>\nSZ:[002*]<9(3)>{SC:DEFAULT}",
       {{"002001.SZ", 8, 3}, {"002001.SZ", 79, 4}}},
      {"default without a valid pair changes nothing",
       "*:[*]<3(2)>\nSH:[600*]<3(3)>\nSH:[600*]<x>{SC:DEFAULT}",
       {{"600519.SH", 8, 0}, {"600519.SH", 3, 3}}},
      {"default of the default rule answers markets without a tree",
       "*:[*]<3(2)>\n*:[*]<1(6)>{SC:DEFAULT}",
       {{"0700.HK", 8, 6}, {"0700.HK", 3, 6}, {"600519.SH", 79, 6}}},  // the cell comes before the map
      {"other tag is plain", "*:[*]<3(2)>\nSH:[600*]<3(4)>{SC:OTHER}", {{"600519.SH", 3, 4}}},
      {"unclosed tag is skipped", "*:[*]<3(2)>\nSH:[600*]<3(4)>{SC:FIX", {{"600519.SH", 3, 2}}},
      {"a later plain line replaces the node's info",
       "*:[*]<3(2)>\nSH:[600*]<3(4)>\nSH:[600*]<3(1)>",
       {{"600519.SH", 3, 1}}},
  };
  for (const Row& row : rows) {
    CodeRule rules;
    ASSERT_EQ(LoadText(rules, row.text), 0) << row.name;
    ExpectLookups(rules, row.lookups, row.name);
  }
}

TEST(CodeRuleKinds, KindTable) {
  CodeRule rules;
  EXPECT_EQ(KindHandler(rules, kRulePlain), &rules);
  EXPECT_NE(dynamic_cast<CRSpecial*>(KindHandler(rules, kRuleSpecial)), nullptr);
  EXPECT_NE(dynamic_cast<CRUpdateAll*>(KindHandler(rules, kRuleUpdateAll)), nullptr);
  EXPECT_NE(dynamic_cast<CRFix*>(KindHandler(rules, kRuleFix)), nullptr);
  EXPECT_NE(dynamic_cast<CRDefault*>(KindHandler(rules, kRuleDefault)), nullptr);
  EXPECT_EQ(KindHandler(rules, kRuleMalformed), nullptr);
  EXPECT_EQ(KindHandler(rules, 5), nullptr);
}

TEST(CodeRuleLoad, CloneIsDeepAndEquivalent) {
  CodeRule rules;
  ASSERT_EQ(LoadText(rules, "*:[*]<3(2)>\nSH:[600*,900*]<3(3)>\nSH:[*]<8(1)>{SC:SPECIAL}"), 0);
  std::unique_ptr<CodeRule> copy = rules.Clone();
  ASSERT_NE(copy->DefaultInfo(), nullptr);
  EXPECT_NE(copy->DefaultInfo(), rules.DefaultInfo());
  EXPECT_EQ(copy->RegisteredMaps(), rules.RegisteredMaps());
  // A FIX in the copy reaches the copy's shared map only.
  ASSERT_EQ(LoadText(*copy, "SH:[600519]<3(5)>{SC:FIX}"), 0);
  ExpectLookups(*copy, {{"900001.SH", 3, 5}, {"600519.SH", 8, 1}, {"0700.HK", 3, 2}}, "copy");
  ExpectLookups(rules, {{"900001.SH", 3, 3}, {"600519.SH", 8, 1}}, "original");
}

// Loading a text again (or repeating its lines) keeps the set as it was after the
// first load: the rules it replaces are freed, not kept beside the new ones.
TEST(CodeRuleLoad, RepeatedTextsAddNothing) {
  const std::string text =
      "*:[*]<3(2)>\nSH:[600*,900*]<3(3),5(1)>\nSZ:[000001-000010]<3(4)>\n"
      "SH:[*]<8(1)>{SC:SPECIAL}\nSZ:[300*]<9(3)>{SC:DEFAULT}\nXX:[1]<4(7)>{SC:UPDATEALL}\n"
      "SH:[600519]<3(5)>{SC:FIX}\n";
  CodeRule once;
  ASSERT_EQ(LoadText(once, text), 0);
  CodeRule loads;
  for (int i = 0; i < 40; ++i) ASSERT_EQ(LoadText(loads, text), 0);
  std::string repeated;
  for (int i = 0; i < 40; ++i) repeated += text;
  CodeRule lines;
  ASSERT_EQ(LoadText(lines, repeated), 0);

  const std::vector<Lookup> lookups = {
      {"600519.SH", 3, 5},  {"900001.SH", 3, 5},  {"600519.SH", 5, 1}, {"600519.SH", 4, 7},
      {"600519.SH", 79, 6}, {"600519.SH", 8, 1},  {"000005.SZ", 3, 4}, {"000005.SZ", 4, 7},
      {"300001.SZ", 9, 3},  {"300001.SZ", 79, 4}, {"300001.SZ", 4, 7}, {"0700.HK", 3, 2},
      {"0700.HK", 4, 0},
  };
  ExpectLookups(once, lookups, "once");
  for (const CodeRule* rules : {&loads, &lines}) {
    const char* name = rules == &loads ? "40 loads" : "40 copies in one text";
    ExpectLookups(*rules, lookups, name);
    EXPECT_EQ(rules->RegisteredMaps(), once.RegisteredMaps()) << name;
    EXPECT_EQ(rules->Cells(), once.Cells()) << name;
  }
}

// The cells count what the set holds: nodes of every tree, maps and their entries.
TEST(CodeRuleLoad, CellsCountTreesMapsAndEntries) {
  CodeRule rules;
  // Trees "*" (root, "*") and "SH" (root, 6, 0, 0); two maps of 2 entries each ({3, 79}).
  ASSERT_EQ(LoadText(rules, "*:[*]<3(2)>\nSH:[600*]<3(3)>"), 0);
  EXPECT_EQ(rules.Cells(), 2u + 4u + 2u + 4u);
  // A replaced rule leaves nothing behind; the SPECIAL line's map is not kept either.
  ASSERT_EQ(LoadText(rules, "SH:[600*]<3(4)>\nSH:[*]<8(1)>{SC:SPECIAL}"), 0);
  EXPECT_EQ(rules.Cells(), 2u + 4u + 2u + 4u);
  EXPECT_EQ(rules.LookupFactor("600519.SH", 3), 4);
  EXPECT_EQ(rules.RegisteredMaps(), 2u);
}

}  // namespace
}  // namespace zarv
