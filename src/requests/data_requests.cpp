// Series requests (21 and the short forms 3, 5, 17, 18), the server
// subscription query (26) and the timing probe (59).
//
//   form 1:  95 81 | code | type | a | b                 | 01 id32
//   form 2:  95 82 | code | type | a | b | c | d         | 01 id32
//   17 / 18: 91 81 / 92 81 | from | code                | 01 id32
//   5:       85 81 | code | kind | from | to            | 01 id32
//   3:       83 81 | code | from | to                   | 01 id32
//   26:      9A (no value 1, no trailer)
//   59:      BB | field1 | clock (signed) | 32 | field4  | 01 id32
#include "requests/encoders.h"
#include "requests/request_writer.h"

namespace zarv {

namespace {

// Builds the field sequence of series requests. EncodeInitRequest allocates a frame, lets dataType
// choose one of the body writers, and closes the frame with the packet ID trailer. Mode 100 swaps
// the general 21 body for a shorter message, but only for types 1, 2, 3, 72 and 73; other types
// never look at the mode. The writers return nothing: a failed write shows up in the result of the
// finishing call, which decides whether the caller gets a frame or null.
constexpr uint8_t kShortFormMode = 100;  // 'd'

void WriteDataRequestBody(RequestWriter& w, uint32_t form, const char* code, uint32_t type, uint32_t a,
                          uint32_t b, uint32_t c, uint32_t d) {
  w.Msg(RequestMsg::kSeries).UInt(form).Code(code).UInt(type).UInt(a).UInt(b);
  if (form == 2) w.UInt(c).UInt(d);
}

void WriteShortRequestBody(RequestWriter& w, RequestMsg msgType, uint32_t from, const char* code) {
  w.Msg(msgType).UInt(1).UInt(from).Code(code);
}

// (a, c, d) of the K-line and deal forms by mode.
struct RangeParams {
  uint32_t a = 0, c = 0, d = 0;
};
// Mode 3 drops from and moves the low 16 bits of extra1 into the upper half of a: extra1 = 5 gives
// a = 0x50000. A mode outside 1..3 yields all zeros, so the range is not sent.
RangeParams RangeByMode(uint8_t mode, uint32_t from, uint32_t to, uint32_t extra1) {
  switch (mode) {
    case 1:
      return {0, from, to};
    case 2:
      return {0xFFFF0000u, from, to};
    case 3:
      return {extra1 << 16, 0, to};
    default:
      return {};
  }
}

void WriteDealParams(RequestWriter& w, const char* code, uint8_t mode, uint8_t subParam, uint32_t from,
                     uint32_t to, uint32_t extra1, uint32_t type) {
  if (mode == kShortFormMode) {
    WriteShortRequestBody(w, RequestMsg::kShortDeals, from, code);
    return;
  }
  RangeParams r = RangeByMode(mode, from, to, extra1);
  uint32_t b = static_cast<uint32_t>(subParam) << 16;
  ZLOG_DEBUG("Encoded Deal Req: Param1 ~ Param4 = %#x, %d, %d, %d", r.a, static_cast<int>(b),
             static_cast<int>(r.c), static_cast<int>(r.d));
  WriteDataRequestBody(w, 2, code, type, r.a, b, r.c, r.d);
}

// Short K-line kinds for the periods 2..9 (one-minute K-lines).
constexpr uint32_t kShortKLineKind[8] = {0, 1, 2, 3, 4, 5, 1, 6};

void WriteKLineParams(RequestWriter& w, const char* code, uint8_t mode, uint8_t subParam, int32_t period,
                      uint32_t from, uint32_t to, uint32_t extra1) {
  if (mode == kShortFormMode) {
    if (period >= 2 && period <= 9) {
      w.Msg(RequestMsg::kShortMinuteKLine)
          .UInt(1)
          .Code(code)
          .UInt(kShortKLineKind[period - 2])
          .UInt(from)
          .UInt(to);
    } else {
      w.Msg(RequestMsg::kShortDayKLine).UInt(1).Code(code).UInt(from).UInt(to);
    }
    return;
  }
  uint32_t periodCode = 0;
  if (period >= 2 && period <= 9)
    periodCode = static_cast<uint32_t>(period + 2);
  else if (period >= 10 && period <= 13)
    periodCode = static_cast<uint32_t>(period - 10);
  RangeParams r = RangeByMode(mode, from, to, extra1);
  uint32_t b = periodCode | (static_cast<uint32_t>(subParam) << 16);
  ZLOG_DEBUG("Encoded K Line Req: Param1 ~ Param4 = %#x, %#x, %d, %d", r.a, b, static_cast<int>(r.c),
             static_cast<int>(r.d));
  WriteDataRequestBody(w, 2, code, 2, r.a, b, r.c, r.d);
}

}  // namespace

PacketBuffer* CZarvEncoder::EncodeInitRequest(const InitRequestRecord& record, uint32_t packetID) {
  const BoundedText codeText(record.code);
  const char* code = codeText.c_str();
  const uint8_t dataType = record.dataType;
  const uint8_t mode = record.mode;
  const uint8_t subParam = record.subParam;
  const int32_t period = record.period;
  const uint32_t from = record.from, to = record.to, extra1 = record.extra1, extra2 = record.extra2;
  ZLOG_DEBUG("----------------- Encode Init Request: begin ----------------");
  ZLOG_DEBUG("vornCode = %s, dataType = %d", LogText(code), dataType);
  ZLOG_DEBUG("from = %d, to = %d, period = %d", static_cast<int>(from), static_cast<int>(to), period);
  // No wire form exists for these; a frame of only a trailer would mean nothing to the server.
  if (dataType == 0 || dataType > 127) {
    ZLOG_HOST("EncodeInitRequest: unsupported dataType %d for %s", dataType, LogText(code));
    return nullptr;
  }
  PacketPtr p = AllocRequest(nullptr);
  if (!p) return nullptr;

  RequestWriter w(*p);
  uint32_t s16 = static_cast<uint32_t>(subParam) << 16;
  switch (dataType) {
    case 72:  // 'H'
    case 73:  // 'I'
      WriteDealParams(w, code, mode, subParam, from, to, extra1, dataType);
      break;
    case 42:
    case 43:
    case 44:
      WriteDataRequestBody(w, 1, code, dataType, from, s16, 0, 0);
      break;
    case 30:
      WriteDataRequestBody(w, 2, code, 30, from, to, extra1, extra2);
      break;
    case 55:  // '7'
      WriteDataRequestBody(w, 1, code, 67, from, to, 0, 0);
      break;
    case 1:
      if (mode == kShortFormMode)
        WriteShortRequestBody(w, RequestMsg::kShortTrend, from, code);
      else
        WriteDataRequestBody(w, 2, code, 1, from, s16, 0, 0);
      break;
    case 2:
      WriteKLineParams(w, code, mode, subParam, period, from, to, extra1);
      break;
    case 3:
      WriteDealParams(w, code, mode, subParam, from, to, extra1, 3);
      break;
    case 7:
      WriteDataRequestBody(w, 1, code, 65, from, to, 0, 0);
      break;
    default:  // 4, 5, 6, 8 and every other type up to 127
      WriteDataRequestBody(w, 1, code, dataType, from, to, 0, 0);
      break;
  }
  bool ok = w.FinishWithTrailer(packetID);
  if (ok) {
    ZLOG_DEBUG("---- Show encoded message:");
    LogEncodedData(*p);
  }
  ZLOG_DEBUG("----------------- Encode Init Request: end ----------------");
  return TakeRequest(p, ok, "EncodeInitRequest");
}

PacketBuffer* CZarvEncoder::EncodeServerSubInfoRequest() {
  PacketPtr p = AllocRequest("EncodeServerSubInfoRequest");
  if (!p) return nullptr;
  RequestWriter w(*p);
  bool ok = w.Msg(RequestMsg::kServerSubInfo).FinishWithoutTrailer();
  return TakeRequest(p, ok, "EncodeServerSubInfoRequest");
}

PacketBuffer* CZarvEncoder::EncodeProbeRequest(uint32_t field1, int64_t value, uint32_t field3,
                                               uint32_t field4) {
  PacketPtr p = AllocRequest("EncodeProbeRequest");
  if (!p) return nullptr;
  RequestWriter w(*p);
  bool ok = w.Msg(RequestMsg::kProbe).UInt(field1).Int(value).UInt(field3).UInt(field4).FinishWithTrailer(0);
  return TakeRequest(p, ok, "EncodeProbeRequest");
}

}  // namespace zarv
