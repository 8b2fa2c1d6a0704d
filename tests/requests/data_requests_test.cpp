// Series requests (21 and the short forms), server subscription query (26), timing probe (59).
#include "frame_bytes.h"
#include "request_records.h"

namespace zarv::test {
namespace {

struct InitCase {
  const char* name;
  uint8_t dataType;
  uint8_t mode;
  int32_t period;
  uint8_t subParam;
  uint32_t from, to, extra1, extra2;
  Bytes body;  // without trailer
};

// 600000.SH is BC 80. from 5 = 85, to 6 = 86 unless stated.
const InitCase kInitCases[] = {
    {"trend list 4", 4, 1, 0, 0, 20140101, 20140131, 0, 0, Hex("95 81 BC 80 84 09 4D 20 C5 09 4D 20 E3")},
    {"type 8", 8, 1, 0, 0, 5, 6, 0, 0, Hex("95 81 BC 80 88 85 86")},
    {"type 7 sends 65", 7, 1, 0, 0, 5, 6, 0, 0, Hex("95 81 BC 80 C1 85 86")},
    {"type 55 sends 67", 55, 1, 0, 0, 5, 6, 0, 0, Hex("95 81 BC 80 C3 85 86")},
    {"type 42: subParam in b", 42, 1, 0, 1, 5, 6, 0, 0, Hex("95 81 BC 80 AA 85 04 00 80")},
    {"type 30: form 2 with extras", 30, 1, 0, 0, 5, 6, 7, 8, Hex("95 82 BC 80 9E 85 86 87 88")},
    {"other type 100", 100, 1, 0, 0, 5, 6, 0, 0, Hex("95 81 BC 80 E4 85 86")},
    {"trend long form", 1, 1, 0, 1, 5, 6, 0, 0, Hex("95 82 BC 80 81 85 04 00 80 80 80")},
    {"trend short form 17", 1, 100, 0, 0, 5, 6, 0, 0, Hex("91 81 85 BC 80")},
    {"deals short form 18", 3, 100, 0, 0, 5, 6, 0, 0, Hex("92 81 85 BC 80")},
    {"deals mode 1", 3, 1, 0, 0, 5, 6, 0, 0, Hex("95 82 BC 80 83 80 80 85 86")},
    {"deals mode 2", 3, 2, 0, 0, 5, 6, 0, 0, Hex("95 82 BC 80 83 0F 7F 7C 00 80 80 85 86")},
    {"deals mode 3", 72, 3, 0, 0, 5, 6, 1, 0, Hex("95 82 BC 80 C8 04 00 80 80 80 86")},
    {"deals other mode", 73, 9, 0, 1, 5, 6, 0, 0, Hex("95 82 BC 80 C9 80 04 00 80 80 80")},
    {"day K-lines short form 3", 2, 100, 10, 0, 5, 6, 0, 0, Hex("83 81 BC 80 85 86")},
    {"minute K-lines short form 5", 2, 100, 4, 0, 5, 6, 0, 0, Hex("85 81 BC 80 82 85 86")},
    {"short form 5 period 8", 2, 100, 8, 0, 5, 6, 0, 0, Hex("85 81 BC 80 81 85 86")},
    {"short form 5 period 9", 2, 100, 9, 0, 5, 6, 0, 0, Hex("85 81 BC 80 86 85 86")},
    {"K-lines mode 2 period 12", 2, 2, 12, 1, 5, 6, 0, 0,
     Hex("95 82 BC 80 82 0F 7F 7C 00 80 04 00 82 85 86")},
    {"K-lines mode 1 period 3", 2, 1, 3, 0, 5, 6, 0, 0, Hex("95 82 BC 80 82 80 85 85 86")},
    {"K-lines period 20", 2, 1, 20, 0, 5, 6, 0, 0, Hex("95 82 BC 80 82 80 80 85 86")},
};

using zarvtest::InitRecord;

TEST(InitRequest, WireForms) {
  for (const InitCase& c : kInitCases) {
    SCOPED_TRACE(c.name);
    Bytes got = Take(CZarvEncoder::EncodeInitRequest(
        InitRecord(c.dataType, c.mode, c.period, c.subParam, c.from, c.to, c.extra1, c.extra2), 1));
    EXPECT_EQ(got, Frame(Concat({c.body, Trailer(1)}))) << Show(got);
  }
}

TEST(InitRequest, FreshIdWhenZero) {
  uint32_t id = PeekNextID();
  Bytes got = Take(CZarvEncoder::EncodeInitRequest(InitRecord(4, 1, 0, 0, 20140101, 20140131), 0));
  EXPECT_EQ(got, Frame(Concat({Hex("95 81 BC 80 84 09 4D 20 C5 09 4D 20 E3"), Trailer(id)})));
}

TEST(InitRequest, TypesWithoutWireFormAreRefused) {
  for (uint8_t dataType : {0, 128, 255}) {
    SCOPED_TRACE(dataType);
    EXPECT_EQ(CZarvEncoder::EncodeInitRequest(InitRecord(dataType, 1, 0, 0, 5, 6), 1), nullptr);
  }
  EXPECT_TRUE(LogHas("EncodeInitRequest: unsupported dataType 128"));
}

TEST(ServerSubInfoRequest, AlwaysThreeBytes) {
  EXPECT_EQ(Take(CZarvEncoder::EncodeServerSubInfoRequest()), Hex("81 9A 9B"));
}

TEST(ProbeRequest, FieldsAndFreshId) {
  struct Row {
    int64_t clock;
    Bytes clockBytes;
  } rows[] = {{0, Hex("80")}, {1000000, Hex("3D 04 C0")}, {-1, Hex("FF")}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.clock);
    uint32_t id = PeekNextID();
    EXPECT_EQ(Take(CZarvEncoder::EncodeProbeRequest(0, r.clock, 32, 0)),
              Frame(Concat({Hex("BB 80"), r.clockBytes, Hex("A0 80"), Trailer(id)})));
  }
}

}  // namespace
}  // namespace zarv::test
