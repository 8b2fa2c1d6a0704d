#include "transport/link/link.h"

#include <cinttypes>
#include <new>

#include "log/log.h"
#include "transport/frames/frame_cutter.h"
#include "transport/settings.h"

namespace zarv {

namespace {
std::atomic<int> g_failThreadStart{0};
std::atomic<bool> g_noWaitTeardown{false};
std::atomic<uint32_t> g_liveLinks{0};
std::atomic<uint32_t> g_liveLinksHigh{0};

void CountLinkStarted(Connection& conn) {
  if (conn.live.exchange(true)) return;
  const uint32_t now = ++g_liveLinks;
  uint32_t high = g_liveLinksHigh.load();
  while (now > high && !g_liveLinksHigh.compare_exchange_weak(high, now)) {
  }
}

void CountLinkStopped(Connection& conn) {
  if (conn.live.exchange(false)) --g_liveLinks;
}

bool FailThisStart(int which) {
  int expected = which;
  return g_failThreadStart.compare_exchange_strong(expected, 0);
}
}  // namespace

void FailThreadStartForTesting(int which) { g_failThreadStart = which; }

uint32_t LiveLinkHighWaterForTesting() { return g_liveLinksHigh.load(); }
void ResetLiveLinkHighWaterForTesting() { g_liveLinksHigh = g_liveLinks.load(); }

bool TeardownMustNotWait() { return g_noWaitTeardown.load(); }
void SetTeardownMustNotWait() { g_noWaitTeardown = true; }

Connection::~Connection() {
  CountLinkStopped(*this);
  if (socket != platform::kInvalidSocket) platform::Close(socket);
}

Result Link::CreateSocket() {
  platform::SocketHandle s = platform::TcpSocket();
  std::shared_ptr<Connection> fresh;
  if (s != platform::kInvalidSocket) fresh = std::make_shared<Connection>(s);
  {
    // The old connection closes its socket when its last user lets go.
    MutexLock lock(m_csQueue);
    m_conn = std::move(fresh);
  }
  if (s == platform::kInvalidSocket) {
    ZLOG_HOST("Failed to create a socket: %d", platform::LastSocketError());
    return Result::kSocket;
  }
  return Result::kOk;
}

std::shared_ptr<Connection> Link::CurrentConnection() {
  MutexLock lock(m_csQueue);
  return m_conn;
}

void Link::Forget() {
  MutexLock lock(m_csQueue);
  m_conn.reset();
}

Result Link::SchedulePacket(const uint8_t* data, int64_t length) {
  if (length <= 0 || data == nullptr) return Result::kOk;
  std::shared_ptr<Connection> conn = CurrentConnection();
  const bool running = conn && conn->sendRunning.load();
  if (!running) {
    ZLOG_ERROR("Error! SendThread stopped: %d, %d", conn ? 1 : 0, 0);
    return Result::kSocket;
  }
  try {
    std::vector<uint8_t> entry(data, data + length);
    MutexLock lock(conn->queueLock);
    conn->sendQueue.push_back(std::move(entry));
    conn->queueSignal.notify_one();
  } catch (const std::bad_alloc&) {
    ZLOG_ERROR("Error! Out of memory: %" PRId64, length);
    return Result::kQueueMemory;
  }
  ZLOG_DEBUG("Packet is scheduled. Size: %" PRId64 ".", length);
  return Result::kOk;
}

Result Link::StartThreads(const std::shared_ptr<Connection>& conn, int& threadError) {
  if (!conn) return Result::kSocket;
  conn->recvBuffer.reset(new (std::nothrow) uint8_t[kRecvBufferSize]);
  if (!conn->recvBuffer) {
    ZLOG_ERROR("Error! Out of memory: %u", kRecvBufferSize);
    AbandonConnection(conn);
    return Result::kQueueMemory;
  }
  // Handles of an earlier connection's threads, if any: those end by themselves
  // (their own stop flag is set) and the unload waits for them.
  platform::ReleaseThread(m_hRecvThread);
  platform::ReleaseThread(m_hSendThread);
  platform::ReleaseThread(m_hDispatchThread);
  m_hRecvThread = m_hSendThread = m_hDispatchThread = nullptr;

  int error = 11;
  if (m_options.deliveryQueue) {
    // Before the receive thread, which pushes into the queue from its first frame.
    conn->delivery = std::make_unique<DeliveryQueue>(m_options);
    if (!FailThisStart(3))
      m_hDispatchThread = platform::StartThread([this, conn] { DispatchThread(conn); }, error);
    if (m_hDispatchThread == nullptr) {
      ZLOG_HOST("Error! Failed to create the dispatcher thread: %d", error);
      AbandonConnection(conn);
      threadError = error;
      return Result::kThreadStart;
    }
  }

  conn->sendRunning = true;
  CountLinkStarted(*conn);
  error = 11;
  if (!FailThisStart(1)) m_hRecvThread = platform::StartThread([this, conn] { ReceiveThread(conn); }, error);
  if (m_hRecvThread == nullptr) {
    ZLOG_HOST("Error! Failed to create the receive thread: %d", error);
    AbandonConnection(conn);
    threadError = error;
    return Result::kThreadStart;
  }
  error = 11;
  if (!FailThisStart(2)) m_hSendThread = platform::StartThread([this, conn] { SendThread(conn); }, error);
  if (m_hSendThread == nullptr) {
    ZLOG_HOST("Error! Failed to create the send thread: %d", error);
    AbandonConnection(conn);
    threadError = error;
    return Result::kThreadStart;
  }
  return Result::kOk;
}

void Link::StopThreads(const std::shared_ptr<Connection>& conn) {
  if (conn) {
    CountLinkStopped(*conn);
    conn->stop = true;
    conn->sendRunning = false;
    platform::Shutdown(conn->socket);
    {
      MutexLock lock(conn->queueLock);
      conn->queueSignal.notify_all();
    }
    // Frees a receive thread waiting for room and the dispatcher waiting for a record.
    if (conn->delivery) conn->delivery->Stop();
  }
  JoinWorker(m_hRecvThread, "Recv");
  JoinWorker(m_hSendThread, "Send");
  JoinWorker(m_hDispatchThread, "Dispatch");
}

void Link::AbandonConnection(const std::shared_ptr<Connection>& conn) {
  StopThreads(conn);
  MutexLock lock(m_csQueue);
  if (m_conn == conn) m_conn.reset();
}

void Link::DropQueued(const std::shared_ptr<Connection>& conn) {
  if (!conn) return;
  MutexLock lock(conn->queueLock);
  conn->sendQueue.clear();
}

bool Link::JoinWorker(platform::ThreadHandle*& worker, const char* name) {
  if (worker == nullptr) return true;
  platform::ThreadHandle* thread = worker;
  worker = nullptr;
  if (TeardownMustNotWait()) {
    // Unload under the loader lock: an ending thread needs that lock to finish,
    // so a wait would never return. The stop flag is set; it ends by itself.
    ZLOG_ERROR("%s Thread is left to end by itself at unload", name);
    platform::ReleaseThread(thread);
    return false;
  }
  if (platform::IsCurrentThread(thread)) {
    // Called from inside the callback on this very thread: it ends by itself
    // once the callback returns.
    platform::ReleaseThread(thread);
    return false;
  }
  if (platform::WaitThread(thread, Timing().threadWaitMs)) return true;
  // No forced termination: the thread sees its stop flag and ends on its own.
  ZLOG_ERROR("%s Thread did not end in %u ms; it is left to end by itself", name, Timing().threadWaitMs);
  platform::ReleaseThread(thread);
  return false;
}

}  // namespace zarv
