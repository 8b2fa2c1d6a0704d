#include "proxy/proxy_settings.h"

#include "proxy/proxy_io.h"

namespace zarv {

ProxySettings& ProxySettings::operator=(const ProxySettings& other) {
  if (this == &other) return *this;
  // Before the copy: a shorter password would leave the tail of the old one behind.
  proxyio::WipeString(password);
  type = other.type;
  host = other.host;
  port = other.port;
  user = other.user;
  password = other.password;
  domain = other.domain;
  flag = other.flag;
  return *this;
}

ProxySettings::~ProxySettings() { proxyio::WipeString(password); }

}  // namespace zarv
