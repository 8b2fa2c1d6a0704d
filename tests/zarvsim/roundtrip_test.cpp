// What zarvsim sends, decoded by the library's own frame decoder.
#include <gtest/gtest.h>

#include <cwchar>

#include "codec/frame.h"
#include "coderules/factor.h"
#include "coderules/rule_set.h"
#include "lib/server.h"

namespace zarvsim {
namespace {

struct Decoded {
  void* record = nullptr;
  uint32_t type = 0;
  uint32_t packetID = 0;
  ~Decoded() { zarv::DeleteZarvPacket(record, static_cast<int32_t>(type)); }
};

void Decode(const Bytes& f, Decoded& d) {
  d.record = zarv::DecodeMessage(f.data(), f.size(), d.type, d.packetID);
}

TEST(ZarvsimRoundTrip, ServerInfoErrorAndTiming) {
  Decoded info;
  Decode(EncodeServerInfo80(DefaultServerInfo("sim-a"), 9u), info);
  ASSERT_EQ(info.type, 80u);
  EXPECT_EQ(info.packetID, 9u);
  auto* s = static_cast<ServerInfoRecord*>(info.record);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s->serverName, "sim-a");
  EXPECT_STREQ(s->serverIP, "127.0.0.1");
  EXPECT_EQ(s->value2, 20260101);

  Decoded err;
  Decode(EncodeErrorMessages61(12, 3, "IF1406.CFF"), err);
  ASSERT_EQ(err.type, 61u);
  auto* e = static_cast<ErrorRecord*>(err.record);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->requestID, 12u);
  EXPECT_EQ(e->errorCode, 3u);
  EXPECT_STREQ(e->code, "IF1406.CFF");

  Decoded t;
  Decode(EncodeType59(1, -5, 1LL << 40, 2, Bytes{1, 2, 3}, 4u), t);
  ASSERT_EQ(t.type, 59u);
  EXPECT_EQ(t.packetID, 4u);
  auto* r = static_cast<ZarvType59Record*>(t.record);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->value1, -5);
  EXPECT_EQ(r->value2, 1LL << 40);
  EXPECT_EQ(r->field2, 2u);
  EXPECT_EQ(r->dataLength, 3u);
}

TEST(ZarvsimRoundTrip, ConfigFileWithContent) {
  ConfigFile file;
  file.flag = 1;
  ConfigEntry entry;
  entry.fileID = 300;
  entry.present = 1;
  entry.name = "quotes.cfg";
  entry.label = "cfg";
  entry.contentLength = 5;
  entry.stamp = 20260101;
  file.entries.push_back(entry);
  file.content = "a=1\nb";
  Decoded d;
  Decode(EncodeConfigFile57(file), d);
  ASSERT_EQ(d.type, 57u);
  auto* c = static_cast<ConfigFileRecord*>(d.record);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->flag, 1);
  EXPECT_EQ(c->entry.fileID, 300u);
  EXPECT_EQ(std::wcscmp(c->entry.name, L"quotes.cfg"), 0);
  EXPECT_EQ(c->entry.stamp, 20260101);
  ASSERT_NE(c->content, nullptr);
  EXPECT_STREQ(c->content, "a=1\nb");
}

TEST(ZarvsimRoundTrip, EnvelopeDeliversTheInnerType) {
  Decoded d;
  Decode(WrapIn54(EncodeErrorMessages61(1, 2, "600000.SH", 77u)), d);
  EXPECT_EQ(d.type, 61u);
  EXPECT_EQ(d.packetID, 77u);
  ASSERT_NE(d.record, nullptr);
  EXPECT_STREQ(static_cast<ErrorRecord*>(d.record)->code, "600000.SH");
}

TEST(ZarvsimRoundTrip, BuiltinRuleStreamLoads) {
  zarv::ResetRulesForTesting();
  Decoded d;
  Decode(EncodeCodeRuleStream105(BuiltinRules()), d);
  EXPECT_EQ(d.type, 105u);
  EXPECT_EQ(d.record, nullptr);
  EXPECT_TRUE(zarv::RulesLoaded());
  EXPECT_EQ(zarv::GetFactor("510050.SH", 3), 3);
  zarv::ResetRulesForTesting();
}

TEST(ZarvsimRoundTrip, ServerSubInfo) {
  Decoded d;
  Decode(EncodeServerSubInfo26({{"600000.SH", {3, 8}}, {"000001.SZ", {}}}), d);
  ASSERT_EQ(d.type, 26u);
  auto* p = static_cast<DataProfile*>(d.record);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->itemCount, 2);
  auto* items = static_cast<WatchItem*>(p->items);
  EXPECT_STREQ(items[0].code, "600000.SH");
  ASSERT_EQ(items[0].indicatorCount, 2);
  EXPECT_EQ(items[0].indicatorIds[0], 3);
  EXPECT_EQ(items[0].indicatorIds[1], 8);
  EXPECT_STREQ(items[1].code, "000001.SZ");
  EXPECT_EQ(items[1].indicatorCount, 0);
}

}  // namespace
}  // namespace zarvsim
