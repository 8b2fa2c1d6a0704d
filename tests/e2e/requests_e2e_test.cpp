// The host's data requests through the exports on the process-wide object:
// each request type reaches zarvsim byte for byte, the packet ID handed back,
// groups, and the refusals that send nothing.
#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "request_records.h"
#include "zarvcomm.h"

namespace {

using zarvsim::Bytes;

// Takes two digits at a time and steps over single spaces between pairs, so "81 9A 9B" gives three
// bytes. The bound i + 1 < size drops an odd last digit instead of reading past the end; text that
// is not hex makes std::stoul throw.
Bytes Hex(const std::string& text) {
  Bytes out;
  for (size_t i = 0; i + 1 < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

// The terminating zero is left out, since the frames carry a length before each text instead.
Bytes Text(const char* s) { return Bytes(s, s + std::strlen(s)); }

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A 0x01 byte followed by the ID, least significant byte first: Trailer(1) is 01 01 00 00 00.
// Types 43, 44 and 23 have no trailer; their ID sits right after the type byte.
Bytes Trailer(uint32_t id) {
  return {0x01, static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id >> 16),
          static_cast<uint8_t>(id >> 24)};
}

// One-byte length, the body, and the checksum byte (byte sum mod 256 with 0x80 set).
Bytes Frame(const Bytes& body) {
  // The length has to fit in seven bits, because bit 0x80 is set on the single length byte below.
  // A longer body would need a prefix of several bytes, which this helper does not build.
  EXPECT_LT(body.size(), 128u);
  Bytes out(body.size() + 2);
  out[0] = static_cast<uint8_t>(body.size() | 0x80);
  std::copy(body.begin(), body.end(), out.begin() + 1);
  unsigned sum = 0;
  // The sum covers the length byte as well as the body and stops before the checksum's own place.
  // For body 9A: 0x81 + 0x9A = 0x11B, cut to 0x1B, with 0x80 set 0x9B, hence the frame 81 9A 9B.
  for (size_t i = 0; i + 1 < out.size(); ++i) sum += out[i];
  out.back() = static_cast<uint8_t>((sum & 0xFF) | 0x80);
  return out;
}

std::string Show(const Bytes& b) {
  std::string s;
  // Two digits, a space and the terminator.
  char tmp[4];
  for (uint8_t v : b) {
    std::snprintf(tmp, sizeof tmp, "%02X ", v);
    s += tmp;
  }
  return s;
}

const char* kOneCode[] = {"600000.SH"};
// A list that claims one code but holds a null entry, for the refusal cases.
const char* kNullCode[] = {nullptr};

// Records that stay where they are for the whole test.
struct Records {
  std::deque<InitRequestRecord> init;
  std::deque<SectorRequestRecord> sector;
  std::deque<RankRequestRecord> rank;
  std::deque<HoloLevelRequestRecord> holo;
  uint16_t ids[2] = {3, 8};
  uint8_t modes[2] = {1, 0};
  RangedRankRequestRecord ranged = zarvtest::RangedRecord(70, "L");
  ConditionSectorRequestRecord condition{};
  ConditionSectorRequestRecord fullCode{};
  HisPlayRequestRecord play{"600000.SH", 20140101, 1};

  Records() {
    std::strcpy(condition.code, "600000.SH");
    condition.ConditionType = 1;
    condition.ConditionID = -1;
    fullCode = condition;
    std::memset(fullCode.code, 'C', sizeof fullCode.code);  // no terminator inside the field
  }

  InitRequestRecord* Init(uint8_t dataType, uint8_t mode, int32_t period = 0, uint8_t subParam = 0,
                          uint32_t from = 5, uint32_t to = 6, const char* idText = "") {
    InitRequestRecord r = zarvtest::InitRecord(dataType, mode, period, subParam, from, to);
    std::snprintf(r.packetIDText, sizeof r.packetIDText, "%s", idText);
    return &init.emplace_back(r);
  }
  SectorRequestRecord* Sector(int32_t kind, const char** codes = kOneCode, uint16_t indicatorCount = 0) {
    return &sector.emplace_back(
        zarvtest::SectorRecord(kind, const_cast<char**>(codes), indicatorCount, ids, modes));
  }
  RankRequestRecord* Rank(int32_t listKind, int32_t state, int32_t bondPriceType) {
    return &rank.emplace_back(
        zarvtest::RankRecord(listKind, state, bondPriceType, 0, const_cast<char**>(kOneCode)));
  }
  HoloLevelRequestRecord* Holo(double price) {
    HoloLevelRequestRecord r{};
    std::strcpy(r.code, "600000.SH");
    r.value1 = 1;
    r.value2 = 2;
    r.price = price;
    r.value3 = 3;
    r.value4 = -1;
    return &holo.emplace_back(r);
  }
};

// Each test gets a new server and its own login, but the library object, the timing settings and
// the sink are shared by the whole process. What a test changes there must be put back in
// TearDown.
class RequestsE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    zarvtest::Sink().Reset();
    zarv::TimingSettings timing = zarvtest::FastTiming();
    timing.ruleIntervalMs = 0;  // a code-rule request after every login, waited for below
    zarv::SetTimingForTesting(timing);
    // The process-wide object is initialized once; another suite may have done it.
    static const int first = Zarvup_Initialize(&zarvtest::CoreSink::Callback, nullptr);
    // The static runs the call once per process and later tests check the stored result. -1 is
    // accepted because another suite may have initialized the object before.
    ASSERT_TRUE(first == 0 || first == -1);
    server_ = std::make_unique<zarvsim::Server>();
    ASSERT_TRUE(server_->Start());
    info_ = e2e::InfoFor(server_->Port());
    ASSERT_EQ(Zarvup_Connect(&info_), 0);
    ASSERT_TRUE(zarvtest::Sink().WaitCount(80, 1, 3000));
    // The code-rule request after the login draws a packet ID; let it pass first.
    ASSERT_TRUE(server_->WaitFor([&] { return server_->CodeRuleRequestCount() >= 1; }, 3000));
  }
  void TearDown() override {
    // Disconnect while the server still lives, so that the link ends from the host's side and is
    // not reported as lost. The sink is cleared after that, when the link is down.
    Zarvup_DisConnect();
    server_.reset();
    zarvtest::Sink().Reset();
    zarv::SetTimingForTesting(zarv::TimingSettings{});
  }

