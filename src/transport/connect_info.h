// The library's form of the host's connection settings and its server list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/secure_zero.h"
#include "proxy/proxy_settings.h"
#include "zarvcomm.h"

namespace zarv {

struct ServerEntry {
  char host[40] = {};  // an IPv6 address without its brackets (see SplitServerItem)
  char port[8] = {};
  int32_t group = 0;
  uint64_t reserved = 0;
};

// Overwrites its secrets when destroyed or replaced.
class ZarvConnectInfo {
 public:
  ZarvConnectInfo();
  explicit ZarvConnectInfo(const ConnectInfo& info);
  ZarvConnectInfo(const ZarvConnectInfo& other);
  ZarvConnectInfo& operator=(const ZarvConnectInfo& other);
  ~ZarvConnectInfo();

  // Parses addressList into servers (and logs each server).
  void ExtractServers();
  void Clear();

  int32_t serverCount = 0;
  std::vector<ServerEntry> servers;
  std::string addressList;
  ProxySettings proxy;
  uint32_t loginValue = 0;
  int32_t loginIdCount = 0;  // 0..80
  std::vector<uint32_t> loginIds;
  std::string userName;
  ConnectInfo record{};  // the record as received (status 912)

 private:
  void Wipe();
};

// A fixed char array of a host record as a string, never reading past its end.
std::string FieldText(const char* text, size_t size);

// The one secret wipe, for the code that takes its secrets from these settings.
using platform::SecureZero;

}  // namespace zarv
