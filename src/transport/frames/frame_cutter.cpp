/*
 * Manages the buffer that received bytes gather in until they form whole frames. PrepareRead says
 * where and how much to read, and Commit then takes the number of bytes that arrived. A frame too
 * big for the buffer is dropped by PrepareRead, which notes how much of it is still to come so
 * that Commit can discard the rest.
 */
#include "transport/frames/frame_cutter.h"

#include <cstring>

#include "log/log.h"
#include "transport/stats/stats.h"

namespace zarv {

// The length prefix has 7 bits per byte, highest first, and a set top bit ends it. For 02 85 with
// a third byte held, value is 2 * 128 + 5 = 261 and the total 1 + 261 + 2 = 264. Returns 0 while
// the prefix is incomplete, and for a zero length.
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

bool IsKeepAlive(const uint8_t* p, uint32_t size) {
  return size == 3 && p[0] == 0x81 && p[1] == 0xBA && p[2] == 0xBA;
}

FrameCutter::Room FrameCutter::PrepareRead() {
  // Moves the held bytes, so pointers into the buffer are stale after this.
  Compact();
  const uint32_t freeBytes = kRecvBufferSize - held_;
  uint32_t readSize = kRecvReadSize;
  if (freeBytes < kRecvReadSize) {
    ZLOG_DEBUG("Warning! Buffer is almost full: %d of %d left", static_cast<int>(freeBytes),
               static_cast<int>(kRecvBufferSize));
    const uint32_t size = PacketSize(buf_, held_);
    ++bufFullTimes_;
    if (bufFullTimes_ >= 3 || freeBytes == 0 || size >= kRecvBufferSize) {
      // With 3000 bytes held of a 5000-byte frame, 2000 remain to be skipped.
      bigPacketRemain_ = size > held_ ? size - held_ : 0;
      ZLOG_ERROR(
          "Buffer is full, not space, the packet is too big, exceed MaxInt %d, nBufFullTimes=%d, "
          "nCapacity=%d, "
          "nPacketSize=%d, nBigPacketRemainSize=%d ",
          static_cast<int>(kRecvBufferSize), bufFullTimes_, static_cast<int>(freeBytes),
          static_cast<int>(size), static_cast<int>(bigPacketRemain_));
      ZLOG_HEXDUMP("Warning! Thrown Data:", buf_, held_);
      // What is held is one frame not yet whole (the whole ones were cut).
      if (held_ != 0) Stats().NoteFrameDropped();
      bufFullTimes_ = 0;
      held_ = 0;
    } else {
      readSize = freeBytes;
    }
  }
  return Room{buf_ + held_, readSize};
}

void FrameCutter::Commit(uint32_t n) {
  if (bigPacketRemain_ != 0) {
    if (n > bigPacketRemain_) {
      ZLOG_ERROR(
          "the buffer is big packet, this packsize greater than nBigPacketRemainSize, "
          "nBigPacketRemainSize=%d, "
          "bufferSize=%d, packetResultSize=%d ",
          static_cast<int>(bigPacketRemain_), static_cast<int>(held_), static_cast<int>(n));
      // With 100 bytes to skip and 150 read, the last 50 move to the front and become the held
      // data.
      std::memmove(buf_, buf_ + held_ + bigPacketRemain_, n - bigPacketRemain_);
      held_ = 0;
      n -= bigPacketRemain_;
      bigPacketRemain_ = 0;
    } else {
      ZLOG_ERROR(
          "the buffer is big packet, this packsize less or equal nBigPacketRemainSize, "
          "nBigPacketRemainSize=%d, "
          "bufferSize=%d, packetResultSize=%d ",
          static_cast<int>(bigPacketRemain_), static_cast<int>(held_), static_cast<int>(n));
      bigPacketRemain_ -= n;
      held_ = 0;
      n = 0;
    }
  }
  held_ += n;
}

void FrameCutter::Compact() {
  if (start_ == 0) return;
  std::memmove(buf_, buf_ + start_, held_ - start_);
  held_ -= start_;
  start_ = 0;
}

}  // namespace zarv
