#include "transport/connect_info.h"

#include <cstring>

#include "log/log.h"

namespace zarv {

std::string FieldText(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

namespace {
// Copies text into a fixed field, cut to size - 1 characters and terminated.
void CopyCut(char* dest, size_t size, const std::string& text) {
  const size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(dest, text.data(), n);
  dest[n] = '\0';
}
}  // namespace

bool SplitBracketed(const std::string& item, std::string& host, std::string& port) {
  if (item.size() < 2 || item[0] != '[') return false;
  const size_t close = item.find(']');
  if (close == std::string::npos) return false;
  std::string inside = item.substr(1, close - 1);
  // Brackets hold an IPv6 address; anything else keeps the plain reading.
  if (inside.find(':') == std::string::npos) return false;
  if (close + 1 == item.size()) {
    port = "443";
  } else if (item[close + 1] == ':') {
    port = item.substr(close + 2);
  } else {
    return false;
  }
  host = std::move(inside);
  return true;
}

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
    if (!SplitBracketed(item, host, port)) {
      const size_t colon = item.find(':');
      host = colon == std::string::npos ? item : item.substr(0, colon);
      port = colon == std::string::npos ? std::string("443") : item.substr(colon + 1);
    }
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
  for (int32_t i = 0; i < serverCount; ++i) ZLOG_ERROR("ExtractServers %d = %s", i, servers[i].host);
}

}  // namespace zarv
