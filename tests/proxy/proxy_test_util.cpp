#include "proxy_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "log/log.h"
#include "platform/socket_wait.h"
#include "proxy/proxy.h"

namespace zarv::test {

namespace fs = std::filesystem;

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

LogRoot::LogRoot() {
  std::random_device rd;
  root_ = (fs::temp_directory_path() / ("zarv-proxy-log-" + std::to_string(rd()))).string() + "/";
  fs::create_directories(root_ + "etc/zarv");
  std::ofstream(root_ + "etc/zarv/zarv.debug") << "on\n";
  log::ResetForTesting(root_.c_str(), "zarvproxy");
  log::UpdateDebugLog();
}

LogRoot::~LogRoot() {
  log::Shutdown();
  std::error_code ec;
  fs::remove_all(root_, ec);
}

std::string LogRoot::Text() const {
  std::string all;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(root_, ec)) {
    if (!e.is_regular_file() || e.path().filename() == "zarv.debug") continue;
    std::ifstream f(e.path(), std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    all += ss.str();
  }
  return all;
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