  // The data-request frames the server received, in order.
  std::vector<Bytes> DataFrames() const {
    std::vector<Bytes> out;
    // The code-rule request of SetUp and subscribe frames are filtered out here, so tests can
    // compare exact frame counts.
    for (const auto& f : server_->Received())
      if (zarvsim::IsDataRequestType(f.msgType)) out.push_back(f.frame);
    return out;
  }
  // Waits for at least n frames, so it does not notice extra ones; a test that must exclude them
  // compares the size or the whole list afterwards.
  bool WaitFrames(size_t n) const {
    return server_->WaitFor([&] { return DataFrames().size() >= n; }, 3000);
  }

  std::unique_ptr<zarvsim::Server> server_;
  ConnectInfo info_{};
};

TEST_F(RequestsE2e, EveryTypeReachesTheServerByteForByte) {
  Records rec;
  const Bytes sh = Text("600000.SH");
  const Bytes t1 = Trailer(1);
  // One request with the ID variable's value before and after the call and the whole frame
  // expected on the wire.
  struct Case {
    const char* name;
    uint32_t type;
    void* record;
    uint32_t idIn;
    Bytes frame;
    // Usually equal to idIn. Type 26 carries no ID and sets the variable to 0, so 55 goes in and 0
    // comes out.
    uint32_t idOut;
  };
  // The type byte is the number with 0x80 set, 95 for 21, but some records leave under another
  // type: 83, 85, 91 and 92 for the short forms. Numbers are sent in groups of seven bits, highest
  // first, with 0x80 on the last: 09 4D 20 C5 is 9 * 2^21 + 77 * 2^14 + 32 * 2^7 + 69 = 20140101.
  const Case cases[] = {
      {"21 for 600000.SH", 21, rec.Init(4, 1, 0, 0, 20140101, 20140131), 1,
       Frame(Cat({Hex("95 81 BC 80 84 09 4D 20 C5 09 4D 20 E3"), t1})), 1},
      {"21 day K-lines, short form", 21, rec.Init(2, 100, 10), 1, Frame(Cat({Hex("83 81 BC 80 85 86"), t1})),
       1},
      {"21 minute K-lines, short form kind 2", 21, rec.Init(2, 100, 4), 1,
       Frame(Cat({Hex("85 81 BC 80 82 85 86"), t1})), 1},
      {"21 K-lines mode 2 period 12", 21, rec.Init(2, 2, 12, 1), 1,
       Frame(Cat({Hex("95 82 BC 80 82 0F 7F 7C 00 80 04 00 82 85 86"), t1})), 1},
      {"21 trend, short form 17", 21, rec.Init(1, 100), 1, Frame(Cat({Hex("91 81 85 BC 80"), t1})), 1},
      {"21 deals, short form 18", 21, rec.Init(3, 100), 1, Frame(Cat({Hex("92 81 85 BC 80"), t1})), 1},
      {"21 deals mode 1", 21, rec.Init(3, 1), 1, Frame(Cat({Hex("95 82 BC 80 83 80 80 85 86"), t1})), 1},
      {"26", 26, nullptr, 55, Hex("81 9A 9B"), 0},
      {"34 whole ranking", 34, rec.Rank(0, 1, 0), 1, Frame(Cat({Hex("A2 81 81 80 81 41 83 82"), t1})), 1},
      {"34 bondPriceType 4 by codes", 34, rec.Rank(0, 2, 4), 1,
       Frame(Cat({Hex("A2 81 81 B1 81 41 81 42 81 BC 80 83 82"), t1})), 1},
      {"34 one page (40)", 34, rec.Rank(1, 1, 0), 1, Frame(Cat({Hex("A8 81 81 80 81 41 81 94 83 82"), t1})),
       1},
      {"9 by name", 9, rec.Sector(1), 1, Frame(Cat({Hex("89 81 81 80 81 41 81 42"), t1})), 1},
      {"39 by name with indicators (52)", 39, rec.Sector(1, kOneCode, 2), 1,
       Frame(Cat({Hex("B4 81 81 80 81 41 82 83 81 88 80 85"), t1})), 1},
      {"46 with list text (51)", 46, &rec.ranged, 1, Frame(Cat({Hex("B3 C6 81 41 83 81 94 81 4C"), t1})), 1},
      {"43 without trailer", 43, &rec.condition, 9,
       Frame(Cat({Hex("AB 89 81 89"), sh, Hex("81 FF 80 80 80 80 80")})), 9},
      {"43 code filling its field", 43, &rec.fullCode, 9,
       Frame(Cat({Hex("AB 89 81 A0"), Bytes(32, 'C'), Hex("81 FF 80 80 80 80 80")})), 9},
      {"44 without trailer", 44, &rec.play, 5,
       Frame(Cat({Hex("AC 85 81 89"), sh, Hex("09 4D 20 C5 81 80 80 87"), Text("PARAM_1"), Hex("87"),
                  Text("PARAM_2")})),
       5},
      {"23 price 10.5", 23, rec.Holo(10.5), 7, Frame(Hex("97 87 81 BC 80 81 82 00 52 84 83 FF")), 7},
      {"23 price 10.4999", 23, rec.Holo(10.4999), 7, Frame(Hex("97 87 81 BC 80 81 82 00 52 83 83 FF")), 7},
  };
  // All requests are sent before any frame is looked at. They share one connection, so frame i
  // belongs to case i.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t id = c.idIn;
    EXPECT_EQ(Zarvup_SendDataRequest(c.type, c.record, &id), 0);
    EXPECT_EQ(id, c.idOut);
  }
  const size_t n = sizeof cases / sizeof cases[0];
  ASSERT_TRUE(WaitFrames(n));
  const auto frames = DataFrames();
  ASSERT_EQ(frames.size(), n);
  for (size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(frames[i], cases[i].frame) << Show(frames[i]);
  }
  EXPECT_EQ(server_->BadChecksumCount(), 0u);
  for (const auto& r : server_->Requests()) EXPECT_TRUE(r.wellFormed) << r.msgType;
}

