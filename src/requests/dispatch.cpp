// Zarvup_SendDataRequest by the request table; Zarvup_SendDataRequestGroup.
#include "requests/dispatch.h"

#include <new>
#include <string>

#include "codec/frame.h"
#include "requests/request_table.h"
#include "requests/request_writer.h"

namespace zarv {

namespace {

// A group stops growing at the frame cap; a looping list stops at this many nodes.
constexpr size_t kMaxGroupNodes = 100000;

// The refusal of a row's checks, or kOk with proceed false when nothing is sent.
Result Check(Needs needs, const void* record, bool connected, bool& proceed) {
  proceed = false;
  switch (needs) {
    case Needs::kConnectedRecord:
      if (!connected || record == nullptr) return Result::kNotReady;
      break;
    case Needs::kConnected:
      if (!connected) return Result::kNotReady;
      break;
    case Needs::kRecordThenConnected:
      if (record == nullptr) return Result::kOk;
      if (!connected) return Result::kNotReady;
      break;
    case Needs::kConnectedNoObject:
      if (!connected) return Result::kNoObject;
      break;
  }
  proceed = true;
  return Result::kOk;
}

// The 64-bit count holds both an unsigned and a signed 32-bit count without loss; a negative one
// simply logs no items.
void LogWatchList(const char* title, const WatchItem* items, int64_t count) {
  ZLOG_DEBUG("%s", title);
  if (items == nullptr) return;
  for (int64_t i = 0; i < count; ++i) {
    const WatchItem& item = items[i];
    BoundedText code(item.code);
    ZLOG_DEBUG("--%s :%d", code.c_str(), item.indicatorCount);
    std::string line = "Symbols:";
    for (int32_t k = 0; item.indicatorIds != nullptr && k < item.indicatorCount; ++k) {
      line += std::to_string(item.indicatorIds[k]);
      line += ',';
    }
    ZLOG_DEBUG("%s", line.c_str());
  }
}

}  // namespace

uint32_t TrailerPacketID(const PacketBuffer& frame) {
  // Length, msgType, 01 + four ID bytes, checksum: anything shorter carries no trailer.
  constexpr int32_t kSmallestWithTrailer = 8;
  if (frame.data == nullptr || frame.count < kSmallestWithTrailer) return 0;
  return TrailerIDAt(frame.data + frame.count - 6);
}

// Each read is bounded by fieldSize, so the field needs no terminating zero. Parsing stops at the
// first non-digit: " 42x" gives 42. Large values wrap modulo 2^32, so "4294967296" gives 0.
uint32_t ParsePacketIDText(const char* text, size_t fieldSize) {
  if (text == nullptr) return 0;
  size_t i = 0;
  while (i < fieldSize && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < fieldSize && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  uint32_t v = 0;
  for (; i < fieldSize && text[i] >= '0' && text[i] <= '9'; ++i)
    v = v * 10u + static_cast<uint32_t>(text[i] - '0');
  // Unsigned negation wraps, so "-1" becomes 4294967295.
  return negative ? 0u - v : v;
}

Result EncodeHostRequest(uint32_t requestType, void* record, bool connected, uint32_t* packetID,
                         PacketPtr& out) {
  out.reset();
  const RequestRow* row = FindRequestRow(requestType);
  if (row == nullptr) return Result::kOk;  // not a request type: nothing to send
  bool proceed = false;
  const Result checked = Check(row->needs, record, connected, proceed);
  if (!proceed) return checked;
  out.reset(row->encode(record, packetID != nullptr ? *packetID : 0));
  if (out && packetID != nullptr) {
    if (row->packetID == IdReport::kTrailer)
      *packetID = TrailerPacketID(*out);
    else if (row->packetID == IdReport::kZero)
      *packetID = 0;
  }
  return Result::kOk;
}

Result EncodeHostRequestGroup(int32_t requestType, const void* firstNode, bool connected,
                              std::vector<uint8_t>& out) {
  out.clear();
  if (requestType != ZARV_REQ_INIT) return Result::kOk;
  if (!connected) return Result::kNotReady;
  size_t nNodes = 0;
  for (auto node = static_cast<const InitRequestNode*>(firstNode); node != nullptr; node = node->next) {
    if (++nNodes > kMaxGroupNodes) {
      ZLOG_HOST("EncodeHostRequestGroup: more than %zu nodes, the rest is not sent", kMaxGroupNodes);
      break;
    }
    if (node->record == nullptr) continue;
    const InitRequestRecord& r = *node->record;
    LogHistoryRequest(r);
    PacketPtr frame(
        CZarvEncoder::EncodeInitRequest(r, ParsePacketIDText(r.packetIDText, sizeof(r.packetIDText))));
    if (!frame) continue;
    auto n = static_cast<size_t>(frame->count);
    if (out.size() + n > static_cast<size_t>(kMaxPacketBytes)) {
      ZLOG_HOST("EncodeHostRequestGroup: group passes %d bytes, the rest is not sent", kMaxPacketBytes);
      break;
    }
    try {
      out.insert(out.end(), frame->data, frame->data + n);
    } catch (const std::bad_alloc&) {
      ZLOG_ERROR("EncodeHostRequestGroup: out of memory: %zu", out.size() + n);
      out.clear();
      return Result::kOk;
    }
  }
  return Result::kOk;
}

void LogWatchLists(const WatchItem* subscribeItems, uint32_t subscribeCount,
                   const WatchItem* unsubscribeItems, int32_t unsubscribeCount) {
  // Leaves early so that the per-item text is not built when debug logging is off.
  if (!log::DebugEnabled()) return;
  LogWatchList("Subscribed:", subscribeItems, subscribeCount);
  LogWatchList("Unsubscribed:", unsubscribeItems, unsubscribeCount);
}

}  // namespace zarv
