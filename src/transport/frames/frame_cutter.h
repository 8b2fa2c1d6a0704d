// Cuts the received byte stream into frames by their stop-bit length prefix.
// No sockets: the receive thread reads into the room it is given and hands the
// count back; tests feed bytes the same way.
//
// Frames are cut in place from a moving start offset; the unconsumed tail is
// moved to the buffer start once per read (Compact), not after every frame.
#pragma once

#include <cstdint>

namespace zarv {

inline constexpr uint32_t kRecvBufferSize = 6553600;  // 0x640000
inline constexpr uint32_t kRecvReadSize = 4096;
inline constexpr int kSlotWrap = 5000;

// Message size at the start of buf (count bytes held): prefix + body + checksum,
// or 0 when it cannot be told yet.
uint32_t PacketSize(const uint8_t* buf, uint32_t count);

// The server's keep-alive (the same 3 bytes as our heartbeat).
bool IsKeepAlive(const uint8_t* frame, uint32_t size);

class FrameCutter {
 public:
  // buffer holds kRecvBufferSize bytes and must outlive the cutter.
  explicit FrameCutter(uint8_t* buffer) : buf_(buffer) {}
  FrameCutter(const FrameCutter&) = delete;
  FrameCutter& operator=(const FrameCutter&) = delete;

  struct Room {
    uint8_t* data;
    uint32_t size;
  };
  // Where the next read goes and how much it may take. Applies the almost-full
  // rule first: on the third almost-full event, a full buffer or a frame that
  // cannot fit, everything held is thrown away and the rest of an oversized
  // frame is skipped as it arrives.
  Room PrepareRead();

  // n bytes were written at the last PrepareRead's room.
  void Commit(uint32_t n);

  struct Frame {
    const uint8_t* data;
    uint32_t size;
    int slot;  // 0 to kSlotWrap - 1; keep-alives take a slot too
  };
  // The next complete frame, consumed; false when none is held whole. The
  // bytes stay valid until the next Compact or PrepareRead. Inline: it runs
  // once per frame on the receive thread.
  bool Next(Frame& frame) {
    const uint32_t avail = held_ - start_;
    const uint32_t size = PacketSize(buf_ + start_, avail);
    if (size == 0 || avail < size) return false;
    frame = Frame{buf_ + start_, size, slot_};
    start_ += size;
    slot_ = slot_ + 1 == kSlotWrap ? 0 : slot_ + 1;
    return true;
  }

  // Moves what Next left to the buffer start.
  void Compact();

  uint32_t Held() const { return held_ - start_; }
  uint32_t SkipRemaining() const { return bigPacketRemain_; }

 private:
  uint8_t* const buf_;
  uint32_t held_ = 0;   // write position: bytes held from the buffer start
  uint32_t start_ = 0;  // first byte not yet cut
  int bufFullTimes_ = 0;
  uint32_t bigPacketRemain_ = 0;  // bytes of a discarded frame still to skip
  int slot_ = 0;
};

}  // namespace zarv
