/*
 * Runs ParsePort over accepted and refused texts: the whole text must be decimal digits with a
 * value from 1 to 65535, and leading zeros do not count against it.
 */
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

}  // namespace
}  // namespace zarv
