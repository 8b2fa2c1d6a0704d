#include "transport/connector/connector.h"

#include <cstdio>
#include <string>

#include "base/port.h"
#include "log/log.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "proxy/proxy.h"

namespace zarv {

namespace {

std::atomic<const char*> g_iniPathOverride{nullptr};

std::string IniPath() {
  const char* override = g_iniPathOverride.load();
  if (override != nullptr) return override;
  constexpr char kSep = platform::kPathSeparator;
  return std::string(log::ModuleFolder()) + ".." + kSep + "etc" + kSep + "zarv" + kSep + "Zarv.ini";
}

}  // namespace

void SetIniPathForTesting(const char* path) { g_iniPathOverride = path; }

platform::IniFile ReadZarvIni() {
  const std::string path = IniPath();
  platform::IniFile ini;
  switch (ini.Load(path.c_str())) {
    case platform::IniLoad::kRead:
    case platform::IniLoad::kMissing:
      break;
    case platform::IniLoad::kNotRegular:
      ZLOG_HOST("Zarv.ini: %s is not a regular file; not read, settings kept", path.c_str());
      break;
    case platform::IniLoad::kTooLarge:
      ZLOG_HOST("Zarv.ini: %s is %lld bytes, above %lld; not read, settings kept", path.c_str(),
                static_cast<long long>(ini.FileBytes()), static_cast<long long>(platform::kMaxIniBytes));
      break;
    case platform::IniLoad::kUnreadable:
      ZLOG_HOST("Zarv.ini: %s cannot be read; not read, settings kept", path.c_str());
      break;
  }
  return ini;
}

Connector::Connector(Link& link) : m_link(link), m_proxy(std::make_unique<ProxySession>()) {}
Connector::~Connector() = default;

void Connector::SetConnectInfo(const ZarvConnectInfo& info, platform::IniFile& ini) {
  ZLOG_DEBUG("Connection Info Setted.");
  m_connectInfo = info;

  char address[1000] = {};
  if (ini.Get("Connection", "Address", "", address, sizeof(address)) > 0 && address[0] != '\0') {
    m_connectInfo.addressList = address;
    m_connectInfo.ExtractServers();
  }

  m_proxyAddr = 0;
  m_proxyPort = 0;
  m_bProxyResolved = false;
  if (m_connectInfo.proxy.type != 0) {
    // An unresolvable name or a bad port makes every proxy attempt fail with -30
    // rather than connecting to a made-up address.
    m_bProxyResolved = ResolveProxyAddress(m_connectInfo.proxy, m_proxyAddr, m_proxyPort);
  }
  m_IPIndex = 0;
  m_link.CreateSocket();
}

// --- Connecting ----------------------------------------------------------------

Result Connector::ConnectServer() {
  const int count = static_cast<int>(m_connectInfo.servers.size());
  if (m_connectInfo.serverCount == 0 || count == 0) return Result::kNotReady;
  if (m_IPIndex < 0 || m_IPIndex >= count) m_IPIndex = 0;
  if (m_attemptObserver != nullptr) m_attemptObserver(m_IPIndex);

  const ServerEntry& entry = m_connectInfo.servers[static_cast<size_t>(m_IPIndex)];
  std::snprintf(m_strServerName, sizeof(m_strServerName), "%s:%s", entry.host, entry.port);
  if (entry.host[0] == '\0') {
    ZLOG_HOST("Cannot connected, server %d has no host", m_IPIndex);
    return Result::kNoConnection;
  }
  uint16_t port = 0;
  if (!ParsePort(entry.port, port)) {
    ZLOG_HOST("Cannot connected, invalid port: %s", entry.port);
    return Result::kNoConnection;
  }
  uint32_t address = 0;
  if (!platform::ResolveIPv4(entry.host, address)) {
    ZLOG_HOST("Cannot resolve the server name %s", entry.host);
    return Result::kUnresolvable;
  }
  m_serverAddr = address;
  m_serverPort = port;
  char dotted[16] = {};
  platform::FormatIPv4(address, dotted);
  std::snprintf(m_strServerName, sizeof(m_strServerName), "%s:%s", dotted, entry.port);

  m_link.CreateSocket();
  std::shared_ptr<Connection> conn = m_link.CurrentConnection();

  ZLOG_HOST("Connecting..., m_IPIndex = %d", m_IPIndex);
  ZLOG_HOST("Server: %s", m_strServerName);
  ZLOG_HOST("IP: %s:%d", dotted, port);
  ZLOG_HOST("Proxy Type: %d", m_connectInfo.proxy.type);
  if (m_connectInfo.proxy.type != 0) {
    char proxyDotted[16] = {};
    platform::FormatIPv4(m_proxyAddr, proxyDotted);
    ZLOG_HOST("Proxy IP String: %s:%s", m_connectInfo.proxy.host.c_str(), m_connectInfo.proxy.port.c_str());
    ZLOG_HOST("Proxy IP: %s:%d", proxyDotted, m_proxyPort);
  }
  m_nAuthRound = 0;

  switch (m_connectInfo.proxy.type) {
    case 0: {
      if (!conn) return Result::kNoConnection;
      const int error = platform::Connect(conn->socket, m_serverAddr, m_serverPort);
      if (error == 0) return Result::kOk;
      ZLOG_HOST("Cannot connected, error no: %d", error);
      return Result::kNoConnection;
    }
    case 1:
    case 3:
    case 4:
    case 5: {
      if (!conn || !m_bProxyResolved) return Result::kProxy;
      ProxyRoute route;
      route.proxyAddr = m_proxyAddr;
      route.proxyPort = m_proxyPort;
      route.serverAddr = m_serverAddr;
      route.serverPort = m_serverPort;
      route.serverName = m_strServerName;
      route.proxyHost = m_connectInfo.proxy.host;
      // No thread uses the connection yet, so the handshake may replace its socket.
      platform::SocketHandle s = conn->socket;
      const int r = m_proxy->Connect(s, m_connectInfo.proxy, route);
      conn->socket = s;
      m_nAuthRound = m_proxy->m_nAuthRound;
      return FromPublicCode(r);
    }
    default:
      return Result::kProxy;
  }
}

Result Connector::ConnectWithFailover(int attemptsPerServer, int passes, ConnectSteps& steps,
                                      int& threadError) {
  Result result = Result::kNoConnection;
  const int count = m_connectInfo.serverCount;
  const int total = count * passes;
  for (int a = 0; a < total; ++a) {
    if (steps.CancelRequested()) return Result::kNoConnection;
    int k = 0;
    bool made = false;
    while (k < attemptsPerServer) {
      // A disconnect stops the connect before its next attempt, on this server too.
      if (k > 0 && steps.CancelRequested()) return Result::kNoConnection;
      const Result r = ConnectServer();
      if (!Ok(r)) {
        result = r;
        ++k;
        continue;
      }
      result = steps.StartConnection(m_link.CurrentConnection(), threadError);
      if (!Ok(result)) return result;
      made = true;
      break;
    }
    if (k == attemptsPerServer || made) m_IPIndex = (m_IPIndex + 1) % count;
    if (made) return Result::kOk;
  }
  if (result != Result::kNoConnection) return result;
  // A cancelled connect arms nothing: the host has disconnected.
  if (steps.CancelRequested()) return Result::kNoConnection;
  steps.NoServerReached();
  return Result::kNoConnection;
}

Result Connector::ConnectNext(ConnectSteps& steps, int& threadError) {
  const int count = m_connectInfo.serverCount;
  if (count <= 0) return Result::kNotReady;
  if (steps.CancelRequested()) return Result::kNoConnection;
  Result result = ConnectServer();
  if (Ok(result)) result = steps.StartConnection(m_link.CurrentConnection(), threadError);
  m_IPIndex = (m_IPIndex + 1) % count;
  return result;
}

}  // namespace zarv
