#include "proxy/proxy.h"

#include <atomic>
#include <vector>

#include "base/port.h"
#include "log/log.h"
#include "proxy/http_connect.h"
#include "proxy/integrated_auth.h"
#include "proxy/socks.h"

namespace zarv {

namespace {

// Relaxed access is enough: the number stands alone and no other data is published through it.
std::atomic<uint32_t> g_replyTimeoutMs{30000};

}  // namespace

uint32_t ProxyReplyTimeoutMs() { return g_replyTimeoutMs.load(std::memory_order_relaxed); }

void SetProxyReplyTimeoutForTesting(uint32_t milliseconds) {
  g_replyTimeoutMs.store(milliseconds == 0 ? 30000 : milliseconds, std::memory_order_relaxed);
}

ProxySession::ProxySession() = default;
ProxySession::~ProxySession() = default;

Result ProxySession::Connect(platform::SocketHandle& s, const ProxySettings& settings,
                             const ProxyRoute& route) {
  m_nAuthRound = 0;
  if (route.proxyAddrV6.v6) {
    // The caller's socket is IPv4; the proxy is reached over IPv6.
    const platform::SocketHandle fresh = platform::TcpSocketFor(route.proxyAddrV6);
    if (fresh == platform::kInvalidSocket) {
      ZLOG_ERROR("Failed to create a socket: %d", platform::LastSocketError());
      return Result::kProxy;
    }
    platform::Close(s);
    s = fresh;
  }
  switch (settings.type) {
    case 1:
      return HttpProxyConnect(*this, s, settings, route);
    case 3:
    case 4:
      return Socks4Connect(s, settings, route);
    case 5:
      return Socks5Connect(s, settings, route);
    default:
      ZLOG_HOST("Unsupported proxy type: %d", settings.type);
      return Result::kProxy;
  }
}

bool ResolveProxyAddress(const ProxySettings& settings, uint32_t& addressNetOrder, uint16_t& port) {
  addressNetOrder = 0;
  port = 0;
  const bool resolved = platform::ResolveIPv4(settings.host.c_str(), addressNetOrder);
  if (!resolved) ZLOG_HOST("Cannot resolve the proxy host %s", settings.host.c_str());
  const bool portOk = ParsePort(settings.port, port);
  if (!portOk) ZLOG_HOST("Invalid proxy port: %s", settings.port.c_str());
  return resolved && portOk;
}

bool ResolveProxyAddress(const ProxySettings& settings, platform::NetAddress& address, uint16_t& port) {
  address = platform::NetAddress{};
  port = 0;
  std::string host = settings.host;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::vector<platform::NetAddress> list;
  const bool resolved = platform::ResolveAll(host.c_str(), list);
  if (resolved) {
    address = list.front();
  } else {
    ZLOG_ERROR("Cannot resolve the proxy host %s", settings.host.c_str());
  }
  const bool portOk = ParsePort(settings.port, port);
  if (!portOk) ZLOG_ERROR("Invalid proxy port: %s", settings.port.c_str());
  return resolved && portOk;
}

Result ProxyConnect(platform::SocketHandle& s, const ProxySettings& settings, const char* targetHost,
                    uint16_t targetPort) {
  ProxyRoute route;
  if (!ResolveProxyAddress(settings, route.proxyAddr, route.proxyPort)) return Result::kProxy;
  route.proxyHost = settings.host;
  route.serverPort = targetPort;
  const std::string host = targetHost != nullptr ? targetHost : "";
  if (!platform::ResolveIPv4(host.c_str(), route.serverAddr)) {
    ZLOG_HOST("Server does not resolve: %s", host.c_str());
    return Result::kUnresolvable;
  }
  char dotted[16];
  platform::FormatIPv4(route.serverAddr, dotted);
  route.serverName = std::string(dotted) + ":" + std::to_string(targetPort);
  ProxySession session;
  return session.Connect(s, settings, route);
}

}  // namespace zarv
