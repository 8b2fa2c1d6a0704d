#include "api/zarv_comm.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "codec/codetable.h"
#include "log/log.h"
#include "messages/messages.h"
#include "platform/thread.h"
#include "proxy/proxy.h"
#include "requests/dispatch.h"
#include "requests/encoders.h"

namespace zarv {

namespace {

// Returned by Initialize when the timer queue cannot be made (the platform
// reports no code of its own; this is ENOMEM / ERROR_OUTOFMEMORY in spirit).
constexpr int kTimerQueueFailed = 12;

std::string UpperUserName(const ConnectInfo& info) {
  std::string name = BoundedText(info.userName, sizeof(info.userName));
  for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return name;
}

}  // namespace

void PublishUserName(const ConnectInfo& info) { SetUserName(UpperUserName(info).c_str()); }

Connection::~Connection() {
  if (socket != platform::kInvalidSocket) platform::Close(socket);
}

ZarvComm::ZarvComm() : m_proxy(std::make_unique<ProxySession>()) {
  // The release's build-date text, fixed so that every build of this release
  // (and a reproducible one) reports the same version.
  std::snprintf(m_szVersion, sizeof(m_szVersion), "%s", "Aug 27 2019");
  ZLOG_ERROR("Vorn MarketData Client Log File Version %s", m_szVersion);
  BuildCodeTable();
  platform::NetStartup();
  ZLOG_ERROR("ZarvComm Created.");
}

ZarvComm::~ZarvComm() { Shutdown(); }

void ZarvComm::Shutdown() {
  {
    std::lock_guard<std::mutex> lock(m_csState);
    if (m_bShuttingDown) return;
    m_bShuttingDown = true;
  }
  m_bClose = true;
  // The queue goes first, taking its timers with it; forget their handles so
  // that the disconnect below does not touch them again.
  platform::TimerQueue* queue = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_csQueue);
    queue = m_hTimerQueue.exchange(nullptr);
  }
  {
    std::lock_guard<std::mutex> lock(m_csTimers);
    for (auto& entry : m_mapTimers) entry.second->valid = false;
    m_hHeartBeatTimer = m_hDataNotRcvTimer = m_hRcvFlagResetTimer = m_hLoginInfoTimer = nullptr;
  }
  const bool mayWait = !TeardownMustNotWait();
  if (queue != nullptr) platform::DeleteTimerQueue(queue, mayWait && !platform::OnTimerThread(queue));
  // Waits for a connect running on another thread, which sees the cancel.
  Disconnect();
  // Under the loader lock the socket layer stays up: a thread left to end by
  // itself may still hold a socket.
  if (mayWait) platform::NetCleanup();
  m_fnCallback = nullptr;
}

std::shared_ptr<Connection> ZarvComm::CurrentConnection() {
  std::lock_guard<std::mutex> lock(m_csQueue);
  return m_conn;
}

void ZarvComm::Deliver(int msgType, uint32_t packetID, void* profile, void* packet) {
  DataCallback callback = m_fnCallback.load();
  if (callback != nullptr) callback(msgType, packetID, profile, packet);
}

void ZarvComm::DeliverRecord(int msgType, uint32_t packetID, void* record) {
  DataProfile* profile = GetDataProfile(record, msgType, packetID);
  Deliver(msgType, packetID, profile, record);
  DeleteZarvPacket(record, msgType);
  FreeDataProfile(profile, msgType);
}

