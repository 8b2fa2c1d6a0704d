// The send thread: takes queued packets in order and writes each completely.
#include "log/log.h"
#include "transport/link/link.h"

namespace zarv {

namespace {
thread_local bool t_libraryThread = false;
}  // namespace

// The flag is thread-local, so the answer is about the calling thread alone: false until that same
// thread has run MarkLibraryThread.
bool OnLibraryThread() { return t_libraryThread; }
void MarkLibraryThread() { t_libraryThread = true; }

void Link::SendThread(std::shared_ptr<Connection> conn) {
  MarkLibraryThread();
  ZLOG_ERROR("ZarvComm: Send Thread Created.");
  const platform::SocketHandle socket = conn->socket;
  while (true) {
    std::vector<uint8_t> entry;
    size_t remaining = 0;
    {
      // The lock covers only the wait, the pop and the size read. SendAll runs after it is
      // released, so a slow socket does not block threads that need queueLock.
      UniqueMutexLock lock(conn->queueLock);
      conn->queueSignal.wait(lock.native(), [&]() REQUIRES(conn->queueLock) {
        return conn->stop.load() || !conn->sendQueue.empty();
      });
      // Packets still queued at the close are freed unsent by the disconnect.
      if (conn->stop) break;
      entry = std::move(conn->sendQueue.front());
      conn->sendQueue.pop_front();
      remaining = conn->sendQueue.size();
    }
    const int64_t sent = platform::SendAll(socket, entry.data(), entry.size());
    if (sent < 0) {
      ZLOG_ERROR("Error! Failed to send data: %d", platform::LastSocketError());
      conn->sendRunning = false;
      return;
    }
    // A short write ends the thread like an error does: with 60 of 100 bytes out, the next packet
    // would land in the middle of this one on the stream.
    if (static_cast<size_t>(sent) < entry.size()) {
      ZLOG_ERROR("Error! %d of %zu sent: %d SOCKET was shutdown?", static_cast<int>(sent), entry.size(),
                 platform::LastSocketError());
      conn->sendRunning = false;
      return;
    }
    m_nBytesSent += static_cast<uint64_t>(sent);
    ZLOG_DEBUG("Data sent: %d, Queue size: %lu", static_cast<int>(sent),
               static_cast<unsigned long>(remaining));
  }
  conn->sendRunning = false;
  ZLOG_ERROR("Send Thread Exited Normally.");
}

}  // namespace zarv