TEST_F(RequestsE2e, FreshPacketIdIsHandedBack) {
  Records rec;
  uint32_t id = 0;
  // GetPackID gives the last ID drawn, so the next request gets one more. This holds only while
  // nothing else draws an ID, which is why SetUp waits for the code-rule request.
  const uint32_t fresh = Zarvup_GetPackID() + 1;
  ASSERT_EQ(Zarvup_SendDataRequest(21, rec.Init(4, 1, 0, 0, 20140101, 20140131), &id), 0);
  EXPECT_EQ(id, fresh);
  uint32_t rankID = 0;
  ASSERT_EQ(Zarvup_SendDataRequest(34, rec.Rank(0, 1, 0), &rankID), 0);
  EXPECT_EQ(rankID, fresh + 1);
  ASSERT_EQ(Zarvup_SendDataRequest(21, rec.Init(8, 1), nullptr), 0);  // no ID wanted back
  ASSERT_TRUE(WaitFrames(3));
  const auto frames = DataFrames();
  EXPECT_EQ(frames[0], Frame(Cat({Hex("95 81 BC 80 84 09 4D 20 C5 09 4D 20 E3"), Trailer(fresh)})));
  EXPECT_EQ(frames[1], Frame(Cat({Hex("A2 81 81 80 81 41 83 82"), Trailer(fresh + 1)})));
  // The request without an ID pointer still drew one: its trailer holds fresh + 2.
  EXPECT_EQ(frames[2], Frame(Cat({Hex("95 81 BC 80 88 85 86"), Trailer(fresh + 2)})));
}