int ZarvComm::Initialize(DataCallback callback, const ConnectInfo* info) {
  {
    std::lock_guard<std::mutex> lock(m_csQueue);
    if (m_hTimerQueue.load() == nullptr) {
      platform::TimerQueue* queue = platform::CreateTimerQueue();
      if (queue == nullptr) {
        ZLOG_ERROR("Failed to create the timer queue.");
        return kTimerQueueFailed;
      }
      m_hTimerQueue = queue;
    }
  }
  if (info != nullptr) PublishUserName(*info);

  if (callback == nullptr && info == nullptr) {
    if (!m_bInitialized) return 0;
    ZLOG_ERROR("Quit Message got by Initialize(NULL, NULL).");
    Disconnect();
    return 0;
  }
  // Only one caller may complete the first initialization.
  bool expected = false;
  if (!m_bInitClaimed.compare_exchange_strong(expected, true)) return -1;

  Disconnect();
  if (info != nullptr) {
    ZLOG_ERROR("ConnectInfo is set in Initialize().");
    const std::string list = BoundedText(info->AddressList, sizeof(info->AddressList));
    ZLOG_ERROR("Address Count: %d, AddressList: %s.", info->AddressCount, list.c_str());
    SetConnectInfo(ZarvConnectInfo(*info));
  }
  m_fnCallback = callback;
  m_bInitialized = true;
  return 0;
}

int ZarvComm::SetWatchList(WatchItem* subscribeItems, uint32_t subscribeCount, WatchItem* unsubscribeItems,
                           int32_t unsubscribeCount) {
  if (log::DebugEnabled()) LogWatchLists(subscribeItems, subscribeCount, unsubscribeItems, unsubscribeCount);
  PacketPtr packet(
      CZarvEncoder::EncodeMaskedSubscribeRequest(subscribeItems, subscribeCount, unsubscribeItems, unsubscribeCount));
  if (packet) SchedulePacket(packet->data, packet->count);
  return 0;
}

int ZarvComm::SchedulePacket(const uint8_t* data, int64_t length) {
  if (length <= 0 || data == nullptr) return 0;
  std::shared_ptr<Connection> conn = CurrentConnection();
  const bool running = conn && conn->sendRunning.load();
  if (!running) {
    ZLOG_ERROR("Error! SendThread stopped: %d, %d", conn ? 1 : 0, 0);
    return -10;
  }
  try {
    std::vector<uint8_t> entry(data, data + length);
    std::lock_guard<std::mutex> lock(conn->queueLock);
    conn->sendQueue.push_back(std::move(entry));
    conn->queueSignal.notify_one();
  } catch (const std::bad_alloc&) {
    ZLOG_ERROR("Error! Out of memory: %" PRId64, length);
    return -3;
  }
  ZLOG_DEBUG("Packet is scheduled. Size: %" PRId64 ".", length);
  return 0;
}

// --- The process-wide object ---------------------------------------------------

namespace {
std::once_flag g_commOnce;
std::atomic<ZarvComm*> g_comm{nullptr};
std::atomic<bool> g_unloaded{false};

std::atomic<bool> g_noWaitTeardown{false};

void UnloadAtExit() { DestroyComm(); }
}  // namespace

bool TeardownMustNotWait() { return g_noWaitTeardown.load(); }

void LibraryLoad(bool buildObject) {
  log::InitModulePaths();
  if (buildObject) Comm();
}

void LibraryUnload(bool processExit, bool underLoaderLock) {
  if (processExit) {
    // The other threads were ended wherever they stood: leave everything as it is.
    g_unloaded = true;
    return;
  }
  if (underLoaderLock) g_noWaitTeardown = true;
  DestroyComm();
}

ZarvComm* Comm() {
  std::call_once(g_commOnce, [] {
    g_comm = new ZarvComm();
    // Registered after the logs were first used, so it runs before they go.
    platform::RunAtUnload(UnloadAtExit);
  });
  return g_comm.load();
}

void DestroyComm() {
  if (g_unloaded.exchange(true)) return;
  ZarvComm* comm = g_comm.exchange(nullptr);
  if (comm != nullptr) {
    comm->Shutdown();
    // A thread the disconnect gave up on (a slow callback) still runs our code
    // and uses the object: the object and the code stay until it has left.
    const uint32_t live = platform::LiveThreadCount();
    if (live != 0) ZLOG_ERROR("Unload waits for %u library threads still running.", live);
    platform::WaitForLibraryThreads();
    delete comm;
  }
  log::Shutdown();
}

}  // namespace zarv
