#include "proxy/proxy.h"

#include <atomic>

#include "log/log.h"
#include "proxy/http_connect.h"
#include "proxy/integrated_auth.h"
#include "proxy/socks.h"

namespace zarv {

namespace {

std::atomic<uint32_t> g_replyTimeoutMs{30000};

// Decimal port text; false unless it is 1 to 65535 with nothing after the digits.
bool ParsePort(const std::string& text, uint16_t& port) {
  if (text.empty() || text.size() > 5) return false;
  uint32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + uint32_t(c - '0');
  }
  if (v == 0 || v > 65535) return false;
  port = static_cast<uint16_t>(v);
  return true;
}

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

uint32_t ProxyReplyTimeoutMs() { return g_replyTimeoutMs.load(std::memory_order_relaxed); }

void SetProxyReplyTimeoutForTesting(uint32_t milliseconds) {
  g_replyTimeoutMs.store(milliseconds == 0 ? 30000 : milliseconds, std::memory_order_relaxed);
}

ProxySession::ProxySession() = default;
ProxySession::~ProxySession() = default;

int ProxySession::Connect(platform::SocketHandle& s, const ZarvConnectInfo& info, const ProxyRoute& route) {
  m_nAuthRound = 0;
  switch (info.proxyType) {
    case 1:
      return HttpProxyConnect(*this, s, info, route);
    case 3:
    case 4:
      return Socks4Connect(s, info, route);
    case 5:
      return Socks5Connect(s, info, route);
    default:
      ZLOG_ERROR("Unsupported proxy type: %d", info.proxyType);
      return -30;
  }
}

bool ResolveProxyAddress(const ZarvConnectInfo& info, uint32_t& addressNetOrder, uint16_t& port) {
  addressNetOrder = 0xFFFFFFFFu;
  port = 0;
  const bool portOk = ParsePort(info.proxyPort, port);
  bool resolved = false;
  if (!info.proxyHost.empty() && (IsLetter(info.proxyHost[0]) || (info.proxyHost[0] >= '0' && info.proxyHost[0] <= '9'))) {
    resolved = platform::ResolveIPv4(info.proxyHost.c_str(), addressNetOrder);
  }
  if (!resolved) {
    addressNetOrder = 0xFFFFFFFFu;
    ZLOG_ERROR("Proxy host does not resolve: %s", info.proxyHost.c_str());
  }
  if (!portOk) ZLOG_ERROR("Proxy port is not valid: %s", info.proxyPort.c_str());
  return resolved && portOk;
}

int ProxyConnect(platform::SocketHandle& s, const ZarvConnectInfo& info, const char* targetHost,
                 uint16_t targetPort) {
  ProxyRoute route;
  ResolveProxyAddress(info, route.proxyAddr, route.proxyPort);
  route.proxyHost = info.proxyHost;
  route.serverPort = targetPort;
  const std::string host = targetHost != nullptr ? targetHost : "";
  if (!platform::ResolveIPv4(host.c_str(), route.serverAddr)) {
    ZLOG_ERROR("Server does not resolve: %s", host.c_str());
    return -12;
  }
  char dotted[16];
  platform::FormatIPv4(route.serverAddr, dotted);
  route.serverName = std::string(dotted) + ":" + std::to_string(targetPort);
  ProxySession session;
  return session.Connect(s, info, route);
}

}  // namespace zarv
