/*
 * Arms, re-arms and deletes a connection's periodic timers and the one-shot reconnect wait on a
 * shared timer queue, and turns their firing into packets or events. StartQueue has to succeed
 * first: without a queue the arming methods do nothing, and ArmReconnect returns false. Timers
 * fire into TimerCallback, which finds the owner through the context and lets OnTimer choose the
 * action by kind. Incoming data flows the other way, through NoteDataReceived, and pushes the
 * watchdog back. Handles are claimed under m_csTimers, so a callback and a deleting thread never
 * both delete the same timer.
 */
#include "transport/timers/timers.h"

#include "log/log.h"
#include "requests/encoders.h"
#include "transport/settings.h"

namespace zarv {

namespace {
constexpr uint8_t kHeartBeatPacket[3] = {0x81, 0xBA, 0xBA};
// About 24.8 days, so the timer's own period plays no part in practice: OnTimer brings the next
// repeat by setting a new due time after each login it sends.
constexpr uint32_t kLoginPeriodMs = 0x7FFFFFFF;
// Passed when the settings hold no login IDs: an empty, non-null array.
constexpr uint32_t kNoLoginIds[1] = {0};
}  // namespace

// Calling it again is harmless: an existing queue counts as success. The lock keeps two callers
// from both seeing null and making two queues.
bool Timers::StartQueue() {
  MutexLock lock(m_csQueue);
  if (m_hTimerQueue.load() != nullptr) return true;
  EnvTimerQueue* queue = m_env.CreateTimerQueue();
  if (queue == nullptr) return false;
  m_hTimerQueue = queue;
  return true;
}

void Timers::DeleteQueue(bool mayWait) {
  EnvTimerQueue* queue = nullptr;
  {
    MutexLock lock(m_csQueue);
    // The exchange hands the queue to one caller; a second one gets null and deletes nothing.
    queue = m_hTimerQueue.exchange(nullptr);
  }
  {
    // The queue takes its timers with it: forget their handles so that a
    // later delete does not touch them again.
    MutexLock lock(m_csTimers);
    for (Slot& slot : m_timers) {
      slot.context.valid = false;
      slot.handle = nullptr;
    }
    m_reconnect.context.valid = false;
    m_reconnect.handle = nullptr;
  }
  // Both locks are released by now. A running callback may need m_csTimers to finish, so waiting
  // for it with that lock held would deadlock.
  if (queue != nullptr) m_env.DeleteTimerQueue(queue, mayWait && !m_env.OnTimerThread(queue));
}

bool Timers::OnTimerThread() {
  EnvTimerQueue* queue = m_hTimerQueue.load();
  return queue != nullptr && m_env.OnTimerThread(queue);
}

// Fills the context before the timer is created or changed, because the callback may run at once
// on the timer thread and reads kind, owner and valid.
Timers::TimerContext* Timers::ArmContext(TimerKind kind) {
  TimerContext& ctx = SlotFor(kind).context;
  ctx.kind = kind;
  ctx.owner = this;
  ctx.valid = true;
  return &ctx;
}

void Timers::CreateOrChange(EnvTimerQueue* queue, TimerKind kind, uint32_t dueMs, uint32_t periodMs) {
  TimerContext* ctx = ArmContext(kind);
  // A reference, so that a new handle lands in the slot itself. If creation gives null the slot
  // stays empty, and the next call tries to create again.
  EnvTimer*& handle = SlotFor(kind).handle;
  if (handle == nullptr) {
    handle = m_env.CreateTimer(queue, &Timers::TimerCallback, ctx, dueMs, periodMs);
  } else {
    m_env.ChangeTimer(queue, handle, dueMs, periodMs);
  }
}

void Timers::CreateHeartBeatTimers() {
  ZLOG_DEBUG("Heart Beat Timers Created.");
  EnvTimerQueue* queue = m_hTimerQueue.load();
  if (queue == nullptr) return;
  const TimingSettings& t = Timing();
  const struct {
    TimerKind kind;
    uint32_t period;
  } timers[] = {{TimerKind::kHeartBeatTimer, t.heartbeatMs},
                {TimerKind::kDataNotRcvTimer, t.watchdogMs},
                {TimerKind::kRcvFlagResetTimer, t.flagResetMs}};
  MutexLock lock(m_csTimers);
  // Due time and period are equal: with the defaults the first heartbeat goes out after 12000 ms,
  // the next at 24000 ms.
  for (const auto& timer : timers) CreateOrChange(queue, timer.kind, timer.period, timer.period);
}

// Restarts the watchdog and the flag reset from now. The heartbeat is left alone, so incoming data
// does not delay what this side sends. A timer that does not exist is skipped, not created.
void Timers::ResetHeartBeatTimers() {
  ZLOG_DEBUG("Heart Beat Timers Reseted.");
  EnvTimerQueue* queue = m_hTimerQueue.load();
  if (queue == nullptr) return;
  const TimingSettings& t = Timing();
  MutexLock lock(m_csTimers);
  EnvTimer* watchdog = SlotFor(TimerKind::kDataNotRcvTimer).handle;
  if (watchdog != nullptr && !m_env.ChangeTimer(queue, watchdog, t.watchdogMs, t.watchdogMs)) {
    ZLOG_DEBUG("Failed to change m_hDataNotRcvTimer: %d", -1);
  }
  EnvTimer* flagReset = SlotFor(TimerKind::kRcvFlagResetTimer).handle;
  if (flagReset != nullptr && !m_env.ChangeTimer(queue, flagReset, t.flagResetMs, t.flagResetMs)) {
    ZLOG_DEBUG("Failed to change m_hRcvFlagResetTimer: %d", -1);
  }
}

// Empties the four slots in one locked step, then deletes from the copies. The reconnect timer is
// not in m_timers and goes on running.
void Timers::DeleteAllTimers() {
  ZLOG_DEBUG("Heart Beat Timers Deleted.");
  EnvTimerQueue* queue = m_hTimerQueue.load();
  std::array<EnvTimer*, kTimerKinds> handles{};
  {
    MutexLock lock(m_csTimers);
    for (size_t i = 0; i < m_timers.size(); ++i) {
      handles[i] = m_timers[i].handle;
      m_timers[i].handle = nullptr;
      // Contexts stay (reused by the next connection); a late callback sees them invalid.
      m_timers[i].context.valid = false;
    }
  }
  // Without a queue there is nothing to delete from: DeleteQueue took the timers along.
  if (queue == nullptr) return;
  const bool wait = !m_env.OnTimerThread(queue);
  for (EnvTimer* handle : handles) {
    if (handle == nullptr) continue;
    m_env.ChangeTimer(queue, handle, 0, 0);
    m_env.DeleteTimer(queue, handle, wait);
  }
}

void Timers::ArmWatchdogAlone() {
  EnvTimerQueue* queue = m_hTimerQueue.load();
  if (queue == nullptr) return;
  const uint32_t period = Timing().watchdogMs;
  MutexLock lock(m_csTimers);
  // Uses the same slot as CreateHeartBeatTimers, so a later connect changes this watchdog instead
  // of adding a second one.
  CreateOrChange(queue, TimerKind::kDataNotRcvTimer, period, period);
}

void Timers::StartLoginTimer() {
  EnvTimerQueue* queue = m_hTimerQueue.load();
  if (queue == nullptr) return;
  const uint32_t due = Timing().loginRepeatMs;
  MutexLock lock(m_csTimers);
  TimerContext* ctx = ArmContext(TimerKind::kLoginInfoTimer);
  EnvTimer*& handle = SlotFor(TimerKind::kLoginInfoTimer).handle;
  if (handle == nullptr) {
    handle = m_env.CreateTimer(queue, &Timers::TimerCallback, ctx, due, kLoginPeriodMs);
  } else {
    m_env.ChangeTimer(queue, handle, due, 0);
  }
}

// False means that no wait is running and OnReconnectDue will not come from this call, so the
// caller must not count on it. The period of 0 makes the timer fire once.
bool Timers::ArmReconnect(uint32_t dueMs) {
  EnvTimerQueue* queue = m_hTimerQueue.load();
  if (queue == nullptr) return false;
  MutexLock lock(m_csTimers);
  TimerContext& ctx = m_reconnect.context;
  ctx.kind = TimerKind::kReconnectTimer;
  ctx.owner = this;
  ctx.valid = true;
  if (m_reconnect.handle == nullptr) {
    m_reconnect.handle = m_env.CreateTimer(queue, &Timers::TimerCallback, &ctx, dueMs, 0);
    return m_reconnect.handle != nullptr;
  }
  return m_env.ChangeTimer(queue, m_reconnect.handle, dueMs, 0);
}

void Timers::CancelReconnect() {
  EnvTimerQueue* queue = m_hTimerQueue.load();
  EnvTimer* handle = nullptr;
  {
    MutexLock lock(m_csTimers);
    // Cancel and callback both take the handle under this lock, so one of them gets it. If cancel
    // is first, OnTimer finds null and leaves without calling OnReconnectDue.
    handle = m_reconnect.handle;
    m_reconnect.handle = nullptr;
    m_reconnect.context.valid = false;
  }
  if (handle == nullptr || queue == nullptr) return;
  m_env.ChangeTimer(queue, handle, 0, 0);
  m_env.DeleteTimer(queue, handle, !m_env.OnTimerThread(queue));
}

bool Timers::HasLoginTimerForTesting() {
  MutexLock lock(m_csTimers);
  return SlotFor(TimerKind::kLoginInfoTimer).handle != nullptr;
}

bool Timers::HasWatchdogForTesting() {
  MutexLock lock(m_csTimers);
  return SlotFor(TimerKind::kDataNotRcvTimer).handle != nullptr;
}

void Timers::SetLogin(uint32_t value, const std::vector<uint32_t>& ids, const std::string& userName) {
  MutexLock lock(m_csLogin);
  m_login.value = value;
  m_login.ids = ids;
  m_login.userName = userName;
}

// With the defaults, data at 0 ms sets the watchdog to 30000 ms and the flag. Data at 500 ms finds
// the flag set and changes nothing. The flag reset fires at 2000 ms, and data at 2100 ms moves the
// watchdog to 32100 ms. A busy link thus costs one atomic read per call.
void Timers::NoteDataReceived() {
  if (!m_bDataReceived.load()) {
    ResetHeartBeatTimers();
    m_bDataReceived = true;
  }
}

void Timers::SendHeartBeat() {
  if (Ok(m_events.QueuePacket(kHeartBeatPacket, sizeof(kHeartBeatPacket))))
    ZLOG_DEBUG("Heart Beat Packet Sent.");
}

void Timers::SendLogin() {
  LoginFields login;
  {
    MutexLock lock(m_csLogin);
    // Copied so that encoding and queueing run without the lock, and value, IDs and name come from
    // the same SetLogin.
    login = m_login;
  }
  // At most 80 IDs are sent: of 100, the first 80 go out and the rest are left off without a log
  // line.
  const int32_t count = static_cast<int32_t>(login.ids.size() > 80 ? 80 : login.ids.size());
  const uint32_t* ids = login.ids.empty() ? kNoLoginIds : login.ids.data();
  PacketPtr packet(CZarvEncoder::EncodeLoginRequest(login.value, ids, count, login.userName.c_str()));
  if (packet) m_events.QueuePacket(packet->data, packet->count);
}

void Timers::TimerCallback(void* context) {
  auto* ctx = static_cast<TimerContext*>(context);
  ctx->owner->OnTimer(ctx);
}

void Timers::OnTimer(TimerContext* ctx) {
  if (!ctx->valid) {
    ZLOG_ERROR("timer is not valid, timerid = %d", static_cast<int>(ctx->kind));
    return;
  }
  log::UpdateDebugLog();
  switch (ctx->kind) {
    case TimerKind::kReconnectTimer: {
      EnvTimerQueue* queue = m_hTimerQueue.load();
      EnvTimer* own = nullptr;
      {
        MutexLock lock(m_csTimers);
        own = m_reconnect.handle;
        m_reconnect.handle = nullptr;
        ctx->valid = false;
      }
      // Our own timer: deleting without waiting is the only safe form here.
      if (own == nullptr) break;  // cancelled while this callback started
      if (queue != nullptr) m_env.DeleteTimer(queue, own, false);
      // The slot is already empty here, so the event may call ArmReconnect for the next wait and
      // gets a fresh timer.
      m_events.OnReconnectDue();
      break;
    }
    case TimerKind::kHeartBeatTimer:
      ZLOG_DEBUG("Try to Send Heart Beat Packet.");
      SendHeartBeat();
      break;
    case TimerKind::kDataNotRcvTimer:
      ZLOG_ERROR("Warning! Heart Beat Packet not Received for 30s, Reconnect.");
      // The host may disconnect from inside; nothing here touches ctx afterwards.
      m_events.ReportConnectionLost();
      break;
    case TimerKind::kRcvFlagResetTimer:
      m_bDataReceived = false;
      break;
    case TimerKind::kLoginInfoTimer: {
      EnvTimerQueue* queue = m_hTimerQueue.load();
      // An answer does not stop the timer at once. If it comes 300 ms after arming, the timer
      // still fires at 5000 ms, sends nothing and deletes itself.
      if (!m_bLoginAnswered) {
        SendLogin();
        {
          MutexLock lock(m_csTimers);
          // Read again after SendLogin, because DeleteAllTimers or DeleteQueue may have emptied
          // the slot while the login was being sent.
          EnvTimer* handle = SlotFor(TimerKind::kLoginInfoTimer).handle;
          if (handle != nullptr && queue != nullptr) {
            m_env.ChangeTimer(queue, handle, Timing().loginRepeatMs, kLoginPeriodMs);
          }
        }
        ZLOG_ERROR("m_hLoginInfoTimer send to logininfo.");
      } else {
        EnvTimer* own = nullptr;
        {
          MutexLock lock(m_csTimers);
          own = SlotFor(TimerKind::kLoginInfoTimer).handle;
          SlotFor(TimerKind::kLoginInfoTimer).handle = nullptr;
          ctx->valid = false;
        }
        // Our own timer: deleting without waiting is the only safe form here.
        if (own != nullptr && queue != nullptr) m_env.DeleteTimer(queue, own, false);
        ZLOG_ERROR("m_hLoginInfoTimer deleted because we got the packet.");
      }
      break;
    }
  }
}

}  // namespace zarv
