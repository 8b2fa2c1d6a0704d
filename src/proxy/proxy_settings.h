// The proxy part of the connection settings: what the handshakes need, and nothing of
// the server list or the login.
#pragma once

#include <cstdint>
#include <string>

namespace zarv {

// Overwrites the password when destroyed or replaced. It has no move operations on
// purpose: a moved-from string may keep the text in its small buffer, so a move
// copies and the source wipes its own copy when it goes.
class ProxySettings {
 public:
  ProxySettings() = default;
  ProxySettings(const ProxySettings& other) = default;
  ProxySettings& operator=(const ProxySettings& other);
  ~ProxySettings();

  int32_t type = 0;      // 0 none, 1 HTTP CONNECT, 3 and 4 SOCKS4, 5 SOCKS5; others fail every attempt
  std::string host;      // dotted IPv4 address, IPv6 address (brackets optional) or name
  std::string port;      // decimal text
  std::string user;      // SOCKS4 user ID; SOCKS5 and HTTP user name
  std::string password;  // SOCKS5 and HTTP; never logged
  std::string domain;    // HTTP authentication only
  uint8_t flag = 0;      // kept with the settings, not interpreted
};

}  // namespace zarv
