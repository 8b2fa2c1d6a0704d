// The receive thread: reads the socket into the connection's buffer, lets the
// frame cutter cut it, swallows keep-alives, decodes and delivers (or queues,
// for the dispatcher thread to deliver).
#include "log/log.h"
#include "messages/record.h"
#include "platform/thread.h"
#include "transport/frames/frame_cutter.h"
#include "transport/link/link.h"
#include "transport/settings.h"
#include "transport/stats/stats.h"

namespace zarv {

namespace {

constexpr int kLoginAnswerType = ZARV_MSG_SERVER_INFO;

std::atomic<FrameObserver> g_frameObserver{nullptr};
std::atomic<ReadObserver> g_readObserver{nullptr};

}  // namespace

void SetFrameObserverForTesting(FrameObserver observer) { g_frameObserver = observer; }
void SetReadObserverForTesting(ReadObserver observer) { g_readObserver = observer; }

void Link::DeliverReceived(Connection& conn, DecodedRecord& record, uint32_t frameSize) {
  if (conn.delivery) {
    // A false push (the queue was stopped) has released the record.
    conn.delivery->Push(record, frameSize);
  } else if (record.record != nullptr) {
    m_events.DeliverRecord(record);
  } else {
    m_events.Deliver(record.msgType, record.packetID, nullptr, nullptr);
  }
}

void Link::DispatchThread(std::shared_ptr<Connection> conn) {
  MarkLibraryThread();
  ZLOG_ERROR("ZarvComm: Dispatch Thread Created.");
  DeliveryQueue& queue = *conn->delivery;
  QueuedRecord item;
  while (queue.Pop(item)) {
    // As on the receive thread: a run of slow callbacks is never taken for silence.
    m_events.OnDataArrived();
    if (item.record != nullptr) {
      // The profile is made and freed here; the record goes back to the
      // receive thread that made it, to be released there.
      DataProfile* profile = item.Profile();
      m_events.Deliver(item.msgType, item.packetID, profile, item.record);
      item.FreeProfile(profile);
      queue.Return(item);
    } else {
      m_events.Deliver(item.msgType, item.packetID, nullptr, nullptr);
    }
  }
  ZLOG_ERROR("Dispatch Thread Exited Normally.");
}

void Link::HandleFrame(Connection& conn, const uint8_t* frame, uint32_t size, int slot) {
  ZLOG_DEBUG("A Packet Received and Picked. Size:%d Bytes. Slot:%d.", static_cast<int>(size), slot);
  ZLOG_HEXDUMP("Received: ", frame, size);
  DecodedRecord record = DecodeMessage(frame, size);
  // A frame that gave no record is a decode error unless its type carries none.
  if (record.Failed()) Stats().NoteDecodeError();
  LoadRuleStream(record);
  if (record.record == nullptr) {
    DeliverReceived(conn, record, size);
    return;
  }
  // The session makes the code-rule request that follows it.
  if (record.msgType == kLoginAnswerType) m_events.OnLoginAnswered();
  if (record.msgType == ZARV_MSG_TYPE59) Stats().NoteProbeAnswer(record.packetID, m_env.Tick32());
  DeliverReceived(conn, record, size);
}

void Link::ReceiveThread(std::shared_ptr<Connection> conn) {
  MarkLibraryThread();
  uint8_t* const buf = conn->recvBuffer.get();
  if (buf == nullptr) return;
  ZLOG_ERROR("ZarvComm: Receive Thread Created.");
  const platform::SocketHandle socket = conn->socket;
  FrameCutter cutter(buf);
  // The dispatcher is woken once a read is handed over, not at every record.
  if (conn->delivery) conn->delivery->DeferWakes();

  while (!conn->stop) {
    const FrameCutter::Room room = cutter.PrepareRead();
    const int64_t got = platform::Recv(socket, room.data, room.size);
    if (got == 0) {
      if (conn->stop) {
        ZLOG_ERROR("Connection closed gracefully. m_bClose=True");
      } else {
        ZLOG_ERROR("Connection closed gracefully. m_bClose=False");
        DecodedRecord lost{nullptr, nullptr, ZARV_MSG_CONNECTION_LOST, 0};
        if (m_events.OnLinkLost()) DeliverReceived(*conn, lost, 0);
      }
      if (conn->delivery) conn->delivery->Flush();
      break;  // the stream is over: one 505, then the thread ends
    }
    if (got < 0) {
      ZLOG_ERROR("Receive Thread: network error: %d.", platform::LastSocketError());
      DecodedRecord lost{nullptr, nullptr, ZARV_MSG_CONNECTION_LOST, 0};
      if (!conn->stop && m_events.OnLinkLost()) DeliverReceived(*conn, lost, 0);
      if (conn->delivery) conn->delivery->Flush();
      return;
    }

    const uint32_t n = static_cast<uint32_t>(got);
    ZLOG_HEXDUMP("A Packet Received from socket: ", room.data, n);
    m_nBytesRecv += n;
    Stats().NoteBytes(n);
    // Bytes arrived: the watchdog learns it now, not after the whole read has
    // been delivered (one read can hold minutes of slow callbacks).
    m_events.OnDataArrived();
    cutter.Commit(n);

    FrameCutter::Frame frame{};
    bool cut = false;
    while (!conn->stop && cutter.Next(frame)) {
      cut = true;
      Stats().NoteFrame(frame.data, frame.size);
      if (FrameObserver observer = g_frameObserver.load()) observer(frame.slot, frame.size);
      // Refreshed before every frame, so a batch of slow callbacks is never
      // taken for silence.
      m_events.OnDataArrived();
      if (IsKeepAlive(frame.data, frame.size)) {
        ZLOG_DEBUG("Heart Beat Packet Received.");
      } else {
        HandleFrame(*conn, frame.data, frame.size, frame.slot);
      }
    }
    if (cut) Stats().NoteFrameTick(m_env.Tick32());
    if (conn->delivery) conn->delivery->Flush();
    cutter.Compact();
    m_events.OnDataArrived();
    if (ReadObserver observer = g_readObserver.load()) observer(this, m_nBytesRecv.load());
  }
  ZLOG_ERROR("Receive Thread Exited Normally.");
}

}  // namespace zarv
