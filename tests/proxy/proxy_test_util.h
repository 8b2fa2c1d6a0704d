// Shared pieces of the proxy tests: settings, a logging root, and tunnel checks.
#pragma once

#include <cstdint>
#include <string>

#include "platform/socket.h"
#include "proxy/proxy_settings.h"
#include "temp_log_root.h"

namespace zarv::test {

ProxySettings MakeProxySettings(int type, uint16_t port, const std::string& user = "",
                                const std::string& password = "", const std::string& domain = "",
                                const std::string& host = "127.0.0.1");

// Points both logs (debug log switched on) at a fresh temporary root for the life of the object.
class LogRoot : public zarvtest::DebugLogRoot {
 public:
  LogRoot() : DebugLogRoot("zarv-proxy-log-", "zarvproxy") {}
};

// Sends "ping" through an open tunnel and expects "pong" back.
bool PingThrough(platform::SocketHandle s);

// Runs ProxyConnect from a fresh socket and closes the socket afterwards: the public
// code the host's connect would see, or 1 when the ping found no working tunnel.
int ConnectThrough(const ProxySettings& settings, const char* host, uint16_t port, bool ping = false);

}  // namespace zarv::test
