// Settings, connecting with failover over the server list, and the disconnect.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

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

// Starts fn on a new thread that marks its Done record when it ends. Returns 0
// or the platform's error number.
template <class Fn>
int StartWorker(WorkerThread& worker, Fn fn) {
  auto done = std::make_shared<WorkerThread::Done>();
  // The thread keeps the library loaded until its very last instruction.
  void* pin = platform::PinLibrary();
  try {
    worker.thread = std::thread([fn, done, pin]() mutable {
      {
        // Moved out so that everything the thread holds is gone before it ends.
        Fn body = std::move(fn);
        auto mine = std::move(done);
        body();
        {
          std::lock_guard<std::mutex> lock(mine->lock);
          mine->finished = true;
        }
        mine->signal.notify_all();
      }
      platform::EndLibraryThread(pin);
    });
  } catch (const std::system_error& e) {
    platform::UnpinLibrary(pin);
    return e.code().value() != 0 ? e.code().value() : 11;
  }
  worker.done = std::move(done);
  return 0;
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
  if (m_connectInfo.proxyType != 0) {
    // An unresolvable name or a bad port makes every proxy attempt fail with -30
    // rather than connecting to a made-up address.
    const bool resolved = platform::ResolveIPv4(m_connectInfo.proxyHost.c_str(), m_proxyAddr);
    if (!resolved) ZLOG_ERROR("Cannot resolve the proxy host %s", m_connectInfo.proxyHost.c_str());
    const bool portOk = ParsePort(m_connectInfo.proxyPort.c_str(), m_proxyPort);
    if (!portOk) ZLOG_ERROR("Invalid proxy port: %s", m_connectInfo.proxyPort.c_str());
    m_bProxyResolved = resolved && portOk;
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
  ZLOG_ERROR("Proxy Type: %d", m_connectInfo.proxyType);
  if (m_connectInfo.proxyType != 0) {
    char proxyDotted[16] = {};
    platform::FormatIPv4(m_proxyAddr, proxyDotted);
    ZLOG_ERROR("Proxy IP String: %s:%s", m_connectInfo.proxyHost.c_str(), m_connectInfo.proxyPort.c_str());
    ZLOG_ERROR("Proxy IP: %s:%d", proxyDotted, m_proxyPort);
  }
  m_nAuthRound = 0;

  switch (m_connectInfo.proxyType) {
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
      route.proxyHost = m_connectInfo.proxyHost;
      // No thread uses the connection yet, so the handshake may replace its socket.
      platform::SocketHandle s = conn->socket;
      const int r = m_proxy->Connect(s, m_connectInfo, route);
      conn->socket = s;
      m_nAuthRound = m_proxy->m_nAuthRound;
      return r;
    }
    default:
      return -30;
  }
}

int ZarvComm::Connect(const ConnectInfo* info) {
  log::UpdateDebugLog();
  if (!m_bInitialized) return -4;
  if (m_bConnected && info == nullptr) return 0;

  const int attemptsPerServer = info != nullptr ? 3 : 1;
  const int passes = info != nullptr ? 1 : 3;
  if (info != nullptr) {
    PublishUserName(*info);
    Disconnect();
    SetConnectInfo(ZarvConnectInfo(*info));
    ZLOG_ERROR("Set ConnectInfo in ZarvComm::Connect");
    ZLOG_ERROR("Address Count: %d", m_connectInfo.serverCount);
  }

  int result = -20;
  const int count = m_connectInfo.serverCount;
  const int total = count * passes;
  for (int a = 0; !m_bConnected && a < total; ++a) {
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
  // Stale workers of an earlier connection end by themselves (their own stop flag is set).
  if (m_hRecvThread.thread.joinable()) m_hRecvThread.thread.detach();
  if (m_hSendThread.thread.joinable()) m_hSendThread.thread.detach();

  conn->sendRunning = true;
  int error = FailThisStart(1) ? 11 : StartWorker(m_hRecvThread, [this, conn] { ReceiveThread(conn); });
  if (error != 0) {
    ZLOG_ERROR("Error! Failed to create the receive thread: %d", error);
    AbandonConnection(conn);
    return error;
  }
  error = FailThisStart(2) ? 11 : StartWorker(m_hSendThread, [this, conn] { SendThread(conn); });
  if (error != 0) {
    ZLOG_ERROR("Error! Failed to create the send thread: %d", error);
    AbandonConnection(conn);
    return error;
  }
  platform::SleepMs(Timing().startPauseMs);

  {
    std::lock_guard<std::mutex> lock(m_csLogin);
    m_login.value = m_connectInfo.loginValue;
    m_login.ids.assign(m_connectInfo.loginIds.begin(), m_connectInfo.loginIds.end());
    m_login.userName = m_connectInfo.userName;
  }
  m_bLoginAnswered = false;
  SendLogin();
  StartLoginTimer();
  ZLOG_ERROR("Connect Successfully. Authorization Packet Sent.");
  CreateHeartBeatTimers();
  m_tConnectTime = platform::NowEpochSeconds();
  m_bConnected = true;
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

bool ZarvComm::JoinWorker(WorkerThread& worker, const char* name) {
  if (!worker.thread.joinable()) return true;
  if (TeardownMustNotWait()) {
    // Unload under the loader lock: an ending thread needs that lock to finish,
    // so a join would never return. The stop flag is set; it ends by itself.
    ZLOG_ERROR("%s Thread is left to end by itself at unload", name);
    worker.thread.detach();
    worker.done.reset();
    return false;
  }
  if (worker.thread.get_id() == std::this_thread::get_id()) {
    // Called from inside the callback on this very thread: it ends by itself
    // once the callback returns.
    worker.thread.detach();
    return false;
  }
  bool finished = true;
  if (worker.done) {
    std::unique_lock<std::mutex> lock(worker.done->lock);
    finished = worker.done->signal.wait_for(lock, std::chrono::milliseconds(Timing().threadWaitMs),
                                            [&] { return worker.done->finished; });
  }
  if (finished) {
    worker.thread.join();
  } else {
    // No forced termination: the thread sees its stop flag and ends on its own.
    ZLOG_ERROR("%s Thread did not end in %u ms; it is left to end by itself", name, Timing().threadWaitMs);
    worker.thread.detach();
  }
  worker.done.reset();
  return finished;
}

int ZarvComm::Disconnect() {
  bool expected = false;
  if (!m_bDisconnecting.compare_exchange_strong(expected, true)) {
    // Another disconnect runs. A host thread waits for it; a library thread
    // (the one being stopped, or the timer thread) must not.
    platform::TimerQueue* queue = m_hTimerQueue.load();
    const bool timerThread = queue != nullptr && platform::OnTimerThread(queue);
    if (!OnLibraryThread() && !timerThread) {
      std::unique_lock<std::mutex> lock(m_csTeardown);
      m_teardownDone.wait(lock, [&] { return !m_bDisconnecting.load(); });
    }
    return 0;
  }
  if (m_bConnected) {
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
    m_bConnected = false;
    ZLOG_ERROR("Socket Disconnected.");
  }
  {
    std::lock_guard<std::mutex> lock(m_csTeardown);
    m_bDisconnecting = false;
  }
  m_teardownDone.notify_all();
  return 0;
}

}  // namespace zarv
