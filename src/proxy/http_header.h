// The parsed response of an HTTP proxy and its scheme preference.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace zarv {

// Responses are read into this many bytes at most, header included.
inline constexpr size_t kMaxHttpHeader = 4096;

// contentLength of a response without a readable Content-Length.
inline constexpr int64_t kUnknownLength = -1;

struct HttpHeaderInfo {
  int StatusCode = 0;
  int AuthMethodLevel = 30;
  std::string AuthMethod;
  std::string ServerName;  // from "Via: 1.1 "; logged only
  std::string realm;
  std::string algorithm;
  std::string charset;
  std::string qop;
  std::string nonce;
  std::string opaque;
  int64_t contentLength = kUnknownLength;
  bool connectionClose = false;
};

// Preference of a scheme (lower wins): basic 1, Negotiate 3, NTLM 4, Kerberos 5, digest 10, others 30.
int AuthLevel(std::string_view scheme);

// Fills info from a response header. kOk, or kProxy for an empty text or one without a blank.
Result ParseHttpHeader(HttpHeaderInfo& info, std::string_view header);

void LogHttpHeaderInfo(const HttpHeaderInfo& info);

// The header as it may be logged: tokens after Negotiate, NTLM and Kerberos in
// Proxy-Authenticate lines, and every Proxy-Authorization value, are replaced.
std::string MaskHeaderForLog(std::string_view header);

// True when qop (as parsed, possibly a quoted list) offers "auth".
bool QopOffersAuth(std::string_view qop);

}  // namespace zarv
