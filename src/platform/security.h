// The system's security interface for integrated proxy authentication: a package
// (Negotiate, NTLM, Kerberos), outbound credentials and a client context that turns
// the server's tokens into ours. GSS-API on POSIX; the Windows build has SSPI behind it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zarv::platform {

struct SecCredentials;
struct SecContext;

// Status of the last call, for the logs (GSS major/minor codes, SSPI status).
struct SecStatus {
  uint32_t major = 0;
  uint32_t minor = 0;
};

// False when the system offers no security interface at all.
bool SecAvailable();

// True when the package named like the scheme (case-insensitive) is installed;
// maxToken is the largest token it produces or accepts.
bool SecQueryPackage(const char* package, uint32_t& maxToken);

// Outbound credentials of user in domain with password. An empty password takes the
// user's existing credentials (ticket cache, NTLM user file) instead. Texts are not kept.
bool SecAcquireCredentials(const char* package, const char* domain, const char* user, const char* password,
                           SecCredentials*& cred, SecStatus& status);
void SecFreeCredentials(SecCredentials*& cred);

enum class SecStep { kFailed, kContinue, kDone };

// One step of the client context for target ("service/host"): consumes the server's
// token (none on the first step), writes ours into out (capacity cap) and its length
// into produced. ctx is created on the first step.
SecStep SecInitContext(SecCredentials* cred, SecContext*& ctx, const char* target, const uint8_t* in,
                       size_t inLen, uint8_t* out, size_t cap, size_t& produced, SecStatus& status);
void SecDeleteContext(SecContext*& ctx);

// Readable text of a status (no secrets: codes and the mechanism's message).
std::string SecStatusText(const SecStatus& status);

}  // namespace zarv::platform
