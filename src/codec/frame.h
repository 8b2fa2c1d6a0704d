// The frame around every message: length prefix, packet-ID trailer, checksum.
#pragma once

#include <cstdint>

#include "codec/stopbit.h"

namespace zarv {

// The body length of the frame at bytes, read like ReadUInt but over at most
// min(5, available) bytes; prefixLength receives the bytes read (the index after
// the stop byte, or all examined when none had the stop bit).
// Inline: it runs once per received frame.
inline uint64_t ReadFrameLength(const uint8_t* bytes, uint64_t available, uint64_t& prefixLength) {
  // Accumulated in 64 bits so that a five-byte prefix cannot wrap into a small length.
  const uint64_t limit = available < 5 ? available : 5;
  uint64_t length = 0;
  uint64_t p = 0;
  while (p < limit) {
    const uint8_t b = bytes[p++];
    length = (length << 7) | (b & 0x7F);
    if (b & 0x80) break;
  }
  prefixLength = p;
  return length;
}

// The packet ID of the trailer at bytes (0x01, then four bytes little-endian); 0
// without the marker. The caller has checked that the five bytes are there.
inline uint32_t TrailerIDAt(const uint8_t* bytes) {
  if (bytes[0] != 0x01) return 0;
  return static_cast<uint32_t>(bytes[1]) | static_cast<uint32_t>(bytes[2]) << 8 |
         static_cast<uint32_t>(bytes[3]) << 16 | static_cast<uint32_t>(bytes[4]) << 24;
}

// The trailer's packet ID when the cursor stands before it, 0 otherwise (with an
// error line when the cursor stands anywhere but before the checksum).
uint32_t DecodePacketID(ReadCursor& c);
// Steps over the checksum byte (never past the end); it is not checked.
void DecodeCRC(ReadCursor& c);

}  // namespace zarv
