/*
 * Checks the decoding of server-info, error and config-file messages against hand-written bytes.
 * The first three tests pass a whole frame through DecodeMessage; the others call DecodeConfigFile
 * on a cursor over a bare body, without message type or trailer. The test owns the record it gets
 * and releases it with DeleteZarvPacket or FreeConfigFile. The error log is shared, so it is
 * cleared before a test looks for a line in it.
 */
#include "codec/control_messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>
#include <string>
#include <vector>

#include "log_capture.h"
#include "messages/messages.h"
#include "wire_bytes.h"

namespace zarv {
namespace {

using zarvtest::Bytes;
using zarvtest::Frame;

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A text with its length in front: "abc" becomes 83 61 62 63. The length has one byte including
// the stop bit, so s must stay below 128 characters.
Bytes Text(const std::string& s) {
  // Built in one allocation: gcc 12 misreports inserting into a one-byte vector at -O2.
  Bytes out(s.size() + 1);
  out[0] = static_cast<uint8_t>(0x80 | s.size());
  std::copy(s.begin(), s.end(), out.begin() + 1);
  return out;
}

class ControlMessagesTest : public ::testing::Test {
 protected:
  void SetUp() override { test::ClearErrorLog(); }
};

TEST_F(ControlMessagesTest, ServerInfoWithNameAndAddress) {
  // 0xD0 is type 80, 0x80 an empty text, 0x81 the value 1 and 0xFF the value -1, because a signed
  // number takes its sign from bit 0x40 of its first byte. The body ends with the trailer: marker
  // 0x01 and the packet ID 42 as four little-endian bytes.
  const Bytes body = Concat(
      Concat(Concat({0xD0, 0x80, 0x81, 0xFF, 0x80, 0x80, 0x80, 0x80, 0x80}, Text("abc")), Text("127.0.0.1")),
      {0x01, 0x2A, 0x00, 0x00, 0x00});
  const Bytes frame = Frame(body);
  uint32_t msgType = 0;
  uint32_t packetID = 0;
  void* record = DecodeMessage(frame.data(), frame.size(), msgType, packetID);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(msgType, 80u);
  EXPECT_EQ(packetID, 42u);
  const auto* r = static_cast<const ServerInfoRecord*>(record);
  // A text of length 0 is an empty string; null is what a text that could not be read leaves
  // behind.
  ASSERT_NE(r->text, nullptr);
  EXPECT_STREQ(r->text, "");
  EXPECT_EQ(r->value1, 1);
  EXPECT_EQ(r->value2, -1);
  ASSERT_NE(r->serverName, nullptr);
  EXPECT_STREQ(r->serverName, "abc");
  ASSERT_NE(r->serverIP, nullptr);
  EXPECT_STREQ(r->serverIP, "127.0.0.1");
  DeleteZarvPacket(record, 80);
}

// 0x8A announces ten characters of server name, but the body ends there. Name and address stay
// null, while the fields read before them are kept and the record is still delivered.
TEST_F(ControlMessagesTest, ServerInfoWithMissingTexts) {
  const Bytes frame =
      Frame(Concat(Concat({0xD0}, Text("abc")), {0x81, 0xFF, 0x80, 0x80, 0x80, 0x80, 0x80, 0x8A}));
  uint32_t msgType = 0;
  uint32_t packetID = 0;
  void* record = DecodeMessage(frame.data(), frame.size(), msgType, packetID);
  ASSERT_NE(record, nullptr);
  const auto* r = static_cast<const ServerInfoRecord*>(record);
  EXPECT_STREQ(r->text, "abc");
  EXPECT_EQ(r->serverName, nullptr);
  EXPECT_EQ(r->serverIP, nullptr);
  DeleteZarvPacket(record, 80);
}

TEST_F(ControlMessagesTest, ErrorReport) {
  // Type 61, request 1, error 2, then the code in its compact form: BC 80 is table row 60, offset
  // 0.
  const Bytes frame = Frame({0xBD, 0x81, 0x82, 0xBC, 0x80, 0x01, 0x07, 0x00, 0x00, 0x00});
  uint32_t msgType = 0;
  uint32_t packetID = 0;
  void* record = DecodeMessage(frame.data(), frame.size(), msgType, packetID);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(msgType, 61u);
  EXPECT_EQ(packetID, 7u);
  const auto* r = static_cast<const ErrorRecord*>(record);
  EXPECT_EQ(r->requestID, 1u);
  EXPECT_EQ(r->errorCode, 2u);
  EXPECT_STREQ(r->code, "600000.SH");
  DeleteZarvPacket(record, 61);
}

TEST_F(ControlMessagesTest, ConfigFileFlagsAndCounts) {
  struct Case {
    const char* name;
    Bytes body;  // after the msgType
    int32_t flag;
    int32_t count;
    const char* logged;
  };
  // Flag 0 is followed by a count and that many entries. A count the remaining bytes cannot hold
  // is refused: 5 with three bytes left, or 0F 7F 7F 7F FF = 4294967295 with one. The record then
  // has count 0 and no array.
  const Case cases[] = {
      {"flag 0, count 0", {0x80, 0x80}, 0, 0, nullptr},
      {"count larger than the bytes left",
       {0x80, 0x85, 0x81, 0x81, 0x81},
       0,
       0,
       "DecodeConfigFile: out of memory: 5"},
      {"huge count",
       {0x80, 0x0F, 0x7F, 0x7F, 0x7F, 0xFF, 0x81},
       0,
       0,
       "DecodeConfigFile: out of memory: 4294967295"},
      {"flag 0, two absent entries", {0x80, 0x82, 0x81, 0x80, 0x82, 0x80, 0x80}, 0, 2, nullptr},
      {"flag 2", {0x82}, 2, 0, "DecodeConfigFile: Invalid flag: 2"},
  };
  for (const auto& tc : cases) {
    test::ClearErrorLog();
    ReadCursor c = zarvtest::Over(tc.body);
    ConfigFileRecord* r = DecodeConfigFile(c);
    ASSERT_NE(r, nullptr) << tc.name;
    EXPECT_EQ(r->flag, tc.flag) << tc.name;
    EXPECT_EQ(r->count, tc.count) << tc.name;
    EXPECT_EQ(r->entries != nullptr, tc.count > 0) << tc.name;
    if (tc.logged != nullptr) {
      EXPECT_TRUE(test::ErrorLogContains(tc.logged)) << tc.name;
    }
    if (tc.count == 2) {
      EXPECT_EQ(r->entries[0].fileID, 1u);
      // Entry 2 is found only if the absent entry 1 took exactly its ID and its present byte.
      EXPECT_EQ(r->entries[1].fileID, 2u);
      EXPECT_EQ(r->entries[1].present, 0u);
    }
    // A refused body yields a record as well, so it has to be freed in the error cases too.
    FreeConfigFile(r);
  }
}

// Flag 1 is followed by a single entry without a count. With present 0 it ends there, and 0x99
// stays unread.
TEST_F(ControlMessagesTest, AbsentEntryTakesTwoBytes) {
  const Bytes body = {0x81, 0x85, 0x80, 0x99};
  ReadCursor c = zarvtest::Over(body);
  ConfigFileRecord* r = DecodeConfigFile(c);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->entry.fileID, 5u);
  EXPECT_EQ(r->entry.present, 0u);
  EXPECT_EQ(r->content, nullptr);
  EXPECT_EQ(c.position, 3);
  FreeConfigFile(r);
}

TEST_F(ControlMessagesTest, EntryWithContent) {
  const std::string longLabel(50, 'L');
  const Bytes body = Concat(Concat(Concat({0x81, 0x81, 0x81, 0x82}, Text("cfg.ini")), Text(longLabel)),
                            {0x83, 0x84, 0x85, 0xFF, 'h', 'e', 'l', 'l', 'o', 0xA5});
  ReadCursor c = zarvtest::Over(body);
  ConfigFileRecord* r = DecodeConfigFile(c);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->flag, 1);
  const ConfigEntry& e = r->entry;
  EXPECT_EQ(e.fileID, 1u);
  EXPECT_EQ(e.present, 1u);
  EXPECT_EQ(e.value3, 2u);
  EXPECT_EQ(std::wstring(e.name), L"cfg.ini");
  // The record keeps 39 of the 50 characters, but the reader steps over all 50; otherwise value4
  // would be read from an 'L'.
  EXPECT_EQ(std::wstring(e.label), std::wstring(39, L'L'));
  EXPECT_EQ(e.value4, 3u);
  EXPECT_EQ(e.value5, 4u);
  EXPECT_EQ(e.contentLength, 5u);
  EXPECT_EQ(e.stamp, -1);
  ASSERT_NE(r->content, nullptr);
  // On the wire 0xA5 follows the content directly; the decoder adds the terminator.
  EXPECT_STREQ(r->content, "hello");
  FreeConfigFile(r);
}

TEST_F(ControlMessagesTest, ContentCutAtTheEndReportsItsRealLength) {
  // 01 E4 announces 1*128 + 100 = 228 bytes of content, but two follow. contentLength is lowered
  // to 2, so a caller that relies on it stays within what was copied.
  const Bytes body =
      Concat(Concat({0x81, 0x81, 0x81, 0x80}, Text("n")), {0x80, 0x80, 0x80, 0x01, 0xE4, 0x80, 'a', 'b'});
  ReadCursor c = zarvtest::Over(body);
  ConfigFileRecord* r = DecodeConfigFile(c);
  ASSERT_NE(r, nullptr);
  ASSERT_NE(r->content, nullptr);
  EXPECT_STREQ(r->content, "ab");
  EXPECT_EQ(r->entry.contentLength, 2u);
  EXPECT_EQ(c.position, c.length);
  FreeConfigFile(r);
}

}  // namespace
}  // namespace zarv
