// Status 950/951 (the options record), 960 (the statistics record) and
// section [Options] of Zarv.ini, on an object without a server.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "api/zarv_comm.h"
#include "temp_log_root.h"
#include "transport/connect_info.h"
#include "transport/connector/connector.h"
#include "transport/options_record.h"
#include "transport/stats/stats.h"

namespace {

using zarv::LibraryOptions;
using zarv::ZarvComm;

// GetZarvStatus takes the record's address indirectly: the cell holds the address, and the call
// gets a pointer to the cell.
int Status(ZarvComm& comm, int code, void* record) {
  intptr_t cell = reinterpret_cast<intptr_t>(record);
  return comm.GetZarvStatus(code, &cell);
}

// A record that passes every check, with its limits in order (100 below 5000, 40 below 90), so
// that a test can break one rule by editing one field. The braces zero the reserved field, which
// must be 0 to be accepted.
ZarvOptions FullOptions() {
  ZarvOptions o{};
  o.size = sizeof o;
  o.flags = ZARV_OPT_RECONNECT | ZARV_OPT_DELIVERY_QUEUE;
  o.reconnectFirstDelayMs = 100;
  o.reconnectMaxDelayMs = 5000;
  o.reconnectMaxAttempts = 7;
  o.reconnectJitterPercent = 10;
  o.queueMaxBytes = 1u << 20;
  o.queueHighPercent = 90;
  o.queueLowPercent = 40;
  o.connectTimeoutMs = 2500;
  return o;
}

// Compares by field, since padding bytes in the struct would make a memcmp unreliable. An option
// added to LibraryOptions has to be added here too, or the tests below will not notice when it
// changes.
bool SameOptions(const LibraryOptions& a, const LibraryOptions& b) {
  return a.reconnect == b.reconnect && a.deliveryQueue == b.deliveryQueue &&
         a.reconnectFirstDelayMs == b.reconnectFirstDelayMs &&
         a.reconnectMaxDelayMs == b.reconnectMaxDelayMs && a.reconnectMaxAttempts == b.reconnectMaxAttempts &&
         a.reconnectJitterPercent == b.reconnectJitterPercent && a.queueMaxBytes == b.queueMaxBytes &&
         a.queueHighPercent == b.queueHighPercent && a.queueLowPercent == b.queueLowPercent &&
         a.connectTimeoutMs == b.connectTimeoutMs;
}

TEST(OptionsStatus, FullRecordIsAppliedAndReadBack) {
  ZarvComm comm;
  ZarvOptions in = FullOptions();
  ASSERT_EQ(Status(comm, ZARV_STATUS_SET_OPTIONS, &in), 0);
  const LibraryOptions o = comm.Options();
  EXPECT_TRUE(o.reconnect);
  EXPECT_TRUE(o.deliveryQueue);
  EXPECT_EQ(o.reconnectFirstDelayMs, 100u);
  EXPECT_EQ(o.reconnectMaxDelayMs, 5000u);
  EXPECT_EQ(o.reconnectMaxAttempts, 7u);
  EXPECT_EQ(o.reconnectJitterPercent, 10u);
  EXPECT_EQ(o.queueMaxBytes, 1u << 20);
  EXPECT_EQ(o.queueHighPercent, 90u);
  EXPECT_EQ(o.queueLowPercent, 40u);
  EXPECT_EQ(o.connectTimeoutMs, 2500u);

  ZarvOptions out{};
  out.size = sizeof out;
  ASSERT_EQ(Status(comm, ZARV_STATUS_GET_OPTIONS, &out), 0);
  // Compares the whole record, size and reserved included. This works because both records start
  // zeroed and carry the same size.
  EXPECT_EQ(std::memcmp(&in, &out, sizeof in), 0);
}

// Zeros are the defaults; a record of size and flags only (an older host) sets
// the flags and leaves every value at its default; a larger record with zeros
// past the known fields (a newer host) is accepted.
TEST(OptionsStatus, ZerosShortAndLongRecordsMeanDefaults) {
  // Default-constructed, so the test follows the library's defaults instead of repeating their
  // numbers.
  const LibraryOptions defaults;
  ZarvComm comm;
  ZarvOptions zeros{};
  zeros.size = sizeof zeros;
  ASSERT_EQ(Status(comm, ZARV_STATUS_SET_OPTIONS, &zeros), 0);
  EXPECT_TRUE(SameOptions(comm.Options(), defaults));

  ZarvOptions shortRecord = FullOptions();
  // Covers size and flags, four bytes each. The other values of FullOptions are still in memory
  // behind them, so reading past the stated size would show up as 100, 5000 and so on instead of
  // the defaults.
  shortRecord.size = 8;
  shortRecord.flags = ZARV_OPT_RECONNECT;
  ASSERT_EQ(Status(comm, ZARV_STATUS_SET_OPTIONS, &shortRecord), 0);
  LibraryOptions expected;
  // The delivery queue stays off: the record's flags replace the whole set, and FullOptions'
  // second flag was overwritten above.
  expected.reconnect = true;
  EXPECT_TRUE(SameOptions(comm.Options(), expected));

  // The record as it was before connectTimeoutMs (40 bytes): the system's bound.
  ZarvOptions before = FullOptions();
  before.size = offsetof(ZarvOptions, connectTimeoutMs);
  ASSERT_EQ(Status(comm, ZARV_STATUS_SET_OPTIONS, &before), 0);
  EXPECT_EQ(comm.Options().queueLowPercent, 40u);
  // The memory at that offset holds 2500, so a 0 here proves that the field was left unread and
  // took its default.
  EXPECT_EQ(comm.Options().connectTimeoutMs, 0u);

  // The buffer really has the 64 extra bytes, as the library may look at everything up to the
  // stated size to check that it is zero.
  std::vector<uint8_t> longRecord(sizeof(ZarvOptions) + 64, 0);
  ZarvOptions full = FullOptions();
  full.size = static_cast<uint32_t>(longRecord.size());
  std::memcpy(longRecord.data(), &full, sizeof full);
  ASSERT_EQ(Status(comm, ZARV_STATUS_SET_OPTIONS, longRecord.data()), 0);
  EXPECT_EQ(comm.Options().queueLowPercent, 40u);

  // A size past the cap: only the bytes up to it are looked at.
  std::vector<uint8_t> huge(zarv::kMaxHostRecordBytes + 16, 0);
  full.size = static_cast<uint32_t>(huge.size());
  // Changed from 7 so that the check below can tell this record from the one applied just before
  // it.
  full.reconnectMaxAttempts = 9;
  std::memcpy(huge.data(), &full, sizeof full);
  // Inside the stated size but 8 bytes past the cap. A nonzero byte past the known fields is
  // normally refused, so success shows that the scan stops at the cap.
  huge[zarv::kMaxHostRecordBytes + 8] = 0xEE;
  ASSERT_EQ(Status(comm, ZARV_STATUS_SET_OPTIONS, huge.data()), 0);
  EXPECT_EQ(comm.Options().reconnectMaxAttempts, 9u);
}

// Every refusal: -40, one error line naming the field and its value, and the
// options in force untouched.
TEST(OptionsStatus, BadRecordsAreRefusedAndNothingApplied) {
  zarvtest::TempLogRoot logs("zarv_api_options_");
  // Each row starts from FullOptions and breaks it in one way. edit may also fill tail, the bytes
  // that follow the known fields, and line is the part of the log message after its prefix. The
  // sizes follow from the layout: reconnectFirstDelayMs takes bytes 8 to 11, so a size of 10 cuts
  // it, and queueMaxBytes takes bytes 24 to 31, so 28 does.
  struct Row {
    const char* what;
    void (*edit)(ZarvOptions&, std::vector<uint8_t>& tail);
    const char* line;
  } rows[] = {
      {"size 0", [](ZarvOptions& o, std::vector<uint8_t>&) { o.size = 0; }, "size 0 below 8"},
      {"size 7", [](ZarvOptions& o, std::vector<uint8_t>&) { o.size = 7; }, "size 7 below 8"},
      {"size inside a field", [](ZarvOptions& o, std::vector<uint8_t>&) { o.size = 10; },
       "size 10 ends inside reconnectFirstDelayMs"},
      {"size inside queueMaxBytes", [](ZarvOptions& o, std::vector<uint8_t>&) { o.size = 28; },
       "size 28 ends inside queueMaxBytes"},
      {"unknown flag", [](ZarvOptions& o, std::vector<uint8_t>&) { o.flags |= 0x8; },
       "flags 0xb has unknown bits 0x8"},
      {"unknown field set",
       [](ZarvOptions& o, std::vector<uint8_t>& tail) {
         o.size = sizeof(ZarvOptions) + 8;
         tail.assign(8, 0);
         // The known record is 48 bytes long, so tail byte 5 is byte 53 of the whole, the position
         // the message must name.
         tail[5] = 3;
       },
       "size 56, byte 53 past the known fields is 3"},
      {"reserved set", [](ZarvOptions& o, std::vector<uint8_t>&) { o.reserved = 1; },
       "size 48, byte 44 past the known fields is 1"},
      {"connect timeout high", [](ZarvOptions& o, std::vector<uint8_t>&) { o.connectTimeoutMs = 3600001; },
       "connectTimeoutMs 3600001 out of range 0..3600000"},
      {"first delay high", [](ZarvOptions& o, std::vector<uint8_t>&) { o.reconnectFirstDelayMs = 600001; },
       "reconnectFirstDelayMs 600001 out of range 1..600000"},
      {"max delay high", [](ZarvOptions& o, std::vector<uint8_t>&) { o.reconnectMaxDelayMs = 3600001; },
       "reconnectMaxDelayMs 3600001 out of range"},
      {"max below first", [](ZarvOptions& o, std::vector<uint8_t>&) { o.reconnectMaxDelayMs = 99; },
       "reconnectMaxDelayMs 99 below reconnectFirstDelayMs 100"},
      {"default max below first",
       [](ZarvOptions& o, std::vector<uint8_t>&) {
         o.reconnectFirstDelayMs = 40000;
         // Zero stands for the default of 30000, which is below the 40000 set above. The order of
         // the two delays must therefore be checked after the defaults are filled in.
         o.reconnectMaxDelayMs = 0;
       },
       "reconnectMaxDelayMs 30000 below reconnectFirstDelayMs 40000"},
      {"jitter high", [](ZarvOptions& o, std::vector<uint8_t>&) { o.reconnectJitterPercent = 101; },
       "reconnectJitterPercent 101 out of range 1..100"},
      {"queue small", [](ZarvOptions& o, std::vector<uint8_t>&) { o.queueMaxBytes = 65535; },
       "queueMaxBytes 65535 out of range 65536..4294967296"},
      {"queue large", [](ZarvOptions& o, std::vector<uint8_t>&) { o.queueMaxBytes = 4294967297ull; },
       "queueMaxBytes 4294967297 out of range"},
      {"high above 100", [](ZarvOptions& o, std::vector<uint8_t>&) { o.queueHighPercent = 101; },
       "queueHighPercent 101 out of range 1..100"},
      {"low 100", [](ZarvOptions& o, std::vector<uint8_t>&) { o.queueLowPercent = 100; },
       "queueLowPercent 100 out of range 1..99"},
      {"low not below high",
       [](ZarvOptions& o, std::vector<uint8_t>&) {
         o.queueHighPercent = 40;
         // Equal marks are refused as well: low has to be strictly below high.
         o.queueLowPercent = 40;
       },
       "queueLowPercent 40 not below queueHighPercent 40"},
      {"default low above high",
       [](ZarvOptions& o, std::vector<uint8_t>&) {
         o.queueHighPercent = 30;
         // The same trap as with the delays: the default low mark of 50 lies above the high mark
         // of 30.
         o.queueLowPercent = 0;
       },
       "queueLowPercent 50 not below queueHighPercent 30"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    logs.Reset("options");
    ZarvComm comm;
    // Differs from both the defaults and FullOptions (3 attempts against 7), so a record applied
    // in part, or a fall back to the defaults, would fail the comparison below.
    LibraryOptions before;
    before.reconnect = true;
    before.reconnectMaxAttempts = 3;
    comm.SetOptions(before);

    ZarvOptions o = FullOptions();
    std::vector<uint8_t> tail;
    r.edit(o, tail);
    // Built after the edit, so that the record carries the edited size and the tail follows the
    // known fields directly, as a larger record of a host would lie in memory.
    std::vector<uint8_t> record(sizeof o + tail.size());
    std::memcpy(record.data(), &o, sizeof o);
    if (!tail.empty()) std::memcpy(record.data() + sizeof o, tail.data(), tail.size());
    EXPECT_EQ(Status(comm, ZARV_STATUS_SET_OPTIONS, record.data()), ZARV_E_BAD_OPTIONS);
    EXPECT_TRUE(SameOptions(comm.Options(), before));
    const std::string text = logs.Text();
    // The prefix ties the message to this status code, and the row's text has to follow it
    // directly.
    EXPECT_NE(text.find(std::string("GetZarvStatus 950: ") + r.line), std::string::npos) << text;
    EXPECT_NE(text.find("options not applied"), std::string::npos) << text;
  }
}

// 951 and 960 fill up to the host's size: below 8 refused, the size field kept,
// a short record cut at its size, bytes past our fields zeroed up to the cap.
TEST(OptionsStatus, GetAndStatisticsFillUpToTheHostSize) {
  zarvtest::TempLogRoot logs("zarv_api_fill_");
  logs.Reset("fill");
  ZarvComm comm;
  ZarvOptions in = FullOptions();
  ASSERT_EQ(Status(comm, ZARV_STATUS_SET_OPTIONS, &in), 0);
  struct Row {
    int code;
    // The bytes the library itself knows for this record; what the host's size covers beyond them
    // has to come back as zero.
    size_t ours;
  } codes[] = {{ZARV_STATUS_GET_OPTIONS, sizeof(ZarvOptions)},
               {ZARV_STATUS_STATISTICS, sizeof(ZarvStatistics)}};
  const uint32_t cap = zarv::kMaxHostRecordBytes;
  for (const Row& c : codes) {
    // 0 and 7 are refused, 8 holds size and flags, and 28 ends in the middle of queueMaxBytes.
    // Setting options refuses such a cut, but reading them just stops there. The last size goes
    // past the cap.
    for (uint32_t size : {0u, 7u, 8u, 12u, 28u, static_cast<uint32_t>(c.ours), 2000u, cap + 100}) {
      SCOPED_TRACE(std::to_string(c.code) + " size " + std::to_string(size));
      // The fill byte makes untouched bytes recognizable. With 200 bytes past the cap, even the
      // largest size leaves 100 bytes behind it to catch a write that goes too far.
      std::vector<uint8_t> buf(cap + 200, 0xAB);
      std::memcpy(buf.data(), &size, 4);
      const int rc = Status(comm, c.code, buf.data());
      uint32_t sizeAfter = 0;
      std::memcpy(&sizeAfter, buf.data(), 4);
      EXPECT_EQ(sizeAfter, size);
      if (size < 8) {
        EXPECT_EQ(rc, ZARV_E_BAD_OPTIONS);
        EXPECT_TRUE(logs.Contains("GetZarvStatus " + std::to_string(c.code) + ": size " +
                                  std::to_string(size) + " below 8"));
        // The first byte after the size field still has the fill, so a refused call did not begin
        // to write the record.
        EXPECT_EQ(buf[4], 0xAB);
        continue;
      }
      ASSERT_EQ(rc, 0);
      // The buffer falls into three parts: fields up to filled, zeros up to end, fill after that.
      // Size 12 gives end 12 and filled 12, so no zeros are expected and byte 12 is untouched.
      // Size cap + 100 gives end = cap, so the last 100 bytes the host claimed stay as they were.
      const size_t end = size < cap ? size : cap;
      const size_t filled = end < c.ours ? end : c.ours;
      for (size_t i = filled; i < end; ++i) ASSERT_EQ(buf[i], 0) << i;
      for (size_t i = end; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xAB) << i;
      if (c.code == ZARV_STATUS_GET_OPTIONS) {
        // The fields that fit are those of the record in force.
        EXPECT_EQ(std::memcmp(buf.data() + 4, reinterpret_cast<const uint8_t*>(&in) + 4, filled - 4), 0);
      }
    }
  }
}

TEST(OptionsStatus, NullRecordIsNoObject) {
  zarvtest::TempLogRoot logs("zarv_api_null_");
  ZarvComm comm;
  for (int code : {ZARV_STATUS_SET_OPTIONS, ZARV_STATUS_GET_OPTIONS, ZARV_STATUS_STATISTICS}) {
    SCOPED_TRACE(code);
    logs.Reset("null");
    // A record can be absent in two ways: the cell holds a null address, or there is no cell. Both
    // must give the same code and not crash.
    intptr_t cell = 0;
    EXPECT_EQ(comm.GetZarvStatus(code, &cell), ZARV_E_NO_OBJECT);
    EXPECT_TRUE(logs.Contains("GetZarvStatus: status " + std::to_string(code) + " without a record"));
    EXPECT_EQ(comm.GetZarvStatus(code, nullptr), ZARV_E_NO_OBJECT);
  }
}

// [Options] of Zarv.ini: read when the settings are taken (Initialize, Connect),
// over what the host set; a bad value is refused with a line and keeps the
// value it had, the other keys still apply.
TEST(OptionsIni, KeysApplyOverTheHostsAndBadValuesKeepTheirs) {
  zarvtest::TempLogRoot logs("zarv_api_ini_");
  const std::string path = ::testing::TempDir() + "zarv_options_ini_test.ini";
  // expect turns a copy of the host's options into the result the file should give; an empty one
  // means that the file changes nothing.
  struct Row {
    const char* content;
    void (*expect)(LibraryOptions& o);  // from the host's options below
    const char* line;                   // an error line expected, or null for none
  } rows[] = {
      {"[Options]\nReconnect = 1\nDeliveryQueue=1\nReconnectFirstDelayMs=250\nReconnectMaxDelayMs=9000\n"
       "ReconnectMaxAttempts=4\nReconnectJitterPercent=5\nQueueMaxBytes=131072\nQueueHighPercent=70\n"
       "QueueLowPercent=20\nConnectTimeoutMs=1500\n",
       [](LibraryOptions& o) {
         // Sets all ten options, so a key that is not read shows up here. The first key is written
         // with spaces around the equals sign, which must not matter.
         o.reconnect = true;
         o.deliveryQueue = true;
         o.reconnectFirstDelayMs = 250;
         o.reconnectMaxDelayMs = 9000;
         o.reconnectMaxAttempts = 4;
         o.reconnectJitterPercent = 5;
         o.queueMaxBytes = 131072;
         o.queueHighPercent = 70;
         o.queueLowPercent = 20;
         o.connectTimeoutMs = 1500;
       },
       nullptr},
      {"[Options]\nConnectTimeoutMs=3600001\n", [](LibraryOptions&) {},
       "Zarv.ini [Options]: ConnectTimeoutMs=3600001 is not a number in 0..3600000 (0: default), kept 0"},
      {"[options]\nreconnect=0\nqueuemaxbytes=0\n",
       [](LibraryOptions& o) {
         // Section and keys are in lower case here and must still match. The 0 has two meanings:
         // it switches off the reconnect that the host switched on, but gives queueMaxBytes its
         // default.
         o.reconnect = false;
         o.queueMaxBytes = LibraryOptions{}.queueMaxBytes;
       },
       nullptr},
      {"[Options]\nReconnect=yes\nReconnectMaxAttempts=12\n",
       [](LibraryOptions& o) { o.reconnectMaxAttempts = 12; },
       "Zarv.ini [Options]: Reconnect=yes is not 0 or 1, kept 1"},
      {"[Options]\nReconnectJitterPercent=150\nQueueHighPercent=95\n",
       [](LibraryOptions& o) { o.queueHighPercent = 95; },
       "Zarv.ini [Options]: ReconnectJitterPercent=150 is not a number in 1..100 (0: default), kept 20"},
      {"[Options]\nQueueMaxBytes=-5\n", [](LibraryOptions&) {}, "QueueMaxBytes=-5 is not a number"},
      {"[Options]\nReconnectMaxAttempts=99999999999999999999\n", [](LibraryOptions&) {},
       "ReconnectMaxAttempts=99999999999999999999 is not a number"},
      {"[Options]\nQueueLowPercent=85\n", [](LibraryOptions&) {},
       "Zarv.ini [Options]: queueLowPercent 85 not below queueHighPercent 80, both kept"},
      {"[Options]\nReconnectFirstDelayMs=60000\nReconnectMaxDelayMs=120000\n",
       [](LibraryOptions& o) {
         // The first delay of 60000 is above the default maximum of 30000. It is valid together
         // with the second key, so the pair has to be judged after both are read, not key by key.
         o.reconnectFirstDelayMs = 60000;
         o.reconnectMaxDelayMs = 120000;
       },
       nullptr},
      {"[Other]\nReconnect=0\n", [](LibraryOptions&) {}, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.content);
    logs.Reset("ini");
    // Opening for writing empties the file, so nothing of the row before is left in it.
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(r.content, f);
    std::fclose(f);

    ZarvComm comm;
    LibraryOptions host;
    // Reconnect is on, unlike in the defaults, so the rows can tell an option kept from the host
    // from one that fell back to its default.
    host.reconnect = true;
    comm.SetOptions(host);  // no ini yet: the host's as they are
    ASSERT_TRUE(SameOptions(comm.Options(), host));
    zarv::SetIniPathForTesting(path.c_str());
    ConnectInfo info{};
    std::snprintf(info.AddressList, sizeof(info.AddressList), "127.0.0.1:5");
    // Taking the settings is what reads the file; no connect is started, so no server is needed.
    comm.SetConnectInfo(zarv::ZarvConnectInfo(info));
    // Cleared before the checks, so that a failed ASSERT below cannot leave the path set for the
    // tests that follow.
    zarv::SetIniPathForTesting(nullptr);

    LibraryOptions expected = host;
    r.expect(expected);
    EXPECT_TRUE(SameOptions(comm.Options(), expected));
    const std::string text = logs.Text();
    if (r.line != nullptr) {
      EXPECT_NE(text.find(r.line), std::string::npos) << text;
    } else {
      // A file with valid keys, or without the section, must not log a line about its options.
      // This also catches a value that is applied but reported as bad.
      EXPECT_EQ(text.find("Zarv.ini [Options]"), std::string::npos) << text;
    }
    // 951 shows what is in force.
    ZarvOptions out{};
    out.size = sizeof out;
    ASSERT_EQ(Status(comm, ZARV_STATUS_GET_OPTIONS, &out), 0);
    EXPECT_EQ(out.reconnectMaxAttempts, expected.reconnectMaxAttempts);
    // Masked to one flag, because the first row also sets the delivery queue's.
    EXPECT_EQ(out.flags & ZARV_OPT_RECONNECT, expected.reconnect ? ZARV_OPT_RECONNECT : 0u);
  }
  std::remove(path.c_str());
}

}  // namespace
