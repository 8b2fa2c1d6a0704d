// DecodeMessage: frame checks, dispatch through the registry, the packet-ID
// trailer; and the release of delivered records.
#include "messages/messages.h"

#include <cinttypes>

#include "codec/compressed.h"
#include "codec/frame.h"
#include "coderules/rule_set.h"
#include "log/log.h"
#include "messages/registry.h"

namespace zarv {
namespace {

// Largest frame DecodeMessage accepts (prefix, body and checksum together).
constexpr uint64_t kMaxFrameBytes = static_cast<uint64_t>(kMaxPacketBytes);

// Hex dumps show at most this many bytes.
constexpr uint64_t kMaxDumpBytes = 240000;

}  // namespace

void* DecodeMessage(const uint8_t* bytes, uint64_t available, uint32_t& msgType, uint32_t& packetID) {
  ZLOG_DEBUG("----------------- Decode message: begin ----------------");
  msgType = 0;
  packetID = 0;
  if (bytes == nullptr || available == 0) return nullptr;

  uint64_t p = 0;
  const uint64_t bodyLength = ReadFrameLength(bytes, available, p);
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
  void* record = nullptr;
  if (handler == nullptr) {
    ZLOG_ERROR("Unknown msgType: %u", received);
  } else if (handler->decode != nullptr) {
    record = handler->decode(frame);
  }
  msgType =
      handler == nullptr || handler->delivered == kDeliveredAsInner ? frame.msgType : handler->delivered;

  const Trailer trailer = handler != nullptr ? handler->trailer : Trailer::kAtCursor;
  if (trailer == Trailer::kLastSixBytes && c.length >= 6) {
    // A frame shorter than that has no trailer; its cursor stays where the decoder left it.
    c.position = c.length - 6;
  }
  if (trailer == Trailer::kByDecoder) {
    packetID = frame.packetID;
  } else {
    packetID = DecodePacketID(c);
  }
  DecodeCRC(c);
  ZLOG_DEBUG("----------------- Decode message: end ----------------");
  return record;
}

void DeleteZarvPacket(void* record, int32_t msgType) {
  if (record == nullptr) return;
  const MessageHandler* handler = FindDeliveredType(msgType);
  if (handler == nullptr) {
    ZLOG_ERROR("DeleteZarvPacket: Unknown message type: %d", msgType);
    return;
  }
  if (handler->release != nullptr) handler->release(record);
}

void* LoadRuleStream(void* record, uint32_t msgType) {
  if (record == nullptr || msgType != ZARV_MSG_CODE_RULE_STREAM) return record;
  const auto* rules = static_cast<const RuleText*>(record);
  if (LoadRules(rules->text, rules->length) == 0) {
    ZLOG_ERROR("Get CodeRule.cfg file success.");
  } else {
    ZLOG_ERROR("Get CodeRule.cfg file faild.");
  }
  DeleteZarvPacket(record, static_cast<int32_t>(msgType));
  return nullptr;
}

}  // namespace zarv
