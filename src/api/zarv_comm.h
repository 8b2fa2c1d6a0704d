// The one object behind the exports: a thin façade over the parts in
// transport/ (the connector, the link with its threads and send queue, the
// timers), the state machine that runs connects and disconnects, the host's
// callback and what the status queries hand out.
//
// Threads that touch it: host threads (exports, connect, disconnect, status),
// the receive thread, the send thread and the timer queue's thread.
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
#include <string>
#include <vector>

#include "base/thread_annotations.h"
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

  // Hands the settings to the connector.
  // Also rereads [Options] of Zarv.ini, as the connector rereads its "Address".
  void SetConnectInfo(const ZarvConnectInfo& info) {
    m_connector.SetConnectInfo(info);
    ReloadIniOptions();
  }

  // The host callback (null when none); used by the threads.
  void Deliver(int msgType, uint32_t packetID, void* profile, void* packet) override;
  // Delivers a decoded record with its profile, then releases both.
  void DeliverRecord(int msgType, uint32_t packetID, void* record) override;

  // The opt-in options; a change takes effect from the next connect (the parts
  // read the copy taken when the connect starts). In force: the host's options
  // with the keys of [Options] in Zarv.ini over them.
  void SetOptions(const LibraryOptions& options) EXCLUDES(m_csState);
  LibraryOptions Options() EXCLUDES(m_csState);
  void ReloadIniOptions() EXCLUDES(m_csState);

  // The tick of the object's clock.
  uint32_t Tick32() { return m_env->Tick32(); }

  // The parts, for tests that inspect or hook them.
  Connector& ConnectorPart() { return m_connector; }
  Timers& TimersPart() { return m_timers; }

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
  // LinkEvents (Deliver and DeliverRecord above too), on the receive thread.
  void OnDataArrived() override { m_timers.NoteDataReceived(); }
  void OnLoginAnswered() override { m_timers.NoteLoginAnswered(); }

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
  uint64_t m_nLinkOpsDone GUARDED_BY(m_csState) = 0;    // connects and disconnects finished
  LibraryOptions m_hostOptions GUARDED_BY(m_csState);   // as the host set them (status 950)
  LibraryOptions m_options GUARDED_BY(m_csState);       // in force: Zarv.ini's keys over the host's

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
