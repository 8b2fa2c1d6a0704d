#include "api/zarv_comm.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/record_pool.h"
#include "codec/codetable.h"
#include "log/log.h"
#include "messages/record.h"
#include "platform/thread.h"
#include "requests/dispatch.h"
#include "requests/encoders.h"

namespace zarv {

namespace {

// Returned by Initialize when the timer queue cannot be made (the platform
// reports no code of its own; this is ENOMEM / ERROR_OUTOFMEMORY in spirit).
constexpr int kTimerQueueFailed = 12;

void LogThreadFault(const char* where, const char* what) {
  ZLOG_ERROR("Exception caught at the top of a %s: %s.", where, what);
}

std::string UpperUserName(const ConnectInfo& info) {
  std::string name = FieldText(info.userName, sizeof(info.userName));
  for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return name;
}

}  // namespace

void PublishUserName(const ConnectInfo& info) { SetUserName(UpperUserName(info).c_str()); }

ZarvComm::ZarvComm(Env* env)
    : m_env(env != nullptr ? env : DefaultEnv()),
      m_timers(*m_env, *this),
      m_link(*m_env, *this),
      m_connector(m_link) {
  // The release's build-date text, fixed so that every build of this release
  // (and a reproducible one) reports the same version.
  std::snprintf(m_szVersion, sizeof(m_szVersion), "%s", "Aug 27 2019");
  ZLOG_ERROR("Vorn MarketData Client Log File Version %s", m_szVersion);
  BuildCodeTable();
  {
    // Hosts that lost the same server should not all come back at the same moment.
    MutexLock lock(m_csState);
    m_jitter.seed(m_env->Tick32() ^ static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this) >> 4));
  }
  platform::NetStartup();
  platform::SetFaultReporter(&LogThreadFault);
  ZLOG_ERROR("ZarvComm Created.");
}

ZarvComm::~ZarvComm() { Shutdown(); }

void ZarvComm::Shutdown() {
  {
    MutexLock lock(m_csState);
    if (m_bShuttingDown) return;
    m_bShuttingDown = true;
  }
  m_bClose = true;
  // The queue goes first, taking its timers with it.
  const bool mayWait = !TeardownMustNotWait();
  m_timers.DeleteQueue(mayWait);
  // Waits for a connect running on another thread, which sees the cancel.
  Disconnect();
  // Under the loader lock the socket layer stays up: a thread left to end by
  // itself may still hold a socket.
  if (mayWait) platform::NetCleanup();
  m_fnCallback = nullptr;
}

void ZarvComm::Deliver(int msgType, uint32_t packetID, void* profile, void* packet) {
  DataCallback callback = m_fnCallback.load();
  if (callback != nullptr) callback(msgType, packetID, profile, packet);
}

void ZarvComm::DeliverRecord(DecodedRecord& record) {
  DataProfile* profile = record.Profile();
  Deliver(record.msgType, record.packetID, profile, record.record);
  record.Release();
  record.FreeProfile(profile);
}

int ZarvComm::Initialize(DataCallback callback, const ConnectInfo* info) {
  if (!m_timers.StartQueue()) {
    ZLOG_ERROR("Failed to create the timer queue.");
    return kTimerQueueFailed;
  }
  if (info != nullptr) PublishUserName(*info);

  if (callback == nullptr && info == nullptr) {
    if (!m_bInitialized) return 0;
    ZLOG_HOST("Quit Message got by Initialize(NULL, NULL).");
    Disconnect();
    return 0;
  }
  // Only one caller may complete the first initialization.
  bool expected = false;
  if (!m_bInitClaimed.compare_exchange_strong(expected, true))
    return ToPublicCode(Result::kAlreadyInitialized);

  Disconnect();
  if (info != nullptr) {
    ZLOG_HOST("ConnectInfo is set in Initialize().");
    const std::string list = FieldText(info->AddressList, sizeof(info->AddressList));
    ZLOG_HOST("Address Count: %d, AddressList: %s.", info->AddressCount, list.c_str());
    SetConnectInfo(ZarvConnectInfo(*info));
  }
  m_fnCallback = callback;
  m_bInitialized = true;
  return 0;
}

int ZarvComm::SetWatchList(WatchItem* subscribeItems, uint32_t subscribeCount, WatchItem* unsubscribeItems,
                           int32_t unsubscribeCount) {
  if (log::DebugEnabled()) LogWatchLists(subscribeItems, subscribeCount, unsubscribeItems, unsubscribeCount);
  PacketPtr packet(CZarvEncoder::EncodeMaskedSubscribeRequest(subscribeItems, subscribeCount,
                                                              unsubscribeItems, unsubscribeCount));
  if (packet) {
    // Kept whether or not it could be sent: a reconnect replays the net list.
    // Read from the frame, so that it holds what the server reads.
    m_watchList.Apply(*packet);
    SchedulePacket(packet->data, packet->count);
  }
  return 0;
}

// --- The process-wide object ---------------------------------------------------

namespace {
std::once_flag g_commOnce;
std::atomic<ZarvComm*> g_comm{nullptr};
std::atomic<bool> g_unloaded{false};

void UnloadAtExit() { DestroyComm(); }
}  // namespace

void LibraryLoad(bool buildObject) {
  log::InitModulePaths();
  if (buildObject) Comm();
}

void LibraryUnload(bool processExit, bool underLoaderLock) {
  if (processExit) {
    // The other threads were ended wherever they stood: leave everything as it
    // is, but for the error lines still queued.
    g_unloaded = true;
    log::WriteQueuedAtExit();
    return;
  }
  if (underLoaderLock) SetTeardownMustNotWait();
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
  // The log's writer first: the wait below is then not for it, and no writer
  // starts during the teardown (under the loader lock none could).
  log::StopWriter(!TeardownMustNotWait());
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
  log::Shutdown(!TeardownMustNotWait());
  // No library thread is left to take them. A thread's own cache goes as it
  // ends, or, for a thread still alive, with the thread-exit releases that the
  // loader's unload runs last.
  pool::ReleaseDepot();
}

}  // namespace zarv
