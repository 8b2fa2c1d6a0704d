// The net watch list: what a run of subscribe and unsubscribe calls adds up
// to, and its replay as one masked subscribe request.
#include "requests/watch_list.h"

#include <cctype>
#include <cstring>

#include "frame_bytes.h"

namespace zarv::test {
namespace {

// One item of a call: a code and its numbers (empty: no number array).
struct ItemText {
  const char* code;
  std::vector<uint16_t> ids;
};
struct Call {
  std::vector<ItemText> subscribe;
  std::vector<ItemText> unsubscribe;
};
struct NetCase {
  const char* name;
  std::vector<Call> calls;
  std::vector<ItemText> expected;  // in first-subscribed order, numbers ascending
};

// Holds the WatchItems of one call and their number arrays.
struct Built {
  explicit Built(const std::vector<ItemText>& wanted) : ids(wanted.size()), items(wanted.size()) {
    for (size_t i = 0; i < wanted.size(); ++i) {
      std::memset(&items[i], 0, sizeof(WatchItem));
      std::memcpy(items[i].code, wanted[i].code, strnlen(wanted[i].code, sizeof(items[i].code)));
      ids[i] = wanted[i].ids;
      items[i].indicatorIds = ids[i].empty() ? nullptr : ids[i].data();
      items[i].indicatorCount = static_cast<int32_t>(ids[i].size());
    }
  }
  WatchItem* data() { return items.empty() ? nullptr : items.data(); }
  std::vector<std::vector<uint16_t>> ids;
  std::vector<WatchItem> items;
};

// One host call as the library makes it: the request is encoded, and the list
// applies the frame that goes to the server.
void Apply(WatchList& list, const Call& call) {
  Built sub(call.subscribe);
  Built unsub(call.unsubscribe);
  PacketPtr frame(CZarvEncoder::EncodeMaskedSubscribeRequest(
      sub.data(), static_cast<uint32_t>(call.subscribe.size()), unsub.data(),
      static_cast<int32_t>(call.unsubscribe.size())));
  if (frame) list.Apply(*frame);
}

const NetCase kNetCases[] = {
    {"one subscribe", {{{{"600000.SH", {8, 3}}}, {}}}, {{"600000.SH", {3, 8}}}},
    {"numbers add up per code",
     {{{{"600000.SH", {3}}}, {}}, {{{"600000.SH", {8, 3}}, {"000001.SZ", {5}}}, {}}},
     {{"600000.SH", {3, 8}}, {"000001.SZ", {5}}}},
    {"unsubscribing some numbers keeps the rest",
     {{{{"600000.SH", {3, 8, 9}}}, {}}, {{}, {{"600000.SH", {8}}}}},
     {{"600000.SH", {3, 9}}}},
    {"unsubscribing every number drops the code",
     {{{{"600000.SH", {3}}, {"000001.SZ", {5}}}, {}}, {{}, {{"600000.SH", {3}}}}},
     {{"000001.SZ", {5}}}},
    {"unsubscribe goes first within one call",
     {{{{"600000.SH", {3}}}, {}}, {{{"600000.SH", {3}}}, {{"600000.SH", {3}}}}},
     {{"600000.SH", {3}}}},
    {"a code never subscribed is ignored", {{{}, {{"000001.SZ", {5}}}}}, {}},
    {"a code never subscribed before a known one still removes the known one",
     {{{{"600000.SH", {3}}, {"000001.SZ", {5}}}, {}}, {{}, {{"600001.SH", {3}}, {"600000.SH", {3}}}}},
     {{"000001.SZ", {5}}}},
    {"codes the server reads as one security add up",
     {{{{"600000.sh", {3}}}, {}}, {{{"0600000.SH", {8}}}, {}}},
     {{"600000.SH", {3, 8}}}},
    {"an item without numbers changes nothing",
     {{{{"600000.SH", {3}}, {"000001.SZ", {}}}, {}}, {{}, {{"600000.SH", {3}}, {"600000.SH", {}}}}},
     {}},
    // The encoder sends a list empty when its first item is incomplete.
    {"an incomplete first item empties the whole list", {{{{"600000.SH", {}}, {"000001.SZ", {5}}}, {}}}, {}},
    {"resubscribing after a drop moves the code to the end",
     {{{{"600000.SH", {3}}, {"000001.SZ", {5}}}, {}}, {{}, {{"600000.SH", {3}}}}, {{{"600000.SH", {4}}}, {}}},
     {{"000001.SZ", {5}}, {"600000.SH", {4}}}},
};

void PrintTo(const NetCase& c, std::ostream* os) { *os << c.name; }

class WatchListNet : public ::testing::TestWithParam<NetCase> {};

TEST_P(WatchListNet, KeepsTheNetOfEveryCall) {
  WatchList list;
  for (const Call& call : GetParam().calls) Apply(list, call);
  const std::vector<WatchList::Entry> got = list.Snapshot();
  const std::vector<ItemText>& expected = GetParam().expected;
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].code, expected[i].code) << i;
    EXPECT_EQ(got[i].indicators, expected[i].ids) << i;
  }
  EXPECT_EQ(list.Empty(), expected.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, WatchListNet, ::testing::ValuesIn(kNetCases), [](const auto& row) {
  std::string name = row.param.name;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
});

// The replay of 600000.SH with 3 and 8 is the masked subscribe of the byte
// example: 98, 80 80 80, 82 83 88, 81 BC 80, 81, C0, with a fresh packet ID.
TEST(WatchListReplay, IsTheMaskedSubscribeOfTheCurrentList) {
  WatchList list;
  Apply(list, {{{"600000.SH", {8, 3}}, {"000001.SZ", {5}}}, {}});
  Apply(list, {{}, {{"000001.SZ", {5}}}});

  const Bytes frame = Take(list.EncodeReplay().release());
  ASSERT_GE(frame.size(), 6u);
  uint32_t id = 0;
  std::memcpy(&id, &frame[frame.size() - 5], sizeof(id));
  EXPECT_NE(id, 0u);
  EXPECT_EQ(Show(frame), Show(Frame(Concat({Hex("98 80 80 80 82 83 88 81 BC 80 81 C0"), Trailer(id)}))));
}

