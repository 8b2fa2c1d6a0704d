// Holo level (23), history playback (44) and raw data (48).
//
//   23: 97 | packetID(s) | 81 | code | value1(s) | value2(s) | price x 1000 (s) | value3(s) | value4(s)
//   44: AC | packetID(s) | 81 | code (len + bytes) | date(s) | playType(s) | 80 80 | "PARAM_1" | "PARAM_2"
//   48: B0 | host bytes | 01 id32
//
// 23 and 44 carry the host's packet ID (0 stays 0) as their first field and no trailer.
#include <cmath>
#include <cstdint>
#include <limits>

#include "requests/encoders.h"
#include "requests/request_writer.h"

namespace zarv {

// Encodes holo level, history playback and raw data requests. Each encoder refuses missing input
// before allocating, chains its fields through a RequestWriter and returns a frame or null. Prices
// travel as whole thousandths, so ScaledPrice maps any double to a 64-bit integer first.
int64_t ScaledPrice(double price) {
  // Cuts toward zero instead of rounding: 12.3456 becomes 12345 and -1.2345 becomes -1234.
  double scaled = std::trunc(price * 1000.0);
  // NaN fails both comparisons below and would reach the cast, so it is caught here.
  if (std::isnan(scaled)) return 0;
  // 2^63 is exactly representable; anything at or past it does not fit.
  constexpr double kLimit = 9223372036854775808.0;
  // Converting an out-of-range double to an integer is undefined in C++, so both limits, and with
  // them the infinities, are handled before the cast. The lower test is strict because -2^63
  // itself still fits.
  if (scaled >= kLimit) return std::numeric_limits<int64_t>::max();
  if (scaled < -kLimit) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(scaled);
}

PacketBuffer* CZarvEncoder::EncodeHoloLevelRequest(const HoloLevelRequestRecord* record, uint32_t packetID) {
  if (record == nullptr) {
    ZLOG_HOST("EncodeHoloLevelRequest: 0x%p, %lu", static_cast<const void*>(record),
              static_cast<unsigned long>(packetID));
    return nullptr;
  }
  ZLOG_DEBUG("----------------- Encode HoloLevel Request: start ----------------");
  PacketPtr p = AllocRequest("EncodeHoloLevelRequest");
  if (!p) return nullptr;
  BoundedText code(record->code);

  RequestWriter w(*p);
  w.Msg(RequestMsg::kHoloLevel)
      .Int(packetID)
      .UInt(1)
      .Code(code.c_str())
      .Int(record->value1)
      .Int(record->value2);
  w.Int(ScaledPrice(record->price)).Int(record->value3).Int(record->value4);
  bool ok = w.FinishWithoutTrailer();
  ZLOG_DEBUG("----------------- Encode HoloLevel Request: end ----------------");
  return TakeRequest(p, ok, "EncodeHoloLevelRequest");
}

PacketBuffer* CZarvEncoder::EncodeHisPlayRequest(const HisPlayRequestRecord* record, uint32_t packetID) {
  if (record == nullptr) {
    ZLOG_HOST("EncodeHisPlayRequest: 0x%p, %lu", static_cast<const void*>(record),
              static_cast<unsigned long>(packetID));
    return nullptr;
  }
  ZLOG_DEBUG("----------------- Encode HisPlay Request: start ----------------");
  ZLOG_DEBUG("vornCode = %s, date = %d, playType = %d", LogText(record->code), record->date,
             record->playType);
  PacketPtr p = AllocRequest("EncodeHisPlayRequest");
  if (!p) return nullptr;

  RequestWriter w(*p);
  w.Msg(RequestMsg::kHisPlay)
      .Int(packetID)
      .UInt(1)
      .String(record->code)
      .Int(record->date)
      .Int(record->playType);
  w.Int(0).Int(0).String("PARAM_1").String("PARAM_2");
  bool ok = w.FinishWithoutTrailer();
  ZLOG_DEBUG("----------------- Encode HisPlay Request: end ----------------");
  return TakeRequest(p, ok, "EncodeHisPlayRequest");
}

PacketBuffer* CZarvEncoder::EncodeRawDataRequest(const uint8_t* bytes, int32_t length) {
  ZLOG_DEBUG("----------------- Encode Raw Data: begin ----------------");
  if (bytes == nullptr || length < 1) {
    ZLOG_HOST("EncodeRawDataRequest: 0x%p, %d", static_cast<const void*>(bytes), length);
    return nullptr;
  }
  PacketPtr p = AllocRequest("EncodeRawDataRequest");
  if (!p) return nullptr;
  ZLOG_DEBUG("Encode: msgType = %d", static_cast<int>(RequestMsg::kRawData));
  ZLOG_DEBUG("rawDataLength = %d", length);

  RequestWriter w(*p);
  bool ok = w.Msg(RequestMsg::kRawData).Bytes(bytes, static_cast<size_t>(length)).FinishWithTrailer(0);
  ZLOG_DEBUG("----------------- Encode Raw Data: end ----------------");
  return TakeRequest(p, ok, "EncodeRawDataRequest");
}

}  // namespace zarv
