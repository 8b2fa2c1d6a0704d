// The library's own proxy traversal on Windows, for the real-proxy runs under wine: one
// ProxyConnect through an HTTP proxy with the given credentials (the scheme is whatever
// the proxy offers), then a line through the tunnel to a listener of our own.
//
//   zarv_proxy_probe PROXYADDR PORT PROXYHOST USER PASSWORD DOMAIN LOGROOT
//
// LOGROOT (a folder ending in a separator) receives the library's logs, for the caller to
// check. Exit status: 0 tunnel open and working; 1 ProxyConnect gave -31 (authentication
// failed); 3 anything else. The password is never printed.
#include <winsock2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "log/log.h"
#include "platform/socket.h"
#include "platform/socket_wait.h"
#include "proxy/proxy.h"

namespace {

void Quit(int code, const char* why, int rc) {
  std::printf("%s (ProxyConnect %d)\n", why, rc);
  std::fflush(stdout);
  zarv::log::Shutdown();
  std::exit(code);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 8) {
    std::printf("usage: zarv_proxy_probe PROXYADDR PORT PROXYHOST USER PASSWORD DOMAIN LOGROOT\n");
    return 3;
  }
  zarv::log::ResetForTesting(argv[7], "ZarvComm");
  if (!zarv::platform::NetStartup()) Quit(3, "socket layer did not start", 0);
  zarv::SetProxyReplyTimeoutForTesting(10000);

  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in la{};
  la.sin_family = AF_INET;
  la.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int laLen = sizeof(la);
  if (listener == INVALID_SOCKET || bind(listener, reinterpret_cast<sockaddr*>(&la), sizeof(la)) != 0 ||
      listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&la), &laLen) != 0) {
    Quit(3, "listener failed", 0);
  }

  zarv::ProxySettings settings;
  settings.type = 1;
  // The host names the proxy's service ("HTTP/" + host); the address is where it listens.
  settings.host = argv[3];
  settings.port = argv[2];
  settings.user = argv[4];
  settings.password = argv[5];
  settings.domain = argv[6];
  // localhost must reach the proxy on 127.0.0.1 whatever the resolver prefers.
  if (std::strcmp(argv[3], "localhost") != 0 && std::strcmp(argv[3], argv[1]) != 0) {
    Quit(3, "PROXYHOST must be localhost or PROXYADDR", 0);
  }

  zarv::platform::SocketHandle s = zarv::platform::TcpSocket();
  const int rc = zarv::ToPublicCode(zarv::ProxyConnect(s, settings, "127.0.0.1", ntohs(la.sin_port)));
  if (rc == -31) Quit(1, "proxy authentication failed", rc);
  if (rc != 0) Quit(3, "proxy traversal failed", rc);

  fd_set ready;
  FD_ZERO(&ready);
  FD_SET(listener, &ready);
  timeval tv{15, 0};
  if (select(0, &ready, nullptr, nullptr, &tv) != 1)
    Quit(3, "the proxy never reached the tunnel's far end", rc);
  SOCKET remote = accept(listener, nullptr, nullptr);
  const char line[] = "zarv-ok\n";
  if (remote == INVALID_SOCKET || send(remote, line, int(sizeof(line) - 1), 0) != int(sizeof(line) - 1)) {
    Quit(3, "the far end could not send", rc);
  }
  std::string got;
  char buf[64];
  while (got.size() < sizeof(line) - 1) {
    if (zarv::platform::WaitReadable(s, 15000) != 1) break;
    int64_t n = zarv::platform::Recv(s, buf, sizeof(buf));
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  if (got != line) Quit(3, "the tunnel did not carry the line", rc);
  closesocket(remote);
  closesocket(listener);
  zarv::platform::Close(s);
  Quit(0, "authenticated; tunnel carries data", rc);
}
