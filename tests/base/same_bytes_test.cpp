#include "base/same_bytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace zarv {
namespace {

TEST(SameBytesTest, AgreesWithMemcmpForEveryLengthAndDifferingByte) {
  // Lengths around the word size and the overlap of the last word; each byte
  // in turn differs, in a low and in the high bit.
  const std::string base = "600000.SH|ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789ab";
  for (size_t n = 0; n <= 40; ++n) {
    std::string other = base;
    EXPECT_TRUE(SameBytes(base.data(), other.data(), n)) << n;
    for (size_t at = 0; at < n; ++at) {
      for (unsigned char flip : {0x01, 0x80}) {
        other = base;
        other[at] = static_cast<char>(other[at] ^ flip);
        EXPECT_EQ(SameBytes(base.data(), other.data(), n), std::memcmp(base.data(), other.data(), n) == 0)
            << "length " << n << " byte " << at;
        EXPECT_FALSE(SameBytes(base.data(), other.data(), n)) << "length " << n << " byte " << at;
      }
    }
    // A difference right past the compared length does not count.
    other = base;
    other[n] = static_cast<char>(other[n] ^ 0x01);
    EXPECT_TRUE(SameBytes(base.data(), other.data(), n)) << n;
  }
}

TEST(SameBytesTest, CodesThatDifferOnlyInTheSuffix) {
  EXPECT_FALSE(SameBytes("600000.SH", "600000.SZ", 9));
  EXPECT_FALSE(SameBytes("IF1406.CFF", "IF1407.CFF", 10));
  EXPECT_TRUE(SameBytes("000001.SZ", "000001.SZ", 9));
}

}  // namespace
}  // namespace zarv
