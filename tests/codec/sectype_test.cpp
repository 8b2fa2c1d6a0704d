/*
 * Pins down how the text of a security code maps to a type name, a number of price decimals and
 * several yes-or-no properties. The type and decimals tests walk tables of codes, so a new case is
 * a new row, and a failure prints the code it came from. The predicate tests instead set accepted
 * codes beside similar refused ones. The test bodies share no variables.
 */
#include "codec/sectype.h"

#include <gtest/gtest.h>

#include <string>

namespace zarv {
namespace {

TEST(SecurityTypeTest, Classification) {
  struct Case {
    const char* code;
    const char* type;
  };
  // Digits, letters and suffix all count: 600000.SH is stock_a, 600000NV.SH is open_fund, and a
  // bare 600000 has no type. The digits of the last row do not fit a 64-bit integer, yet the type
  // must still be stock_a.
  const Case cases[] = {
      {"600000.SH", "stock_a"},
      {"000001.SH", "index_sh"},
      {"399001.SZ", "index_sz"},
      {"510050.SH", "etf"},
      {"159915.SZ", "etf"},
      {"161005.SZ", "lof"},
      {"150001.SZ", "close_fund"},
      {"900901.SH", "stock_b"},
      {"110001.SZ", "bond_sz"},
      {"010107.SH", "bond_sh"},
      {"204001.SZ", "bond_r"},
      {"131810.SZ", "bond_sz"},
      {"0700.HK", "HK"},
      {"ABCD.O", "O"},
      {"CU1406.SHF", "futures"},
      {"USDCNY.IB", "FX"},
      {"010001.IB", "bond_ib"},
      {"161725.OF", "open_fund"},
      {"600000NV.SH", "open_fund"},
      {"XAUUSD.BOC", ""},
      // Further steps and their order.
      {"CRXX.UX", "futures"},
      {"CL.NYM", "oversea_futures"},
      {"USDCNYONS.IB", "fx_ons"},
      {"600000", ""},
      {"2330.TW", "TW"},
      {"6488.TWO", "TW"},
      {"A_600000.SH", "stock_a"},
      {"A_.SH", ""},
      {"159901V.SZ", "etf"},
      {"V.SZ", ""},
      {".SH", ""},
      {"031000.SZ", "warrant"},
      {"580001.SH", "warrant"},
      {"200001.SZ", "stock_b"},
      {"500001.OF", "open_fund"},
      {"500001.XX", "open_fund"},
      {"131800.XX", "bond_r"},
      {"123456.00", "bond_sb"},
      {"99999999999999999999999.SH", "stock_a"},
  };
  // EXPECT_STREQ compares the characters and tells null from "", so a code without a type has to
  // give an empty string.
  for (const auto& tc : cases) EXPECT_STREQ(SecurityType(tc.code), tc.type) << tc.code;
}

TEST(PriceDecimalsTest, DefaultDecimals) {
  struct Case {
    const char* code;
    int32_t decimals;
  };
  // A suffix alone does not settle the decimals: under .CFE, IF1406 has 2 and TF1406 has 3. Empty
  // and null codes must both give 0.
  const Case cases[] = {
      {"600000.SH", 2},
      {"0700.HK", 3},
      {"IF1406.CFE", 2},
      {"510051.SH", 3},
      {"USDCNY.FX", 4},
      {"BTC.DC", 8},
      {"10000001.SH", 4},
      {"000300.SH", 2},
      {"123456", 0},
      // Further steps and their order.
      {"XX.UX", 4},
      {"TF1406.CFE", 3},
      {"CGB10.VI", 4},
      {"751234.SH", 3},
      {"600000NV.SH", 4},
      {"FP_ABC.XX", 4},
      {"A.GF", 4},
      {"A.XPE", 2},
      {"CL.NYM", 3},
      {"USD.BOC", 5},
      {"X.OO", 2},
      {"X.GBM", 4},
      {"X.CNI", 5},
      {"AB-5C.NHF", 4},
      {"AB-9C.NHF", 2},
      {"X.HTF", 4},
      {"2330.TW", 3},
      {"TWII.TW", 2},
      {"ABC.XX", 0},
      {"X.MI", 2},
      {"X.ZZ", 2},
      {"031000.SZ", 3},
      {"399300.SZ", 2},
      {"159915.SZ", 3},
      {"110001.SZ", 3},
      {"010107.SH", 3},
      {"204001.ZZ", 3},
      {"100000.ZZ", 3},
      {"100000.IB", 4},
      {"000001.IB", 4},
      {"", 0},
      {nullptr, 0},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(PriceDecimals(tc.code), tc.decimals) << (tc.code != nullptr ? tc.code : "(null)");
  }
}

TEST(SecurityPredicatesTest, TaiwanIndexCodes) {
  // TWSE counts here with digits behind it but not with a letter or nothing, while TWOTC counts
  // with or without digits.
  EXPECT_TRUE(IsTaiwanIndexCode("TWSE0050.TW"));
  EXPECT_FALSE(IsTaiwanIndexCode("TWSEX.TW"));
  EXPECT_FALSE(IsTaiwanIndexCode("TWSE.TW"));
  EXPECT_TRUE(IsTaiwanIndexCode("TWOTC.TWO"));
  EXPECT_TRUE(IsTaiwanIndexCode("TWOTC12.TW"));
  EXPECT_FALSE(IsTaiwanIndexCode("0050.TW"));
}

TEST(SecurityPredicatesTest, IopvNetValueYield) {
  EXPECT_FALSE(IsIOPVCode("510050.SH"));
  EXPECT_TRUE(IsIOPVCode("510051.SH"));
  EXPECT_TRUE(IsIOPVCode("159901V.SZ"));
  EXPECT_FALSE(IsIOPVCode("159901NV.SZ"));
  EXPECT_FALSE(IsIOPVCode("510051.SZ"));
  EXPECT_TRUE(IsNetValueCode("600000NV.SZ"));
  EXPECT_FALSE(IsNetValueCode("600000.SZ"));
  EXPECT_TRUE(IsYieldCode("ytm_1.IB"));
  EXPECT_FALSE(IsYieldCode(""));
  // The marker is found behind 26 characters but not behind 27, which fixes where the search ends.
  EXPECT_FALSE(IsYieldCode((std::string(27, 'A') + "NP_").c_str()));
  EXPECT_TRUE(IsYieldCode((std::string(26, 'A') + "NP_").c_str()));
}

TEST(SecurityPredicatesTest, EndsWithAndExchangeDecimals) {
  EXPECT_TRUE(EndsWith("600000.SH", ".SH"));
  EXPECT_FALSE(EndsWith("SH", ".SH"));
  EXPECT_FALSE(EndsWith(nullptr, ".SH"));
  // Starts at a value that no call here should produce, so the 4 below must have been written by
  // the call.
  uint32_t d = 99;
  EXPECT_FALSE(ExchangeDecimals("600000.SH", d));
  EXPECT_FALSE(ExchangeDecimals(nullptr, d));
  EXPECT_TRUE(ExchangeDecimals("1000000.JRF", d));
  EXPECT_EQ(d, 4u);
  EXPECT_TRUE(ExchangeDecimals("X.ZBC", d));
  EXPECT_EQ(d, 2u);
}

}  // namespace
}  // namespace zarv
