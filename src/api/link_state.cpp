// The façade's side of the session: events in, the session's transition made
// under the state lock, its actions run with the lock released; and the host's
// connect and disconnect on top of it.
#include <cstring>
#include <string>

#include "api/zarv_comm.h"
#include "log/log.h"
#include "platform/secure_zero.h"
#include "requests/encoders.h"
#include "transport/options_record.h"
#include "transport/settings.h"

namespace zarv {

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

// --- The session ----------------------------------------------------------------

SessionState ZarvComm::SessionStateNow() {
  MutexLock lock(m_csState);
  return m_state;
}

SessionTransition ZarvComm::Take(SessionEvent event) {
  MutexLock lock(m_csState);
  const SessionTransition t = SessionStep(m_state, event, m_linkOptions.reconnect);
  Apply(t);
  return t;
}

void ZarvComm::Apply(const SessionTransition& t) {
  if (t.actions & session::kPublish) PublishConnection();
  if (t.next == m_state) return;
  const LinkState before = HostView(m_state);
  const LinkState after = HostView(t.next);
  m_state = t.next;
  m_bConnected = LinkUp(t.next);
  if (!KeepsAttemptCount(t.next)) m_nAttempt = 0;
  if (before != after) {
    ZLOG_DEBUG("Link state: %s -> %s", LinkStateName(before), LinkStateName(after));
    if (after == LinkState::kConnected || after == LinkState::kDisconnected) ++m_nLinkOpsDone;
  }
  m_stateChanged.notify_all();
}

SessionTransition ZarvComm::Post(SessionEvent event, bool onLink) {
  const SessionTransition t = Take(event);
  Run(t.actions, onLink);
  return t;
}

bool ZarvComm::Run(uint32_t actions, bool onLink) {
  using namespace session;
  bool tell505Left = false;
  if (actions & kLogCancel) ZLOG_HOST("Disconnect during connect: the connect is cancelled.");
  if (actions & kLogWaitEnded) ZLOG_HOST("Disconnect during the reconnect wait: no more attempts.");
  if (actions & kWake) {
    std::shared_ptr<platform::CancelEvent> wake;
    {
      MutexLock lock(m_csState);
      wake = m_connectWake;
    }
    if (wake) wake->Set();
  }
  if (actions & kCancelBackoff) m_timers.CancelReconnect();
  // The receive thread never tears itself down: the timer thread does, at once.
  if ((actions & kTearDownLater) && !m_timers.ArmReconnect(0)) {
    const SessionTransition giveUp = Take(SessionEvent::kGiveUp);
    return Run(giveUp.actions, onLink);
  }
  if (actions & kArmBackoff) ArmBackoff();
  if (actions & kLogReconnects) ZLOG_ERROR("Link lost: the library reconnects by itself.");
  if (actions & kTell520) Deliver(ZARV_MSG_LINK_LOST, 0, nullptr, nullptr);
  if (actions & kTell505) {
    // The receive thread delivers it behind what its delivery queue still holds.
    if (onLink) {
      tell505Left = true;
    } else {
      Deliver(ZARV_MSG_CONNECTION_LOST, 0, nullptr, nullptr);
    }
  }
  if (actions & kTearDown) {
    Teardown();
    if (actions & kLogConnectCancelled) ZLOG_HOST("Connect cancelled by a disconnect.");
    if (actions & kLogAttemptCancelled) ZLOG_HOST("Reconnect cancelled by a disconnect.");
    tell505Left |= Run(Take(SessionEvent::kTornDown).actions, onLink);
  } else {
    if (actions & kLogConnectCancelled) ZLOG_HOST("Connect cancelled by a disconnect.");
    if (actions & kLogAttemptCancelled) ZLOG_HOST("Reconnect cancelled by a disconnect.");
  }
  if (actions & kRestore) Restore();
  if (actions & kRequestRules) RequestCodeRules();
  if (actions & kTellGaveUp) {
    Deliver(ZARV_MSG_RECONNECT_GAVE_UP, 0, nullptr, nullptr);
    Deliver(ZARV_MSG_CONNECTION_LOST, 0, nullptr, nullptr);
  }
  if (actions & kRunAttempt) RunAttempt();
  if (actions & kDeleteTimers) m_timers.DeleteAllTimers();
  if (actions & kArmWatchdog) m_timers.ArmWatchdogAlone();
  return tell505Left;
}

bool ZarvComm::CancelRequested() {
  MutexLock lock(m_csState);
  return CancelAsked(m_state);
}

bool ZarvComm::OnLinkLost() { return Run(Take(SessionEvent::kLinkLost).actions, true); }

void ZarvComm::OnLoginAnswered() {
  m_timers.NoteLoginAnswered();
  Post(SessionEvent::kLoginAnswered);
}

void ZarvComm::RequestCodeRules() {
  if (!TakeCodeRuleTurn(m_env->Tick32(), Timing().ruleIntervalMs)) return;
  PacketPtr request(CZarvEncoder::EncodeCodeRuleRequest());
  if (!request) return;
  const Result r = m_link.SchedulePacket(request->data, request->count);
  ZLOG_DEBUG("send code rule request,return value = %d.", ToPublicCode(r));
}

// --- Connect and disconnect ------------------------------------------------------

int ZarvComm::Connect(const ConnectInfo* info) {
  log::UpdateDebugLog();
  if (!m_bInitialized) return ToPublicCode(Result::kNotReady);
  // A disconnect sets it to end every wait of this connect.
  auto wake = std::make_shared<platform::CancelEvent>();
  uint32_t connectTimeoutMs = 0;
  SessionTransition claim{};
  LinkState before = LinkState::kDisconnected;
  {
    MutexLock lock(m_csState);
    before = HostView(m_state);
    claim =
        SessionStep(m_state, info != nullptr ? SessionEvent::kHostConnectWith : SessionEvent::kHostConnect,
                    m_linkOptions.reconnect);
    if (claim.actions & session::kRunConnect) {
      m_linkOptions = m_options;
      m_connectWake = wake;
      connectTimeoutMs = m_linkOptions.connectTimeoutMs;
    }
    Apply(claim);
  }
  if (claim.actions & session::kReplyClosed) return ToPublicCode(Result::kNotReady);
  if (claim.actions & session::kReplyBusy) {
    ZLOG_HOST("Connect refused: a %s is in progress.",
              before == LinkState::kDisconnecting ? "disconnect" : "connect");
    return ToPublicCode(Result::kBusy);
  }
  if (!(claim.actions & session::kRunConnect)) return 0;  // already connected

  m_connector.SetWake(wake.get(), connectTimeoutMs);
  // A new link starts with nothing subscribed at the server.
  m_watchList.Clear();
  m_bReachedNone = false;
  int threadError = 0;
  const Result result = ConnectClaimed(info, (claim.actions & session::kReplaceLink) != 0, threadError);
  m_connector.SetWake(nullptr, 0);
  {
    MutexLock lock(m_csState);
    m_connectWake.reset();
  }
  const SessionEvent outcome = Ok(result)       ? SessionEvent::kLinkMade
                               : m_bReachedNone ? SessionEvent::kNoServer
                                                : SessionEvent::kAttemptFailed;
  const SessionTransition done = Post(outcome);
  // A disconnect came while the connection was being made: all of it is undone.
  if (done.actions & session::kLogConnectCancelled) return ToPublicCode(Result::kNoConnection);
  if (Ok(result)) return 0;
  // A thread that could not start: the host gets the platform's number.
  return result == Result::kThreadStart ? threadError : ToPublicCode(result);
}

// The connect proper, run while the session is kConnecting.
Result ZarvComm::ConnectClaimed(const ConnectInfo* info, bool replace, int& threadError) {
  const int attemptsPerServer = info != nullptr ? 3 : 1;
  const int passes = info != nullptr ? 1 : 3;
  if (info != nullptr) PublishUserName(*info);
  if (replace) Teardown();
  if (info != nullptr) {
    SetConnectInfo(ZarvConnectInfo(*info));
    ZLOG_HOST("Set ConnectInfo in ZarvComm::Connect");
    ZLOG_HOST("Address Count: %d", m_connector.Info().serverCount);
  }
  return m_connector.ConnectWithFailover(attemptsPerServer, passes, *this, threadError);
}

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
// session says when (kDisconnecting, kTearingDown, or a connect replacing or
// undoing a connection).
void ZarvComm::Teardown() {
  std::shared_ptr<Connection> conn = m_link.CurrentConnection();
  m_link.StopThreads(conn);
  m_timers.DeleteAllTimers();
  Link::DropQueued(conn);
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
  // The host's list ends with its link; a reconnect stops at once.
  m_watchList.Clear();
  SessionTransition t{};
  uint64_t running = 0;
  {
    MutexLock lock(m_csState);
    t = SessionStep(m_state, SessionEvent::kHostDisconnect, m_linkOptions.reconnect);
    Apply(t);
    running = m_nLinkOpsDone;
  }
  Run(t.actions);
  if ((t.actions & session::kWaitDone) && !libraryThread) {
    MutexLock lock(m_csState);
    while (m_nLinkOpsDone == running) m_stateChanged.wait(m_csState);
  }
  return 0;
}

}  // namespace zarv
