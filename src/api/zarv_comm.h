// The one object behind the exports: a thin façade over the parts in
// transport/ (the connector, the link with its threads and send queue, the
// timers), the state machine that runs connects and disconnects, the host's
// callback and what the status queries hand out.
//
// Threads that touch it: host threads (exports, connect, disconnect, status),
// the receive thread, the send thread, the timer queue's thread and, with the
// delivery queue option, the dispatcher thread.
//
// m_csState guards the link state, the cancel request and the published status
// copies; it is never held while waiting for a thread or a timer callback. The
// parts keep their own locks.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "base/thread_annotations.h"
#include "platform/socket_wait.h"
#include "requests/watch_list.h"
#include "transport/connect_info.h"
#include "transport/connector/connector.h"
#include "transport/env/env.h"
#include "transport/link/link.h"
#include "transport/options.h"
#include "transport/timers/timers.h"
#include "zarvcomm.h"

namespace zarv {

// Where the connection stands. Connect and disconnect each claim the machine
// for their whole run, so that they never overlap.
enum class LinkState { kDisconnected, kConnecting, kConnected, kDisconnecting };

// The library's own reconnect after a lost link (option reconnect). While it
// runs the link state is kConnecting, but for kAwaitingLogin (kConnected: the
// link is up, the login not yet answered).
// kLost: the link ended on its receive thread, which never tears itself down;
// the timer thread does it at once.
enum class Recovery { kNone, kLost, kTearingDown, kWaiting, kAttempting, kAwaitingLogin };

class ZarvComm final : private TimerEvents, private LinkEvents, private ConnectSteps {
 public:
  // env gives the clock, the tick and the timer queue (null: the platform's);
  // it must outlive the object.
  explicit ZarvComm(Env* env = nullptr);
  ~ZarvComm();
  // Stops everything (no connect is accepted afterwards); the destructor runs
  // it too. The unload path runs it first, then waits for the library's threads.
  void Shutdown();
  ZarvComm(const ZarvComm&) = delete;
  ZarvComm& operator=(const ZarvComm&) = delete;

  // --- Host operations ------------------------------------------------------
  int Initialize(DataCallback callback, const ConnectInfo* info);
  int Connect(const ConnectInfo* info);
  int Disconnect();
  int GetZarvStatus(int status, intptr_t* cell);
  int SetWatchList(WatchItem* subscribeItems, uint32_t subscribeCount, WatchItem* unsubscribeItems,
                   int32_t unsubscribeCount);

  // Copies the bytes into the send queue: 0 queued (or nothing to queue),
  // -3 out of memory, -10 send thread not running.
  int SchedulePacket(const uint8_t* data, int64_t length) {
    return ToPublicCode(m_link.SchedulePacket(data, length));
  }

  bool IsConnected() const { return m_bConnected.load(); }
  // A snapshot: another thread may change it right after.
  LinkState State();
  bool IsInitialized() const { return m_bInitialized.load(); }

  // Hands the settings to the connector. Zarv.ini is read once for both its
  // "Address" and its [Options], and never under the state lock.
  void SetConnectInfo(const ZarvConnectInfo& info) {
    platform::IniFile ini = ReadZarvIni();
    m_connector.SetConnectInfo(info, ini);
    ApplyIniOptions(ini);
  }

  // The host callback (null when none); used by the threads.
  void Deliver(int msgType, uint32_t packetID, void* profile, void* packet) override;
  // Delivers a decoded record with its profile, then releases both.
  void DeliverRecord(DecodedRecord& record) override;

  // The opt-in options; a change takes effect from the next connect (the parts
  // read the copy taken when the connect starts). In force: the host's options
  // with the keys of [Options] in Zarv.ini over them.
  void SetOptions(const LibraryOptions& options) EXCLUDES(m_csState);
  LibraryOptions Options() EXCLUDES(m_csState);
  void ApplyIniOptions(platform::IniFile& ini) EXCLUDES(m_csState);

  // The tick of the object's clock.
  uint32_t Tick32() { return m_env->Tick32(); }

  // Links the library restored by itself since the object was made.
  uint32_t ReconnectCount() const { return m_nReconnects.load(); }
  WatchList& WatchListPart() { return m_watchList; }
  Recovery RecoveryStateForTesting() EXCLUDES(m_csState);
  bool CancelPendingForTesting() EXCLUDES(m_csState) { return CancelRequested(); }

  // The parts, for tests that inspect or hook them.
  Connector& ConnectorPart() { return m_connector; }
  Timers& TimersPart() { return m_timers; }
  Link& LinkPart() { return m_link; }

 private:
  // api/link_state.cpp
  Result ConnectClaimed(const ConnectInfo* info, bool wasConnected, int& threadError);
  void Teardown();
  void PublishConnection() REQUIRES(m_csState);
  void SetState(LinkState next) REQUIRES(m_csState);