TEST_F(RequestsE2e, ProbeCarriesTheClock) {
  uint32_t id = 77;
  ASSERT_EQ(Zarvup_SendDataRequest(720, nullptr, &id), 0);
  EXPECT_EQ(id, 77u);  // not reported back
  ASSERT_TRUE(WaitFrames(1));
  const auto requests = server_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& probe = requests[0];
  EXPECT_TRUE(probe.wellFormed);
  EXPECT_TRUE(probe.checksumOk);
  // Request 720 is a number of the interface only; on the wire the probe is type 59.
  EXPECT_EQ(probe.msgType, 59u);
  ASSERT_EQ(probe.numbers.size(), 4u);
  EXPECT_EQ(probe.numbers[0], 0);
  EXPECT_EQ(probe.numbers[2], 32);
  EXPECT_TRUE(probe.packetID.has_value());
}

// zarvsim answers the probe with 59 and the server subscription query with 26.
TEST_F(RequestsE2e, ProbeAndServerSubInfoAreAnswered) {
  uint16_t ids[] = {3, 8};
  WatchItem item{};
  std::snprintf(item.code, sizeof(item.code), "600000.SH");
  item.indicatorIds = ids;
  item.indicatorCount = 2;
  ASSERT_EQ(Zarvup_SetWatchList(&item, 1, nullptr, 0), 0);
  // The subscription must have arrived before the query for it is sent.
  ASSERT_TRUE(server_->WaitFor([&] { return server_->SubscribeCount() == 1; }, 3000));
  ASSERT_EQ(Zarvup_SendDataRequest(26, nullptr, nullptr), 0);
  ASSERT_EQ(Zarvup_SendDataRequest(720, nullptr, nullptr), 0);
  ASSERT_TRUE(zarvtest::Sink().WaitCount(26, 1, 3000));
  ASSERT_TRUE(zarvtest::Sink().WaitCount(59, 1, 3000));
  const auto requests = server_->Requests();
  // The subscribe frame is not counted among the requests, so index 0 is the 26 and index 1 the
  // probe.
  ASSERT_EQ(requests.size(), 2u);
  ASSERT_TRUE(requests[1].packetID.has_value());
  for (const auto& d : zarvtest::Sink().Snapshot()) {
    if (d.msgType == 26) {
      EXPECT_TRUE(d.hasPacket);  // the record itself is shaped like a profile
      // The 26 request has no packet ID, so its answer is delivered with 0.
      EXPECT_EQ(d.packetID, 0u);
    }
    if (d.msgType == 59) {
      EXPECT_TRUE(d.hasPacket);
      EXPECT_EQ(d.packetID, *requests[1].packetID);  // the probe's own ID comes back
    }
  }
}

