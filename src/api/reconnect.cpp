// The library's own reconnect (option reconnect), the actions the session
// asks of it: the backoff wait on the timer queue, one attempt at the next
// server after each wait and, once the login is answered, the replay of the
// host's watch list. While it runs the session refuses a host connect busy,
// a host disconnect stops it, and there is never a second link next to the
// one it makes.
#include "api/zarv_comm.h"
#include "log/log.h"
#include "platform/thread.h"
#include "transport/stats/stats.h"
#include "transport/timers/backoff.h"

namespace zarv {

void ZarvComm::ArmBackoff() {
  uint32_t attempt = 0;
  uint32_t delay = 0;
  uint32_t most = 0;
  {
    MutexLock lock(m_csState);
    // A disconnect came first: no wait is armed that nothing would take.
    if (m_state != SessionState::kBackoff) return;
    const LibraryOptions& o = m_linkOptions;
    attempt = ++m_nAttempt;
    most = o.reconnectMaxAttempts;
    if (most == 0 || attempt <= most) delay = BackoffDelayMs(o, attempt, static_cast<uint32_t>(m_jitter()));
  }
  if (most != 0 && attempt > most) {
    ZLOG_HOST("Reconnect gave up after %u attempts.", most);
    Post(SessionEvent::kGiveUp);
    return;
  }
  ZLOG_HOST("Reconnect attempt %u in %u ms.", attempt, delay);
  if (!m_timers.ArmReconnect(delay)) {
    ZLOG_ERROR("Reconnect: no timer queue; giving up.");
    Post(SessionEvent::kGiveUp);
  }
}

void ZarvComm::OnReconnectDue() {
  try {
    Post(SessionEvent::kBackoffDue);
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
    switch (m_state) {
      case SessionState::kTearingDown:
      case SessionState::kAttempting:
      case SessionState::kAttemptLost:
      case SessionState::kAttemptLoggedIn:
      case SessionState::kAttemptCancelled:
      case SessionState::kDisconnecting:
        break;
      default:
        return;
    }
    m_connectWake.reset();
  }
  m_connector.SetWake(nullptr, 0);
  // Whatever of the attempt's link was made goes, as after any failed attempt.
  try {
    Teardown();
  } catch (...) {
    platform::ReportCurrentException("timer callback");
  }
  Post(SessionEvent::kAttemptFailed);
}

void ZarvComm::RunAttempt() {
  auto wake = std::make_shared<platform::CancelEvent>();
  uint32_t attempt = 0;
  uint32_t connectTimeoutMs = 0;
  {
    MutexLock lock(m_csState);
    m_connectWake = wake;
    attempt = m_nAttempt;
    connectTimeoutMs = m_linkOptions.connectTimeoutMs;
  }
  Deliver(ZARV_MSG_RECONNECTING, 0, nullptr, &attempt);

  int threadError = 0;
  m_connector.SetWake(wake.get(), connectTimeoutMs);
  const Result result = m_connector.ConnectNext(*this, threadError);
  m_connector.SetWake(nullptr, 0);
  {
    MutexLock lock(m_csState);
    m_connectWake.reset();
  }
  // From here a loss of the new link is the receive thread's or the watchdog's to handle.
  Post(Ok(result) ? SessionEvent::kLinkMade : SessionEvent::kAttemptFailed);
}

void ZarvComm::Restore() {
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

}  // namespace zarv
