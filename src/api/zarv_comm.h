// The one object behind the exports: settings, connection, threads, send
// queue, timers, traffic counters and the host's callback.
//
// Threads that touch it: host threads (exports, connect, disconnect, status),
// the receive thread, the send thread and the timer queue's thread.
//
// Locks, never nested except m_csQueue -> Connection::queueLock; no lock is held
// while waiting for a thread or a timer callback:
//  - m_csQueue: the current connection pointer.
//  - Connection::queueLock: that connection's send queue.
//  - the timers' own locks (transport/timers/timers.h).
//  - m_csState: the link state, the cancel request and the published status copies.
#pragma once

#include <atomic>
#include <cinttypes>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "transport/connect_info.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "transport/env/env.h"
#include "transport/frames/frame_cutter.h"
#include "transport/timers/timers.h"
#include "zarvcomm.h"

namespace zarv {

class ProxySession;

// Everything one TCP connection's threads share. Both threads hold it, so the
// socket closes only when the last user lets go.
struct Connection {
  explicit Connection(platform::SocketHandle s) : socket(s) {}
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  platform::SocketHandle socket;
  std::unique_ptr<uint8_t[]> recvBuffer;  // kRecvBufferSize bytes, made when the threads start
  std::atomic<bool> stop{false};          // this connection's own close flag
  std::atomic<bool> sendRunning{false};   // cleared by the send thread when it ends

  std::mutex queueLock;
  std::condition_variable queueSignal;  // a packet was queued, or stop
  std::deque<std::vector<uint8_t>> sendQueue;
};

// Where the connection stands. Connect and disconnect each claim the machine
// for their whole run, so that they never overlap.
enum class LinkState { kDisconnected, kConnecting, kConnected, kDisconnecting };

class ZarvComm final : private TimerEvents {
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
  int SchedulePacket(const uint8_t* data, int64_t length) override;

  bool IsConnected() const { return m_bConnected.load(); }
  // A snapshot: another thread may change it right after.
  LinkState State();
  bool IsInitialized() const { return m_bInitialized.load(); }

  // --- Settings (connect.cpp) -------------------------------------------------
  void SetConnectInfo(const ZarvConnectInfo& info);
  int CreateSocket();
  int ConnectServer();

  // --- Inspection for tests ---------------------------------------------------
  int IPIndexForTesting() const { return m_IPIndex; }
  const ZarvConnectInfo& ConnectInfoForTesting() const { return m_connectInfo; }
  bool HasLoginTimerForTesting() { return m_timers.HasLoginTimerForTesting(); }
  // Called with m_IPIndex before every ConnectServer attempt.
  using AttemptObserver = void (*)(int ipIndex);
  void SetAttemptObserverForTesting(AttemptObserver observer) { m_attemptObserver = observer; }

  // The host callback (null when none); used by the threads.
  void Deliver(int msgType, uint32_t packetID, void* profile, void* packet);
  // Delivers a decoded record with its profile, then releases both.
  void DeliverRecord(int msgType, uint32_t packetID, void* record);

 private:
  friend struct ReceiveLoop;

  // transport/connect.cpp
  int ConnectClaimed(const ConnectInfo* info, bool wasConnected);
  int StartConnection(const std::shared_ptr<Connection>& conn);
  void StopThreads(const std::shared_ptr<Connection>& conn);
  void AbandonConnection(const std::shared_ptr<Connection>& conn);
  bool JoinWorker(platform::ThreadHandle*& worker, const char* name);
  void Teardown();
  void PublishConnection();
  // Caller holds m_csState.
  void SetState(LinkState next);
  bool CancelRequested();

  // transport/receive.cpp and send.cpp
  void ReceiveThread(std::shared_ptr<Connection> conn);
  void SendThread(std::shared_ptr<Connection> conn);
  void HandleFrame(const uint8_t* frame, uint32_t size, int slot);
  void NoteDataReceived();

  // TimerEvents (SchedulePacket above too), on the timer thread.
  void ReportConnectionLost() override;

  std::shared_ptr<Connection> CurrentConnection();

  // Threads and flags
  std::atomic<bool> m_bClose{false};
  platform::ThreadHandle* m_hRecvThread = nullptr;  // owned by the connect or disconnect running
  platform::ThreadHandle* m_hSendThread = nullptr;
  std::atomic<DataCallback> m_fnCallback{nullptr};
  std::atomic<bool> m_bInitialized{false};
  std::atomic<bool> m_bConnected{false};
  LinkState m_state = LinkState::kDisconnected;  // guarded by m_csState
  bool m_bCancelConnect = false;                 // a disconnect asked the running connect to stop (m_csState)
  bool m_bShuttingDown = false;                  // the object is being destroyed: no more connects (m_csState)
  uint64_t m_nLinkOpsDone = 0;                   // connects and disconnects finished (m_csState)
  std::atomic<bool> m_bInitClaimed{false};

  Env* const m_env;
  Timers m_timers;

  // Connection
  std::shared_ptr<Connection> m_conn;  // guarded by m_csQueue
  ZarvConnectInfo m_connectInfo;
  int m_IPIndex = 0;
  uint32_t m_serverAddr = 0;  // network order
  uint16_t m_serverPort = 0;
  uint32_t m_proxyAddr = 0;   // network order
  uint16_t m_proxyPort = 0;
  bool m_bProxyResolved = false;
  std::unique_ptr<ProxySession> m_proxy;  // proxy challenge state and integrated-auth context
  char m_strServerName[64] = {};  // the connect's working copy; status 901 reads the published one
  int m_nAuthRound = 0;

  // Traffic and status
  std::atomic<uint64_t> m_nBytesSent{0};
  std::atomic<uint64_t> m_nBytesRecv{0};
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
  std::vector<std::unique_ptr<const Published>> m_published;  // guarded by m_csState
  std::atomic<const Published*> m_pPublished{nullptr};

  std::mutex m_csQueue;
  std::mutex m_csState;
  std::condition_variable m_stateChanged;

  AttemptObserver m_attemptObserver = nullptr;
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

// True while the teardown must not wait for other threads (unload under the
// system's loader lock).
bool TeardownMustNotWait();

// Writes all n bytes: the total written (short when a send wrote 0), or -1 on a
// socket error. Used by the send thread and the proxy handshakes.
int64_t SendAll(platform::SocketHandle s, const uint8_t* data, size_t n);

// Stores the upper-case form of the record's user name process-wide.
void PublishUserName(const ConnectInfo& info);

// Test hooks: read the "Address" override from this file instead of Zarv.ini
// (null restores it); make the next thread start fail (1 receive, 2 send).
void SetIniPathForTesting(const char* path);
void FailThreadStartForTesting(int which);

// Forgets when the code-rule request was last made (tests only).
void ResetCodeRuleClockForTesting();

// True on the library's receive or send thread (any connection's).
bool OnLibraryThread();
void MarkLibraryThread();

// Test hook: called on the receive thread with the slot of every frame cut
// (keep-alives included) before it is handled.
using FrameObserver = void (*)(int slot, uint32_t size);
void SetFrameObserverForTesting(FrameObserver observer);

}  // namespace zarv
