// The ZarvComm object without a server: initialization rules, status codes,
// the decode-and-deliver query, settings and the server list.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "api/zarv_comm.h"
#include "codec/codetable.h"
#include "core_sink.h"
#include "temp_log_root.h"
#include "transport/connect_info.h"

namespace {

using zarv::ZarvComm;
using zarvtest::Sink;

// The zeroed struct leaves the login IDs and their count at 0. Text too long for a field is cut
// and still terminated by snprintf.
ConnectInfo MakeInfo(const char* list, const char* user) {
  ConnectInfo info{};
  std::snprintf(info.AddressList, sizeof(info.AddressList), "%s", list);
  std::snprintf(info.userName, sizeof(info.userName), "%s", user);
  return info;
}

// Records nothing, so if the refused initialization had installed it, the delivery checked later
// would be missing from the sink.
int OtherCallback(int, unsigned int, void*, void*) { return 0; }

class ObjectTest : public ::testing::Test {
 protected:
  // The sink is shared by the tests, so it is emptied before and after each one to keep deliveries
  // from being counted twice.
  void SetUp() override { Sink().Reset(); }
  void TearDown() override { Sink().Reset(); }
};

TEST_F(ObjectTest, InitializeOnceAndQuitRules) {
  ZarvComm comm;
  // A quit before any initialization does nothing.
  EXPECT_EQ(comm.Initialize(nullptr, nullptr), 0);
  EXPECT_FALSE(comm.IsInitialized());
  // Connecting before any initialization is refused with -4, even though the quit just before it
  // returned 0.
  EXPECT_EQ(comm.Connect(nullptr), -4);

  ConnectInfo first = MakeInfo("127.0.0.1:1", "alice");
  ConnectInfo second = MakeInfo("127.0.0.1:2", "bob");
  EXPECT_EQ(comm.Initialize(&zarvtest::CoreSink::Callback, &first), 0);
  EXPECT_TRUE(comm.IsInitialized());
  // A second initialization is refused but still publishes the user name.
  EXPECT_EQ(comm.Initialize(&OtherCallback, &second), -1);
  // The name of the second call is published in upper case, while its server list is dropped: the
  // port below is still 1, not 2.
  EXPECT_EQ(zarv::GetUserName(), "BOB");
  EXPECT_STREQ(comm.ConnectorPart().Info().servers.at(0).port, "1");

  // The first callback stays: a 710 delivery reaches the sink.
  static const uint8_t frame48[] = {0x82, 0xB0, 0x41, 0x00};
  // For code 710 the cell is an input: it carries the address of the frame to decode.
  intptr_t cell = reinterpret_cast<intptr_t>(frame48);
  EXPECT_EQ(comm.GetZarvStatus(710, &cell), 0);
  ASSERT_EQ(Sink().Count(48), 1u);
  EXPECT_TRUE(Sink().Snapshot()[0].hasPacket);

  EXPECT_EQ(comm.Initialize(nullptr, nullptr), 0);  // quit: a disconnect, initialized stays
  EXPECT_TRUE(comm.IsInitialized());
}

TEST_F(ObjectTest, StatusCodesWhileDisconnected) {
  ZarvComm comm;
  // Any value that a status would hardly write, and not 0, so that even a written zero is noticed.
  const intptr_t kUntouched = 0x5A5A;
  struct Row {
    int code;
    int result;
    bool writes;
  } rows[] = {
      {709, 0, false}, {913, 0, false}, {900, 0, false}, {902, 0, false},
      {910, 0, false}, {911, 0, false}, {912, 0, false}, {-1, 0, false},
  };
  for (const Row& r : rows) {
    intptr_t cell = kUntouched;
    EXPECT_EQ(comm.GetZarvStatus(r.code, &cell), r.result) << r.code;
    EXPECT_EQ(cell, kUntouched) << r.code;
  }
  intptr_t cell = 0;
  // Code 901 works the other way round from 710: the cell receives the address of a text.
  EXPECT_EQ(comm.GetZarvStatus(901, &cell), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(cell), "Not Connected");
  cell = 0;
  EXPECT_EQ(comm.GetZarvStatus(801, &cell), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(cell), "Aug 27 2019");
}

// Codes that answer through the cell refuse a null cell (and 710 a null frame)
// with -5 and an error line; codes that never touch the cell accept null.
TEST_F(ObjectTest, StatusWithoutCell) {
  zarvtest::TempLogRoot logs("zarv_api_status_");
  ZarvComm comm;
  // A row stands for one of two missing inputs: no cell at all, or a cell whose frame pointer is
  // null. Code 950, for example, refuses both with -5, while 952 never needs the cell and returns
  // 0.
  struct Row {
    int code;
    bool frameCell;  // a cell holding a null frame pointer instead of no cell
    int result;
  } rows[] = {
      {710, false, -5}, {710, true, -5},  {801, false, -5}, {901, false, -5}, {910, false, -5},
      {911, false, -5}, {912, false, -5}, {900, false, 0},  {902, false, 0},  {709, false, 0},
      {913, false, 0},  {-1, false, 0},   {950, false, -5}, {950, true, -5},  {951, false, -5},
      {951, true, -5},  {960, false, -5}, {960, true, -5},  {952, false, 0},  {961, false, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.code);
    // Emptied for each row; otherwise the line logged for an earlier row with the same code could
    // satisfy the check.
    logs.Reset("status");
    intptr_t noFrame = 0;
    EXPECT_EQ(comm.GetZarvStatus(r.code, r.frameCell ? &noFrame : nullptr), r.result);
    const std::string line = "GetZarvStatus: status " + std::to_string(r.code) + " without";
    // Checked both ways: a refusal must log the line and an accepted call must not. The text stops
    // at "without" so that it fits both kinds of missing input.
    EXPECT_EQ(logs.Contains(line), r.result != 0);
  }
}

TEST_F(ObjectTest, DecodeQueryCallsNothingWithoutRecord) {
  ZarvComm comm;
  ConnectInfo info = MakeInfo("127.0.0.1:1", "u");
  // The callback has to be installed first, or an empty sink at the end would prove nothing.
  ASSERT_EQ(comm.Initialize(&zarvtest::CoreSink::Callback, &info), 0);
  static const uint8_t keepAlive[] = {0x81, 0xBA, 0xBA};
  static const uint8_t undecoded[] = {0x81, 0xFF, 0x80};  // type 127 has no decoder
  for (const uint8_t* frame : {keepAlive, undecoded}) {
    intptr_t cell = reinterpret_cast<intptr_t>(frame);
    // Finding no record is not an error: the query returns 0 and simply makes no delivery.
    EXPECT_EQ(comm.GetZarvStatus(710, &cell), 0);
  }
  EXPECT_TRUE(Sink().Snapshot().empty());
}

TEST_F(ObjectTest, ScheduleWithoutSendThread) {
  ZarvComm comm;
  const uint8_t bytes[] = {0x81, 0xBA, 0xBA};
  // An empty packet returns 0 even though no send thread exists, so the length is looked at before
  // the thread.
  EXPECT_EQ(comm.SchedulePacket(bytes, 0), 0);  // nothing to queue
  EXPECT_EQ(comm.SchedulePacket(bytes, 3), -10);
  EXPECT_EQ(comm.Disconnect(), 0);  // not connected: nothing to do
}

TEST(ExtractServers, ListsAndGroups) {
  struct Row {
    const char* list;
    std::vector<std::tuple<std::string, std::string, int>> servers;
  } rows[] = {
      {"10.0.0.1:8000;10.0.0.2,10.0.0.3:9000",
       {{"10.0.0.1", "8000", 1}, {"10.0.0.2", "443", 2}, {"10.0.0.3", "9000", 2}}},
      {" hostA : 81 ;", {{"hostA", "81", 1}}},
      {"", {{"", "443", 1}}},
      {"a,,b", {{"a", "443", 1}, {"", "443", 1}, {"b", "443", 1}}},
      {"a\r\n;b;", {{"a", "443", 1}, {"b", "443", 2}}},
  };
  for (const Row& r : rows) {
    ConnectInfo info = MakeInfo(r.list, "u");
    zarv::ZarvConnectInfo ci(info);
    // An assertion that ends the test, because the loop below indexes ci.servers by the expected
    // count.
    ASSERT_EQ(ci.serverCount, static_cast<int32_t>(r.servers.size())) << r.list;
    for (size_t i = 0; i < r.servers.size(); ++i) {
      EXPECT_EQ(ci.servers[i].host, std::get<0>(r.servers[i])) << r.list;
      EXPECT_EQ(ci.servers[i].port, std::get<1>(r.servers[i])) << r.list;
      EXPECT_EQ(ci.servers[i].group, std::get<2>(r.servers[i])) << r.list;
    }
  }
}

TEST(ExtractServers, LoginIdsClamped) {
  ConnectInfo info = MakeInfo("h", "u");
  // More than the 80 IDs that are kept. The last slot is filled to show that the copy reaches
  // index 79 and stops there.
  info.loginIdCount = 500;
  info.loginIds[79] = 7;
  zarv::ZarvConnectInfo many(info);
  EXPECT_EQ(many.loginIdCount, 80);
  ASSERT_EQ(many.loginIds.size(), 80u);
  EXPECT_EQ(many.loginIds[79], 7u);
  // A negative count becomes 0 instead of turning into a huge size.
  info.loginIdCount = -3;
  zarv::ZarvConnectInfo none(info);
  EXPECT_EQ(none.loginIdCount, 0);
  EXPECT_TRUE(none.loginIds.empty());
}

TEST(SetConnectInfo, IniAddressOverridesOnlyWhenNotEmpty) {
  const std::string path = ::testing::TempDir() + "zarv_core_ini_test.ini";
  struct Row {
    const char* content;
    const char* firstHost;
  } rows[] = {
      {"[Connection]\nAddress = 10.1.1.1:7000;10.1.1.2\n", "10.1.1.1"},
      {"[connection]\naddress=\n", "127.0.0.9"},
      {"[Other]\nAddress=10.9.9.9\n", "127.0.0.9"},
  };
  for (const Row& r : rows) {
    // Opened for writing, so each row replaces the content of the row before it.
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(r.content, f);
    std::fclose(f);
    // Set before SetConnectInfo, the step in which the file's address can replace the one passed
    // in.
    zarv::SetIniPathForTesting(path.c_str());
    ZarvComm comm;
    ConnectInfo info = MakeInfo("127.0.0.9:5", "u");
    comm.SetConnectInfo(zarv::ZarvConnectInfo(info));
    // The path is put back before the checks, so a failure cannot leave later tests reading this
    // file.
    zarv::SetIniPathForTesting(nullptr);
    // The first row's address replaces 127.0.0.9. An empty address, or one in another section,
    // leaves the passed list in force.
    EXPECT_STREQ(comm.ConnectorPart().Info().servers.at(0).host, r.firstHost) << r.content;
    EXPECT_EQ(comm.ConnectorPart().IPIndexForTesting(), 0);
  }
  std::remove(path.c_str());
}

}  // namespace
