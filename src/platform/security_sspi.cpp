// SSPI behind the security seam: the packages Negotiate, NTLM and Kerberos through the
// function table of InitSecurityInterfaceW. Tokens are the package's own: whatever it
// produces (SPNEGO, raw Kerberos, or raw NTLM from a Negotiate that fell back) is passed
// through untouched.
#ifndef SECURITY_WIN32
#define SECURITY_WIN32
#endif
#include <windows.h>

#include <security.h>
#include <sspi.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/security.h"
#include "platform/security_sspi_testing.h"

namespace zarv::platform {

struct SecCredentials {
  CredHandle handle{};
};

struct SecContext {
  CtxtHandle handle{};
  bool valid = false;  // set once the package has created the context
};

namespace {

std::atomic<PSecurityFunctionTableW> g_tableForTesting{nullptr};

// The table is process-wide and never freed; the first caller fetches it (never from
// the loader notification, so no loader-lock work happens here).
PSecurityFunctionTableW Table() {
  if (PSecurityFunctionTableW t = g_tableForTesting.load(std::memory_order_acquire)) return t;
  static const PSecurityFunctionTableW table = InitSecurityInterfaceW();
  return table;
}

bool TableUsable(PSecurityFunctionTableW t) {
  return t != nullptr && t->QuerySecurityPackageInfoW != nullptr && t->AcquireCredentialsHandleW != nullptr &&
         t->InitializeSecurityContextW != nullptr && t->DeleteSecurityContext != nullptr &&
         t->FreeCredentialsHandle != nullptr && t->FreeContextBuffer != nullptr;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool EqualsNoCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (Lower(*a) != Lower(*b)) return false;
  }
  return *a == *b;
}

// The package's own spelling for a scheme name, or null for a scheme no package serves.
const wchar_t* PackageOf(const char* scheme) {
  if (scheme == nullptr) return nullptr;
  if (EqualsNoCase(scheme, "Negotiate")) return L"Negotiate";
  if (EqualsNoCase(scheme, "NTLM")) return L"NTLM";
  if (EqualsNoCase(scheme, "Kerberos")) return L"Kerberos";
  return nullptr;
}

// Narrow texts are in the system's ANSI code page. The result is zero-terminated; the
// caller wipes it when it held a secret.
std::vector<wchar_t> Wide(const char* text) {
  std::vector<wchar_t> out;
  const int n = text != nullptr && text[0] != '\0' ? MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0) : 0;
  if (n <= 0) {
    out.assign(1, L'\0');
    return out;
  }
  out.assign(static_cast<size_t>(n), L'\0');
  if (MultiByteToWideChar(CP_ACP, 0, text, -1, out.data(), n) <= 0) out.assign(1, L'\0');
  return out;
}

void Wipe(std::vector<wchar_t>& v) {
  if (!v.empty()) SecureZeroMemory(v.data(), v.size() * sizeof(wchar_t));
  v.clear();
}

unsigned long Length(const std::vector<wchar_t>& v) { return static_cast<unsigned long>(wcslen(v.data())); }

}  // namespace

void SetSecurityTableForTesting(PSecurityFunctionTableW table) {
  g_tableForTesting.store(table, std::memory_order_release);
}

bool SecAvailable() { return TableUsable(Table()); }

bool SecQueryPackage(const char* package, uint32_t& maxToken) {
  PSecurityFunctionTableW t = Table();
  const wchar_t* name = PackageOf(package);
  if (!TableUsable(t) || name == nullptr) return false;
  PSecPkgInfoW info = nullptr;
  SECURITY_STATUS s = t->QuerySecurityPackageInfoW(const_cast<wchar_t*>(name), &info);
  if (s != SEC_E_OK || info == nullptr) return false;
  maxToken = info->cbMaxToken;
  t->FreeContextBuffer(info);
  return maxToken > 0;
}

bool SecAcquireCredentials(const char* package, const char* domain, const char* user, const char* password,
                           SecCredentials*& cred, SecStatus& status) {
  SecFreeCredentials(cred);
  status = {};
  PSecurityFunctionTableW t = Table();
  const wchar_t* name = PackageOf(package);
  if (!TableUsable(t) || name == nullptr) {
    status.major = static_cast<uint32_t>(SEC_E_SECPKG_NOT_FOUND);
    return false;
  }

  std::vector<wchar_t> wUser = Wide(user);
  std::vector<wchar_t> wPassword = Wide(password);
  // Kerberos realms are the upper-case form of the domain; the Windows packages do that
  // themselves, other implementations hand the text to the KDC as given.
  std::string realm = domain != nullptr ? domain : "";
  if (std::wcscmp(name, L"NTLM") != 0) {
    for (char& c : realm) {
      if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    }
  }
  std::vector<wchar_t> wDomain = Wide(realm.c_str());

  SEC_WINNT_AUTH_IDENTITY_W identity{};
  const bool hasUser = user != nullptr && user[0] != '\0';
  const bool hasPassword = password != nullptr && password[0] != '\0';
  // The logged-on user's credentials only when neither a user nor a password is
  // configured: a user with an empty password is still that user (and domain).
  const bool explicitIdentity = hasUser || hasPassword;
  // A text the code page cannot take must not turn into "no user" or "no password",
  // which would mean other credentials than the ones configured.
  if ((hasUser && Length(wUser) == 0) || (hasPassword && Length(wPassword) == 0)) {
    Wipe(wPassword);
    Wipe(wUser);
    Wipe(wDomain);
    status.major = static_cast<uint32_t>(SEC_E_UNKNOWN_CREDENTIALS);
    return false;
  }
  if (explicitIdentity) {
    identity.User = reinterpret_cast<unsigned short*>(wUser.data());
    identity.UserLength = Length(wUser);
    identity.Domain = reinterpret_cast<unsigned short*>(wDomain.data());
    identity.DomainLength = Length(wDomain);
    identity.Password = reinterpret_cast<unsigned short*>(wPassword.data());
    identity.PasswordLength = Length(wPassword);
    identity.Flags = SEC_WINNT_AUTH_IDENTITY_UNICODE;
  }

  CredHandle handle{};
  TimeStamp expiry{};
  // Without an identity the package takes the logged-on user's credentials.
  SECURITY_STATUS s = t->AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(name), SECPKG_CRED_OUTBOUND,
                                                   nullptr, explicitIdentity ? &identity : nullptr, nullptr,
                                                   nullptr, &handle, &expiry);
  SecureZeroMemory(&identity, sizeof(identity));
  Wipe(wPassword);
  Wipe(wUser);
  Wipe(wDomain);
  status.major = static_cast<uint32_t>(s);
  if (s != SEC_E_OK) return false;
  cred = new SecCredentials{handle};
  return true;
}

