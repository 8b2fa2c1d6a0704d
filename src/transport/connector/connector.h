// The connector: the settings of the next connect, and reaching a server from
// the list, directly or through a proxy, failing over from one to the next.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ini.h"
#include "platform/socket.h"
#include "platform/socket_wait.h"
#include "transport/connect_info.h"
#include "transport/link/link.h"

namespace zarv {

class ProxySession;

// What a connect does once a TCP connection is made, and how it is stopped.
class ConnectSteps {
 public:
  // A disconnect asked the running connect to stop.
  virtual bool CancelRequested() = 0;
  // Starts the threads and the login on the connection made (threadError as
  // Link::StartThreads sets it).
  virtual Result StartConnection(const std::shared_ptr<Connection>& conn, int& threadError) = 0;
  // Every attempt failed to reach a server.
  virtual void NoServerReached() = 0;

 protected:
  ~ConnectSteps() = default;
};

class Connector {
 public:
  // link must outlive the object; its current connection is the socket used.
  explicit Connector(Link& link);
  ~Connector();
  Connector(const Connector&) = delete;
  Connector& operator=(const Connector&) = delete;

  // Takes the settings (the "Address" of Zarv.ini as read into ini, when set,
  // replaces the server list), resolves the proxy and makes a fresh socket.
  void SetConnectInfo(const ZarvConnectInfo& info, platform::IniFile& ini);
  // One attempt at the server m_IPIndex: kOk connected, kNotReady no servers,
  // kUnresolvable, kNoConnection refused, kProxy / kProxyAuth / kProxy401.
  Result ConnectServer();
  // Every server in turn from m_IPIndex, attemptsPerServer times each, the
  // whole list passes times; m_IPIndex moves on past a server tried out or made.
  Result ConnectWithFailover(int attemptsPerServer, int passes, ConnectSteps& steps, int& threadError);

  // One attempt at the server m_IPIndex and, when reached, the connection's
  // start; m_IPIndex then moves on to the next server whatever the outcome.
  Result ConnectNext(ConnectSteps& steps, int& threadError);

  // What ends the waits of the attempts from now on: cancel (null: nothing
  // but their own bounds) and the bound of each TCP connect (0: the system's).
  // The caller keeps cancel alive until it sets another.
  void SetWake(const platform::CancelEvent* cancel, uint32_t connectTimeoutMs) {
    m_wake.cancel = cancel;
    m_wake.connectTimeoutMs = connectTimeoutMs;
  }

  const ZarvConnectInfo& Info() const { return m_connectInfo; }
  // The server of the last attempt, "host:port" (dotted once resolved).
  const char* ServerName() const { return m_strServerName; }

  // Inspection for tests.
  int IPIndexForTesting() const { return m_IPIndex; }
  // Called with m_IPIndex before every ConnectServer attempt.
  using AttemptObserver = void (*)(int ipIndex);
  void SetAttemptObserverForTesting(AttemptObserver observer) { m_attemptObserver = observer; }

 private:
  // m_strServerName = host:port, the host in brackets when it is IPv6.
  void FormatServerName(const char* host, const char* port);
  // Each address in turn until one connects: kOk or kNoConnection.
  Result ConnectDirect(Connection& conn, const std::vector<platform::NetAddress>& addresses,
                       const char* portText);

  Link& m_link;
  ZarvConnectInfo m_connectInfo;
  int m_IPIndex = 0;
  uint32_t m_serverAddr = 0;  // network order; the first IPv4 address (0 when there is none)
  uint16_t m_serverPort = 0;
  uint32_t m_proxyAddr = 0;            // network order
  platform::NetAddress m_proxyAddrV6;  // used instead when the proxy is IPv6
  uint16_t m_proxyPort = 0;
  bool m_bProxyResolved = false;
  std::unique_ptr<ProxySession> m_proxy;  // proxy challenge state and integrated-auth context
  char m_strServerName[64] = {};          // the connect's working copy; status 901 reads the published one
  int m_nAuthRound = 0;
  struct {
    const platform::CancelEvent* cancel = nullptr;
    uint32_t connectTimeoutMs = 0;
  } m_wake;
  AttemptObserver m_attemptObserver = nullptr;
};

// Test hook: read the "Address" override from this file instead of Zarv.ini
// (null restores it).
void SetIniPathForTesting(const char* path);
// Zarv.ini, read once for one application of the settings (its [Connection]
// and [Options] alike). A file that is not a regular one of at most
// platform::kMaxIniBytes is not read, with one error line saying why.
platform::IniFile ReadZarvIni();
// Test hook: resolve server hosts with this instead of platform::ResolveAll
// (null restores it).
using ResolverForTesting = bool (*)(const char* host, std::vector<platform::NetAddress>& out);
void SetResolverForTesting(ResolverForTesting resolver);
// Zarv.ini as read now (its other sections, such as [Options], follow the same path).
std::string IniPathInUse();

}  // namespace zarv
