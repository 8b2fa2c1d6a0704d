// ZarvErrorText and the zarv error category: every result code the public
// header declares has its own text, and anything else a fixed one.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "zarvcomm.hpp"

namespace {

// This must match the library's fallback text to the letter; otherwise the EXPECT_STRNE below
// would pass for a code that has no text of its own.
const char kUnknown[] = "unknown result code";

// Every "ZARV_E_NAME = -N" of the header, so that a code added there without a text fails here.
std::vector<std::pair<std::string, int>> HeaderCodes() {
  // If the header cannot be opened the text stays empty and so does the list, which the size check
  // in the first test catches.
  std::ifstream in(ZARV_PUBLIC_HEADER);
  std::stringstream text;
  text << in.rdbuf();
  const std::string s = text.str();
  std::vector<std::pair<std::string, int>> codes;
  // The pattern requires a minus sign, so zero and positive constants are skipped. Group 1 is the
  // name and group 2 the number with its sign.
  const std::regex entry(R"((ZARV_E_[A-Z0-9_]+)\s*=\s*(-[0-9]+))");
  for (auto it = std::sregex_iterator(s.begin(), s.end(), entry); it != std::sregex_iterator(); ++it)
    codes.emplace_back((*it)[1], std::stoi((*it)[2]));
  return codes;
}

TEST(ErrorText, EveryHeaderCodeHasItsOwnText) {
  const auto codes = HeaderCodes();
  ASSERT_GE(codes.size(), 13u) << "read " << ZARV_PUBLIC_HEADER;
  // The success and status texts are put in first, so no error code may reuse them either.
  std::set<std::string> seen = {ZarvErrorText(ZARV_OK), ZarvErrorText(1)};
  for (const auto& [name, code] : codes) {
    const char* text = ZarvErrorText(code);
    ASSERT_NE(text, nullptr) << name;
    EXPECT_STRNE(text, kUnknown) << name;
    EXPECT_GT(std::strlen(text), 5u) << name;
    EXPECT_TRUE(seen.insert(text).second) << name << " shares its text: " << text;
  }
}

// Zero, one, larger positive numbers and undeclared negative ones each fall in their own class,
// and both ends of the int32 range are included.
TEST(ErrorText, SuccessStatusAndOtherCodes) {
  struct Row {
    int code;
    const char* contains;
  } rows[] = {
      {ZARV_OK, "success"},  {1, "status"},
      {2, "system error"},   {10054, "system error"},
      {-6, kUnknown},        {-13, kUnknown},
      {-41, kUnknown},       {-1000, kUnknown},
      {INT32_MIN, kUnknown}, {INT32_MAX, "system error"},
  };
  for (const Row& r : rows) {
    const char* text = ZarvErrorText(r.code);
    ASSERT_NE(text, nullptr) << r.code;
    EXPECT_NE(std::strstr(text, r.contains), nullptr) << r.code << ": " << text;
  }
}

TEST(ErrorText, CategoryMessagesAreTheTexts) {
  EXPECT_STREQ(zarv::category().name(), "zarv");
  for (const auto& [name, code] : HeaderCodes()) {
    const std::error_code ec(code, zarv::category());
    EXPECT_EQ(ec.message(), ZarvErrorText(code)) << name;
  }
  // errc names the same numbers.
  const std::error_code ec = zarv::errc::no_connection;
  EXPECT_EQ(ec.value(), ZARV_E_NO_CONNECTION);
  // Error codes compare categories by address, so category() has to return the same object each
  // time for comparisons with errc to hold.
  EXPECT_EQ(&ec.category(), &zarv::category());
  EXPECT_EQ(ec.message(), "no server could be reached");
  EXPECT_EQ(zarv::ResultCode(ZARV_E_PROXY_AUTH), zarv::errc::proxy_auth);
  EXPECT_FALSE(zarv::ResultCode(ZARV_OK));
  EXPECT_TRUE(zarv::ResultCode(ZARV_E_BUSY));
}

}  // namespace