TEST(WatchListReplay, NothingWhenEmptyOrCleared) {
  WatchList list;
  EXPECT_EQ(list.EncodeReplay(), nullptr);
  Apply(list, {{{"600000.SH", {3}}}, {}});
  EXPECT_FALSE(list.Empty());
  list.Clear();
  EXPECT_TRUE(list.Empty());
  EXPECT_EQ(list.EncodeReplay(), nullptr);
}

// What the server holds after the host's calls is what the replay sends: a
// security is the code the server reads back from the frame, and each goes out
// in the wire form of the call that subscribed it. Bodies without the trailer;
// empty: nothing to replay.
struct ReplayCase {
  const char* name;
  std::vector<Call> calls;
  const char* body;
};

// 32 characters each, the same first 29: the writer sends both as the same code.
constexpr char kLongA[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ.SH123";
constexpr char kLongB[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ.SH456";
static_assert(sizeof(kLongA) == 33 && sizeof(kLongB) == 33);
// The first byte is '6' with the high bit set: it goes out in the suffix-list
// form (FF 00, then 600020 as text) and reads back as 600020.SH.
constexpr char kHighBit[] =
    "\xB6"
    "00020.SH";

const ReplayCase kReplayCases[] = {
    {"upper and lower case are one security", {{{{"600000.sh", {3}}}, {}}, {{}, {{"600000.SH", {3}}}}}, ""},
    {"the lower-case call's numbers that remain",
     {{{{"600000.sh", {3, 8}}}, {}}, {{}, {{"600000.SH", {8}}}}},
     "98 80 80 80 81 83 81 BC 80 81 80"},
    {"a leading zero is the same security", {{{{"0600004.SH", {3}}}, {}}, {{}, {{"600004.SH", {3}}}}}, ""},
    {"a high first bit is the same security", {{{{kHighBit, {3}}}, {}}, {{}, {{"600020.SH", {3}}}}}, ""},
    {"a high first bit is resent as the host's call wrote it",
     {{{{kHighBit, {3}}}, {}}, {{{"600020.SH", {5}}}, {}}},
     "98 80 80 80 82 83 85 81 FF 00 36 30 30 30 32 B0 81 C0"},
    {"the plain form of the same security",
     {{{{"600020.SH", {5}}}, {}}, {{{kHighBit, {3}}}, {}}},
     "98 80 80 80 82 83 85 81 BC 94 81 C0"},
    {"codes equal in their first 29 characters are one security",
     {{{{kLongA, {3}}}, {}}, {{}, {{kLongB, {3}}}}},
     ""},
    {"a code cut to 29 characters",
     {{{{kLongA, {3}}}, {}}},
     "98 80 80 80 81 83 81 FF 00 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 51 52 53 54 55 56 57 58 59 "
     "DA "
     "81 80"},
    // The server read the empty code as .XX (80 2E 58 D8) and holds it: it is
    // resent, and 600006.SH after it.
    {"an empty code in the middle empties nothing",
     {{{{"600005.SH", {3}}, {"", {8}}, {"600006.SH", {5}}}, {}}, {{}, {{"600005.SH", {3}}}}},
     "98 80 80 80 82 85 88 82 80 2E 58 D8 BC 86 81 40 80"},
};

void PrintTo(const ReplayCase& c, std::ostream* os) { *os << c.name; }

class WatchListReplayForms : public ::testing::TestWithParam<ReplayCase> {};

TEST_P(WatchListReplayForms, SendsWhatTheServerHolds) {
  WatchList list;
  for (const Call& call : GetParam().calls) Apply(list, call);
  const Bytes frame = Take(list.EncodeReplay().release());
  const std::string body = GetParam().body;
  if (body.empty()) {
    EXPECT_EQ(Show(frame), "");
    EXPECT_TRUE(list.Empty());
    return;
  }
  ASSERT_GE(frame.size(), 6u);
  uint32_t id = 0;
  std::memcpy(&id, &frame[frame.size() - 5], sizeof(id));
  EXPECT_EQ(Show(frame), Show(Frame(Concat({Hex(body), Trailer(id)}))));
}

INSTANTIATE_TEST_SUITE_P(Cases, WatchListReplayForms, ::testing::ValuesIn(kReplayCases), [](const auto& row) {
  std::string name = row.param.name;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
});

// A frame that is no masked subscribe request leaves the list as it was.
TEST(WatchListApply, IgnoresOtherFrames) {
  WatchList list;
  Apply(list, {{{"600000.SH", {3}}}, {}});
  const std::vector<Bytes> frames = {
      Frame(Concat({Hex("99 80 80 80 81 83 81 BC 80 81 80"), Trailer(1)})),  // msgType 25
      Hex("8B 98 80 80 80 81 83 81 BC"),                                     // cut inside the lists
      Frame(Hex("98 80 80 80 81 83 82 BC 80 81 80")),                        // two codes, one given
  };
  for (const Bytes& bytes : frames) {
    Bytes copy = bytes;
    PacketBuffer frame{static_cast<int32_t>(copy.size()), copy.data(), static_cast<int32_t>(copy.size())};
    list.Apply(frame);
  }
  const std::vector<WatchList::Entry> got = list.Snapshot();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].code, "600000.SH");
  EXPECT_EQ(got[0].indicators, std::vector<uint16_t>({3}));
}

}  // namespace
}  // namespace zarv::test
