// The frame: the packet-ID trailer and the checksum byte (the length prefix is in frame.h).
//
//   frame := length (stop-bit, 1..5 bytes) | body (length bytes) | checksum (1 byte)
//   body  := msgType (stop-bit) | fields ... | [0x01 packetID (u32 LE)]
#include "codec/frame.h"

#include "log/log.h"

namespace zarv {

uint32_t DecodePacketID(ReadCursor& c) {
  ZLOG_DEBUG("----- DecodePacketID ------");
  ZLOG_DEBUG("pos = %d", c.position);
  const int32_t n = c.length;
  if (c.position == n - 1) return 0;
  if (n >= 6 && c.position == n - 6) {
    const uint32_t id = TrailerIDAt(c.data + c.position);
    c.position += 5;
    ZLOG_DEBUG("PacketID = %u(0x%08X)", id, id);
    return id;
  }
  ZLOG_ERROR("Invalid PacketID at %d of %d", c.position, n);
  return 0;
}

void DecodeCRC(ReadCursor& c) {
  ZLOG_DEBUG("----- DecodeCRC ------");
  ZLOG_DEBUG("pos = %d", c.position);
  if (c.position < c.length) ++c.position;
}

}  // namespace zarv
