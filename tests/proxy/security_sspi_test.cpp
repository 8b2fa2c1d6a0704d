// The SSPI backend against a function table of our own: what it hands the package, and
// what it makes of answers the system's packages never give under test (completion
// requests, refusals, a token longer than the buffer). Windows only.
#if defined(_WIN32)

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/security.h"
#include "platform/security_sspi_testing.h"

namespace zarv::platform {
namespace {

// What the fake package was asked, and what it answers.
struct Fake {
  // Answers.
  SECURITY_STATUS initStatus = SEC_E_OK;
  std::string token = "tok";  // written into the output buffer
  // A signed value added to the true length, so the package can claim more than it wrote: 3 bytes
  // of "tok" plus 14 are reported as 17.
  long reportedExtra = 0;     // added to the length the package reports
  SECURITY_STATUS completeStatus = SEC_E_OK;
  unsigned long maxToken = 4096;

  // Requests.
  std::wstring package;
  unsigned long use = 0;
  bool principalGiven = false;
  bool identityGiven = false;
  std::wstring user, domain, password;
  unsigned long userLength = 0, domainLength = 0, passwordLength = 0, flags = 0;
  int initCalls = 0;
  bool contextGiven = false;
  ULONG_PTR contextLower = 0;
  std::wstring target;
  // The 99 is there so that an expected 0 can only come from a call that passed 0.
  unsigned long contextReq = 99, dataRep = 0;
  std::string input;
  bool inputGiven = false;
  int completeCalls = 0;
  void* completedBuffer = nullptr;
  unsigned long completedLength = 0;
  int deletes = 0, frees = 0, bufferFrees = 0;
};

// The functions in an SSPI table have no parameter for test data, so the fakes share this object.
// Assigning a new Fake resets both answers and counters.
Fake g;
SecPkgInfoW g_info{};

SECURITY_STATUS SEC_ENTRY FakeQuery(SEC_WCHAR* name, PSecPkgInfoW* info) {
  g.package = name;
  g_info.cbMaxToken = g.maxToken;
  *info = &g_info;
  return SEC_E_OK;
}

SECURITY_STATUS SEC_ENTRY FakeFreeBuffer(void* p) {
  // Counts only the pointer that FakeQuery handed out, so freeing anything else shows up as a
  // missing free.
  if (p == &g_info) ++g.bufferFrees;
  return SEC_E_OK;
}

SECURITY_STATUS SEC_ENTRY FakeAcquire(SEC_WCHAR* principal, SEC_WCHAR* package, unsigned long use, void*,
                                      void* authData, SEC_GET_KEY_FN, void*, PCredHandle cred, PTimeStamp) {
  g.principalGiven = principal != nullptr;
  g.package = package;
  g.use = use;
  g.identityGiven = authData != nullptr;
  if (authData != nullptr) {
    auto* id = static_cast<SEC_WINNT_AUTH_IDENTITY_W*>(authData);
    // The texts are copied during the call, since the caller may drop the identity once it
    // returns. Copying runs to the terminating zero, while the lengths are recorded separately, so
    // a test can compare the two.
    g.user = reinterpret_cast<wchar_t*>(id->User);
    g.domain = reinterpret_cast<wchar_t*>(id->Domain);
    g.password = reinterpret_cast<wchar_t*>(id->Password);
    g.userLength = id->UserLength;
    g.domainLength = id->DomainLength;
    g.passwordLength = id->PasswordLength;
    g.flags = id->Flags;
  }
  cred->dwLower = 7;
  cred->dwUpper = 7;
  return SEC_E_OK;
}

SECURITY_STATUS SEC_ENTRY FakeInit(PCredHandle, PCtxtHandle ctx, SEC_WCHAR* target, unsigned long req,
                                   unsigned long, unsigned long rep, PSecBufferDesc in, unsigned long,
                                   PCtxtHandle newCtx, PSecBufferDesc out, unsigned long* attrs, PTimeStamp) {
  // The request is recorded before any answer is chosen, so a refused call can still be inspected.
  ++g.initCalls;
  g.contextGiven = ctx != nullptr;
  // Read before newCtx is written below, because SSPI lets a caller pass the same handle for both.
  g.contextLower = ctx != nullptr ? ctx->dwLower : 0;
  g.target = target != nullptr ? target : L"";
  g.contextReq = req;
  g.dataRep = rep;
  g.inputGiven = in != nullptr;
  if (in != nullptr && in->cBuffers == 1 && in->pBuffers[0].BufferType == SECBUFFER_TOKEN) {
    g.input.assign(static_cast<const char*>(in->pBuffers[0].pvBuffer), in->pBuffers[0].cbBuffer);
  }
  *attrs = 0;
  // Failure codes are negative, while codes such as SEC_I_CONTINUE_NEEDED are positive. A failure
  // leaves here before newCtx is filled, so no context exists to be deleted later.
  if (g.initStatus < 0) return g.initStatus;
  // The number tells which call made the handle: the first call after a reset gives 1001, the
  // second 1002.
  newCtx->dwLower = 1000 + g.initCalls;
  newCtx->dwUpper = 0;
  // A reference, because cbBuffer works both ways: it brings in the capacity and takes back the
  // token's length.
  SecBuffer& b = out->pBuffers[0];
  if (out->cBuffers != 1 || b.BufferType != SECBUFFER_TOKEN || b.cbBuffer < g.token.size()) {
    return SEC_E_BUFFER_TOO_SMALL;
  }
  std::memcpy(b.pvBuffer, g.token.data(), g.token.size());
  // Only the reported length is altered; the copy above never exceeds the token's real size.
  b.cbBuffer = static_cast<unsigned long>(static_cast<long>(g.token.size()) + g.reportedExtra);
  return g.initStatus;
}

SECURITY_STATUS SEC_ENTRY FakeComplete(PCtxtHandle, PSecBufferDesc token) {
  ++g.completeCalls;
  // Address and length are kept so that a test can tell whether the very token in the caller's
  // buffer was completed, and not a copy.
  g.completedBuffer = token->pBuffers[0].pvBuffer;
  g.completedLength = token->pBuffers[0].cbBuffer;
  return g.completeStatus;
}

SECURITY_STATUS SEC_ENTRY FakeDelete(PCtxtHandle) {
  ++g.deletes;
  return SEC_E_OK;
}

SECURITY_STATUS SEC_ENTRY FakeFreeCred(PCredHandle) {
  ++g.frees;
  return SEC_E_OK;
}

// Puts the fakes in place of the system's SSPI functions for each test. Tests set the answers in
// g, call the seam through Acquire and Step, and then read from g what arrived.
class SspiTable : public ::testing::Test {
 protected:
  void SetUp() override {
    g = Fake{};
    table_.dwVersion = SECURITY_SUPPORT_PROVIDER_INTERFACE_VERSION;
    table_.QuerySecurityPackageInfoW = FakeQuery;
    table_.FreeContextBuffer = FakeFreeBuffer;
    table_.AcquireCredentialsHandleW = FakeAcquire;
    table_.InitializeSecurityContextW = FakeInit;
    table_.CompleteAuthToken = FakeComplete;
    table_.DeleteSecurityContext = FakeDelete;
    table_.FreeCredentialsHandle = FakeFreeCred;
    SetSecurityTableForTesting(&table_);
  }
  void TearDown() override {
    // Both releases come before the table is withdrawn, so the handles go back to the fakes that
    // made them. The table is a member of this object and must not stay installed after it.
    SecDeleteContext(ctx_);
    SecFreeCredentials(cred_);
    SetSecurityTableForTesting(nullptr);
  }
  // Overwrites cred_, so credentials from an earlier call have to be freed first.
  void Acquire(const char* package, const char* domain, const char* password) {
    SecStatus status;
    ASSERT_TRUE(SecAcquireCredentials(package, domain, "zarvseam", password, cred_, status));
  }
  // Passes 16 as the capacity of a 64-byte vector, so a claimed length of 17 is too long for the
  // caller yet still inside real memory. The first step passes a null input, and its text should
  // be empty because the size is passed regardless. Later steps continue through ctx_.
  SecStep Step(const std::string& in, bool first) {
    out_.assign(64, 0);
    status_ = {};
    produced_ = 0;
    return SecInitContext(cred_, ctx_, "HTTP/proxy1",
                          first ? nullptr : reinterpret_cast<const uint8_t*>(in.data()), in.size(),
                          out_.data(), 16, produced_, status_);
  }

