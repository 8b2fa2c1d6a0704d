// The façade's connect and disconnect: one state machine over the parts
// (connector, link, timers), so that a connect and a disconnect never overlap.
#include <cstring>
#include <string>

#include "api/zarv_comm.h"
#include "log/log.h"
#include "platform/secure_zero.h"
#include "transport/options_record.h"
#include "transport/settings.h"

namespace zarv {

namespace {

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

// --- The link state ------------------------------------------------------------

LinkState ZarvComm::State() {
  MutexLock lock(m_csState);
  return m_state;
}

// Zarv.ini is read and applied outside the state lock: a slow file must not
// hold up status 951 or a disconnect.
void ZarvComm::SetOptions(const LibraryOptions& options) {
  platform::IniFile ini = ReadZarvIni();
  const LibraryOptions inForce = WithIniOptions(options, ini);
  MutexLock lock(m_csState);
  m_hostOptions = options;
  m_options = inForce;
  ++m_nHostOptionsSet;
}

void ZarvComm::ApplyIniOptions(platform::IniFile& ini) {
  LibraryOptions host;
  uint64_t set = 0;
  {
    MutexLock lock(m_csState);
    host = m_hostOptions;
    set = m_nHostOptionsSet;
  }
  const LibraryOptions inForce = WithIniOptions(host, ini);
  MutexLock lock(m_csState);
  // Host options set meanwhile came with a reading of their own.
  if (set == m_nHostOptionsSet) m_options = inForce;
}

LibraryOptions ZarvComm::Options() {
  MutexLock lock(m_csState);
  return m_options;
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
  MutexLock lock(m_csState);
  return m_bCancelConnect;
}

// Makes the server name and settings of the connection
// just made what statuses 901 and 912 hand out. A copy is reused when one of
// the same content exists, so the list grows only with distinct settings.
void ZarvComm::PublishConnection() {
  for (const auto& p : m_published) {
    if (p->serverName == m_connector.ServerName() &&
        std::memcmp(&p->info, &m_connector.Info().record, sizeof(ConnectInfo)) == 0) {
      m_pPublished = p.get();
      return;
    }
  }
  auto fresh = std::make_unique<Published>();
  fresh->serverName = m_connector.ServerName();
  fresh->info = m_connector.Info().record;
  m_pPublished = fresh.get();
  m_published.push_back(std::move(fresh));
}

ZarvComm::Published::~Published() { platform::SecureZero(info.proxyPassword, sizeof(info.proxyPassword)); }

// --- Connect and disconnect ------------------------------------------------------

int ZarvComm::Connect(const ConnectInfo* info) {
  log::UpdateDebugLog();
  if (!m_bInitialized) return ToPublicCode(Result::kNotReady);
  bool wasConnected = false;
  // A disconnect sets it to end every wait of this connect.
  platform::CancelEvent wake;
  uint32_t connectTimeoutMs = 0;
  {
    MutexLock lock(m_csState);
    if (m_bShuttingDown) return ToPublicCode(Result::kNotReady);
    if (m_state == LinkState::kConnecting || m_state == LinkState::kDisconnecting) {
      ZLOG_HOST("Connect refused: a %s is in progress.",
                m_state == LinkState::kConnecting ? "connect" : "disconnect");
      return ToPublicCode(Result::kBusy);
    }
    wasConnected = m_state == LinkState::kConnected;
    if (wasConnected && info == nullptr) return 0;
    m_bCancelConnect = false;
    // The host's own connect ends a reconnect still waiting for its login answer.
    m_recovery = Recovery::kNone;
    m_nAttempt = 0;
    m_linkOptions = m_options;
    m_pConnectWake = &wake;
    connectTimeoutMs = m_linkOptions.connectTimeoutMs;
    SetState(LinkState::kConnecting);
  }
  m_connector.SetWake(&wake, connectTimeoutMs);
  // A new link starts with nothing subscribed at the server.
  m_watchList.Clear();

  int threadError = 0;
  Result result = ConnectClaimed(info, wasConnected, threadError);
  m_connector.SetWake(nullptr, 0);
  bool cancelled = false;
  {
    MutexLock lock(m_csState);
    m_pConnectWake = nullptr;
    cancelled = m_bCancelConnect;
    if (Ok(result) && !cancelled) {
      PublishConnection();
      SetState(LinkState::kConnected);
      return 0;
    }
  }
  // A disconnect came while the connection was being started: undo all of it.
  if (Ok(result)) Teardown();
  if (cancelled) {
    ZLOG_HOST("Connect cancelled by a disconnect.");
    // The cancel may have come after the last attempt armed the watchdog.
    if (!Ok(result)) m_timers.DeleteAllTimers();
    result = Result::kNoConnection;
  }
  MutexLock lock(m_csState);
  m_bCancelConnect = false;
  SetState(LinkState::kDisconnected);
  // A thread that could not start: the host gets the platform's number.
  return result == Result::kThreadStart ? threadError : ToPublicCode(result);
}

// The connect proper, run while the state machine is ours (kConnecting).
Result ZarvComm::ConnectClaimed(const ConnectInfo* info, bool wasConnected, int& threadError) {
  const int attemptsPerServer = info != nullptr ? 3 : 1;
  const int passes = info != nullptr ? 1 : 3;
  if (info != nullptr) {
    PublishUserName(*info);
    if (wasConnected) Teardown();
    SetConnectInfo(ZarvConnectInfo(*info));
    ZLOG_HOST("Set ConnectInfo in ZarvComm::Connect");
    ZLOG_HOST("Address Count: %d", m_connector.Info().serverCount);
  }

  return m_connector.ConnectWithFailover(attemptsPerServer, passes, *this, threadError);
}

void ZarvComm::NoServerReached() { m_timers.ArmWatchdogAlone(); }

Result ZarvComm::StartConnection(const std::shared_ptr<Connection>& conn, int& threadError) {
  // Cleared before the threads run: a login answer that arrives during the
  // start pause below must count.
  m_timers.ClearLoginAnswered();
  // The options this link was claimed with, as the reconnect reads them, not a
  // change the host made since.
  LibraryOptions linkOptions;
  {
    MutexLock lock(m_csState);
    linkOptions = m_linkOptions;
  }
  m_link.UseOptions(linkOptions);
  const Result started = m_link.StartThreads(conn, threadError);
  if (!Ok(started)) return started;
  m_env->SleepMs(Timing().startPauseMs);
  if (CancelRequested()) {
    m_link.AbandonConnection(conn);
    return Result::kNoConnection;
  }

  const ZarvConnectInfo& info = m_connector.Info();
  m_timers.SetLogin(info.loginValue, info.loginIds, info.userName);
  m_timers.SendLogin();
  m_timers.StartLoginTimer();
  ZLOG_HOST("Connect Successfully. Authorization Packet Sent.");
  m_timers.CreateHeartBeatTimers();
  m_tConnectTime = m_env->NowEpochSeconds();
  return Result::kOk;
}

// Stops the threads and timers of the current connection and forgets it; the
// caller owns the state machine (kDisconnecting, or kConnecting when a connect
// replaces or undoes a connection).
void ZarvComm::Teardown() {
  m_bClose = true;
  std::shared_ptr<Connection> conn = m_link.CurrentConnection();
  m_link.StopThreads(conn);
  m_timers.DeleteAllTimers();
  Link::DropQueued(conn);
  m_bClose = false;
  m_link.Forget();
  conn.reset();
  m_link.ResetCounters();
  m_tConnectTime = 0;
  ZLOG_HOST("Socket Disconnected.");
}

int ZarvComm::Disconnect() {
  // Threads of the library (the one being stopped, or the timer thread the
  // teardown waits for) never wait for another connect or disconnect.
  const bool libraryThread = OnLibraryThread() || m_timers.OnTimerThread();
  bool waitCancelled = false;
  bool tearDownLost = false;
  // The host's list ends with its link; a reconnect stops at once.
  m_watchList.Clear();
  {
    MutexLock lock(m_csState);
    if (m_recovery == Recovery::kWaiting) {
      ZLOG_HOST("Disconnect during the reconnect wait: no more attempts.");
      m_recovery = Recovery::kNone;
      m_nAttempt = 0;
      SetState(LinkState::kDisconnected);
      waitCancelled = true;
    } else if (m_recovery == Recovery::kLost) {
      // The lost link's teardown is still to come: the disconnect does it.
      m_recovery = Recovery::kNone;
      m_nAttempt = 0;
      SetState(LinkState::kDisconnecting);
      tearDownLost = true;
    } else if (m_recovery == Recovery::kAwaitingLogin) {
      m_recovery = Recovery::kNone;
      m_nAttempt = 0;
    }
  }
  if (waitCancelled || tearDownLost) m_timers.CancelReconnect();
  if (waitCancelled) return 0;
  if (tearDownLost) {
    Teardown();
    MutexLock lock(m_csState);
    SetState(LinkState::kDisconnected);
    return 0;
  }
  {
    MutexLock lock(m_csState);
    switch (m_state) {
      case LinkState::kDisconnected:
        return 0;
      case LinkState::kConnecting:
        if (!m_bCancelConnect) ZLOG_HOST("Disconnect during connect: the connect is cancelled.");
        m_bCancelConnect = true;
        if (m_pConnectWake != nullptr) m_pConnectWake->Set();
        [[fallthrough]];
      case LinkState::kDisconnecting: {
        if (libraryThread) return 0;
        const uint64_t running = m_nLinkOpsDone;
        while (m_nLinkOpsDone == running) m_stateChanged.wait(m_csState);
        return 0;
      }
      case LinkState::kConnected:
        SetState(LinkState::kDisconnecting);
        break;
    }
  }
  Teardown();
  MutexLock lock(m_csState);
  SetState(LinkState::kDisconnected);
  return 0;
}

}  // namespace zarv
