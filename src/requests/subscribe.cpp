// Masked subscribe (24) and masked verify (25).
//
// A masked item list sends the union of all wanted indicator numbers once and
// then one bit mask per security over that union:
//
//   m | m x number (ascending) | n | n x code | b = (m+7)/8 | n x (b raw mask bytes)
//
// Mask bit p (byte p/8, value 0x80 >> p%8) marks the p-th number of the union.
// The empty list is 80 80 80.
#include <algorithm>
#include <new>
#include <vector>

#include "requests/encoders.h"
#include "requests/request_writer.h"

namespace zarv {

namespace {

// A list goes out empty when it has no items or its first item is incomplete;
// later items are not examined for this.
bool SendsEmptyList(const WatchItem* items, int32_t count) {
  if (items == nullptr || count < 1) return true;
  const WatchItem& first = items[0];
  return first.indicatorIds == nullptr || first.indicatorCount < 1 || first.code[0] == '\0';
}

// The numbers of an item that may be read: none when the array is missing.
int32_t UsableCount(const WatchItem& item) {
  return item.indicatorIds != nullptr && item.indicatorCount > 0 ? item.indicatorCount : 0;
}

[[nodiscard]] bool WriteEmptyList(PacketBuffer& b) {
  return WriteUInt(b, 0) && WriteUInt(b, 0) && WriteUInt(b, 0);
}

// One list, or the empty list by the rule above; label (may be null) names it in the debug log.
[[nodiscard]] bool WriteList(PacketBuffer& b, WatchItem* items, int32_t count, const char* label) {
  if (SendsEmptyList(items, count)) return WriteEmptyList(b);
  if (label != nullptr) ZLOG_DEBUG("%s: %d.", label, count);
  return CZarvEncoder::WriteMaskedItems(items, count, b);
}

}  // namespace

bool CZarvEncoder::WriteIndicatorMask(PacketBuffer& b, const uint16_t* distinct, int32_t m,
                                      const uint16_t* itemIds, int32_t itemCount, int32_t maskBytes) {
  if (maskBytes <= 0) return true;
  std::vector<uint8_t> mask;
  try {
    mask.assign(static_cast<size_t>(maskBytes), 0);
  } catch (const std::bad_alloc&) {
    ZLOG_ERROR("WriteIndicatorMask: out of memory: %d", maskBytes);
    return false;
  }
  const uint16_t* end = distinct + m;
  for (int32_t i = 0; itemIds != nullptr && i < itemCount; ++i) {
    const uint16_t* at = std::lower_bound(distinct, end, itemIds[i]);
    if (at == end || *at != itemIds[i]) continue;
    auto p = static_cast<size_t>(at - distinct);
    if (p / 8 < mask.size()) mask[p / 8] |= static_cast<uint8_t>(0x80u >> (p % 8));
  }
  return AppendBytes(b, mask.data(), mask.size());
}

bool CZarvEncoder::WriteMaskedItems(WatchItem* items, int32_t n, PacketBuffer& b) {
  if (items == nullptr || n < 0) n = 0;
  std::vector<uint16_t> distinct;
  try {
    for (int32_t i = 0; i < n; ++i) {
      const WatchItem& item = items[i];
      for (int32_t k = 0, nIds = UsableCount(item); k < nIds; ++k) {
        uint16_t id = item.indicatorIds[k];
        auto at = std::lower_bound(distinct.begin(), distinct.end(), id);
        if (at == distinct.end() || *at != id) distinct.insert(at, id);
      }
    }
  } catch (const std::bad_alloc&) {
    ZLOG_ERROR("WriteMaskedItems: out of memory: %d", n);
    return false;
  }
  auto m = static_cast<int32_t>(distinct.size());
  ZLOG_DEBUG("indexNum = %d", m);

  RequestWriter w(b);
  w.UInt(static_cast<uint32_t>(m));
  for (uint16_t id : distinct) w.UInt(id);
  w.UInt(static_cast<uint32_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    BoundedText code(items[i].code);
    w.Code(code.c_str());
  }
  int32_t maskBytes = (m + 7) / 8;
  w.UInt(static_cast<uint32_t>(maskBytes));
  for (int32_t i = 0; i < n && w.ok(); ++i) {
    WatchItem& item = items[i];
    int32_t nIds = UsableCount(item);
    // The host's own array is put in ascending order, as the server sees it.
    std::sort(item.indicatorIds, item.indicatorIds + nIds);
    w.Check(WriteIndicatorMask(b, distinct.data(), m, item.indicatorIds, nIds, maskBytes));
  }
  return w.ok();
}

PacketBuffer* CZarvEncoder::EncodeMaskedSubscribeRequest(WatchItem* subscribeItems, uint32_t subscribeCount,
                                                         WatchItem* unsubscribeItems,
                                                         int32_t unsubscribeCount) {
  ZLOG_DEBUG("----------------- Encode Masked subscribe and unsubscribe: begin ----------------");
  if (subscribeItems == nullptr && unsubscribeItems == nullptr) {
    ZLOG_HOST("EncodeMaskedSubscribeRequest: 0x%p, %d, 0x%p, %d", static_cast<void*>(subscribeItems),
              static_cast<int32_t>(subscribeCount), static_cast<void*>(unsubscribeItems), unsubscribeCount);
    return nullptr;
  }
  PacketPtr p = AllocRequest("EncodeMaskedSubscribeRequest");
  if (!p) return nullptr;

  RequestWriter w(*p);
  w.Msg(RequestMsg::kMaskedSubscribe);
  w.Check(w.ok() && WriteList(*p, unsubscribeItems, unsubscribeCount, "UnSubscribes"));
  w.Check(w.ok() && WriteList(*p, subscribeItems, static_cast<int32_t>(subscribeCount), "Subscribes"));
  bool ok = w.FinishWithTrailer(0);
  if (ok) {
    ZLOG_DEBUG("---- Show encoded message:");
    LogEncodedData(*p);
  }
  ZLOG_DEBUG("----------------- Encode Masked subscribe and unsubscribe: end ----------------");
  return TakeRequest(p, ok, "EncodeMaskedSubscribeRequest");
}

PacketBuffer* CZarvEncoder::EncodeMaskedVerifyRequest(const MaskedVerifyRequestRecord& record,
                                                      uint32_t packetID) {
  // The items are the host's: their indicator arrays are sorted in place.
  WatchItem* items = record.items;
  const uint32_t count = record.count;
  ZLOG_DEBUG("----------------- Encode MaskedVerify subscribe and unsubscribe: begin ----------------");
  if (items == nullptr) {
    ZLOG_HOST("EncodeMaskedVerifyRequest: 0x%p, %d, %p, %d, %lu", static_cast<void*>(items),
              static_cast<int32_t>(count), static_cast<void*>(nullptr), 0,
              static_cast<unsigned long>(packetID));
    return nullptr;
  }
  PacketPtr p = AllocRequest("EncodeMaskedVerifyRequest");
  if (!p) return nullptr;

  RequestWriter w(*p);
  w.Msg(RequestMsg::kMaskedVerify);
  w.Check(w.ok() && WriteEmptyList(*p));
  w.Check(w.ok() && WriteList(*p, items, static_cast<int32_t>(count), nullptr));
  bool ok = w.FinishWithTrailer(packetID);
  if (ok) {
    ZLOG_DEBUG("---- Show encoded message:");
    LogEncodedData(*p);
  }
  ZLOG_DEBUG("----------------- Encode MaskedVerify subscribe and unsubscribe: end ----------------");
  return TakeRequest(p, ok, "EncodeMaskedVerifyRequest");
}

}  // namespace zarv
