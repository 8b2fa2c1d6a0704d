// The receive thread: reads the socket into the connection's buffer, cuts
// frames by their stop-bit length, swallows keep-alives, decodes and delivers.
//
// Frames are cut in place from a moving start offset; the unconsumed tail is
// moved to the buffer start once per read, not after every frame.
#include <cstring>

#include "api/zarv_comm.h"
#include "log/log.h"
#include "messages/messages.h"
#include "platform/thread.h"
#include "requests/encoders.h"
#include "transport/settings.h"

namespace zarv {

namespace {

constexpr uint32_t kLoginAnswerType = 80;

// Process-wide: when the code-rule request was last made; survives disconnects.
std::atomic<bool> g_ruleRequested{false};
std::atomic<uint32_t> g_lastRuleTick{0};
std::atomic<FrameObserver> g_frameObserver{nullptr};

bool IsKeepAlive(const uint8_t* p, uint32_t size) {
  return size == 3 && p[0] == 0x81 && p[1] == 0xBA && p[2] == 0xBA;
}

}  // namespace

void SetFrameObserverForTesting(FrameObserver observer) { g_frameObserver = observer; }

void ResetCodeRuleClockForTesting() {
  g_ruleRequested = false;
  g_lastRuleTick = 0;
}

uint32_t PacketSize(const uint8_t* buf, uint32_t count) {
  if (count == 0) return 0;
  const uint32_t k = count - 1 < 5 ? count - 1 : 5;
  if (k < 1) return 0;
  uint32_t value = 0;
  uint32_t p = 0;
  while (true) {
    if (p >= k) return 0;
    const uint8_t b = buf[p];
    value = value * 128 + (b & 0x7F);
    if (b & 0x80) break;
    ++p;
  }
  if (value == 0) return 0;
  // A 5-byte prefix can announce up to 2^32 - 1: saturate rather than wrap.
  const uint64_t total = static_cast<uint64_t>(p) + value + 2;
  return total > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(total);
}

void ZarvComm::NoteDataReceived() {
  if (!m_bDataReceived.load()) {
    ResetHeartBeatTimers();
    m_bDataReceived = true;
  }
}

void ZarvComm::HandleFrame(const uint8_t* frame, uint32_t size, int slot) {
  ZLOG_DEBUG("A Packet Received and Picked. Size:%d Bytes. Slot:%d.", static_cast<int>(size), slot);
  ZLOG_HEXDUMP("Received: ", frame, size);
  uint32_t msgType = 0;
  uint32_t packetID = 0;
  void* record = DecodeMessage(frame, size, msgType, packetID);
  record = LoadRuleStream(record, msgType);
  const int type = static_cast<int>(msgType);
  if (record == nullptr) {
    Deliver(type, packetID, nullptr, nullptr);
    return;
  }
  if (msgType == kLoginAnswerType) {
    m_bLoginAnswered = true;
    const uint32_t now = CurrentTick32();
    if (!g_ruleRequested.load() || static_cast<uint32_t>(now - g_lastRuleTick.load()) > Timing().ruleIntervalMs) {
      PacketPtr request(CZarvEncoder::EncodeCodeRuleRequest());
      if (request) {
        const int r = SchedulePacket(request->data, request->count);
        ZLOG_DEBUG("send code rule request,return value = %d.", r);
      }
      g_lastRuleTick = now;
      g_ruleRequested = true;
    }
  }
  DeliverRecord(type, packetID, record);
}

void ZarvComm::ReceiveThread(std::shared_ptr<Connection> conn) {
  MarkLibraryThread();
  uint8_t* const buf = conn->recvBuffer.get();
  if (buf == nullptr) return;
  ZLOG_ERROR("ZarvComm: Receive Thread Created.");
  const platform::SocketHandle socket = conn->socket;
  uint32_t held = 0;  // write position: bytes held from the buffer start
  int nBufFullTimes = 0;
  uint32_t nBigPacketRemainSize = 0;
  int slot = 0;

  while (!conn->stop) {
    // Room check.
    const uint32_t freeBytes = kRecvBufferSize - held;
    uint32_t readSize = kRecvReadSize;
    if (freeBytes < kRecvReadSize) {
      ZLOG_DEBUG("Warning! Buffer is almost full: %d of %d left", static_cast<int>(freeBytes),
                 static_cast<int>(kRecvBufferSize));
      const uint32_t size = PacketSize(buf, held);
      ++nBufFullTimes;
      if (nBufFullTimes >= 3 || freeBytes == 0 || size >= kRecvBufferSize) {
        nBigPacketRemainSize = size > held ? size - held : 0;
        ZLOG_ERROR(
            "Buffer is full, not space, the packet is too big, exceed MaxInt %d, nBufFullTimes=%d, nCapacity=%d, "
            "nPacketSize=%d, nBigPacketRemainSize=%d ",
            static_cast<int>(kRecvBufferSize), nBufFullTimes, static_cast<int>(freeBytes), static_cast<int>(size),
            static_cast<int>(nBigPacketRemainSize));
        ZLOG_HEXDUMP("Warning! Thrown Data:", buf, held);
        nBufFullTimes = 0;
        held = 0;
      } else {
        readSize = freeBytes;
      }
    }

    const int64_t got = platform::Recv(socket, buf + held, readSize);
    if (got == 0) {
      if (conn->stop) {
        ZLOG_ERROR("Connection closed gracefully. m_bClose=True");
      } else {
        ZLOG_ERROR("Connection closed gracefully. m_bClose=False");
        Deliver(ZARV_MSG_CONNECTION_LOST, 0, nullptr, nullptr);
      }
      break;  // the stream is over: one 505, then the thread ends
    }
    if (got < 0) {
      ZLOG_ERROR("Receive Thread: network error: %d.", platform::LastSocketError());
      if (!conn->stop) Deliver(ZARV_MSG_CONNECTION_LOST, 0, nullptr, nullptr);
      return;
    }

    uint32_t n = static_cast<uint32_t>(got);
    ZLOG_HEXDUMP("A Packet Received from socket: ", buf + held, n);
    m_nBytesRecv += n;
    // Bytes arrived: the watchdog learns it now, not after the whole read has
    // been delivered (one read can hold minutes of slow callbacks).
    NoteDataReceived();
    if (nBigPacketRemainSize != 0) {
      if (n > nBigPacketRemainSize) {
        ZLOG_ERROR(
            "the buffer is big packet, this packsize greater than nBigPacketRemainSize, nBigPacketRemainSize=%d, "
            "bufferSize=%d, packetResultSize=%d ",
            static_cast<int>(nBigPacketRemainSize), static_cast<int>(held), static_cast<int>(n));
        std::memmove(buf, buf + held + nBigPacketRemainSize, n - nBigPacketRemainSize);
        held = 0;
        n -= nBigPacketRemainSize;
        nBigPacketRemainSize = 0;
      } else {
        ZLOG_ERROR(
            "the buffer is big packet, this packsize less or equal nBigPacketRemainSize, nBigPacketRemainSize=%d, "
            "bufferSize=%d, packetResultSize=%d ",
            static_cast<int>(nBigPacketRemainSize), static_cast<int>(held), static_cast<int>(n));
        nBigPacketRemainSize -= n;
        held = 0;
        n = 0;
      }
    }
    held += n;

    // Cut every complete frame.
    uint32_t start = 0;
    while (!conn->stop) {
      const uint32_t avail = held - start;
      const uint32_t size = PacketSize(buf + start, avail);
      if (size == 0 || avail < size) break;
      if (FrameObserver observer = g_frameObserver.load()) observer(slot, size);
      if (IsKeepAlive(buf + start, size)) {
        ZLOG_DEBUG("Heart Beat Packet Received.");
        NoteDataReceived();
      } else {
        // Refreshed before every delivery, so a batch of slow callbacks is
        // never taken for silence.
        NoteDataReceived();
        HandleFrame(buf + start, size, slot);
      }
      start += size;
      slot = slot + 1 == kSlotWrap ? 0 : slot + 1;
    }
    if (start != 0) {
      std::memmove(buf, buf + start, held - start);
      held -= start;
    }
    NoteDataReceived();
  }
  ZLOG_ERROR("Receive Thread Exited Normally.");
}

}  // namespace zarv
