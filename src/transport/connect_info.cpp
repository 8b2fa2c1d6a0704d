#include "transport/connect_info.h"

#include <cstring>

#include "base/port.h"
#include "log/log.h"

namespace zarv {

std::string FieldText(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

static_assert(sizeof(ServerEntry::host) == kServerHostField && sizeof(ServerEntry::port) == kServerPortField);

namespace {
// Copies text into a fixed field, cut to size - 1 characters and terminated.
void CopyCut(char* dest, size_t size, const std::string& text) {
  const size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(dest, text.data(), n);
  dest[n] = '\0';
}
}  // namespace

ZarvConnectInfo::ZarvConnectInfo() = default;

ZarvConnectInfo::ZarvConnectInfo(const ConnectInfo& info) {
  ZLOG_DEBUG("ZarvConnectInfo constructor by ConnectInfo: AddressCount = %d", info.AddressCount);
  record = info;
  serverCount = info.AddressCount;
  addressList = FieldText(info.AddressList, sizeof(info.AddressList));
  proxy.type = info.proxyType;
  proxy.host = FieldText(info.proxyHost, sizeof(info.proxyHost));
  proxy.port = FieldText(info.proxyPort, sizeof(info.proxyPort));
  loginValue = info.loginValue;
  // The record holds 80 entries at most.
  loginIdCount = info.loginIdCount < 0 ? 0 : (info.loginIdCount > 80 ? 80 : info.loginIdCount);
  proxy.flag = info.proxyFlag;
  proxy.user = FieldText(info.proxyUser, sizeof(info.proxyUser));
  proxy.password = FieldText(info.proxyPassword, sizeof(info.proxyPassword));
  proxy.domain = FieldText(info.proxyDomain, sizeof(info.proxyDomain));
  userName = FieldText(info.userName, sizeof(info.userName));
  ExtractServers();
  loginIds.assign(info.loginIds, info.loginIds + loginIdCount);
}

ZarvConnectInfo::ZarvConnectInfo(const ZarvConnectInfo& other) = default;

// Member by member: the record is overwritten whole, and the proxy settings wipe
// their old password themselves.
ZarvConnectInfo& ZarvConnectInfo::operator=(const ZarvConnectInfo& other) = default;

ZarvConnectInfo::~ZarvConnectInfo() { Wipe(); }

// The proxy password wipes itself with the proxy settings.
void ZarvConnectInfo::Wipe() { SecureZero(record.proxyPassword, sizeof(record.proxyPassword)); }

void ZarvConnectInfo::Clear() { *this = ZarvConnectInfo(); }

void ZarvConnectInfo::ExtractServers() {
  servers.clear();
  const std::string& list = addressList;
  int32_t group = 1;
  size_t pos = 0;
  const size_t n = list.size();
  while (true) {
    size_t end = list.find_first_of(";,", pos);
    const bool last = end == std::string::npos;
    if (last) end = n;
    // A separator at the very end gives no further entry.
    if (last && pos == n && !servers.empty()) break;
    std::string item;
    for (size_t i = pos; i < end; ++i) {
      const char ch = list[i];
      if (ch != ' ' && ch != '\r' && ch != '\n') item.push_back(ch);
    }
    ServerEntry e;
    std::string host;
    std::string port;
    SplitServerItem(item, host, port);
    // Items longer than their fields are cut to fit (39 and 7 characters).
    CopyCut(e.host, sizeof(e.host), host);
    CopyCut(e.port, sizeof(e.port), port);
    e.group = group;
    servers.push_back(e);
    if (last) break;
    if (list[end] == ';') ++group;
    pos = end + 1;
  }
  serverCount = static_cast<int32_t>(servers.size());
  for (int32_t i = 0; i < serverCount; ++i) ZLOG_HOST("ExtractServers %d = %s", i, servers[i].host);
}

}  // namespace zarv
