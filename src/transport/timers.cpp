// Heartbeat, data-not-received watchdog, received-flag reset and login repeat.
//
// Handles change only under m_csTimers. Deleting takes the handles out under
// the lock and deletes them after releasing it, waiting for a running callback
// except on the timer thread itself (a callback never waits for itself).
#include "api/zarv_comm.h"
#include "log/log.h"
#include "requests/encoders.h"
#include "transport/settings.h"

namespace zarv {

namespace {
constexpr uint8_t kHeartBeatPacket[3] = {0x81, 0xBA, 0xBA};
// About 24.8 days, so in practice the period never elapses: a login repeat comes from OnTimer
// re-arming the timer with loginRepeatMs.
constexpr uint32_t kLoginPeriodMs = 0x7FFFFFFF;
// Passed when the settings hold no login IDs: an empty, non-null array.
constexpr uint32_t kNoLoginIds[1] = {0};
}  // namespace

// Returns a reference so that callers can fill or clear the member itself, which is why they hold
// m_csTimers. A kind that is none of the three named ones gets the login timer's handle.
platform::Timer*& ZarvComm::HandleFor(int kind) {
  switch (kind) {
    case kHeartBeatTimer:
      return m_hHeartBeatTimer;
    case kDataNotRcvTimer:
      return m_hDataNotRcvTimer;
    case kRcvFlagResetTimer:
      return m_hRcvFlagResetTimer;
    default:
      return m_hLoginInfoTimer;
  }
}

// Caller holds m_csTimers.
TimerContext* ZarvComm::ContextFor(int kind) {
  // The context is allocated once for a kind and then reused, so the pointer given to a timer
  // stays good while that timer is re-armed. Setting valid again undoes what DeleteAllTimers did.
  std::unique_ptr<TimerContext>& slot = m_mapTimers[kind];
  if (!slot) slot = std::make_unique<TimerContext>();
  slot->kind = kind;
  slot->owner = this;
  slot->valid = true;
  return slot.get();
}

namespace {
// Caller holds m_csTimers: creates the timer of kind or re-arms it.
void CreateOrChange(platform::TimerQueue* queue, platform::Timer*& handle, TimerContext* ctx,
                    platform::TimerCallback callback, uint32_t dueMs, uint32_t periodMs) {
  // The callback and ctx are passed only on creation. A re-armed timer keeps the pointer it was
  // created with, which works because ContextFor returns the same object for the same kind.
  if (handle == nullptr) {
    handle = platform::CreateTimer(queue, callback, ctx, dueMs, periodMs);
  } else {
    platform::ChangeTimer(queue, handle, dueMs, periodMs);
  }
}
}  // namespace

void ZarvComm::CreateHeartBeatTimers() {
  ZLOG_DEBUG("Heart Beat Timers Created.");
  platform::TimerQueue* queue = m_hTimerQueue.load();
  if (queue == nullptr) return;
  const TimingSettings& t = Timing();
  // The entries must follow the numbering of the kinds, because kind - 1 is the index below. Due
  // time and period are equal, so a timer first fires after one full period.
  const uint32_t periods[3] = {t.heartbeatMs, t.watchdogMs, t.flagResetMs};
  std::lock_guard<std::mutex> lock(m_csTimers);
  for (int kind = kHeartBeatTimer; kind <= kRcvFlagResetTimer; ++kind) {
    const uint32_t period = periods[kind - 1];
    CreateOrChange(queue, HandleFor(kind), ContextFor(kind), &ZarvComm::TimerCallback, period, period);
  }
}

void ZarvComm::ResetHeartBeatTimers() {
  ZLOG_DEBUG("Heart Beat Timers Reseted.");
  platform::TimerQueue* queue = m_hTimerQueue.load();
  if (queue == nullptr) return;
  const TimingSettings& t = Timing();
  std::lock_guard<std::mutex> lock(m_csTimers);
  // Only the watchdog and the flag reset start over. The heartbeat timer keeps its own beat, so a
  // busy incoming stream does not put off our heartbeats. A timer that does not exist is skipped,
  // not created.
  if (m_hDataNotRcvTimer != nullptr && !platform::ChangeTimer(queue, m_hDataNotRcvTimer, t.watchdogMs, t.watchdogMs)) {
    ZLOG_DEBUG("Failed to change m_hDataNotRcvTimer: %d", -1);
  }
  if (m_hRcvFlagResetTimer != nullptr &&
      !platform::ChangeTimer(queue, m_hRcvFlagResetTimer, t.flagResetMs, t.flagResetMs)) {
    ZLOG_DEBUG("Failed to change m_hRcvFlagResetTimer: %d", -1);
  }
}

void ZarvComm::DeleteAllTimers() {
  ZLOG_DEBUG("Heart Beat Timers Deleted.");
  platform::TimerQueue* queue = m_hTimerQueue.load();
  platform::Timer* handles[4] = {};
  {
    std::lock_guard<std::mutex> lock(m_csTimers);
    for (int kind = kHeartBeatTimer; kind <= kLoginInfoTimer; ++kind) {
      // Moving the handle out under the lock gives it one owner: a login callback that looks
      // afterwards finds null and does not delete the same timer again.
      handles[kind - 1] = HandleFor(kind);
      HandleFor(kind) = nullptr;
    }
    // Contexts stay allocated (reused by the next connection); a late callback sees them invalid.
    for (auto& entry : m_mapTimers) entry.second->valid = false;
  }
  // Checked only after the members are cleared, so the contexts become invalid even when there is
  // no queue.
  if (queue == nullptr) return;
  // The lock must be free by now: a running login callback takes m_csTimers itself, so waiting for
  // it while holding the lock would deadlock.
  const bool wait = !platform::OnTimerThread(queue);
  for (platform::Timer* handle : handles) {
    if (handle == nullptr) continue;
    // If this makes the timer fire once more, the callback finds its context invalid and returns
    // after an error line.
    platform::ChangeTimer(queue, handle, 0, 0);
    platform::DeleteTimer(queue, handle, wait);
  }
}

void ZarvComm::ArmWatchdogAlone() {
  platform::TimerQueue* queue = m_hTimerQueue.load();
  if (queue == nullptr) return;
  const uint32_t period = Timing().watchdogMs;
  std::lock_guard<std::mutex> lock(m_csTimers);
  // The heartbeat and flag-reset timers are left as they are. The watchdog has a period too, so it
  // reports again after each further period until it is deleted or re-armed.
  CreateOrChange(queue, m_hDataNotRcvTimer, ContextFor(kDataNotRcvTimer), &ZarvComm::TimerCallback, period, period);
}

void ZarvComm::StartLoginTimer() {
  platform::TimerQueue* queue = m_hTimerQueue.load();
  if (queue == nullptr) return;
  const uint32_t due = Timing().loginRepeatMs;
  std::lock_guard<std::mutex> lock(m_csTimers);
  if (m_hLoginInfoTimer == nullptr) {
    m_hLoginInfoTimer = platform::CreateTimer(queue, &ZarvComm::TimerCallback, ContextFor(kLoginInfoTimer), due,
                                              kLoginPeriodMs);
  } else {
    // Called for its side effect: the existing timer already points to this context, which has to
    // be valid for the next callback to do its work.
    ContextFor(kLoginInfoTimer);
    platform::ChangeTimer(queue, m_hLoginInfoTimer, due, 0);
  }
}

bool ZarvComm::HasLoginTimerForTesting() {
  std::lock_guard<std::mutex> lock(m_csTimers);
  return m_hLoginInfoTimer != nullptr;
}

void ZarvComm::SendHeartBeat() {
  if (SchedulePacket(kHeartBeatPacket, sizeof(kHeartBeatPacket)) == 0) ZLOG_DEBUG("Heart Beat Packet Sent.");
}

void ZarvComm::SendLogin() {
  LoginFields login;
  {
    std::lock_guard<std::mutex> lock(m_csLogin);
    // Copied so that encoding and queuing run without m_csLogin held.
    login = m_login;
  }
  // At most 80 IDs go into one request: of 100 stored IDs the first 80 are sent and the rest are
  // left out.
  const int32_t count = static_cast<int32_t>(login.ids.size() > 80 ? 80 : login.ids.size());
  // data() of an empty vector may be null, so the placeholder array is passed instead, with a
  // count of 0.
  const uint32_t* ids = login.ids.empty() ? kNoLoginIds : login.ids.data();
  PacketPtr packet(CZarvEncoder::EncodeLoginRequest(login.value, ids, count, login.userName.c_str()));
  if (packet) SchedulePacket(packet->data, packet->count);
}

void ZarvComm::TimerCallback(void* context) {
  auto* ctx = static_cast<TimerContext*>(context);
  ctx->owner->OnTimer(ctx);
}

void ZarvComm::OnTimer(TimerContext* ctx) {
  // A callback can already be on its way when DeleteAllTimers clears the flag; this stops it
  // before it sends or reports anything for a closed connection.
  if (!ctx->valid) {
    ZLOG_ERROR("timer is not valid, timerid = %d", ctx->kind);
    return;
  }
  log::UpdateDebugLog();
  switch (ctx->kind) {
    case kHeartBeatTimer:
      ZLOG_DEBUG("Try to Send Heart Beat Packet.");
      SendHeartBeat();
      break;
    case kDataNotRcvTimer:
      ZLOG_ERROR("Warning! Heart Beat Packet not Received for 30s, Reconnect.");
      // The host may disconnect from inside; nothing here touches ctx afterwards.
      Deliver(ZARV_MSG_CONNECTION_LOST, 0, nullptr, nullptr);
      break;
    case kRcvFlagResetTimer:
      m_bDataReceived = false;
      break;
    case kLoginInfoTimer: {
      platform::TimerQueue* queue = m_hTimerQueue.load();
      // The answer is looked at only when the timer fires, so the timer outlives it for a while:
      // with 5000 ms and an answer after 1 s, it is deleted at 5 s.
      if (!m_bLoginAnswered) {
        SendLogin();
        {
          std::lock_guard<std::mutex> lock(m_csTimers);
          // Read again under the lock, since DeleteAllTimers may have taken the handle while
          // SendLogin ran; the timer then stays unarmed.
          if (m_hLoginInfoTimer != nullptr && queue != nullptr) {
            platform::ChangeTimer(queue, m_hLoginInfoTimer, Timing().loginRepeatMs, kLoginPeriodMs);
          }
        }
        ZLOG_ERROR("m_hLoginInfoTimer send to logininfo.");
      } else {
        platform::Timer* own = nullptr;
        {
          std::lock_guard<std::mutex> lock(m_csTimers);
          own = m_hLoginInfoTimer;
          // Cleared before the delete, so that StartLoginTimer creates a new timer instead of
          // changing one that is going away.
          m_hLoginInfoTimer = nullptr;
          ctx->valid = false;
        }
        // Our own timer: deleting without waiting is the only safe form here.
        if (own != nullptr && queue != nullptr) platform::DeleteTimer(queue, own, false);
        ZLOG_ERROR("m_hLoginInfoTimer deleted because we got the packet.");
      }
      break;
    }
    default:
      break;
  }
}

}  // namespace zarv
