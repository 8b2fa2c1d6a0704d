#include "proxy_test_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "platform/socket_wait.h"
#include "proxy/proxy.h"

namespace zarv::test {

ZarvConnectInfo ProxySettings(int proxyType, uint16_t port, const std::string& user, const std::string& password,
                              const std::string& domain, const std::string& host) {
  ConnectInfo rec{};
  std::snprintf(rec.AddressList, sizeof(rec.AddressList), "%s", "127.0.0.1:1");
  rec.proxyType = proxyType;
  std::snprintf(rec.proxyHost, sizeof(rec.proxyHost), "%s", host.c_str());
  std::snprintf(rec.proxyPort, sizeof(rec.proxyPort), "%u", unsigned(port));
  std::snprintf(rec.proxyUser, sizeof(rec.proxyUser), "%s", user.c_str());
  std::snprintf(rec.proxyPassword, sizeof(rec.proxyPassword), "%s", password.c_str());
  std::snprintf(rec.proxyDomain, sizeof(rec.proxyDomain), "%s", domain.c_str());
  return ZarvConnectInfo(rec);
}

bool PingThrough(platform::SocketHandle s) {
  if (platform::Send(s, "ping", 4) != 4) return false;
  char buf[4];
  size_t have = 0;
  while (have < 4) {
    if (platform::WaitReadable(s, 5000) != 1) return false;
    int64_t r = platform::Recv(s, buf + have, 4 - have);
    if (r <= 0) return false;
    have += static_cast<size_t>(r);
  }
  return std::memcmp(buf, "pong", 4) == 0;
}

int ConnectThrough(const ZarvConnectInfo& info, const char* host, uint16_t port, bool ping) {
  platform::SocketHandle s = platform::TcpSocket();
  int rc = ProxyConnect(s, info, host, port);
  if (rc == 0 && ping) rc = PingThrough(s) ? 0 : 1;
  platform::Close(s);
  return rc;
}

}  // namespace zarv::test
