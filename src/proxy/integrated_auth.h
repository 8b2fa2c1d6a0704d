// Negotiate, NTLM and Kerberos for an HTTP proxy through the system's security interface.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/security.h"
#include "platform/socket.h"
#include "proxy/proxy.h"

namespace zarv {

// One client security context with its credentials and token buffers.
class ProxyAuthContext {
 public:
  ProxyAuthContext();
  ~ProxyAuthContext();
  ProxyAuthContext(const ProxyAuthContext&) = delete;
  ProxyAuthContext& operator=(const ProxyAuthContext&) = delete;

  // Drops context, credentials and buffers; names the package and learns its token size.
  bool SetPackage(const std::string& scheme);
  void SetTarget(const std::string& target);
  bool AcquireCreds(const std::string& domain, const std::string& user, const std::string& password);
  bool InitContext(const uint8_t* in, size_t inLen, uint8_t* out, size_t cap, size_t& produced, bool& done);
  // The first token, or false.
  bool FirstToken(const uint8_t*& token, size_t& length);
  // The answer to the server's token, or false; a failure resets the context.
  bool NextToken(const uint8_t* in, size_t inLen, const uint8_t*& token, size_t& length);
  void Reset();

  const std::string& Package() const { return m_package; }
  const std::string& Target() const { return m_target; }
  bool Done() const { return m_bDone; }

 private:
  void FreeBuffers();

  platform::SecCredentials* m_hCredentials = nullptr;
  platform::SecContext* m_hContext = nullptr;
  std::string m_package;
  std::string m_target;
  uint32_t m_nMaxToken = 0;
  std::vector<uint8_t> m_inBuffer;
  std::vector<uint8_t> m_outBuffer;
  bool m_bDone = false;
};

// The proxy's token text after "Proxy-Authenticate: <authMethod> ", or empty.
std::string ExtractChallenge(std::string_view header, const std::string& authMethod);

// The standard target of the proxy's HTTP service: "HTTP/<proxy host>".
std::string ProxyServiceTarget(const std::string& proxyHost);

// Levels 3 to 5 of HandleProxyResponse: kOk once the next request is sent, or kProxyAuth.
Result IntegratedAuthStep(ProxySession& session, platform::SocketHandle& s, const ProxySettings& settings,
                          const ProxyRoute& route, std::string_view header);

}  // namespace zarv
