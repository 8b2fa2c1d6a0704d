// HTTP/1.1 CONNECT through a proxy, with Basic and Digest (RFC 2617) authentication
// and the integrated schemes of integrated_auth.h.
#pragma once

#include <string>
#include <string_view>

#include "platform/socket.h"
#include "proxy/proxy.h"
#include "proxy/proxy_io.h"

namespace zarv {

// At most this many responses are handled per connection attempt.
inline constexpr int kMaxProxyResponses = 10;

// The HTTP branch of a connection attempt: kOk tunnel open, kProxy401, kProxy or kProxyAuth.
Result HttpProxyConnect(ProxySession& session, platform::SocketHandle& s, const ProxySettings& settings,
                        const ProxyRoute& route);

// What a handled response led to.
enum class ProxyStep : uint8_t {
  kTunnelOpen,
  kRequestSent,  // a new request went out: read the next response
};

// One response header: kOk with step set, or the failure (kProxy401 on 401, kProxy, kProxyAuth).
Result HandleProxyResponse(ProxySession& session, platform::SocketHandle& s, const ProxySettings& settings,
                           const ProxyRoute& route, std::string_view header, ProxyStep& step);

// Base64 of [domain\]user:password, into out.
void BasicCredentials(const std::string& domain, const std::string& user, const std::string& password,
                      proxyio::SecretString& out);

// RFC 2617 request-digest with MD5 in lower-case hex: with qop "auth" when qopAuth,
// otherwise MD5(HA1:nonce:HA2).
std::string DigestResponse(std::string_view user, std::string_view realm, std::string_view password,
                           std::string_view method, std::string_view uri, std::string_view nonce,
                           std::string_view nc, std::string_view cnonce, bool qopAuth);

// Writes a request to the error log under title, with every Proxy-Authorization value left out.
void LogProxyRequest(const char* title, std::string_view request);

}  // namespace zarv
