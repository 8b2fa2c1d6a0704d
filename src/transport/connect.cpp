// Settings, connecting with failover over the server list, and the disconnect.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "api/zarv_comm.h"
#include "codec/codetable.h"
#include "log/log.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/thread.h"
#include "proxy/proxy.h"
#include "transport/settings.h"

namespace zarv {

namespace {

std::atomic<const char*> g_iniPathOverride{nullptr};
std::atomic<int> g_failThreadStart{0};

bool FailThisStart(int which) {
  int expected = which;
  return g_failThreadStart.compare_exchange_strong(expected, 0);
}

// Strict decimal port 1..65535.
bool ParsePort(const char* text, uint16_t& port) {
  if (text == nullptr || *text == '\0') return false;
  uint32_t value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + static_cast<uint32_t>(*p - '0');
    if (value > 65535) return false;
  }
  if (value == 0) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

std::string IniPath() {
  const char* override = g_iniPathOverride.load();
  if (override != nullptr) return override;
  constexpr char kSep = platform::kPathSeparator;
  return std::string(log::ModuleFolder()) + ".." + kSep + "etc" + kSep + "zarv" + kSep + "Zarv.ini";
}

const char* StateName(LinkState state) {
  switch (state) {
    case LinkState::kDisconnected:
      return "Disconnected";
    case LinkState::kConnecting:
      return "Connecting";
    case LinkState::kConnected:
      return "Connected";
    case LinkState::kDisconnecting:
      return "Disconnecting";
  }
  return "?";
}

}  // namespace

void SetIniPathForTesting(const char* path) { g_iniPathOverride = path; }
void FailThreadStartForTesting(int which) { g_failThreadStart = which; }

// --- Settings ----------------------------------------------------------------

void ZarvComm::SetConnectInfo(const ZarvConnectInfo& info) {
  ZLOG_DEBUG("Connection Info Setted.");
  m_connectInfo = info;

  char address[1000] = {};
  const std::string path = IniPath();
  if (platform::ReadIniString(path.c_str(), "Connection", "Address", "", address, sizeof(address)) > 0 &&
      address[0] != '\0') {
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
  CreateSocket();
}

int ZarvComm::CreateSocket() {
  if (m_bConnected) Disconnect();
  platform::SocketHandle s = platform::TcpSocket();
  std::shared_ptr<Connection> fresh;
  if (s != platform::kInvalidSocket) fresh = std::make_shared<Connection>(s);
  {
    // The old connection closes its socket when its last user lets go.
    std::lock_guard<std::mutex> lock(m_csQueue);
    m_conn = std::move(fresh);
  }
  if (s == platform::kInvalidSocket) {
    ZLOG_ERROR("Failed to create a socket: %d", platform::LastSocketError());
    return -10;
  }
  return 0;
}

// --- Connecting ----------------------------------------------------------------

int ZarvComm::ConnectServer() {
  const int count = static_cast<int>(m_connectInfo.servers.size());
  if (m_connectInfo.serverCount == 0 || count == 0) return -4;
  if (m_IPIndex < 0 || m_IPIndex >= count) m_IPIndex = 0;
  if (m_attemptObserver != nullptr) m_attemptObserver(m_IPIndex);

  const ServerEntry& entry = m_connectInfo.servers[static_cast<size_t>(m_IPIndex)];
  std::snprintf(m_strServerName, sizeof(m_strServerName), "%s:%s", entry.host, entry.port);
  if (entry.host[0] == '\0') {
    ZLOG_ERROR("Cannot connected, server %d has no host", m_IPIndex);
    return -20;
  }
  uint16_t port = 0;
  if (!ParsePort(entry.port, port)) {
    ZLOG_ERROR("Cannot connected, invalid port: %s", entry.port);
    return -20;
  }
  uint32_t address = 0;
  if (!platform::ResolveIPv4(entry.host, address)) {
    ZLOG_ERROR("Cannot resolve the server name %s", entry.host);
    return -12;
  }
  m_serverAddr = address;
  m_serverPort = port;
  char dotted[16] = {};
  platform::FormatIPv4(address, dotted);
  std::snprintf(m_strServerName, sizeof(m_strServerName), "%s:%s", dotted, entry.port);

  CreateSocket();
  std::shared_ptr<Connection> conn = CurrentConnection();

  ZLOG_ERROR("Connecting..., m_IPIndex = %d", m_IPIndex);
  ZLOG_ERROR("Server: %s", m_strServerName);
  ZLOG_ERROR("IP: %s:%d", dotted, port);
  ZLOG_ERROR("Proxy Type: %d", m_connectInfo.proxy.type);
  if (m_connectInfo.proxy.type != 0) {
    char proxyDotted[16] = {};
    platform::FormatIPv4(m_proxyAddr, proxyDotted);
    ZLOG_ERROR("Proxy IP String: %s:%s", m_connectInfo.proxy.host.c_str(), m_connectInfo.proxy.port.c_str());
    ZLOG_ERROR("Proxy IP: %s:%d", proxyDotted, m_proxyPort);
  }
  m_nAuthRound = 0;

  switch (m_connectInfo.proxy.type) {
    case 0: {
      if (!conn) return -20;
      const int error = platform::Connect(conn->socket, m_serverAddr, m_serverPort);
      if (error == 0) return 0;
      ZLOG_ERROR("Cannot connected, error no: %d", error);
      return -20;
    }
    case 1:
    case 3:
    case 4:
    case 5: {
      if (!conn || !m_bProxyResolved) return -30;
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
      return r;
    }
    default:
      return -30;
  }
}

// --- The link state ------------------------------------------------------------

LinkState ZarvComm::State() {
  std::lock_guard<std::mutex> lock(m_csState);
  return m_state;
}

void ZarvComm::SetState(LinkState next) {
  if (next == m_state) return;
  ZLOG_DEBUG("Link state: %s -> %s", StateName(m_state), StateName(next));
  m_state = next;
  m_bConnected = next == LinkState::kConnected;
  if (next == LinkState::kConnected || next == LinkState::kDisconnected) ++m_nLinkOpsDone;
  m_stateChanged.notify_all();
}

bool ZarvComm::CancelRequested() {
  std::lock_guard<std::mutex> lock(m_csState);
  return m_bCancelConnect;
}

// Caller holds m_csState: makes the server name and settings of the connection
// just made what statuses 901 and 912 hand out. A copy is reused when one of
// the same content exists, so the list grows only with distinct settings.
void ZarvComm::PublishConnection() {
  for (const auto& p : m_published) {
    if (p->serverName == m_strServerName && std::memcmp(&p->info, &m_connectInfo.record, sizeof(ConnectInfo)) == 0) {
      m_pPublished = p.get();
      return;
    }
  }
  auto fresh = std::make_unique<Published>();
  fresh->serverName = m_strServerName;
  fresh->info = m_connectInfo.record;
  m_pPublished = fresh.get();
  m_published.push_back(std::move(fresh));
}

ZarvComm::Published::~Published() { SecureZero(info.proxyPassword, sizeof(info.proxyPassword)); }

// --- Connect and disconnect ------------------------------------------------------

int ZarvComm::Connect(const ConnectInfo* info) {
  log::UpdateDebugLog();
  if (!m_bInitialized) return -4;
  bool wasConnected = false;
  {
    std::lock_guard<std::mutex> lock(m_csState);
    if (m_bShuttingDown) return ZARV_E_NOT_READY;
    if (m_state == LinkState::kConnecting || m_state == LinkState::kDisconnecting) {
      ZLOG_ERROR("Connect refused: a %s is in progress.",
                 m_state == LinkState::kConnecting ? "connect" : "disconnect");
      return ZARV_E_BUSY;
    }
    wasConnected = m_state == LinkState::kConnected;
    if (wasConnected && info == nullptr) return 0;
    m_bCancelConnect = false;
    SetState(LinkState::kConnecting);
  }

  int result = ConnectClaimed(info, wasConnected);
  bool cancelled = false;
  {
    std::lock_guard<std::mutex> lock(m_csState);
    cancelled = m_bCancelConnect;
    if (result == 0 && !cancelled) {
      PublishConnection();
      SetState(LinkState::kConnected);
      return 0;
    }
  }
  // A disconnect came while the connection was being started: undo all of it.
  if (result == 0) Teardown();
  if (cancelled) {
    ZLOG_ERROR("Connect cancelled by a disconnect.");
    result = ZARV_E_NO_CONNECTION;
  }
  std::lock_guard<std::mutex> lock(m_csState);
  m_bCancelConnect = false;
  SetState(LinkState::kDisconnected);
  return result;
}

// The connect proper, run while the state machine is ours (kConnecting).
int ZarvComm::ConnectClaimed(const ConnectInfo* info, bool wasConnected) {
  const int attemptsPerServer = info != nullptr ? 3 : 1;
  const int passes = info != nullptr ? 1 : 3;
  if (info != nullptr) {
    PublishUserName(*info);
    if (wasConnected) Teardown();
    SetConnectInfo(ZarvConnectInfo(*info));
    ZLOG_ERROR("Set ConnectInfo in ZarvComm::Connect");
    ZLOG_ERROR("Address Count: %d", m_connectInfo.serverCount);
  }

  int result = -20;
  const int count = m_connectInfo.serverCount;
  const int total = count * passes;
  for (int a = 0; a < total; ++a) {
    if (CancelRequested()) return ZARV_E_NO_CONNECTION;
    int k = 0;
    bool made = false;
    while (k < attemptsPerServer) {
      const int r = ConnectServer();
      if (r != 0) {
        result = r;
        ++k;
        continue;
      }
      result = StartConnection(CurrentConnection());
      if (result != 0) return result;
      made = true;
      break;
    }
    if (k == attemptsPerServer || made) m_IPIndex = (m_IPIndex + 1) % count;
    if (made) return 0;
  }
  if (result != -20) return result;
  ArmWatchdogAlone();
  return -20;
}

int ZarvComm::StartConnection(const std::shared_ptr<Connection>& conn) {
  if (!conn) return -10;
  conn->recvBuffer.reset(new (std::nothrow) uint8_t[kRecvBufferSize]);
  if (!conn->recvBuffer) {
    ZLOG_ERROR("Error! Out of memory: %u", kRecvBufferSize);
    AbandonConnection(conn);
    return -3;
  }
  // Handles of an earlier connection's threads, if any: those end by themselves
  // (their own stop flag is set) and the unload waits for them.
  platform::ReleaseThread(m_hRecvThread);
  platform::ReleaseThread(m_hSendThread);
  m_hRecvThread = m_hSendThread = nullptr;

  // Cleared before the threads run: a login answer that arrives during the
  // start pause below must count.
  m_bLoginAnswered = false;
  conn->sendRunning = true;
  int error = 11;
  if (!FailThisStart(1)) m_hRecvThread = platform::StartThread([this, conn] { ReceiveThread(conn); }, error);
  if (m_hRecvThread == nullptr) {
    ZLOG_ERROR("Error! Failed to create the receive thread: %d", error);
    AbandonConnection(conn);
    return error;
  }
  error = 11;
  if (!FailThisStart(2)) m_hSendThread = platform::StartThread([this, conn] { SendThread(conn); }, error);
  if (m_hSendThread == nullptr) {
    ZLOG_ERROR("Error! Failed to create the send thread: %d", error);
    AbandonConnection(conn);
    return error;
  }
  platform::SleepMs(Timing().startPauseMs);
  if (CancelRequested()) {
    AbandonConnection(conn);
    return ZARV_E_NO_CONNECTION;
  }

  {
    std::lock_guard<std::mutex> lock(m_csLogin);
    m_login.value = m_connectInfo.loginValue;
    m_login.ids.assign(m_connectInfo.loginIds.begin(), m_connectInfo.loginIds.end());
    m_login.userName = m_connectInfo.userName;
  }
  SendLogin();
  StartLoginTimer();
  ZLOG_ERROR("Connect Successfully. Authorization Packet Sent.");
  CreateHeartBeatTimers();
  m_tConnectTime = platform::NowEpochSeconds();
  return 0;
}

// Ends whatever threads of conn run and lets its socket close: after a failed
// start and in the disconnect.
void ZarvComm::StopThreads(const std::shared_ptr<Connection>& conn) {
  if (conn) {
    conn->stop = true;
    conn->sendRunning = false;
    platform::Shutdown(conn->socket);
    {
      std::lock_guard<std::mutex> lock(conn->queueLock);
      conn->queueSignal.notify_all();
    }
  }
  JoinWorker(m_hRecvThread, "Recv");
  JoinWorker(m_hSendThread, "Send");
}

// A start that failed half-way: stop what runs and drop the socket (it closes
// once the last thread holding it has ended).
void ZarvComm::AbandonConnection(const std::shared_ptr<Connection>& conn) {
  StopThreads(conn);
  std::lock_guard<std::mutex> lock(m_csQueue);
  if (m_conn == conn) m_conn.reset();
}

bool ZarvComm::JoinWorker(platform::ThreadHandle*& worker, const char* name) {
  if (worker == nullptr) return true;
  platform::ThreadHandle* thread = worker;
  worker = nullptr;
  if (TeardownMustNotWait()) {
    // Unload under the loader lock: an ending thread needs that lock to finish,
    // so a wait would never return. The stop flag is set; it ends by itself.
    ZLOG_ERROR("%s Thread is left to end by itself at unload", name);
    platform::ReleaseThread(thread);
    return false;
  }
  if (platform::IsCurrentThread(thread)) {
    // Called from inside the callback on this very thread: it ends by itself
    // once the callback returns.
    platform::ReleaseThread(thread);
    return false;
  }
  if (platform::WaitThread(thread, Timing().threadWaitMs)) return true;
  // No forced termination: the thread sees its stop flag and ends on its own.
  ZLOG_ERROR("%s Thread did not end in %u ms; it is left to end by itself", name, Timing().threadWaitMs);
  platform::ReleaseThread(thread);
  return false;
}

// Stops the threads and timers of the current connection and forgets it; the
// caller owns the state machine (kDisconnecting, or kConnecting when a connect
// replaces or undoes a connection).
void ZarvComm::Teardown() {
  m_bClose = true;
  std::shared_ptr<Connection> conn = CurrentConnection();
  StopThreads(conn);
  DeleteAllTimers();
  if (conn) {
    std::lock_guard<std::mutex> lock(conn->queueLock);
    conn->sendQueue.clear();
  }
  m_bClose = false;
  {
    std::lock_guard<std::mutex> lock(m_csQueue);
    m_conn.reset();
  }
  conn.reset();
  m_nBytesRecv = 0;
  m_nBytesSent = 0;
  m_tConnectTime = 0;
  ZLOG_ERROR("Socket Disconnected.");
}

int ZarvComm::Disconnect() {
  // Threads of the library (the one being stopped, or the timer thread the
  // teardown waits for) never wait for another connect or disconnect.
  platform::TimerQueue* queue = m_hTimerQueue.load();
  const bool libraryThread = OnLibraryThread() || (queue != nullptr && platform::OnTimerThread(queue));
  {
    std::unique_lock<std::mutex> lock(m_csState);
    switch (m_state) {
      case LinkState::kDisconnected:
        return 0;
      case LinkState::kConnecting:
        if (!m_bCancelConnect) ZLOG_ERROR("Disconnect during connect: the connect is cancelled.");
        m_bCancelConnect = true;
        [[fallthrough]];
      case LinkState::kDisconnecting: {
        if (libraryThread) return 0;
        const uint64_t running = m_nLinkOpsDone;
        m_stateChanged.wait(lock, [&] { return m_nLinkOpsDone != running; });
        return 0;
      }
      case LinkState::kConnected:
        SetState(LinkState::kDisconnecting);
        break;
    }
  }
  Teardown();
  std::lock_guard<std::mutex> lock(m_csState);
  SetState(LinkState::kDisconnected);
  return 0;
}

}  // namespace zarv
