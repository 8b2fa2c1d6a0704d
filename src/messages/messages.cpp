// DecodeMessage: frame checks, dispatch through the registry, the packet-ID
// trailer; and the release of decoded records.
#include "messages/messages.h"

#include <cinttypes>

#include "codec/compressed.h"
#include "codec/frame.h"
#include "coderules/rule_set.h"
#include "log/log.h"
#include "messages/record.h"
#include "messages/registry.h"

namespace zarv {
namespace {

// Largest frame DecodeMessage accepts (prefix, body and checksum together).
constexpr uint64_t kMaxFrameBytes = static_cast<uint64_t>(kMaxPacketBytes);

// Hex dumps show at most this many bytes.
constexpr uint64_t kMaxDumpBytes = 240000;

}  // namespace

// Reads the length prefix, refuses a frame that does not fit, then lets the handler of the type
// number work on one cursor, so that the trailer can be read from where the decoder stops. An
// early return leaves the default handle, with type and ID 0.
DecodedRecord DecodeMessage(const uint8_t* bytes, uint64_t available) {
  ZLOG_DEBUG("----------------- Decode message: begin ----------------");
  DecodedRecord decoded;
  if (bytes == nullptr || available == 0) return decoded;

  uint64_t p = 0;
  const uint64_t bodyLength = ReadFrameLength(bytes, available, p);
  // p now stands past the length prefix and the 1 is the checksum byte: a 2-byte prefix and a
  // 100-byte body make a frame of 103 bytes.
  const uint64_t frameSize = bodyLength + p + 1;
  if (frameSize > available || frameSize > kMaxFrameBytes) {
    ZLOG_ERROR("Invalid message: length %" PRIu64 ", pos %" PRIu64 ", max: %zu", bodyLength, p,
               static_cast<size_t>(available));
    // An unbounded caller (status 710) gives no real size: show only the prefix bytes.
    uint64_t dumpLength = available > kMaxFrameBytes ? p : available;
    if (dumpLength > kMaxDumpBytes) dumpLength = kMaxDumpBytes;
    ZLOG_HEXDUMP("Invalid message length", bytes, static_cast<size_t>(dumpLength));
    return decoded;
  }

  MessageFrame frame{};
  ReadCursor& c = frame.cursor;
  c.data = bytes;
  c.length = static_cast<int32_t>(frameSize);
  c.position = static_cast<int32_t>(p);
  frame.bodyLength = static_cast<uint32_t>(bodyLength);
  ZLOG_DEBUG("msgBodyLength = %u, Actual Length = %d", frame.bodyLength, c.length);
  const uint32_t received = ReadUInt(c);
  frame.msgType = received;
  ZLOG_DEBUG("msgType = %u(%#x)", received, received);

  const MessageHandler* handler = FindReceivedType(received);
  if (handler == nullptr) {
    ZLOG_ERROR("Unknown msgType: %u", received);
  } else if (handler->decode != nullptr) {
    decoded.record = handler->decode(frame);
  }
  // Type 72 is delivered as 64 by its row. An unknown type keeps its received number, and so does
  // an envelope that fails to inflate, as DecodeEnvelope sets msgType only after the inner decode.
  const bool asInner = handler == nullptr || handler->delivered == kDeliveredAsInner;
  decoded.msgType = static_cast<int>(asInner ? frame.msgType : handler->delivered);
  // The envelope's record is its inner frame's, released by that frame's row.
  decoded.row = handler != nullptr && handler->delivered == kDeliveredAsInner ? frame.inner : handler;

  const Trailer trailer = handler != nullptr ? handler->trailer : Trailer::kAtCursor;
  // In a 200-byte frame the ID is then read from offset 194, wherever the decoder stopped.
  if (trailer == Trailer::kLastSixBytes && c.length >= 6) {
    // A frame shorter than that has no trailer; its cursor stays where the decoder left it.
    c.position = c.length - 6;
  }
  if (trailer == Trailer::kByDecoder) {
    decoded.packetID = frame.packetID;
  } else {
    decoded.packetID = DecodePacketID(c);
  }
  DecodeCRC(c);
  ZLOG_DEBUG("----------------- Decode message: end ----------------");
  return decoded;
}

// The row is dropped here, so the caller must keep msgType: DeleteZarvPacket needs it to find the
// release again.
void* DecodeMessage(const uint8_t* bytes, uint64_t available, uint32_t& msgType, uint32_t& packetID) {
  const DecodedRecord decoded = DecodeMessage(bytes, available);
  msgType = static_cast<uint32_t>(decoded.msgType);
  packetID = decoded.packetID;
  return decoded.record;
}

// The lookup goes by delivered number: a record received as 50 must come in as 33.
DecodedRecord AdoptRecord(int msgType, uint32_t packetID, void* record) {
  return DecodedRecord{record, FindDeliveredType(msgType), msgType, packetID};
}

void DecodedRecord::Release() {
  if (record == nullptr) return;
  if (row == nullptr) {
    ZLOG_ERROR("DeleteZarvPacket: Unknown message type: %d", msgType);
  } else if (row->release != nullptr) {
    row->release(record);
  }
  // A second Release on this handle does nothing, but a copy still holds the old pointer and must
  // not be released too.
  record = nullptr;
}

void DeleteZarvPacket(void* record, int32_t msgType) {
  DecodedRecord decoded = AdoptRecord(msgType, 0, record);
  decoded.Release();
}

void LoadRuleStream(DecodedRecord& decoded) {
  if (decoded.record == nullptr || decoded.msgType != ZARV_MSG_CODE_RULE_STREAM) return;
  const auto* rules = static_cast<const RuleText*>(decoded.record);
  if (LoadRules(rules->text, rules->length) == 0) {
    ZLOG_ERROR("Get CodeRule.cfg file success.");
  } else {
    ZLOG_ERROR("Get CodeRule.cfg file faild.");
  }
  // The text is released whether or not the rules loaded; msgType stays for the host.
  decoded.Release();
}

void* LoadRuleStream(void* record, uint32_t msgType) {
  DecodedRecord decoded = AdoptRecord(static_cast<int>(msgType), 0, record);
  LoadRuleStream(decoded);
  // Null once the stream was released, else the pointer passed in.
  return decoded.record;
}

}  // namespace zarv