void SecFreeCredentials(SecCredentials*& cred) {
  if (cred == nullptr) return;
  if (PSecurityFunctionTableW t = Table(); TableUsable(t)) t->FreeCredentialsHandle(&cred->handle);
  delete cred;
  cred = nullptr;
}

SecStep SecInitContext(SecCredentials* cred, SecContext*& ctx, const char* target, const uint8_t* in,
                       size_t inLen, uint8_t* out, size_t cap, size_t& produced, SecStatus& status) {
  produced = 0;
  status = {};
  PSecurityFunctionTableW t = Table();
  if (cred == nullptr || !TableUsable(t)) {
    // Never fall back to whatever identity the process happens to hold.
    status.major = static_cast<uint32_t>(SEC_E_NO_CREDENTIALS);
    return SecStep::kFailed;
  }
  // Token lengths travel as 32-bit counts.
  if (inLen > 0xffffffffu || out == nullptr || cap == 0) {
    status.major = static_cast<uint32_t>(SEC_E_INVALID_TOKEN);
    return SecStep::kFailed;
  }
  const unsigned long outCap = cap > 0xffffffffu ? 0xffffffffu : static_cast<unsigned long>(cap);

  std::vector<wchar_t> wTarget = Wide(target);
  if (ctx == nullptr) ctx = new SecContext;

  SecBuffer inBuf{static_cast<unsigned long>(inLen), SECBUFFER_TOKEN, const_cast<uint8_t*>(in)};
  SecBufferDesc inDesc{SECBUFFER_VERSION, 1, &inBuf};
  SecBuffer outBuf{outCap, SECBUFFER_TOKEN, out};
  SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &outBuf};
  unsigned long attributes = 0;
  TimeStamp expiry{};
  CtxtHandle* current = ctx->valid ? &ctx->handle : nullptr;
  SECURITY_STATUS s = t->InitializeSecurityContextW(
      &cred->handle, current, Length(wTarget) > 0 ? wTarget.data() : nullptr, 0, 0, SECURITY_NATIVE_DREP,
      in != nullptr ? &inDesc : nullptr, 0, &ctx->handle, &outDesc, &attributes, &expiry);
  status.major = static_cast<uint32_t>(s);
  if (s < 0) return SecStep::kFailed;
  ctx->valid = true;

  if (s == SEC_I_COMPLETE_NEEDED || s == SEC_I_COMPLETE_AND_CONTINUE) {
    if (t->CompleteAuthToken == nullptr) {
      status.minor = static_cast<uint32_t>(SEC_E_UNSUPPORTED_FUNCTION);
      return SecStep::kFailed;
    }
    SECURITY_STATUS c = t->CompleteAuthToken(&ctx->handle, &outDesc);
    if (c < 0) {
      status.minor = static_cast<uint32_t>(c);
      return SecStep::kFailed;
    }
  }
  // The package reports what it wrote; more than it was given would be its fault, not a
  // length to copy.
  if (outBuf.cbBuffer > outCap) {
    status.minor = static_cast<uint32_t>(SEC_E_BUFFER_TOO_SMALL);
    return SecStep::kFailed;
  }
  produced = outBuf.cbBuffer;
  return s == SEC_I_CONTINUE_NEEDED || s == SEC_I_COMPLETE_AND_CONTINUE ? SecStep::kContinue : SecStep::kDone;
}

void SecDeleteContext(SecContext*& ctx) {
  if (ctx == nullptr) return;
  if (PSecurityFunctionTableW t = Table(); ctx->valid && TableUsable(t))
    t->DeleteSecurityContext(&ctx->handle);
  delete ctx;
  ctx = nullptr;
}

std::string SecStatusText(const SecStatus& status) {
  std::string text;
  for (uint32_t code : {status.major, status.minor}) {
    if (code == 0 && !text.empty()) continue;
    char hex[32];
    std::snprintf(hex, sizeof(hex), "0x%08X", static_cast<unsigned>(code));
    if (!text.empty()) text += "; ";
    text += hex;
    char* message = nullptr;
    const DWORD n = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<char*>(&message), 0, nullptr);
    if (n > 0 && message != nullptr) {
      std::string m(message, n);
      while (!m.empty() && (m.back() == '\n' || m.back() == '\r' || m.back() == ' ' || m.back() == '.'))
        m.pop_back();
      if (!m.empty()) text += " " + m;
    }
    if (message != nullptr) LocalFree(message);
  }
  return text;
}

}  // namespace zarv::platform
