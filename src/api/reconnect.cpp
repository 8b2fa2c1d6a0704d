// The library's own reconnect (option reconnect): on a lost link it tears the
// link down, waits with exponential backoff on the timer queue, tries the
// servers one after another and, once the login is answered, replays the
// host's watch list. It owns the link state machine while it runs, so a host
// connect is refused busy and a host disconnect stops it; there is never a
// second link next to the one it makes.
#include "api/zarv_comm.h"
#include "log/log.h"
#include "platform/thread.h"
#include "transport/stats/stats.h"
#include "transport/timers/backoff.h"

namespace zarv {

bool ZarvComm::OnLinkLost() { return HandleLinkLost(false); }

void ZarvComm::ReportConnectionLost() { HandleLinkLost(true); }

bool ZarvComm::HandleLinkLost(bool tellClassic) {
  // The watchdog runs on the timer thread: it tears down there and then. The
  // receive thread leaves its own teardown to the timer thread.
  const bool onTimerThread = m_timers.OnTimerThread();
  bool recover = false;
  bool toldHost = false;
  {
    MutexLock lock(m_csState);
    if (m_recovery != Recovery::kNone && m_recovery != Recovery::kAwaitingLogin) {
      // The attempt starting a link sees it end: it tries again once started.
      if (m_recovery == Recovery::kAttempting) m_bLostDuringAttempt = true;
      return false;
    }
    recover = m_linkOptions.reconnect && m_state == LinkState::kConnected && !m_bShuttingDown;
    // A restored link lost before its login answer: the host heard of the loss already.
    toldHost = m_recovery == Recovery::kAwaitingLogin;
    if (recover) {
      SetState(LinkState::kConnecting);
      m_recovery = onTimerThread ? Recovery::kTearingDown : Recovery::kLost;
      if (!onTimerThread && !m_timers.ArmReconnect(0)) {
        m_recovery = Recovery::kNone;
        SetState(LinkState::kConnected);
        recover = false;
      }
    }
  }
  if (!recover) {
    // Classic: the host reconnects itself.
    if (!tellClassic) return true;
    Deliver(ZARV_MSG_CONNECTION_LOST, 0, nullptr, nullptr);
    return false;
  }
  ZLOG_ERROR("Link lost: the library reconnects by itself.");
  if (!toldHost) Deliver(ZARV_MSG_LINK_LOST, 0, nullptr, nullptr);
  if (onTimerThread) TearDownLostLink();
  return false;
}

void ZarvComm::TearDownLostLink() {
  Teardown();
  bool gaveUp = false;
  {
    MutexLock lock(m_csState);
    if (m_bCancelConnect || m_bShuttingDown) {
      EndRecovery();
      return;
    }
    m_recovery = Recovery::kWaiting;
    gaveUp = ScheduleAttempt();
  }
  if (gaveUp) GiveUp();
}

void ZarvComm::EndRecovery() {
  m_recovery = Recovery::kNone;
  m_nAttempt = 0;
  m_bCancelConnect = false;
  SetState(LinkState::kDisconnected);
}

bool ZarvComm::ScheduleAttempt() {
  const LibraryOptions& o = m_linkOptions;
  ++m_nAttempt;
  if (o.reconnectMaxAttempts != 0 && m_nAttempt > o.reconnectMaxAttempts) {
    ZLOG_HOST("Reconnect gave up after %u attempts.", o.reconnectMaxAttempts);
    m_recovery = Recovery::kNone;
    m_nAttempt = 0;
    SetState(LinkState::kDisconnected);
    return true;
  }
  const uint32_t delay = BackoffDelayMs(o, m_nAttempt, static_cast<uint32_t>(m_jitter()));
  ZLOG_HOST("Reconnect attempt %u in %u ms.", m_nAttempt, delay);
  if (!m_timers.ArmReconnect(delay)) {
    ZLOG_ERROR("Reconnect: no timer queue; giving up.");
    m_recovery = Recovery::kNone;
    m_nAttempt = 0;
    SetState(LinkState::kDisconnected);
    return true;
  }
  return false;
}

void ZarvComm::GiveUp() {
  Deliver(ZARV_MSG_RECONNECT_GAVE_UP, 0, nullptr, nullptr);
  Deliver(ZARV_MSG_CONNECTION_LOST, 0, nullptr, nullptr);
}

void ZarvComm::OnReconnectDue() {
  try {
    ReconnectDue();
  } catch (...) {
    // Caught here rather than at the timer callback's top: an attempt or a
    // teardown left half done would keep the link connecting, and a host
    // disconnect would wait for it for ever.
    platform::ReportCurrentException("timer callback");
    WindUpFailedAttempt();
  }
}

void ZarvComm::WindUpFailedAttempt() {
  {
    MutexLock lock(m_csState);
    if (m_recovery != Recovery::kTearingDown && m_recovery != Recovery::kAttempting) return;
  }
  // Whatever of the attempt's link was made goes, as after any failed attempt.
  try {
    Teardown();
  } catch (...) {
    platform::ReportCurrentException("timer callback");
  }
  bool gaveUp = false;
  {
    MutexLock lock(m_csState);
    if (m_bCancelConnect || m_bShuttingDown) {
      EndRecovery();
      return;
    }
    m_recovery = Recovery::kWaiting;
    gaveUp = ScheduleAttempt();
  }
  if (gaveUp) GiveUp();
}

void ZarvComm::ReconnectDue() {
  uint32_t attempt = 0;
  bool tearDown = false;
  platform::CancelEvent wake;
  uint32_t connectTimeoutMs = 0;
  {
    MutexLock lock(m_csState);
    tearDown = m_recovery == Recovery::kLost;
    if (tearDown) m_recovery = Recovery::kTearingDown;
  }
  if (tearDown) {
    TearDownLostLink();
    return;
  }
  {
    MutexLock lock(m_csState);
    if (m_recovery != Recovery::kWaiting || m_bCancelConnect || m_bShuttingDown) return;
    m_recovery = Recovery::kAttempting;
    m_bLostDuringAttempt = false;
    m_bLoginDuringAttempt = false;
    attempt = m_nAttempt;
    m_pConnectWake = &wake;
    connectTimeoutMs = m_linkOptions.connectTimeoutMs;
  }
  Deliver(ZARV_MSG_RECONNECTING, 0, nullptr, &attempt);

  int threadError = 0;
  m_connector.SetWake(&wake, connectTimeoutMs);
  const Result result = m_connector.ConnectNext(*this, threadError);
  m_connector.SetWake(nullptr, 0);
  bool loginAnswered = false;
  bool cancelled = false;
  bool restored = false;
  {
    MutexLock lock(m_csState);
    m_pConnectWake = nullptr;
    cancelled = m_bCancelConnect || m_bShuttingDown;
    if (Ok(result) && !cancelled && !m_bLostDuringAttempt) {
      PublishConnection();
      m_recovery = Recovery::kAwaitingLogin;
      loginAnswered = m_bLoginDuringAttempt;
      SetState(LinkState::kConnected);
      restored = true;
    }
  }
  // From here a loss of the new link is the receive thread's or the watchdog's to handle.
  if (restored) {
    if (loginAnswered) Restore();
    return;
  }
  if (Ok(result)) Teardown();
  bool gaveUp = false;
  {
    MutexLock lock(m_csState);
    if (cancelled || m_bCancelConnect || m_bShuttingDown) {
      ZLOG_HOST("Reconnect cancelled by a disconnect.");
      EndRecovery();
      return;
    }
    m_recovery = Recovery::kWaiting;
    gaveUp = ScheduleAttempt();
  }
  if (gaveUp) GiveUp();
}

void ZarvComm::OnLoginAnswered() {
  m_timers.NoteLoginAnswered();
  bool restore = false;
  {
    MutexLock lock(m_csState);
    if (m_recovery == Recovery::kAttempting) m_bLoginDuringAttempt = true;
    restore = m_recovery == Recovery::kAwaitingLogin;
  }
  if (restore) Restore();
}

void ZarvComm::Restore() {
  {
    MutexLock lock(m_csState);
    if (m_recovery != Recovery::kAwaitingLogin) return;
    m_recovery = Recovery::kNone;
    m_nAttempt = 0;
  }
  PacketPtr replay = m_watchList.EncodeReplay();
  if (replay) {
    const Result r = m_link.SchedulePacket(replay->data, replay->count);
    ZLOG_ERROR("Reconnected: watch list replayed, %d.", ToPublicCode(r));
  } else {
    ZLOG_ERROR("Reconnected: no watch list to replay.");
  }
  CountReconnect();
  Deliver(ZARV_MSG_LINK_RESTORED, 0, nullptr, nullptr);
}

void ZarvComm::CountReconnect() {
  ++m_nReconnects;
  Stats().NoteReconnect();
}

Recovery ZarvComm::RecoveryStateForTesting() {
  MutexLock lock(m_csState);
  return m_recovery;
}

}  // namespace zarv
