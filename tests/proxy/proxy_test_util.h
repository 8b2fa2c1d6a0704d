// Shared pieces of the proxy tests: settings, a logging root, and tunnel checks.
#pragma once

#include <cstdint>
#include <string>

#include "api/connect_info.h"
#include "platform/socket.h"

namespace zarv::test {

ZarvConnectInfo ProxySettings(int proxyType, uint16_t port, const std::string& user = "",
                              const std::string& password = "", const std::string& domain = "",
                              const std::string& host = "127.0.0.1");

// Points both logs (debug log switched on) at a fresh temporary root for the life of the object.
class LogRoot {
 public:
  LogRoot();
  ~LogRoot();
  // Everything written to either log so far.
  std::string Text() const;

 private:
  std::string root_;
};

// Sends "ping" through an open tunnel and expects "pong" back.
bool PingThrough(platform::SocketHandle s);

// Runs ProxyConnect from a fresh socket and closes the socket afterwards.
int ConnectThrough(const ZarvConnectInfo& info, const char* host, uint16_t port, bool ping = false);

}  // namespace zarv::test
