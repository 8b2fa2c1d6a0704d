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
      std::snprintf(items[i].code, sizeof(items[i].code), "%s", wanted[i].code);
      ids[i] = wanted[i].ids;
      items[i].indicatorIds = ids[i].empty() ? nullptr : ids[i].data();
      items[i].indicatorCount = static_cast<int32_t>(ids[i].size());
    }
  }
  WatchItem* data() { return items.empty() ? nullptr : items.data(); }
  std::vector<std::vector<uint16_t>> ids;
  std::vector<WatchItem> items;
};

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
  for (const Call& call : GetParam().calls) {
    Built sub(call.subscribe);
    Built unsub(call.unsubscribe);
    list.Apply(sub.data(), static_cast<uint32_t>(call.subscribe.size()), unsub.data(),
               static_cast<int32_t>(call.unsubscribe.size()));
  }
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
  Built sub({{"600000.SH", {8, 3}}, {"000001.SZ", {5}}});
  list.Apply(sub.data(), 2, nullptr, 0);
  Built unsub({{"000001.SZ", {5}}});
  list.Apply(nullptr, 0, unsub.data(), 1);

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
  Built sub({{"600000.SH", {3}}});
  list.Apply(sub.data(), 1, nullptr, 0);
  EXPECT_FALSE(list.Empty());
  list.Clear();
  EXPECT_TRUE(list.Empty());
  EXPECT_EQ(list.EncodeReplay(), nullptr);
}

}  // namespace
}  // namespace zarv::test
