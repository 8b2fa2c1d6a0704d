/*
 * Turns the host's connection settings into a connected socket, working through the server list.
 * SetConnectInfo must run first: it stores the settings, lets Zarv.ini replace the address list
 * and resolves the proxy once. ConnectWithFailover and ConnectNext then pick servers through the
 * shared index m_IPIndex and call ConnectServer, which resolves the current server and connects
 * directly or through the proxy session. On success they hand the link's current connection to the
 * ConnectSteps object, whose StartConnection takes over from there. Cancelling is polled between
 * attempts and also passed down into the connect calls.
 */
#include "transport/connector/connector.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/port.h"
#include "log/log.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "proxy/proxy.h"

namespace zarv {

namespace {

// Only the pointer is kept, so the text behind it must live for as long as the override is set.
// Null brings back the default path.
std::atomic<const char*> g_iniPathOverride{nullptr};
std::atomic<ResolverForTesting> g_resolver{nullptr};

void LogAddress(const char* text, uint16_t port) {
  if (std::strchr(text, ':') != nullptr) {
    ZLOG_HOST("IP: [%s]:%d", text, port);
  } else {
    ZLOG_HOST("IP: %s:%d", text, port);
  }
}

// The folder "etc" is appended to the root without a separator, so log::RootFolder() has to end
// with one.
std::string IniPath() {
  const char* override = g_iniPathOverride.load();
  if (override != nullptr) return override;
  constexpr char kSep = platform::kPathSeparator;
  // Below the same root as the logs: the library's parent folder unless
  // ZARVCOMM_HOME or the per-user fallback moved it.
  return std::string(log::RootFolder()) + "etc" + kSep + "zarv" + kSep + "Zarv.ini";
}

}  // namespace

void SetIniPathForTesting(const char* path) { g_iniPathOverride = path; }

platform::IniFile ReadZarvIni() {
  const std::string path = IniPath();
  platform::IniFile ini;
  switch (ini.Load(path.c_str())) {
    case platform::IniLoad::kRead:
    // A missing file passes silently, while the three cases below are logged. The caller gets an
    // IniFile back in every case and sees no error code.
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
void SetResolverForTesting(ResolverForTesting resolver) { g_resolver = resolver; }
std::string IniPathInUse() { return IniPath(); }

Connector::Connector(Link& link) : m_link(link), m_proxy(std::make_unique<ProxySession>()) {}
Connector::~Connector() = default;

// The proxy name is resolved here and not per attempt, so all attempts until the next call use the
// same proxy address.
void Connector::SetConnectInfo(const ZarvConnectInfo& info, platform::IniFile& ini) {
  ZLOG_DEBUG("Connection Info Setted.");
  m_connectInfo = info;

  char address[1000] = {};
  // Only a non-empty address replaces the host's list. ExtractServers rebuilds servers and
  // serverCount together; the proxy and login settings, and the record as received, stay the
  // host's.
  if (ini.Get("Connection", "Address", "", address, sizeof(address)) > 0 && address[0] != '\0') {
    m_connectInfo.addressList = address;
    m_connectInfo.ExtractServers();
  }

  m_proxyAddr = 0;
  m_proxyAddrV6 = platform::NetAddress{};
  m_proxyPort = 0;
  m_bProxyResolved = false;
  if (m_connectInfo.proxy.type != 0) {
    // An unresolvable name or a bad port makes every proxy attempt fail with -30
    // rather than connecting to a made-up address.
    platform::NetAddress proxyAddress;
    m_bProxyResolved = ResolveProxyAddress(m_connectInfo.proxy, proxyAddress, m_proxyPort);
    // Just one of the two fields is filled: ConnectServer uses m_proxyAddrV6 when its v6 flag is
    // set and m_proxyAddr otherwise, which is why both were reset above.
    if (proxyAddress.v6) {
      m_proxyAddrV6 = proxyAddress;
    } else {
      std::memcpy(&m_proxyAddr, proxyAddress.bytes, 4);
    }
  }
  // The old index belonged to the previous list, so the new one starts at its first server.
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
  // Until the host is resolved the name shows the configured text, so an attempt that fails early
  // still names its server; the resolved address replaces it below.
  FormatServerName(entry.host, entry.port);
  if (entry.host[0] == '\0') {
    ZLOG_HOST("Cannot connected, server %d has no host", m_IPIndex);
    return Result::kNoConnection;
  }
  uint16_t port = 0;
  if (!ParsePort(entry.port, port)) {
    ZLOG_HOST("Cannot connected, invalid port: %s (%s)", entry.port, PortProblem(entry.port));
    return Result::kNoConnection;
  }
  std::vector<platform::NetAddress> addresses;
  const ResolverForTesting resolver = g_resolver.load();
  // A resolver that returns true must have delivered at least one address, because
  // addresses.front() is read below without a check.
  if (!(resolver != nullptr ? resolver : &platform::ResolveAll)(entry.host, addresses)) {
    ZLOG_HOST("Cannot resolve the server name %s", entry.host);
    return Result::kUnresolvable;
  }
  // SOCKS carries an IPv4 server address: the first one the host has.
  m_serverAddr = 0;
  bool hasIPv4 = false;
  for (const platform::NetAddress& a : addresses) {
    if (!a.v6) {
      std::memcpy(&m_serverAddr, a.bytes, 4);
      hasIPv4 = true;
      break;
    }
  }
  m_serverPort = port;
  char text[platform::kAddressTextSize] = {};
  platform::FormatAddress(addresses.front(), text, sizeof(text));
  FormatServerName(text, entry.port);

  // The socket is made before the connection is fetched, so conn belongs to this attempt and not
  // to the one before.
  m_link.CreateSocket();
  std::shared_ptr<Connection> conn = m_link.CurrentConnection();

  ZLOG_HOST("Connecting..., m_IPIndex = %d", m_IPIndex);
  ZLOG_HOST("Server: %s", m_strServerName);
  LogAddress(text, port);
  ZLOG_HOST("Proxy Type: %d", m_connectInfo.proxy.type);
  if (m_connectInfo.proxy.type != 0) {
    char proxyText[platform::kAddressTextSize] = {};
    const platform::NetAddress proxyAddress =
        m_proxyAddrV6.v6 ? m_proxyAddrV6 : platform::FromIPv4(m_proxyAddr);
    platform::FormatAddress(proxyAddress, proxyText, sizeof(proxyText));
    ZLOG_HOST("Proxy IP String: %s:%s", m_connectInfo.proxy.host.c_str(), m_connectInfo.proxy.port.c_str());
    if (proxyAddress.v6) {
      ZLOG_HOST("Proxy IP: [%s]:%d", proxyText, m_proxyPort);
    } else {
      ZLOG_HOST("Proxy IP: %s:%d", proxyText, m_proxyPort);
    }
  }
  // Zeroed before the switch, so a direct connect does not keep the round count of an earlier
  // proxy handshake.
  m_nAuthRound = 0;

  switch (m_connectInfo.proxy.type) {
    case 0: {
      if (!conn) return Result::kNoConnection;
      return ConnectDirect(*conn, addresses, entry.port);
    }
    case 1:
    case 3:
    case 4:
    case 5: {
      if (!conn || !m_bProxyResolved) return Result::kProxy;
      // Type 1 may go on without an IPv4 address: m_serverAddr is then 0 and the route still
      // carries the address as text in serverName.
      if (!hasIPv4 && m_connectInfo.proxy.type != 1) {
        ZLOG_HOST("Cannot connected, SOCKS needs an IPv4 address for %s", entry.host);
        return Result::kProxy;
      }
      ProxyRoute route;
      route.proxyAddr = m_proxyAddr;
      route.proxyAddrV6 = m_proxyAddrV6;
      route.proxyPort = m_proxyPort;
      route.serverAddr = m_serverAddr;
      route.serverPort = m_serverPort;
      route.serverName = m_strServerName;
      route.proxyHost = m_connectInfo.proxy.host;
      // The proxy path gets the same cancel signal and timeout as ConnectDirect.
      route.wake.cancel = m_wake.cancel;
      route.wake.connectTimeoutMs = m_wake.connectTimeoutMs;
      // No thread uses the connection yet, so the handshake may replace its socket.
      platform::SocketHandle s = conn->socket;
      const Result r = m_proxy->Connect(s, m_connectInfo.proxy, route);
      // Stored back before the result is looked at: after a failed handshake, too, the connection
      // must hold the socket that is now in use.
      conn->socket = s;
      m_nAuthRound = m_proxy->m_nAuthRound;
      return r;
    }
    default:
      return Result::kProxy;
  }
}

void Connector::FormatServerName(const char* host, const char* port) {
  // A colon in the host marks an IPv6 address, which needs brackets to set it apart from the port:
  // "::1" and "80" give "[::1]:80".
  const bool v6 = std::strchr(host, ':') != nullptr;
  std::snprintf(m_strServerName, sizeof(m_strServerName), v6 ? "[%s]:%s" : "%s:%s", host, port);
}

// Tries the addresses in the resolver's order and stops at the first that connects. ConnectServer
// has already named and logged the first one, so only later ones update the server name.
Result Connector::ConnectDirect(Connection& conn, const std::vector<platform::NetAddress>& addresses,
                                const char* portText) {
  int error = 0;
  for (size_t i = 0; i < addresses.size(); ++i) {
    // A disconnect ends the walk through the addresses too.
    if (m_wake.cancel != nullptr && m_wake.cancel->IsSet()) break;
    const platform::NetAddress& a = addresses[i];
    if (i > 0) {
      char text[platform::kAddressTextSize] = {};
      platform::FormatAddress(a, text, sizeof(text));
      FormatServerName(text, portText);
      LogAddress(text, m_serverPort);
    }
    // The link's fresh socket is IPv4; another family, or a socket a failed
    // connect has used, is replaced (no thread uses the connection yet).
    if (i > 0 || a.v6) {
      const platform::SocketHandle fresh = platform::TcpSocketFor(a);
      if (fresh == platform::kInvalidSocket) {
        ZLOG_HOST("Failed to create a socket: %d", platform::LastSocketError());
        continue;
      }
      // The old socket is closed only once its replacement exists; if creation fails, conn keeps a
      // handle it still owns and the walk goes on.
      platform::Close(conn.socket);
      conn.socket = fresh;
    }
    error = platform::ConnectWaiting(conn.socket, a, m_serverPort, m_wake.connectTimeoutMs, m_wake.cancel);
    if (error == 0) return Result::kOk;
    ZLOG_HOST("Cannot connected, error no: %d", error);
  }
  return Result::kNoConnection;
}

// Each step of the outer loop is one server. With 2 servers, 3 attempts and 1 pass from index 0
// the order is 0,0,0,1,1,1; with 1 attempt and 3 passes it is 0,1,0,1,0,1.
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
        // A later failure overwrites an earlier one, so the last attempt decides what is returned.
        result = r;
        ++k;
        continue;
      }
      result = steps.StartConnection(m_link.CurrentConnection(), threadError);
      // A connection that was made but could not be started ends the whole failover: no other
      // server is tried and the index stays.
      if (!Ok(result)) return result;
      made = true;
      break;
    }
    // The index moves on after a success too, so the next connect begins with the following
    // server.
    if (k == attemptsPerServer || made) m_IPIndex = (m_IPIndex + 1) % count;
    if (made) return Result::kOk;
  }
  // Only kNoConnection leads to NoServerReached. If the last server could not be resolved,
  // kUnresolvable is returned here without that call.
  if (result != Result::kNoConnection) return result;
  // A cancelled connect arms nothing: the host has disconnected.
  if (steps.CancelRequested()) return Result::kNoConnection;
  steps.NoServerReached();
  return Result::kNoConnection;
}

// Makes a single attempt on a single server, without retries and without NoServerReached.
Result Connector::ConnectNext(ConnectSteps& steps, int& threadError) {
  const int count = m_connectInfo.serverCount;
  // Also keeps the modulo below from dividing by zero.
  if (count <= 0) return Result::kNotReady;
  if (steps.CancelRequested()) return Result::kNoConnection;
  Result result = ConnectServer();
  if (Ok(result)) result = steps.StartConnection(m_link.CurrentConnection(), threadError);
  // Moves on whatever the outcome, even when StartConnection failed, unlike ConnectWithFailover; a
  // cancelled call has returned earlier and leaves the index alone.
  m_IPIndex = (m_IPIndex + 1) % count;
  return result;
}

}  // namespace zarv
