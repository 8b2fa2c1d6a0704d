// Stop-bit integers, the read cursor and the packet buffer.
//
// Wire forms: seven data bits per byte, most significant group first, the last
// byte marked with 0x80. Unsigned values are 32-bit (1..5 bytes); signed values
// are 64-bit (1..10 bytes) with the sign in 0x40 of the first byte.
// Reads never fail: past the end they yield 0 or empty texts and the position
// never passes the end.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace zarv {

// Largest frame or request the library handles (0x6400000).
inline constexpr int32_t kMaxPacketBytes = 104857600;

// A decoder's view of one received frame; never owns its bytes.
struct ReadCursor {
  const uint8_t* data = nullptr;
  int32_t length = 0;    // valid bytes (the whole frame)
  int32_t position = 0;  // next byte to read, 0..length

  int32_t Remaining() const { return length - position; }
  bool AtEnd() const { return position >= length; }
};

// Growable output bytes of one request, capped at kMaxPacketBytes.
struct PacketBuffer {
  int32_t count = 0;
  uint8_t* data = nullptr;
  int32_t capacity = 0;
};

// --- Reading ---------------------------------------------------------------

uint32_t ReadUIntSlow(ReadCursor& c);
int64_t ReadIntSlow(ReadCursor& c);

// One unsigned stop-bit integer.
inline uint32_t ReadUInt(ReadCursor& c) {
  if (c.position < c.length) {
    uint8_t b = c.data[c.position];
    if (b & 0x80) {
      ++c.position;
      return b & 0x7F;
    }
  }
  return ReadUIntSlow(c);
}

// One signed stop-bit integer.
inline int64_t ReadInt(ReadCursor& c) {
  if (c.position < c.length) {
    uint8_t b = c.data[c.position];
    if (b & 0x80) {
      ++c.position;
      return (b & 0x40) ? static_cast<int64_t>(b & 0x7F) - 0x80 : static_cast<int64_t>(b & 0x7F);
    }
  }
  return ReadIntSlow(c);
}

// One stop-bit text into dest (at least limit bytes), zero-terminated.
void ReadStopBitChars(ReadCursor& c, char* dest, int32_t limit);

// One length-prefixed byte string as a new heap text (free with delete[]), or null.
char* ReadStringAlloc(ReadCursor& c);

// One length-prefixed byte string into dest of size bytes, truncated to fit.
void ReadStringInto(ReadCursor& c, char* dest, uint64_t size);

// n raw bytes into dest followed by a zero byte (dest needs n + 1 bytes).
void ReadBytes(ReadCursor& c, void* dest, int32_t n);

// --- Writing ---------------------------------------------------------------

[[nodiscard]] bool InitPacketBuffer(PacketBuffer& b);
void FreePacketBuffer(PacketBuffer& b);
[[nodiscard]] bool AppendByte(PacketBuffer& b, uint8_t byte);
[[nodiscard]] bool AppendBytes(PacketBuffer& b, const void* bytes, size_t n);
[[nodiscard]] bool WriteStopBit(PacketBuffer& b, int64_t value, int32_t n);
[[nodiscard]] bool WriteUInt(PacketBuffer& b, uint32_t value);
[[nodiscard]] bool WriteUInt8(PacketBuffer& b, uint8_t value);
int SignedStopBitSize(int64_t value);
[[nodiscard]] bool WriteInt(PacketBuffer& b, int64_t value);
[[nodiscard]] bool WriteString(PacketBuffer& b, const char* text);
[[nodiscard]] bool AppendPacketID(PacketBuffer& b, uint32_t id);
[[nodiscard]] bool PrependLength(PacketBuffer& b);
[[nodiscard]] bool AppendChecksum(PacketBuffer& b);
void LogEncodedData(const PacketBuffer& b);

// Heap buffer helpers used by encoders: a new initialised buffer (null when out
// of memory) and its release.
PacketBuffer* NewPacketBuffer();
void DeletePacketBuffer(PacketBuffer* b);

// --- The packet counter ----------------------------------------------------

// Next packet ID (the first is 1); shared with Zarvup_GetPackID.
uint32_t NextPacketID();

// --- Value conversions -----------------------------------------------------

double FactorMultiplier(int32_t factor);
void FactorRatio(int32_t factor, uint32_t& multiplier, uint32_t& divisor);
int IndicatorValueKind(uint32_t indicator);
bool KeepsRawValue(uint32_t indicator);

}  // namespace zarv
