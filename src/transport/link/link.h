// The link: one TCP connection's socket, its receive and send threads and its
// send queue, the byte counters and, with the delivery queue option, the
// dispatcher thread that runs the callback behind the delivery queue.
//
// Locks, never nested except m_csQueue -> Connection::queueLock; none is held
// while waiting for a thread:
//  - m_csQueue: the current connection pointer.
//  - Connection::queueLock: that connection's send queue.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "base/result.h"
#include "base/thread_annotations.h"
#include "messages/record.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "transport/env/env.h"
#include "transport/options.h"
#include "transport/queue/delivery_queue.h"

namespace zarv {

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
  std::atomic<bool> live{false};          // counted among the live links (threads started, not stopped)

  // A plain std::mutex: the send thread waits on it with a condition variable.
  std::mutex queueLock;
  std::condition_variable queueSignal;         // a packet was queued, or stop
  std::deque<std::vector<uint8_t>> sendQueue;  // under queueLock

  // With the delivery queue option: what the receive thread hands to the
  // dispatcher thread (null without it: the receive thread delivers itself).
  std::unique_ptr<DeliveryQueue> delivery;
};

// What the receive thread hands on. Called on the receive thread, or with the
// delivery queue option the deliveries on the dispatcher thread.
class LinkEvents {
 public:
  // Bytes arrived (keep-alives too): the watchdog learns it.
  virtual void OnDataArrived() = 0;
  // A login answer was decoded.
  virtual void OnLoginAnswered() = 0;
  // The server closed or reset the link, or a network error ended it (the
  // thread ends afterwards). True when the classic 505 applies: the link then
  // delivers it itself, behind what the delivery queue still holds.
  virtual bool OnLinkLost() = 0;
  // To the host's callback.
  virtual void Deliver(int msgType, uint32_t packetID, void* profile, void* packet) = 0;
  // A decoded record with its profile; the record is released (null afterwards).
  virtual void DeliverRecord(DecodedRecord& record) = 0;

 protected:
  ~LinkEvents() = default;
};

class Link {
 public:
  // env and events must outlive the object.
  Link(Env& env, LinkEvents& events) : m_env(env), m_events(events) {}
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // A fresh socket becomes the current connection (the old one closes when its
  // last user lets go). kSocket when no socket can be made.
  Result CreateSocket() EXCLUDES(m_csQueue);
  std::shared_ptr<Connection> CurrentConnection() EXCLUDES(m_csQueue);
  // Forgets the current connection.
  void Forget() EXCLUDES(m_csQueue);

  // Copies the bytes into the send queue: kOk queued (or nothing to queue),
  // kQueueMemory out of memory, kSocket send thread not running.
  Result SchedulePacket(const uint8_t* data, int64_t length) EXCLUDES(m_csQueue);

  // The options of the connections started from now on (the connect's copy).
  void UseOptions(const LibraryOptions& options) { m_options = options; }

  // Starts conn's receive and send threads (and the dispatcher thread with the
  // delivery queue option); on failure conn is abandoned.
  // kThreadStart leaves the platform's error number in threadError: the host
  // gets that number itself from the connect.
  Result StartThreads(const std::shared_ptr<Connection>& conn, int& threadError) EXCLUDES(m_csQueue);
  // Ends whatever threads of conn run and lets its socket close.
  void StopThreads(const std::shared_ptr<Connection>& conn);
  // A start that failed half-way: stop what runs and drop the socket.
  void AbandonConnection(const std::shared_ptr<Connection>& conn) EXCLUDES(m_csQueue);
  // Packets still queued at the close are freed unsent.
  static void DropQueued(const std::shared_ptr<Connection>& conn);

  // The current connection's delivery queue (null without the option).
  DeliveryQueue* CurrentDeliveryQueue() EXCLUDES(m_csQueue) {
    std::shared_ptr<Connection> conn = CurrentConnection();
    return conn ? conn->delivery.get() : nullptr;
  }

  uint64_t BytesSent() const { return m_nBytesSent.load(std::memory_order_relaxed); }
  uint64_t BytesReceived() const { return m_nBytesRecv.load(std::memory_order_relaxed); }
  void ResetCounters() {
    m_nBytesRecv = 0;
    m_nBytesSent = 0;
  }

 private:
  void ReceiveThread(std::shared_ptr<Connection> conn);
  void SendThread(std::shared_ptr<Connection> conn);
  void DispatchThread(std::shared_ptr<Connection> conn);
  // Where every received message goes: to the host now, or through the queue.
  void DeliverReceived(Connection& conn, DecodedRecord& record, uint32_t frameSize);
  void HandleFrame(Connection& conn, const uint8_t* frame, uint32_t size, int slot);
  bool JoinWorker(platform::ThreadHandle*& worker, const char* name);

  Env& m_env;
  LinkEvents& m_events;

  Mutex m_csQueue;
  std::shared_ptr<Connection> m_conn GUARDED_BY(m_csQueue);
  // Owned by the connect or disconnect running (the state machine serialises them).
  platform::ThreadHandle* m_hRecvThread = nullptr;
  platform::ThreadHandle* m_hSendThread = nullptr;
  platform::ThreadHandle* m_hDispatchThread = nullptr;
  LibraryOptions m_options;

  std::atomic<uint64_t> m_nBytesSent{0};
  std::atomic<uint64_t> m_nBytesRecv{0};
};

// True on the library's receive, send or dispatcher thread (any connection's).
bool OnLibraryThread();
void MarkLibraryThread();

// Set at unload under the system's loader lock: the teardown then neither
// joins a thread nor waits for timer callbacks.
bool TeardownMustNotWait();
void SetTeardownMustNotWait();

// Test hooks: make the next thread start fail (1 receive, 2 send, 3 dispatcher); see every
// frame cut (keep-alives included) with its slot before it is handled;
// forget when the code-rule request was last made.
void FailThreadStartForTesting(int which);
using FrameObserver = void (*)(int slot, uint32_t size);
void SetFrameObserverForTesting(FrameObserver observer);
void ResetCodeRuleClockForTesting();
// The most links whose threads ran at the same time since the last reset.
uint32_t LiveLinkHighWaterForTesting();
void ResetLiveLinkHighWaterForTesting();

}  // namespace zarv
