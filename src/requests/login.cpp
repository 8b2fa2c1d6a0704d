// Connection requests: login (80), peek (50) and code rules (105).
//
//   login:     D0 85 | loginValue | n | n x loginId | userName (len + bytes) | 01 id32
//   peek:      B2 81 | n | n x (code | count | count x number)             | 01 id32
//   code rule: E9 81                                                       | 01 id32
#include <cinttypes>
#include <cstring>

#include "requests/encoders.h"
#include "requests/request_writer.h"

namespace zarv {

namespace {

// The settings record keeps the user name in a 32-byte field; never read past it.
constexpr size_t kUserNameField = sizeof(ConnectInfo{}.userName);

}  // namespace

PacketBuffer* CZarvEncoder::EncodeLoginRequest(uint32_t loginValue, const uint32_t* loginIds,
                                               int32_t loginIdCount, const char* userName) {
  if (loginIds == nullptr || userName == nullptr) {
    ZLOG_HOST("EncodeLoginRequest: %d, 0x%X, 0x%p, %d, %s", 5, loginValue, static_cast<const void*>(loginIds),
              loginIdCount, LogText(userName));
    return nullptr;
  }
  // The settings hold at most 80 IDs; a larger count would read past them.
  int32_t nIds = loginIdCount < 0 ? 0 : (loginIdCount > kMaxLoginIds ? kMaxLoginIds : loginIdCount);
  if (nIds != loginIdCount)
    ZLOG_ERROR("EncodeLoginRequest: loginIdCount %d clamped to %d", loginIdCount, nIds);

  ZLOG_DEBUG("----------------- Encode Login Request: Start ----------------");
  PacketPtr p = AllocRequest("EncodeLoginRequest");
  if (!p) return nullptr;

  size_t nName = strnlen(userName, kUserNameField);
  RequestWriter w(*p);
  w.Msg(RequestMsg::kLogin).UInt(5).UInt(loginValue).UInt(static_cast<uint32_t>(nIds));
  for (int32_t i = 0; i < nIds; ++i) w.UInt(loginIds[i]);
  w.UInt(static_cast<uint32_t>(nName)).Bytes(userName, nName);
  bool ok = w.FinishWithTrailer(0);
  ZLOG_DEBUG("----------------- Encode Login Request: end ----------------");
  return TakeRequest(p, ok, "EncodeLoginRequest");
}

PacketBuffer* CZarvEncoder::EncodePeekRequest(const PeekRequestRecord& record, uint32_t packetID) {
  const WatchItem* items = record.items;
  const uint32_t count = record.count;
  ZLOG_DEBUG("----------------- Encode Peek Request: start ----------------");
  // The count is taken as signed: a negative one or a positive one without items would
  // announce items that are never written.
  int32_t n = static_cast<int32_t>(count);
  if (n < 0 || (n > 0 && items == nullptr)) {
    ZLOG_HOST("EncodePeekRequest: 0x%p, %u, %u", static_cast<const void*>(items), count, packetID);
    return nullptr;
  }
  PacketPtr p = AllocRequest(nullptr);
  if (!p) return nullptr;

  RequestWriter w(*p);
  w.Msg(RequestMsg::kPeek).UInt(1).UInt(count);
  for (int32_t i = 0; i < n && w.ok(); ++i) {
    const WatchItem& item = items[i];
    BoundedText code(item.code);
    // An item without a number array asks for no numbers.
    int32_t nIds = item.indicatorIds != nullptr && item.indicatorCount > 0 ? item.indicatorCount : 0;
    w.Code(code.c_str()).UInt(static_cast<uint32_t>(nIds));
    for (int32_t k = 0; k < nIds; ++k) w.UInt(item.indicatorIds[k]);
  }
  bool ok = w.FinishWithTrailer(packetID);
  ZLOG_DEBUG("----------------- Encode Peek Request: end ----------------");
  return TakeRequest(p, ok, "EncodePeekRequest");
}

PacketBuffer* CZarvEncoder::EncodeCodeRuleRequest() {
  ZLOG_DEBUG("----------------- Encode CodeRule Request: Start ----------------");
  PacketPtr p = AllocRequest("EncodeCodeRuleRequest");
  if (!p) return nullptr;
  RequestWriter w(*p);
  bool ok = w.Msg(RequestMsg::kCodeRule).UInt(1).FinishWithTrailer(0);
  ZLOG_DEBUG("----------------- Encode CodeRule Request: end ----------------");
  return TakeRequest(p, ok, "EncodeCodeRuleRequest");
}

}  // namespace zarv
