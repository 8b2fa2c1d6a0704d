/*
 * Checks the hash, Base64 and random helpers against known vectors and malformed input; the tests
 * share no state and can run in any order.
 */
#include "platform/crypto.h"

#include <gtest/gtest.h>

#include <cstring>

namespace zarv::platform {
namespace {

TEST(Crypto, Md5MatchesRfc1321Suite) {
  struct Case {
    const char* text;
    const char* hex;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) EXPECT_EQ(Md5Hex(c.text), c.hex) << c.text;
}

TEST(Crypto, Base64MatchesRfc4648Vectors) {
  struct Case {
    const char* plain;
    const char* b64;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) {
    // The length is passed separately, and strlen gives it correctly because no row contains a NUL
    // byte.
    EXPECT_EQ(Base64Encode(c.plain, std::strlen(c.plain)), c.b64);
    std::vector<uint8_t> out;
    ASSERT_TRUE(Base64Decode(c.b64, out)) << c.b64;
    EXPECT_EQ(std::string(out.begin(), out.end()), c.plain);
  }
}

TEST(Crypto, Base64DecoderRejectsAnythingButStrictInput) {
  using namespace std::string_literals;
  // The s suffix keeps embedded NULs: the last entry is 8 characters long, where a plain C string
  // would end after the valid "Zm9v" and decode.
  for (const std::string& bad : {"Zg="s, "Zg=a"s, "Z==="s, "===="s, "Zm9v\r\n"s, "Zm 9v"s, "Zg==Zg=="s,
                                 "Zm9-"s, "Zm9_"s, "Zm=v"s, "Zm9v\0\0\0\0"s}) {
    // Starting with one element makes the empty check below prove that a failed decode clears the
    // output.
    std::vector<uint8_t> out{1};
    EXPECT_FALSE(Base64Decode(bad, out)) << bad;
    EXPECT_TRUE(out.empty());
  }
}

TEST(Crypto, RandomBytesVary) {
  uint8_t a[16] = {}, b[16] = {};
  ASSERT_TRUE(RandomBytes(a, sizeof(a)));
  ASSERT_TRUE(RandomBytes(b, sizeof(b)));
  // Both buffers start as zeros, so a call that reported success without writing would leave them
  // equal and fail here.
  EXPECT_NE(std::memcmp(a, b, sizeof(a)), 0);
}

}  // namespace
}  // namespace zarv::platform
