// Request encoders. Each returns a finished frame on the heap (release it with
// DeletePacketBuffer, or hold it in a PacketPtr) or null after an error-log line.
//
// Common form: length | msgType, fields... | [0x01 packetID (u32 LE)] | checksum.
// A packet ID of 0 draws a fresh value of the packet counter. An encoder whose
// write fails (a null text, the buffer cap) returns null rather than a frame
// with a field missing.
#pragma once

#include <cstdint>
#include <memory>

#include "codec/stopbit.h"
#include "zarvcomm.h"

namespace zarv {

struct PacketBufferDeleter {
  void operator()(PacketBuffer* b) const { DeletePacketBuffer(b); }
};
using PacketPtr = std::unique_ptr<PacketBuffer, PacketBufferDeleter>;

// The msgType of each request frame: the first body field the server reads.
enum class RequestMsg : uint32_t {
  kShortDayKLine = 3,     // day K-lines, short form of 21
  kShortMinuteKLine = 5,  // one-minute K-lines, short form of 21
  kTop8 = 9,
  kShortTrend = 17,  // minute trend, short form of 21
  kShortDeals = 18,  // recent deals, short form of 21
  kSeries = 21,
  kHoloLevel = 23,
  kMaskedSubscribe = 24,
  kMaskedVerify = 25,
  kServerSubInfo = 26,
  kRankList = 34,
  kPagedRankList = 40,
  kConditionSector = 43,
  kHisPlay = 44,
  kRawData = 48,
  kPeek = 50,
  kRangedRankList = 51,
  kTop8Extended = 52,
  kProbe = 59,
  kLogin = 80,
  kCodeRule = 105,
};

// Largest loginIdCount a login request carries (the settings record holds 80).
inline constexpr int32_t kMaxLoginIds = 80;

struct CZarvEncoder {
  // --- Connection: login, peek, code rules (login.cpp) ----------------------

  // msgType 80. loginIdCount is clamped to 0..kMaxLoginIds; userName is read up to
  // the 32 bytes of its settings field. Null loginIds or userName: refused.
  static PacketBuffer* EncodeLoginRequest(uint32_t loginValue, const uint32_t* loginIds, int32_t loginIdCount,
                                          const char* userName);
  // msgType 50. Items with a null number array are sent with no numbers. A count
  // above INT32_MAX, or a positive count without items, is refused.
  static PacketBuffer* EncodePeekRequest(const PeekRequestRecord& record, uint32_t packetID);
  // msgType 105, always 9 bytes.
  static PacketBuffer* EncodeCodeRuleRequest();

  // --- Subscription (subscribe.cpp) -----------------------------------------

  // msgType 24. Sorts each item's indicator numbers in place (the host's arrays).
  static PacketBuffer* EncodeMaskedSubscribeRequest(WatchItem* subscribeItems, uint32_t subscribeCount,
                                                    WatchItem* unsubscribeItems, int32_t unsubscribeCount);
  // msgType 25. Sorts each item's indicator numbers in place; a record without items is refused.
  static PacketBuffer* EncodeMaskedVerifyRequest(const MaskedVerifyRequestRecord& record, uint32_t packetID);
  // One masked item list (m, numbers, n, codes, b, masks); false when a write failed.
  [[nodiscard]] static bool WriteMaskedItems(WatchItem* items, int32_t n, PacketBuffer& b);
  // One item's b mask bytes over the ascending distinct numbers.
  [[nodiscard]] static bool WriteIndicatorMask(PacketBuffer& b, const uint16_t* distinct, int32_t m,
                                               const uint16_t* itemIds, int32_t itemCount, int32_t maskBytes);

  // --- Data requests (data_requests.cpp) -------------------------------------

  // msgType 21 (or the short forms 3, 5, 17, 18). dataType 0 and 128..255 are refused.
  static PacketBuffer* EncodeInitRequest(const InitRequestRecord& record, uint32_t packetID);
  // msgType 26 without trailer: always 81 9A 9B.
  static PacketBuffer* EncodeServerSubInfoRequest();
  // msgType 59 with a fresh packet ID.
  static PacketBuffer* EncodeProbeRequest(uint32_t field1, int64_t value, uint32_t field3, uint32_t field4);

  // --- Rankings and sectors (ranking.cpp) ------------------------------------

  // msgType 9. Kind 2 (explicit codes) needs the code list.
  static PacketBuffer* EncodeTop8Request(const SectorRequestRecord& record, uint32_t packetID);
  // msgType 52.
  static PacketBuffer* EncodeTop8ExtendedRequest(const SectorRequestRecord* record, uint32_t packetID);
  // msgType 34 (listKind 0) and 40 (listKind 1, one page from..to). State 2 needs the code list.
  static PacketBuffer* EncodeRankListRequest(const RankRequestRecord& record, uint32_t packetID);
  static PacketBuffer* EncodePagedRankListRequest(const RankRequestRecord& record, uint32_t packetID);
  // msgType 51; reqType 64..80 also send the list text, which they need.
  static PacketBuffer* EncodeRangedRankListRequest(const RangedRankRequestRecord& record, uint32_t packetID);
  // msgType 43: the packet ID is the first body field; no trailer.
  static PacketBuffer* EncodeConditionSectorRequest(const ConditionSectorRequestRecord* record,
                                                    uint32_t packetID);

  // --- Holo level, playback, raw data (holo_play_raw.cpp) -------------------

  // msgType 23: packet ID first, no trailer; price x 1000 clamped to the 64-bit range (NaN as 0).
  static PacketBuffer* EncodeHoloLevelRequest(const HoloLevelRequestRecord* record, uint32_t packetID);
  // msgType 44: packet ID first, no trailer.
  static PacketBuffer* EncodeHisPlayRequest(const HisPlayRequestRecord* record, uint32_t packetID);
  // msgType 48: the bytes unchanged, then a trailer with a fresh packet ID.
  static PacketBuffer* EncodeRawDataRequest(const uint8_t* bytes, int32_t length);
};

// price x 1000 truncated toward zero; NaN gives 0, out-of-range values the nearest 64-bit bound.
int64_t ScaledPrice(double price);

}  // namespace zarv
