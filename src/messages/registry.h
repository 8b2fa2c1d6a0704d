// The message registry: one row per received message type, with the number it
// is delivered under, its decoder, the release of its record and the kind of
// profile the host gets with it. DecodeMessage looks a frame's row up once;
// the record's handle (record.h) carries it to the profile and the release.
// Nothing else lists message types.
#pragma once

#include <cstdint>
#include <span>

#include "codec/stopbit.h"

namespace zarv {

struct MessageHandler;

// What a decoder sees of its frame. msgType, packetID and inner matter only to
// the decoders that set them (the envelope and the playback message).
struct MessageFrame {
  ReadCursor cursor;  // after the msgType
  uint32_t bodyLength;
  uint32_t msgType;
  uint32_t packetID;
  const MessageHandler* inner;  // the envelope's: the row of the frame inside
};

using MessageDecoder = void* (*)(MessageFrame& frame);
using MessageRelease = void (*)(void* record);

// The profile built for a delivered record.
enum class ProfileKind : uint8_t {
  kNone,
  kSeries,    // one item per series table, else per level-2 queue
  kHistory,   // one item from the first series table, dataKind 6
  kSnapshot,  // one item per snapshot record with its indicator numbers
  kGroup,     // one item from the first snapshot record, its group index
};

// Where the packet-ID trailer is read after the decoder.
enum class Trailer : uint8_t {
  kAtCursor,      // where the decoder left the cursor
  kLastSixBytes,  // the body may stop short of the trailer or run into it
  kByDecoder,     // the decoder set packetID itself; only the checksum is left
};

// The envelope is delivered under the type of the frame inside it.
inline constexpr uint32_t kDeliveredAsInner = UINT32_MAX;

struct MessageHandler {
  uint32_t received;
  uint32_t delivered;      // kDeliveredAsInner for the envelope
  MessageDecoder decode;   // null: the type carries no record
  MessageRelease release;  // null: there is nothing to release
  ProfileKind profile;
  Trailer trailer;
};

// Every row, in order of the received number.
std::span<const MessageHandler> MessageHandlers();
// The row of a received type; null when the type has no decoder.
const MessageHandler* FindReceivedType(uint32_t received);
// The first row delivered under msgType; null for a number never delivered.
const MessageHandler* FindDeliveredType(int32_t msgType);

}  // namespace zarv
