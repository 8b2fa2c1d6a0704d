#include "base/port.h"

#include <gtest/gtest.h>

namespace zarv {
namespace {

TEST(ParsePortTest, AcceptsDecimalOneTo65535) {
  const struct {
    const char* text;
    uint16_t value;
  } cases[] = {{"1", 1},       {"80", 80},       {"443", 443},
               {"000080", 80}, {"65535", 65535}, {"0000000000065535", 65535}};
  for (const auto& c : cases) {
    uint16_t port = 0;
    EXPECT_TRUE(ParsePort(c.text, port)) << c.text;
    EXPECT_EQ(port, c.value) << c.text;
  }
}

TEST(ParsePortTest, RefusesEverythingElseAndLeavesThePort) {
  for (const char* text :
       {"", "0", "00000", "65536", "99999999999", "-1", "+80", " 80", "80 ", "8o", "80:1", "0x50"}) {
    // Starts at 7, which none of these texts spells, so a write before the refusal would show.
    uint16_t port = 7;
    EXPECT_FALSE(ParsePort(text, port)) << '"' << text << '"';
    EXPECT_EQ(port, 7) << text;
  }
}

TEST(ParsePortTest, EachRefusalHasItsReason) {
  const struct {
    const char* text;
    const char* reason;
  } cases[] = {
      {"80", nullptr},
      {"", "no port after the colon"},
      {"abc", "the port is not a decimal number"},
      {"-1", "the port is not a decimal number"},
      {"P:5", "the port is not a decimal number"},
      {"0", "port 0 is not a port (1 to 65535)"},
      {"0000", "port 0 is not a port (1 to 65535)"},
      {"65536", "the port is above 65535"},
      {"99999999999", "the port is above 65535"},
  };
  for (const auto& c : cases) {
    const char* reason = PortProblem(c.text);
    EXPECT_EQ(reason == nullptr, c.reason == nullptr) << c.text;
    if (reason != nullptr && c.reason != nullptr) {
      EXPECT_STREQ(reason, c.reason) << c.text;
    }
  }
}

TEST(SplitServerItemTest, BracketedIPv6AndThePlainForms) {
  const struct {
    const char* item;
    const char* host;
    const char* port;
  } cases[] = {
      {"10.0.0.1:8000", "10.0.0.1", "8000"},
      {"hostA", "hostA", "443"},
      {"host:P:5", "host", "P:5"},
      {":80", "", "80"},
      {"", "", "443"},
      {"[::1]:4250", "::1", "4250"},
      {"[::1]", "::1", "443"},
      {"[::1]:", "::1", ""},
      {"[fe80::1%eth0]:80", "fe80::1%eth0", "80"},
      {"[::1]80", "[", ":1]80"},
      {"[host]:80", "[host]", "80"},
      {"[", "[", "443"},
  };
  for (const auto& c : cases) {
    std::string host;
    std::string port;
    SplitServerItem(c.item, host, port);
    EXPECT_EQ(host, c.host) << c.item;
    EXPECT_EQ(port, c.port) << c.item;
  }
}

}  // namespace
}  // namespace zarv
