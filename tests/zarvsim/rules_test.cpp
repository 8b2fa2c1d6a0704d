// The built-in rule file loads in the library's rule set and gives the
// factors it was written for.
#include <gtest/gtest.h>

#include "coderules/code_rule.h"
#include "lib/server.h"

namespace zarvsim {
namespace {

TEST(ZarvsimRules, BuiltinFileLoadsWithEveryRuleKind) {
  const std::string& text = BuiltinRules();
  for (const char* kind : {"{SC:SPECIAL}", "{SC:UPDATEALL}", "{SC:FIX}", "{SC:DEFAULT}"})
    EXPECT_NE(text.find(kind), std::string::npos) << kind;
  zarv::CodeRule rules;
  ASSERT_EQ(rules.Load(text.data(), text.size()), 0);
  struct L {
    const char* code;
    uint16_t indicator;
    int32_t want;
  };
  const L cases[] = {
      {"600000.SH", 3, 2},   {"600000.SH", 79, 3},  // 79 derived from 3
      {"510050.SH", 3, 3},   {"010107.SH", 3, 3},  {"000001.SH", 3, 2},  {"10000001.SH", 3, 4},
      {"90000123.SZ", 3, 4},  // options
      {"000001.SZ", 3, 2},   {"159919.SZ", 3, 3},  {"128001.SZ", 3, 3},  {"0700.HK", 3, 3},
      {"CU1406.SHF", 3, 0},  {"AU1406.SHF", 3, 2}, {"IF1406.CFF", 3, 1}, {"T1406.CFF", 3, 3},
      {"I1409.DCE", 3, 1},   {"204001.SH", 3, 3},  // FIX line
      {"600000.SH", 174, 4}, {"0700.HK", 175, 4},  // SPECIAL line
      {"600000.SH", 81, 4},                        // UPDATEALL line
      {"XYZ.ZZ", 3, 2},                            // default rule
  };
  for (const L& c : cases)
    EXPECT_EQ(rules.LookupFactor(c.code, c.indicator), c.want) << c.code << " " << c.indicator;
}

}  // namespace
}  // namespace zarvsim
