#include "proxy_test_util.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/socket_wait.h"
#include "proxy/proxy.h"

namespace zarv::test {

ProxySettings MakeProxySettings(int type, uint16_t port, const std::string& user, const std::string& password,
                                const std::string& domain, const std::string& host) {
  ProxySettings settings;
  settings.type = type;
  settings.host = host;
  settings.port = std::to_string(port);
  settings.user = user;
  settings.password = password;
  settings.domain = domain;
  return settings;
}

bool PingThrough(platform::SocketHandle s) {
  if (platform::Send(s, "ping", 4) != 4) return false;
  char buf[4];
  size_t have = 0;
  while (have < 4) {
    // The reply can arrive in pieces, so the wait is repeated before each read and applies to the
    // next piece only, not to the whole reply.
    if (platform::WaitReadable(s, 5000) != 1) return false;
    int64_t r = platform::Recv(s, buf + have, 4 - have);
    if (r <= 0) return false;
    have += static_cast<size_t>(r);
  }
  return std::memcmp(buf, "pong", 4) == 0;
}

int ConnectThrough(const ProxySettings& settings, const char* host, uint16_t port, bool ping) {
  platform::SocketHandle s = platform::TcpSocket();
  int rc = ToPublicCode(ProxyConnect(s, settings, host, port));
  if (rc == 0 && ping) rc = PingThrough(s) ? 0 : 1;
  platform::Close(s);
  return rc;
}

}  // namespace zarv::test