  // ConnectSteps
  bool CancelRequested() override EXCLUDES(m_csState);
  Result StartConnection(const std::shared_ptr<Connection>& conn, int& threadError) override;
  void NoServerReached() override;
  // TimerEvents, on the timer thread.
  Result QueuePacket(const uint8_t* data, int64_t length) override {
    return m_link.SchedulePacket(data, length);
  }
  void ReportConnectionLost() override;
  void OnReconnectDue() override EXCLUDES(m_csState);
  // LinkEvents (Deliver and DeliverRecord above too), on the receive thread.
  void OnDataArrived() override { m_timers.NoteDataReceived(); }
  void OnLoginAnswered() override EXCLUDES(m_csState);
  bool OnLinkLost() override;

  // api/reconnect.cpp. A lost link (the receive thread's end or the watchdog):
  // the classic 505, or the start of a reconnect.
  // tellClassic: deliver the classic 505 here; else return true for the caller to.
  bool HandleLinkLost(bool tellClassic) EXCLUDES(m_csState);
  // Tears the lost link down; then the first wait (kTearingDown on entry).
  void TearDownLostLink() EXCLUDES(m_csState);
  // Arms the wait before the next attempt, or gives up; kWaiting on entry.
  // True when it gave up (the caller then tells the host, unlocked).
  bool ScheduleAttempt() REQUIRES(m_csState);
  // A disconnect or the destruction ended the reconnect: back to disconnected.
  void EndRecovery() REQUIRES(m_csState);
  void GiveUp();
  // OnReconnectDue's work; an exception out of it is wound up by
  // WindUpFailedAttempt, so that no attempt is left that nothing runs.
  void ReconnectDue() EXCLUDES(m_csState);
  void WindUpFailedAttempt() EXCLUDES(m_csState);
  // The login answer on a restored link: replay the watch list, tell the host.
  void Restore() EXCLUDES(m_csState);
  // The one place a restored link is counted (the statistics' reconnects).
  void CountReconnect();

  Env* const m_env;
  Timers m_timers;
  Link m_link;
  Connector m_connector;

  std::atomic<bool> m_bClose{false};
  std::atomic<DataCallback> m_fnCallback{nullptr};
  std::atomic<bool> m_bInitialized{false};
  std::atomic<bool> m_bConnected{false};
  std::atomic<bool> m_bInitClaimed{false};

  Mutex m_csState;
  std::condition_variable_any m_stateChanged;
  LinkState m_state GUARDED_BY(m_csState) = LinkState::kDisconnected;
  bool m_bCancelConnect GUARDED_BY(m_csState) = false;  // a disconnect asked the running connect to stop
  bool m_bShuttingDown GUARDED_BY(m_csState) = false;   // the object is being destroyed: no more connects
  // Wakes the waits of the connect or reconnect attempt running (null: none runs).
  platform::CancelEvent* m_pConnectWake GUARDED_BY(m_csState) = nullptr;
  uint64_t m_nLinkOpsDone GUARDED_BY(m_csState) = 0;     // connects and disconnects finished
  LibraryOptions m_hostOptions GUARDED_BY(m_csState);    // as the host set them (status 950)
  LibraryOptions m_options GUARDED_BY(m_csState);        // in force: Zarv.ini's keys over the host's
  uint64_t m_nHostOptionsSet GUARDED_BY(m_csState) = 0;  // times the host set m_hostOptions
  LibraryOptions m_linkOptions GUARDED_BY(m_csState);    // the copy the current link was made with

  // Reconnect
  Recovery m_recovery GUARDED_BY(m_csState) = Recovery::kNone;
  uint32_t m_nAttempt GUARDED_BY(m_csState) = 0;             // of the reconnect running; 0 none
  bool m_bLostDuringAttempt GUARDED_BY(m_csState) = false;   // the new link ended while it started
  bool m_bLoginDuringAttempt GUARDED_BY(m_csState) = false;  // its login answer came while it started
  std::minstd_rand m_jitter GUARDED_BY(m_csState);
  std::atomic<uint32_t> m_nReconnects{0};
  WatchList m_watchList;

  // Status
  std::atomic<int64_t> m_tConnectTime{0};
  char m_szVersion[12] = {};
  const char* m_pszStatus = "Not Connected";

  // What statuses 901 and 912 hand out: immutable copies published by each
  // connect and kept until the object goes (at unload), one per distinct
  // content, so that a pointer given to the host never changes under it.
  struct Published {
    ~Published();
    std::string serverName;
    ConnectInfo info{};
  };
  std::vector<std::unique_ptr<const Published>> m_published GUARDED_BY(m_csState);
  std::atomic<const Published*> m_pPublished{nullptr};
};

// The process-wide object, built exactly once on first use; null after unload.
ZarvComm* Comm();
void DestroyComm();

// Library load and unload, from the platform's load hook. At unload, processExit
// says the process is ending (its other threads are gone, possibly holding
// locks): then nothing is torn down. underLoaderLock says the system holds its
// loader lock: the teardown then neither joins a thread nor waits for timer
// callbacks nor stops the socket layer.
// buildObject false leaves the object (and the socket layer's start) to the first
// export, for a load hook that runs under the system's loader lock.
void LibraryLoad(bool buildObject);
void LibraryUnload(bool processExit, bool underLoaderLock);

// Stores the upper-case form of the record's user name process-wide.
void PublishUserName(const ConnectInfo& info);

}  // namespace zarv
