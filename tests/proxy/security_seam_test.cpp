// The security seam on its own, without a proxy: packages, explicit credentials and the
// first step of a client context. The same table runs on GSS-API and on SSPI.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/security.h"

namespace zarv::platform {
namespace {

const char kUser[] = "zarvseam";
const char kPassword[] = "Wonder1and-77";
const char kTarget[] = "HTTP/localhost";

// GTEST_SKIP returns from the function it stands in, so this has to be used directly in a test
// body; inside a helper it would leave only the helper. The do/while makes it one statement.
#define REQUIRE_SECURITY()                                                      \
  do {                                                                          \
    if (!SecAvailable()) GTEST_SKIP() << "no security interface in this build"; \
  } while (0)

// Guard bytes after the capacity show whether a step wrote past what it was given.
struct Buffer {
  static constexpr size_t kGuard = 64;
  // Steps are told only cap, while the vector is 64 bytes longer. With a capacity of 1 the vector
  // has 65 bytes, and indexes 1 to 64 must still be 0xA5 afterwards.
  explicit Buffer(size_t capacity) : cap(capacity), bytes(capacity + kGuard, 0xA5) {}
  bool GuardIntact() const {
    for (size_t i = cap; i < bytes.size(); ++i) {
      if (bytes[i] != 0xA5) return false;
    }
    return true;
  }
  size_t cap;
  std::vector<uint8_t> bytes;
};

TEST(Security, PackagesByScheme) {
  REQUIRE_SECURITY();
  // Scheme names have to match whatever their case, hence the lower-case and upper-case spellings.
  for (const char* scheme : {"Negotiate", "NTLM", "ntlm", "Kerberos", "KERBEROS"}) {
    uint32_t maxToken = 0;
    EXPECT_TRUE(SecQueryPackage(scheme, maxToken)) << scheme;
    EXPECT_GT(maxToken, 0u) << scheme;
  }
  // The last two names are one letter too long and one too short, so a comparison of prefixes in
  // either direction would be noticed.
  for (const char* scheme : {"", "Basic", "Digest", "NTLMX", "Negotiat"}) {
    uint32_t maxToken = 7;
    EXPECT_FALSE(SecQueryPackage(scheme, maxToken)) << scheme;
    SecCredentials* cred = nullptr;
    SecStatus status;
    EXPECT_FALSE(SecAcquireCredentials(scheme, "", kUser, kPassword, cred, status)) << scheme;
    EXPECT_EQ(cred, nullptr);
    EXPECT_NE(status.major, 0u) << scheme;
  }
}

TEST(Security, NoCredentialsNoToken) {
  REQUIRE_SECURITY();
  SecContext* ctx = nullptr;
  Buffer out(4096);
  // Starts at a value no failure should leave, so the zero below proves that the call wrote it.
  size_t produced = 99;
  SecStatus status;
  EXPECT_EQ(SecInitContext(nullptr, ctx, kTarget, nullptr, 0, out.bytes.data(), out.cap, produced, status),
            SecStep::kFailed);
  EXPECT_EQ(produced, 0u);
  EXPECT_NE(status.major, 0u);
  EXPECT_FALSE(SecStatusText(status).empty());
  SecDeleteContext(ctx);
  EXPECT_EQ(ctx, nullptr);
}

class NtlmFirstStep : public ::testing::Test {
 protected:
  // A skip or fatal failure here keeps the test body from running, but TearDown still runs and
  // then releases null pointers.
  void SetUp() override {
    if (!SecAvailable()) GTEST_SKIP() << "no security interface in this build";
    uint32_t maxToken = 0;
    if (!SecQueryPackage("NTLM", maxToken)) GTEST_SKIP() << "no NTLM package installed";
    SecStatus status;
    ASSERT_TRUE(SecAcquireCredentials("NTLM", "ZARV", kUser, kPassword, cred_, status))
        << SecStatusText(status);
    ASSERT_NE(cred_, nullptr);
  }
  void TearDown() override {
    // The context goes first because it was made from the credentials. Both calls must also set
    // the caller's pointer to null.
    SecDeleteContext(ctx_);
    EXPECT_EQ(ctx_, nullptr);
    SecFreeCredentials(cred_);
    EXPECT_EQ(cred_, nullptr);
  }
  SecCredentials* cred_ = nullptr;
  SecContext* ctx_ = nullptr;
};

// The client's first NTLM message: signature "NTLMSSP\0", then message type 1.
TEST_F(NtlmFirstStep, NegotiateMessageThenBadChallengeFails) {
  Buffer out(4096);
  size_t produced = 0;
  SecStatus status;
  ASSERT_EQ(SecInitContext(cred_, ctx_, kTarget, nullptr, 0, out.bytes.data(), out.cap, produced, status),
            SecStep::kContinue)
      << SecStatusText(status);
  // Twelve bytes are the 8 of the signature and 4 of the little-endian type. This has to hold
  // before the comparison below, which uses memcmp because the text contains zero bytes.
  ASSERT_GE(produced, 12u);
  ASSERT_LE(produced, out.cap);
  EXPECT_EQ(std::memcmp(out.bytes.data(), "NTLMSSP\0\x01\0\0\0", 12), 0);
  EXPECT_TRUE(out.GuardIntact());

  // A challenge with the right signature but cut short, then plain noise: no answer.
  const uint8_t shortChallenge[] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0, 2, 0, 0, 0, 0xff, 0xff};
  // The challenge ends two bytes after its type field. It continues the context of the first step
  // but gets its own buffer, so the guard check concerns this step alone.
  Buffer answer(4096);
  EXPECT_EQ(SecInitContext(cred_, ctx_, kTarget, shortChallenge, sizeof(shortChallenge), answer.bytes.data(),
                           answer.cap, produced, status),
            SecStep::kFailed);
  // The variable still held the length of the first token, so the failed step must have reset it.
  EXPECT_EQ(produced, 0u);
  EXPECT_TRUE(answer.GuardIntact());
}

TEST_F(NtlmFirstStep, TokenLargerThanTheBufferFails) {
  // Both capacities are below the 12 bytes that the first message has at least.
  for (size_t cap : {1u, 8u}) {
    SCOPED_TRACE(cap);
    Buffer out(cap);
    size_t produced = 99;
    SecStatus status;
    EXPECT_EQ(SecInitContext(cred_, ctx_, kTarget, nullptr, 0, out.bytes.data(), out.cap, produced, status),
              SecStep::kFailed);
    EXPECT_EQ(produced, 0u);
    EXPECT_TRUE(out.GuardIntact());
    // Lets the next capacity begin a new exchange instead of continuing this one.
    SecDeleteContext(ctx_);
  }
}

}  // namespace
}  // namespace zarv::platform