  SecurityFunctionTableW table_{};
  SecCredentials* cred_ = nullptr;
  SecContext* ctx_ = nullptr;
  std::vector<uint8_t> out_;
  size_t produced_ = 0;
  SecStatus status_;
};

TEST_F(SspiTable, PackageAndIdentityAsThePackageExpectsThem) {
  uint32_t maxToken = 0;
  ASSERT_TRUE(SecQueryPackage("negotiate", maxToken));
  EXPECT_EQ(g.package, L"Negotiate");
  EXPECT_EQ(maxToken, 4096u);
  EXPECT_EQ(g.bufferFrees, 1);

  struct Case {
    const char* package;
    const char* domain;
    const char* user;
    const char* password;
    const wchar_t* wantPackage;
    bool wantIdentity;
    const wchar_t* wantDomain;
  } cases[] = {
      {"NTLM", "zarv", "zarvseam", "Wonder1and-77", L"NTLM", true, L"zarv"},
      {"Negotiate", "zarv.test", "zarvseam", "Wonder1and-77", L"Negotiate", true, L"ZARV.TEST"},
      {"kerberos", "zarv.test", "zarvseam", "Wonder1and-77", L"Kerberos", true, L"ZARV.TEST"},
      {"NTLM", "", "zarvseam", "Wonder1and-77", L"NTLM", true, L""},
      // A user with an empty password is still that user in that domain.
      {"NTLM", "zarv", "zarvseam", "", L"NTLM", true, L"zarv"},
      {"Negotiate", "zarv.test", "zarvseam", "", L"Negotiate", true, L"ZARV.TEST"},
      // Neither user nor password: the logged-on user's own credentials, so no identity.
      {"NTLM", "zarv", "", "", L"NTLM", false, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.package) + "/" + c.domain + "/" + c.user + (c.password[0] ? "/pw" : "/no pw"));
    g = Fake{};
    SecStatus status;
    ASSERT_TRUE(SecAcquireCredentials(c.package, c.domain, c.user, c.password, cred_, status));
    EXPECT_EQ(g.package, c.wantPackage);
    EXPECT_FALSE(g.principalGiven);
    EXPECT_EQ(g.use, static_cast<unsigned long>(SECPKG_CRED_OUTBOUND));
    ASSERT_EQ(g.identityGiven, c.wantIdentity);
    if (c.wantIdentity) {
      const std::wstring wantPassword = c.password[0] != '\0' ? L"Wonder1and-77" : L"";
      EXPECT_EQ(g.flags, static_cast<unsigned long>(SEC_WINNT_AUTH_IDENTITY_UNICODE));
      EXPECT_EQ(g.user, L"zarvseam");
      EXPECT_EQ(g.userLength, 8u);
      EXPECT_EQ(g.domain, c.wantDomain);
      EXPECT_EQ(g.domainLength, std::wcslen(c.wantDomain));
      EXPECT_EQ(g.password, wantPassword);
      EXPECT_EQ(g.passwordLength, wantPassword.size());
    }
    SecFreeCredentials(cred_);
    EXPECT_EQ(g.frees, 1);
  }
}

TEST_F(SspiTable, StepsCarryTheContextTargetAndToken) {
  Acquire("NTLM", "", "pw");
  // Set after Acquire and before Step, as FakeInit reads it at the time of the call.
  g.initStatus = SEC_I_CONTINUE_NEEDED;
  ASSERT_EQ(Step("", true), SecStep::kContinue);
  EXPECT_FALSE(g.contextGiven);
  EXPECT_FALSE(g.inputGiven);
  EXPECT_EQ(g.target, L"HTTP/proxy1");
  EXPECT_EQ(g.contextReq, 0u);
  EXPECT_EQ(g.dataRep, static_cast<unsigned long>(SECURITY_NATIVE_DREP));
  EXPECT_EQ(std::string(out_.begin(), out_.begin() + produced_), "tok");

  g.initStatus = SEC_E_OK;
  // Six bytes instead of three, so a length left over from the first step would be noticed.
  g.token = "answer";
  ASSERT_EQ(Step("challenge", false), SecStep::kDone);
  EXPECT_TRUE(g.contextGiven);
  EXPECT_EQ(g.contextLower, 1001u);  // the handle the first step created
  EXPECT_EQ(g.input, "challenge");
  EXPECT_EQ(produced_, 6u);
  // Neither status used here asks for completion, so CompleteAuthToken must not be called.
  EXPECT_EQ(g.completeCalls, 0);

  SecDeleteContext(ctx_);
  // Two steps worked on one context, so there is one deletion.
  EXPECT_EQ(g.deletes, 1);
}

TEST_F(SspiTable, AnswersOfThePackage) {
  // Each row pairs a package status with the step the seam must report. The two statuses that ask
  // for completion need one CompleteAuthToken call first; if that function is absent or fails, the
  // step fails. In the last row the package claims 3 + 14 = 17 bytes for a capacity of 16.
  struct Case {
    const char* name;
    SECURITY_STATUS init;
    bool haveComplete;
    SECURITY_STATUS complete;
    long reportedExtra;
    SecStep want;
    int wantCompletes;
  } cases[] = {
      {"done", SEC_E_OK, true, SEC_E_OK, 0, SecStep::kDone, 0},
      {"continue", SEC_I_CONTINUE_NEEDED, true, SEC_E_OK, 0, SecStep::kContinue, 0},
      {"complete", SEC_I_COMPLETE_NEEDED, true, SEC_E_OK, 0, SecStep::kDone, 1},
      {"complete and continue", SEC_I_COMPLETE_AND_CONTINUE, true, SEC_E_OK, 0, SecStep::kContinue, 1},
      {"complete without CompleteAuthToken", SEC_I_COMPLETE_NEEDED, false, SEC_E_OK, 0, SecStep::kFailed, 0},
      {"complete fails", SEC_I_COMPLETE_AND_CONTINUE, true, SEC_E_INTERNAL_ERROR, 0, SecStep::kFailed, 1},
      {"refused", SEC_E_LOGON_DENIED, true, SEC_E_OK, 0, SecStep::kFailed, 0},
      {"claims more than the buffer", SEC_E_OK, true, SEC_E_OK, 14, SecStep::kFailed, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g = Fake{};
    // Assigned in every case, so the missing function of one row does not carry over to the next.
    table_.CompleteAuthToken = c.haveComplete ? FakeComplete : nullptr;
    Acquire("Kerberos", "", "pw");
    g.initStatus = c.init;
    g.completeStatus = c.complete;
    g.reportedExtra = c.reportedExtra;
    EXPECT_EQ(Step("", true), c.want);
    EXPECT_EQ(g.completeCalls, c.wantCompletes);
    if (c.wantCompletes > 0) {
      // Completion has to work in place on the 3 bytes that the caller will send.
      EXPECT_EQ(g.completedBuffer, out_.data());
      EXPECT_EQ(g.completedLength, 3u);
    }
    if (c.want == SecStep::kFailed) {
      EXPECT_EQ(produced_, 0u);
      // The error may sit in either field, so this fails only when both are zero.
      EXPECT_NE(status_.major == 0 ? status_.minor : status_.major, 0u);
    } else {
      EXPECT_EQ(produced_, 3u);
    }
    // Only the refused row ends before FakeInit makes a context. The other failing rows did create
    // one, so it must be deleted once even though the step failed.
    SecDeleteContext(ctx_);
    // A context the package never created is not handed back to it.
    EXPECT_EQ(g.deletes, c.init < 0 ? 0 : 1);
    SecFreeCredentials(cred_);
  }
}

}  // namespace
}  // namespace zarv::platform

#endif  // _WIN32