// With its market feed zarvsim answers every data request with the message type
// that request is answered with; each answer carries the request's packet ID.
TEST_F(RequestsE2e, SeriesRequestsAreAnswered) {
  // The fixture's server has no market feed. The old link is closed before its server is replaced,
  // and the sink is emptied so that the wait for 80 below sees the new login and not the one from
  // SetUp.
  Zarvup_DisConnect();
  zarvsim::ServerOptions options;
  options.marketFeed = true;
  options.marketIntervalMs = 60000;  // no ticks during the test
  server_ = std::make_unique<zarvsim::Server>(options);
  ASSERT_TRUE(server_->Start());
  info_ = e2e::InfoFor(server_->Port());
  zarvtest::Sink().Reset();
  ASSERT_EQ(Zarvup_Connect(&info_), 0);
  ASSERT_TRUE(zarvtest::Sink().WaitCount(80, 1, 3000));

  Records rec;
  struct Row {
    uint32_t type;
    void* record;
    // Different for every row, because several rows share a request type and only the ID tells
    // their answers apart.
    uint32_t id;
    // The message type the host sees, which can differ from both the request and its frame: 21
    // comes back as 17, 18, 3, 5 or 21 depending on the record, and 46 leaves as type 51 but is
    // answered as 46.
    int delivered;
  } rows[] = {
      {21, rec.Init(1, 100), 101, 17},
      {21, rec.Init(3, 100), 102, 18},
      {21, rec.Init(2, 100, 10), 103, 3},
      {21, rec.Init(2, 100, 4), 104, 5},
      {21, rec.Init(4, 1), 105, 21},
      {9, rec.Sector(1), 106, 9},
      {39, rec.Sector(1, kOneCode, 2), 107, 39},
      {34, rec.Rank(0, 1, 0), 108, 34},
      {34, rec.Rank(1, 1, 0), 109, 40},
      {46, &rec.ranged, 110, 46},
      {43, &rec.condition, 111, 43},
      {23, rec.Holo(10.5), 112, 23},
      {44, &rec.play, 113, 44},
  };
  for (const auto& r : rows) {
    uint32_t id = r.id;
    ASSERT_EQ(Zarvup_SendDataRequest(r.type, r.record, &id), 0);
  }
  for (const auto& r : rows) {
    SCOPED_TRACE(r.id);
    // WaitFor is used here for its time limit; the condition looks at the sink and not at the
    // server. Searching the whole snapshot by type and ID makes the order of the answers
    // irrelevant.
    ASSERT_TRUE(server_->WaitFor(
        [&] {
          for (const auto& d : zarvtest::Sink().Snapshot())
            if (d.msgType == r.delivered && d.packetID == r.id) return true;
          return false;
        },
        3000));
  }
  for (const auto& d : zarvtest::Sink().Snapshot()) {
    // The rows use IDs from 101 on, so this passes over deliveries such as the login answer.
    if (d.packetID > 100) {
      EXPECT_TRUE(d.hasPacket) << d.msgType;
    }
  }
}

TEST_F(RequestsE2e, GroupArrivesAsFramesBackToBack) {
  Records rec;
  InitRequestRecord* a = rec.Init(4, 1, 0, 0, 20140101, 20140131, "11");
  InitRequestRecord* b = rec.Init(4, 1, 0, 0, 20140101, 20140131, "abc");  // no number: fresh ID
  InitRequestRecord* c = rec.Init(4, 1, 0, 0, 20140101, 20140131, "12");
  // Written back to front because each node needs the address of the next. The chain runs a, b, a
  // node without a record, c; the empty node must be passed over without ending the walk.
  InitRequestNode n3{c, nullptr}, skipped{nullptr, &n3}, n2{b, &skipped}, n1{a, &n2};
  // Only b draws an ID, as "11" and "12" are taken from the text. The frames therefore carry 11,
  // fresh, 12, and the call with type 9 must not have used up an ID either.
  const uint32_t fresh = Zarvup_GetPackID() + 1;
  EXPECT_EQ(Zarvup_SendDataRequestGroup(9, &n1), 0);  // another type: nothing
  ASSERT_EQ(Zarvup_SendDataRequestGroup(21, &n1), 0);
  ASSERT_TRUE(WaitFrames(3));
  const Bytes body = Hex("95 81 BC 80 84 09 4D 20 C5 09 4D 20 E3");
  EXPECT_EQ(DataFrames(),
            (std::vector<Bytes>{Frame(Cat({body, Trailer(11)})), Frame(Cat({body, Trailer(fresh)})),
                                Frame(Cat({body, Trailer(12)}))}));
}

