// SOCKS4 and SOCKS5 (RFC 1928, with RFC 1929 user name and password) handshakes.
#pragma once

#include "base/result.h"
#include "platform/socket.h"
#include "proxy/proxy.h"

namespace zarv {

// Each connects s to the proxy and asks it to connect on to the server.
// kOk tunnel open, kProxy failure, kProxyAuth SOCKS4 request not sent completely.
Result Socks4Connect(platform::SocketHandle s, const ProxySettings& settings, const ProxyRoute& route);
Result Socks5Connect(platform::SocketHandle s, const ProxySettings& settings, const ProxyRoute& route);

}  // namespace zarv
