// Holo level (23), history playback (44) and raw data (48).
#include <cmath>
#include <cstring>
#include <limits>

#include "frame_bytes.h"

namespace zarv::test {
namespace {

// Each field gets a different value, so a swapped pair would show up in the frame. A value4 of -1
// goes out as the single byte FF, which also covers the negative case.
HoloLevelRequestRecord MakeHolo(double price) {
  HoloLevelRequestRecord r{};
  std::strcpy(r.code, "600000.SH");
  r.value1 = 1;
  r.value2 = 2;
  r.price = price;
  r.value3 = 3;
  r.value4 = -1;
  return r;
}

// The packet ID is the second value of the body, so ID 0 goes out as 80 and 7 as 87, with no 01
// trailer at the end. Price is scaled by 1000 and cut into seven-bit groups: 10.5 gives 10500 = 82
// * 128 + 4, hence 52 84. The leading 00 is needed because 52 has bit 0x40 set, which would
// otherwise read as a minus sign.
TEST(HoloLevelRequest, PriceFieldAndNoTrailer) {
  struct Row {
    double price;
    Bytes field;
  } rows[] = {
      {10.5, Hex("00 52 84")},
      {10.4999, Hex("00 52 83")},  // 10499, truncated toward zero
      {0.0, Hex("80")},
      {std::nan(""), Hex("80")},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.price);
    HoloLevelRequestRecord rec = MakeHolo(r.price);
    EXPECT_EQ(Take(CZarvEncoder::EncodeHoloLevelRequest(&rec, 0)),
              Frame(Concat({Hex("97 80 81 BC 80 81 82"), r.field, Hex("83 FF")})));
  }
  HoloLevelRequestRecord rec = MakeHolo(10.5);
  EXPECT_EQ(Take(CZarvEncoder::EncodeHoloLevelRequest(&rec, 7)),
            Frame(Concat({Hex("97 87 81 BC 80 81 82 00 52 84 83 FF")})));
  EXPECT_EQ(CZarvEncoder::EncodeHoloLevelRequest(nullptr, 7), nullptr);
}

// -10.4999 tells truncation from rounding down, which would give -10500. 9.2e15 still fits after
// scaling, just under the int64_t maximum of about 9.22e18, so it must not be clamped.
TEST(ScaledPrice, TruncatesAndClamps) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Row {
    double price;
    int64_t scaled;
  } rows[] = {{10.5, 10500},     {10.4999, 10499}, {-10.4999, -10499},
              {std::nan(""), 0}, {1e300, kMax},    {-1e300, kMin},
              {kInf, kMax},      {-kInf, kMin},    {9.2e15, 9200000000000000000}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.price);
    EXPECT_EQ(ScaledPrice(r.price), r.scaled);
  }
}

TEST(HisPlayRequest, CodeAsPlainText) {
  HisPlayRequestRecord r{"600000.SH", 20140101, 1};
  Bytes expected = Frame(Concat({Hex("AC 85 81 89"), Text("600000.SH"), Hex("09 4D 20 C5 81 80 80 87"),
                                 Text("PARAM_1"), Hex("87"), Text("PARAM_2")}));
  EXPECT_EQ(Take(CZarvEncoder::EncodeHisPlayRequest(&r, 5)), expected);
  EXPECT_EQ(CZarvEncoder::EncodeHisPlayRequest(nullptr, 5), nullptr);
  HisPlayRequestRecord noCode{nullptr, 20140101, 1};
  EXPECT_EQ(CZarvEncoder::EncodeHisPlayRequest(&noCode, 5), nullptr);
}

TEST(RawDataRequest, WrappedWithFreshTrailer) {
  const uint8_t bytes[3] = {1, 2, 3};
  // Must be read right before the encoder call, since an ID drawn in between would shift the
  // expected trailer.
  uint32_t id = PeekNextID();
  EXPECT_EQ(Take(CZarvEncoder::EncodeRawDataRequest(bytes, 3)),
            WithTrailerID(Hex("89 B0 01 02 03 01 01 00 00 00 C1"), id));
  EXPECT_EQ(CZarvEncoder::EncodeRawDataRequest(bytes, 0), nullptr);
  EXPECT_EQ(CZarvEncoder::EncodeRawDataRequest(bytes, -1), nullptr);
  EXPECT_EQ(CZarvEncoder::EncodeRawDataRequest(nullptr, 3), nullptr);
}

// Body and trailer together pass the frame cap: the trailer cannot be written, so
// nothing is sent rather than a frame without it.
TEST(RawDataRequest, FrameThatCannotTakeItsTrailerIsDropped) {
  // With the message byte the payload comes to kMaxPacketBytes - 4; the five trailer bytes then
  // take it one past the cap.
  std::vector<uint8_t> big(static_cast<size_t>(kMaxPacketBytes) - 5, 0x11);
  EXPECT_EQ(CZarvEncoder::EncodeRawDataRequest(big.data(), static_cast<int32_t>(big.size())), nullptr);
}

}  // namespace
}  // namespace zarv::test