// Refused or empty requests send nothing: one queue and one stream keep the order,
// so the marker sent last is the only data frame the server has seen.
TEST_F(RequestsE2e, RefusalsSendNothing) {
  Records rec;
  SectorRequestRecord* nullIds = rec.Sector(1, kOneCode, 2);
  nullIds->indicatorIds = nullptr;
  PeekRequestRecord nullItems{1, nullptr};
  struct Row {
    const char* name;
    uint32_t type;
    void* record;
    // -4 is for a missing record of a type that needs one. A record that is there but cannot be
    // turned into a request gives 0, so a result of 0 does not prove that anything was sent.
    int result;
  } rows[] = {
      {"9 null record", 9, nullptr, -4},
      {"21 null record", 21, nullptr, -4},
      {"23 null record", 23, nullptr, -4},
      {"34 null record", 34, nullptr, -4},
      {"39 null record", 39, nullptr, -4},
      {"43 null record", 43, nullptr, -4},
      {"44 null record", 44, nullptr, -4},
      {"46 null record", 46, nullptr, -4},
      {"34 list kind 2", 34, rec.Rank(2, 1, 0), 0},
      {"21 dataType 0", 21, rec.Init(0, 1), 0},
      {"21 dataType 200", 21, rec.Init(200, 1), 0},
      {"9 null entry in the code list", 9, rec.Sector(2, kNullCode), 0},
      {"39 indicator count without numbers", 39, nullIds, 0},
      {"33 item count without items", 33, &nullItems, 0},
      {"unknown type", 999, rec.Init(4, 1), 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // A value no row uses, to show that a refused request leaves the caller's variable alone.
    uint32_t id = 77;
    EXPECT_EQ(Zarvup_SendDataRequest(r.type, r.record, &id), r.result);
    EXPECT_EQ(id, 77u);
  }
  // Lengths from 2^31 on do not fit the frame's signed count.
  const uint8_t three[] = {1, 2, 3};
  // The first length past the signed range and the largest one. Both are refused for either value
  // of the last argument, before the three bytes could be read beyond their end.
  for (uint32_t length : {0x80000000u, 0xFFFFFFFFu}) {
    EXPECT_EQ(Zarvup_SendRawData(three, length, 0), -1);
    EXPECT_EQ(Zarvup_SendRawData(three, length, 1), -1);
  }
  InitRequestNode onlyNull{nullptr, nullptr};
  EXPECT_EQ(Zarvup_SendDataRequestGroup(21, &onlyNull), 0);

  // The marker: once it has arrived, any frame wrongly sent by the calls above would stand before
  // it in the list.
  ASSERT_EQ(Zarvup_SendDataRequest(26, nullptr, nullptr), 0);
  ASSERT_TRUE(WaitFrames(1));
  EXPECT_EQ(DataFrames(), (std::vector<Bytes>{Hex("81 9A 9B")}));
}

TEST_F(RequestsE2e, NotConnected) {
  // TearDown disconnects once more, so a repeated disconnect has to be harmless.
  Zarvup_DisConnect();
  Records rec;
  struct Row {
    uint32_t type;
    void* record;
    int result;
  } rows[] = {
      {9, rec.Sector(1), -4},      {21, rec.Init(4, 1), -4}, {23, rec.Holo(10.5), -4}, {26, nullptr, -4},
      {34, rec.Rank(0, 1, 0), -4}, {39, rec.Sector(1), -4},  {43, &rec.condition, -4}, {44, &rec.play, -4},
      {46, &rec.ranged, -4},       {720, nullptr, -5},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.type);
    uint32_t id = 77;
    EXPECT_EQ(Zarvup_SendDataRequest(r.type, r.record, &id), r.result);
    // Type 26 also leaves the variable alone here, unlike on a live link, where it sets it to 0.
    EXPECT_EQ(id, 77u);
  }
  InitRequestNode node{rec.Init(4, 1), nullptr};
  EXPECT_EQ(Zarvup_SendDataRequestGroup(21, &node), -4);
  // 0 and not -4: a group of another type is turned away before the connection is considered.
  EXPECT_EQ(Zarvup_SendDataRequestGroup(9, &node), 0);
}

}  // namespace
