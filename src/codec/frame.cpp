// Frame validation, dispatch by message type, profiles and record release.
//
//   frame := length (stop-bit, 1..5 bytes) | body (length bytes) | checksum (1 byte)
//   body  := msgType (stop-bit) | fields ... | [0x01 packetID (u32 LE)]
#include "codec/frame.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <new>

#include "codec/control_messages.h"
#include "codec/decoder_hooks.h"
#include "codec/zeroed_alloc.h"
#include "decoders/common/packet.h"
#include "log/log.h"

namespace zarv {
namespace {

// Largest frame DecodeMessage accepts (prefix, body and checksum together).
constexpr uint64_t kMaxFrameBytes = static_cast<uint64_t>(kMaxPacketBytes);

// Hex dumps show at most this many bytes.
constexpr uint64_t kMaxDumpBytes = 240000;

// The delivered number of a received type (50 as 33, 51 as 46, ...).
uint32_t DeliveredType(uint32_t received) {
  switch (received) {
    case 50: return 33;
    case 51: return 46;
    case 52: return 39;
    case 72: return 64;
    case 73: return 23;
    default: return received;
  }
}

void* DecodeText48(ReadCursor& c, uint32_t bodyLength) {
  // Everything after the msgType up to the end of the frame, checksum included.
  int32_t n = c.Remaining();
  (void)bodyLength;
  char* text = static_cast<char*>(std::malloc(static_cast<size_t>(n) + 1));
  if (text == nullptr) return nullptr;
  ReadBytes(c, text, n);
  text[n] = '\0';
  return text;
}

void* DecodeType59(ReadCursor& c) {
  auto* r = static_cast<ZarvType59Record*>(std::calloc(1, sizeof(ZarvType59Record)));
  if (r == nullptr) return nullptr;
  r->field1 = ReadUInt(c);
  r->value1 = ReadInt(c);
  r->value2 = ReadInt(c);
  r->field2 = ReadUInt(c);
  r->dataLength = ReadUInt(c);
  int64_t skip = r->dataLength;
  if (skip > c.Remaining()) skip = c.Remaining();
  c.position += static_cast<int32_t>(skip);
  return r;
}

}  // namespace

uint32_t DecodePacketID(ReadCursor& c) {
  ZLOG_DEBUG("----- DecodePacketID ------");
  ZLOG_DEBUG("pos = %d", c.position);
  const int32_t n = c.length;
  if (c.position == n - 1) return 0;
  if (n >= 6 && c.position == n - 6) {
    uint32_t id = 0;
    if (c.data[c.position] == 0x01) {
      const uint8_t* p = c.data + c.position + 1;
      id = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    }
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

void* DecodeMessage(const uint8_t* bytes, uint64_t available, uint32_t& msgType, uint32_t& packetID) {
  ZLOG_DEBUG("----------------- Decode message: begin ----------------");
  msgType = 0;
  packetID = 0;
  if (bytes == nullptr || available == 0) return nullptr;

  // Length prefix over at most the first five bytes, accumulated in 64 bits so
  // that a five-byte prefix cannot wrap into a small length.
  const uint64_t prefixLimit = available < 5 ? available : 5;
  uint64_t bodyLength = 0;
  uint64_t p = 0;
  while (p < prefixLimit) {
    const uint8_t b = bytes[p++];
    bodyLength = (bodyLength << 7) | (b & 0x7F);
    if (b & 0x80) break;
  }
  const uint64_t frameSize = bodyLength + p + 1;
  if (frameSize > available || frameSize > kMaxFrameBytes) {
    ZLOG_ERROR("Invalid message: length %" PRIu64 ", pos %" PRIu64 ", max: %zu", bodyLength, p,
               static_cast<size_t>(available));
    // An unbounded caller (status 710) gives no real size: show only the prefix bytes.
    uint64_t dumpLength = available > kMaxFrameBytes ? p : available;
    if (dumpLength > kMaxDumpBytes) dumpLength = kMaxDumpBytes;
    ZLOG_HEXDUMP("Invalid message length", bytes, static_cast<size_t>(dumpLength));
    return nullptr;
  }

  ReadCursor c;
  c.data = bytes;
  c.length = static_cast<int32_t>(frameSize);
  c.position = static_cast<int32_t>(p);
  const auto L = static_cast<uint32_t>(bodyLength);
  ZLOG_DEBUG("msgBodyLength = %u, Actual Length = %d", L, c.length);
  const uint32_t received = ReadUInt(c);
  msgType = received;
  ZLOG_DEBUG("msgType = %u(%#x)", received, received);

  void* record = nullptr;
  bool trailerRead = false;  // 44 and 54 leave the packet ID as their decoder set it
  switch (received) {
    case 6:
      CallDecoder(received, c, L, record);
      // The history body may stop short of the trailer or run into it; either way
      // the trailer sits in the last six bytes. A frame shorter than that has no
      // trailer, and its cursor is left where the decoder put it.
      if (c.length >= 6) c.position = c.length - 6;
      break;
    case 44:
      record = CallPlaybackDecoder(c, L, packetID);
      trailerRead = true;
      break;
    case 48:
      record = DecodeText48(c, L);
      break;
    case 54:
      record = CallCompressedDecoder(c, L, msgType, packetID);
      trailerRead = true;
      break;
    case 57:
      record = DecodeConfigFile(c);
      break;
    case 58:
    case 60:
      break;
    case 59:
      record = DecodeType59(c);
      break;
    case 61:
      record = DecodeErrorMessages(c);
      break;
    case 80:
      record = DecodeServerInfo(c);
      break;
    default:
      if (!CallDecoder(received, c, L, record)) ZLOG_ERROR("Unknown msgType: %u", received);
      break;
  }
  if (received != 54) msgType = DeliveredType(received);

  if (!trailerRead) packetID = DecodePacketID(c);
  DecodeCRC(c);
  ZLOG_DEBUG("----------------- Decode message: end ----------------");
  return record;
}

// --- Profiles ---------------------------------------------------------------

namespace {

bool IsSeriesProfileType(int32_t t) { return t == 3 || t == 5 || t == 17 || t == 18 || t == 21 || t == 6; }
bool IsSnapshotProfileType(int32_t t) {
  return t == 24 || t == 25 || t == 29 || t == 32 || t == 33 || t == 50 || t == 64 || t == 72;
}

void FillSeriesItem(SeriesProfileItem& item, const SeriesTable& t) {
  std::memcpy(item.code, t.code, sizeof(item.code) - 1);
  item.code[sizeof(item.code) - 1] = '\0';
  item.dataKind = static_cast<uint16_t>(t.dataKind);
  item.period = t.period;
  item.param1 = t.param1;
  item.param2 = t.param2;
  item.param4 = t.param4;
  item.param3 = t.param3;
  int32_t n = t.columnCount < 32 ? t.columnCount : 32;
  if (n < 0 || t.indicatorIds == nullptr) n = 0;
  item.indicatorCount = n;
  for (int32_t i = 0; i < n; ++i) item.indicatorIds[i] = t.indicatorIds[i];
}

DataProfile* SeriesProfile(ZarvPacket* packet, int32_t msgType) {
  auto* profile = static_cast<DataProfile*>(std::calloc(1, sizeof(DataProfile)));
  if (profile == nullptr) return nullptr;
  if (msgType == 6) {
    if (packet->seriesHead == nullptr) {
      std::free(profile);
      return nullptr;
    }
    auto* item = static_cast<SeriesProfileItem*>(std::calloc(1, sizeof(SeriesProfileItem)));
    if (item != nullptr) {
      FillSeriesItem(*item, *packet->seriesHead);
      item->dataKind = 6;
      profile->items = item;
      profile->itemCount = 1;
    }
    return profile;
  }
  if (packet->seriesCount > 0 && packet->seriesHead != nullptr) {
    auto* items = static_cast<SeriesProfileItem*>(
        std::calloc(static_cast<size_t>(packet->seriesCount), sizeof(SeriesProfileItem)));
    if (items != nullptr) {
      int32_t n = 0;
      for (SeriesTable* t = packet->seriesHead; t != nullptr && n < packet->seriesCount; t = t->next) {
        FillSeriesItem(items[n++], *t);
      }
      profile->items = items;
      profile->itemCount = n;
    }
    return profile;
  }
  if (packet->queueCount > 0 && packet->queueHead != nullptr) {
    auto* items = static_cast<SeriesProfileItem*>(
        std::calloc(static_cast<size_t>(packet->queueCount), sizeof(SeriesProfileItem)));
    if (items != nullptr) {
      profile->itemCount = FillQueueProfileItems(packet, items, packet->queueCount);
      profile->items = items;
    }
    return profile;
  }
  std::free(profile);
  return nullptr;
}

// Copies a record's indicator numbers into a profile item; false when out of memory.
bool FillSnapshotItem(WatchItem& item, const SnapshotRecord& r, int32_t count, const uint16_t* ids) {
  std::memcpy(item.code, r.code, sizeof(r.code));
  item.code[sizeof(item.code) - 1] = '\0';
  if (count <= 0) return true;
  item.indicatorIds = static_cast<uint16_t*>(std::malloc(static_cast<size_t>(count) * sizeof(uint16_t)));
  if (item.indicatorIds == nullptr) return false;
  std::memcpy(item.indicatorIds, ids, static_cast<size_t>(count) * sizeof(uint16_t));
  item.indicatorCount = count;
  return true;
}

DataProfile* SnapshotProfile(ZarvPacket* packet, int32_t msgType) {
  if (msgType == 29) {
    if (packet->snapshotHead == nullptr) return nullptr;
    auto* profile = static_cast<DataProfile*>(std::calloc(1, sizeof(DataProfile)));
    auto* item = static_cast<WatchItem*>(std::calloc(1, sizeof(WatchItem)));
    if (profile == nullptr || item == nullptr) {
      std::free(profile);
      std::free(item);
      ZLOG_ERROR("GetDataProfile: out of memory: %d", packet->snapshotCount);
      return nullptr;
    }
    const uint16_t group = packet->snapshotHead->groupIndex;
    if (!FillSnapshotItem(*item, *packet->snapshotHead, 1, &group)) {
      ZLOG_ERROR("GetDataProfile: out of memory: symbos %d", 1);
    }
    profile->items = item;
    profile->itemCount = 1;
    return profile;
  }
  auto* profile = static_cast<DataProfile*>(ZeroedAlloc(1, sizeof(DataProfile)));
  if (profile == nullptr) return nullptr;
  if (packet->snapshotCount <= 0) return profile;
  // Zeroed, so that items the walk never reaches hold no pointers to free.
  auto* items = static_cast<WatchItem*>(ZeroedAlloc(static_cast<size_t>(packet->snapshotCount), sizeof(WatchItem)));
  if (items == nullptr) {
    ZLOG_ERROR("GetDataProfile: out of memory: %d", packet->snapshotCount);
    std::free(profile);
    return nullptr;
  }
  int32_t n = 0;
  for (SnapshotRecord* r = packet->snapshotHead; r != nullptr && n < packet->snapshotCount; r = r->next) {
    WatchItem& item = items[n++];
    const int32_t count = (r->items != nullptr && r->itemCount > 0) ? r->itemCount : 0;
    uint16_t* ids = nullptr;
    if (count > 0) {
      ids = static_cast<uint16_t*>(std::malloc(static_cast<size_t>(count) * sizeof(uint16_t)));
      if (ids == nullptr) {
        ZLOG_ERROR("GetDataProfile: out of memory: symbos %d", count);
      } else {
        for (int32_t i = 0; i < count; ++i) ids[i] = r->items[i].id;
      }
    }
    std::memcpy(item.code, r->code, sizeof(r->code));
    item.code[sizeof(item.code) - 1] = '\0';
    item.indicatorIds = ids;
    item.indicatorCount = ids != nullptr ? count : 0;
  }
  profile->items = items;
  profile->itemCount = n;
  return profile;
}

}  // namespace

DataProfile* GetDataProfile(void* record, int32_t msgType, uint32_t packetID) {
  if (record == nullptr) return nullptr;
  DataProfile* profile = nullptr;
  if (IsSeriesProfileType(msgType)) {
    profile = SeriesProfile(static_cast<ZarvPacket*>(record), msgType);
  } else if (IsSnapshotProfileType(msgType)) {
    profile = SnapshotProfile(static_cast<ZarvPacket*>(record), msgType);
  }
  if (profile != nullptr) profile->packetID = packetID;
  return profile;
}

void FreeDataProfile(DataProfile* profile, int32_t msgType) {
  if (profile == nullptr) return;
  if (IsSeriesProfileType(msgType)) {
    std::free(profile->items);
    std::free(profile);
  } else if (IsSnapshotProfileType(msgType)) {
    auto* items = static_cast<WatchItem*>(profile->items);
    for (int32_t i = 0; items != nullptr && i < profile->itemCount; ++i) std::free(items[i].indicatorIds);
    std::free(items);
    std::free(profile);
  }
}

void DeleteZarvPacket(void* record, int32_t msgType) {
  if (record == nullptr) return;
  switch (msgType) {
    case 3: case 5: case 6: case 17: case 18: case 21: case 24: case 25: case 29: case 33: case 44:
    case 50: case 64: {
      FreeZarvPacket(static_cast<ZarvPacket*>(record));
      return;
    }
    case 48:
    case 59:
      std::free(record);
      return;
    case 57:
      FreeConfigFile(record);
      return;
    case 61:
      FreeErrorMessages(record);
      return;
    case 80:
      FreeServerInfo(record);
      return;
    case 58:
      return;
    default:
      if (ReleaseOtherRecordHook(record, msgType)) return;
      ZLOG_ERROR("DeleteZarvPacket: Unknown message type: %d", msgType);
      return;
  }
}

}  // namespace zarv
