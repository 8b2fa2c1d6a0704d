// Heartbeat, data-not-received watchdog, received-flag reset and login repeat:
// four timers on one queue, kept in one array indexed by their kind.
//
// Handles change only under m_csTimers. Deleting takes the handles out under
// the lock and deletes them after releasing it, waiting for a running callback
// except on the timer thread itself (a callback never waits for itself).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/thread_annotations.h"
#include "transport/env/env.h"

namespace zarv {

// The kinds, numbered as the log lines show them.
enum class TimerKind : int {
  kHeartBeatTimer = 1,
  kDataNotRcvTimer = 2,
  kRcvFlagResetTimer = 3,
  kLoginInfoTimer = 4,
  kReconnectTimer = 5  // kept apart from the four above
};
inline constexpr int kTimerKinds = 4;

// What the timers ask of the rest of the connection. Called on the timer thread.
class TimerEvents {
 public:
  // Queues a packet.
  virtual Result QueuePacket(const uint8_t* data, int64_t length) = 0;
  // Tells the host that nothing arrived for a watchdog period (505).
  virtual void ReportConnectionLost() = 0;
  // The reconnect wait armed by ArmReconnect is over.
  virtual void OnReconnectDue() = 0;

 protected:
  ~TimerEvents() = default;
};

class Timers {
 public:
  // env and events must outlive the object.
  Timers(Env& env, TimerEvents& events) : m_env(env), m_events(events) {}
  Timers(const Timers&) = delete;
  Timers& operator=(const Timers&) = delete;

  // Makes the queue if there is none; false when it cannot be made.
  bool StartQueue() EXCLUDES(m_csQueue);
  // Deletes the queue with its timers; late callbacks find their contexts invalid.
  void DeleteQueue(bool mayWait) EXCLUDES(m_csQueue, m_csTimers);
  bool OnTimerThread();

  void CreateHeartBeatTimers() EXCLUDES(m_csTimers);
  void ResetHeartBeatTimers() EXCLUDES(m_csTimers);
  void DeleteAllTimers() EXCLUDES(m_csTimers);
  // After a connect that reached no server: the watchdog alone reports 505.
  void ArmWatchdogAlone() EXCLUDES(m_csTimers);
  void StartLoginTimer() EXCLUDES(m_csTimers);

  // The login the login-repeat timer sends, and sending it now.
  void SetLogin(uint32_t value, const std::vector<uint32_t>& ids, const std::string& userName)
      EXCLUDES(m_csLogin);
  void SendLogin() EXCLUDES(m_csLogin);

  // Data arrived: pushes the watchdog back, at most once per flag-reset period.
  void NoteDataReceived();
  void NoteLoginAnswered() { m_bLoginAnswered = true; }
  // Cleared before a connection's threads run.
  void ClearLoginAnswered() { m_bLoginAnswered = false; }

  // The one-shot wait before a reconnect attempt, apart from the connection's
  // timers (a teardown leaves it). Cancel waits for a running callback, except
  // on the timer thread.
  bool ArmReconnect(uint32_t dueMs) EXCLUDES(m_csTimers);
  void CancelReconnect() EXCLUDES(m_csTimers);

  bool HasLoginTimerForTesting() EXCLUDES(m_csTimers);
  bool HasWatchdogForTesting() EXCLUDES(m_csTimers);

 private:
  // Handed to every timer callback. Contexts live as long as the object (they
  // are reused, never freed while a late callback could still see them).
  struct TimerContext {
    TimerKind kind = TimerKind::kHeartBeatTimer;
    Timers* owner = nullptr;
    std::atomic<bool> valid{false};
  };
  struct Slot {
    EnvTimer* handle = nullptr;
    TimerContext context;
  };

  static void TimerCallback(void* context);
  void OnTimer(TimerContext* ctx) EXCLUDES(m_csTimers);
  Slot& SlotFor(TimerKind kind) REQUIRES(m_csTimers) { return m_timers[static_cast<size_t>(kind) - 1]; }
  TimerContext* ArmContext(TimerKind kind) REQUIRES(m_csTimers);
  void CreateOrChange(EnvTimerQueue* queue, TimerKind kind, uint32_t dueMs, uint32_t periodMs)
      REQUIRES(m_csTimers);
  void SendHeartBeat();

  Env& m_env;
  TimerEvents& m_events;

  Mutex m_csQueue;  // the queue's creation and deletion
  std::atomic<EnvTimerQueue*> m_hTimerQueue{nullptr};

  Mutex m_csTimers;
  std::array<Slot, kTimerKinds> m_timers GUARDED_BY(m_csTimers);
  Slot m_reconnect GUARDED_BY(m_csTimers);

  std::atomic<bool> m_bDataReceived{false};
  std::atomic<bool> m_bLoginAnswered{false};

  // Login fields as the timer thread reads them.
  struct LoginFields {
    uint32_t value = 0;
    std::vector<uint32_t> ids;
    std::string userName;
  };
  Mutex m_csLogin;
  LoginFields m_login GUARDED_BY(m_csLogin);
};

}  // namespace zarv
