// SOCKS4 and SOCKS5 (RFC 1928, with RFC 1929 user name and password) handshakes.
#pragma once

#include "platform/socket.h"
#include "proxy/proxy.h"

namespace zarv {

// Each connects s to the proxy and asks it to connect on to the server.
// 0 tunnel open, -30 failure, -31 SOCKS4 request not sent completely.
int Socks4Connect(platform::SocketHandle s, const ProxySettings& settings, const ProxyRoute& route);
int Socks5Connect(platform::SocketHandle s, const ProxySettings& settings, const ProxyRoute& route);

}  // namespace zarv
