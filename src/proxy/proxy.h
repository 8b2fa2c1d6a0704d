// Opening the tunnel to a quote server through a SOCKS4, SOCKS5 or HTTP CONNECT proxy.
//
// Everything here runs on the thread that connects, before the receive and send
// threads exist. Each reply from the proxy is read within a bounded buffer and a
// bounded time; credentials and tokens never reach a log.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/result.h"
#include "platform/socket.h"
#include "proxy/http_header.h"
#include "proxy/proxy_io.h"
#include "proxy/proxy_settings.h"

namespace zarv {

class ProxyAuthContext;

// Where to go: the prepared proxy address (m_proxyAddr) and the server (m_serverAddr,
// m_strServerName). Ports are in host order.
struct ProxyRoute {
  uint32_t proxyAddr = 0;            // network order
  platform::NetAddress proxyAddrV6;  // the proxy's address instead when it is IPv6 (v6 set)
  uint16_t proxyPort = 0;
  uint32_t serverAddr = 0;  // network order
  uint16_t serverPort = 0;
  std::string serverName;  // "host:port" text sent in CONNECT
  std::string proxyHost;   // configured proxy host text; names the proxy's HTTP service
  proxyio::Wake wake;      // ends the handshake's waits early

  platform::NetAddress ProxyAddress() const {
    return proxyAddrV6.v6 ? proxyAddrV6 : platform::FromIPv4(proxyAddr);
  }
};

// The proxy state of one ZarvComm object: the parsed response, the number of
// responses handled in this attempt, and the integrated-authentication context,
// which lives until the session is destroyed.
class ProxySession {
 public:
  ProxySession();
  ~ProxySession();
  ProxySession(const ProxySession&) = delete;
  ProxySession& operator=(const ProxySession&) = delete;

  // One attempt: connects s to the proxy and runs the handshake of settings.type.
  // s may be replaced by a fresh socket (Basic and the first integrated round);
  // the caller owns whatever s holds afterwards. Returns kOk (tunnel open), kProxy401,
  // kProxy or kProxyAuth.
  Result Connect(platform::SocketHandle& s, const ProxySettings& settings, const ProxyRoute& route);

  HttpHeaderInfo m_headerInfo;
  int m_nAuthRound = 0;
  std::unique_ptr<ProxyAuthContext> m_pAuthContext;
};

// Prepares m_proxyAddr from the settings: the host as a dotted address or a name, the
// port by base's ParsePort. False when the host does not resolve or the port is bad;
// each is logged, and what failed is left 0. Every proxy attempt then fails with kProxy
// without connecting anywhere.
bool ResolveProxyAddress(const ProxySettings& settings, uint32_t& addressNetOrder, uint16_t& port);

// The same over both families: the host may also be an IPv6 address, with or
// without brackets ("[::1]", "::1"), and a name's first address is taken,
// IPv4 ones first.
bool ResolveProxyAddress(const ProxySettings& settings, platform::NetAddress& address, uint16_t& port);

// Convenience for one attempt with a session of its own: resolves the proxy (kProxy when
// that fails) and the target (a dotted address or name, kUnresolvable) and runs
// ProxySession::Connect.
Result ProxyConnect(platform::SocketHandle& s, const ProxySettings& settings, const char* targetHost,
                    uint16_t targetPort);

// Upper bound on the wait for one reply of the proxy (default 30,000 ms).
uint32_t ProxyReplyTimeoutMs();
void SetProxyReplyTimeoutForTesting(uint32_t milliseconds);

// Fixes the Digest client nonce (8 hex digits); null restores fresh random values.
void SetDigestCnonceForTesting(const char* cnonce);

}  // namespace zarv
