// Zarv.ini as status 950 and the settings read it: a file that is not a
// regular one of bounded size is not read and blocks nothing, and a read
// parses the file once however many names it holds.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "api/zarv_comm.h"
#include "platform/ini.h"
#include "temp_log_root.h"
#include "transport/connect_info.h"
#include "transport/connector/connector.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using zarv::ZarvComm;

// Far beyond what any of these calls takes; reached only when one blocks.
constexpr auto kBound = std::chrono::seconds(5);

int Status(ZarvComm& comm, int code, void* record) {
  intptr_t cell = reinterpret_cast<intptr_t>(record);
  return comm.GetZarvStatus(code, &cell);
}

ZarvOptions HostOptions() {
  ZarvOptions o{};
  o.size = sizeof o;
  o.flags = ZARV_OPT_RECONNECT;
  o.reconnectMaxAttempts = 7;
  return o;
}

ZarvOptions SizedRecord() {
  ZarvOptions o{};
  o.size = sizeof o;
  return o;
}

ConnectInfo HostInfo() {
  ConnectInfo info{};
  std::snprintf(info.AddressList, sizeof(info.AddressList), "127.0.0.1:5");
  return info;
}

// Runs f on a thread of its own; the result can be waited for with a bound.
// A call that never returns leaves its thread behind (and the test failed).
class Bounded {
 public:
  explicit Bounded(std::function<int()> f) {
    auto promise = std::make_shared<std::promise<int>>();
    result_ = promise->get_future();
    std::thread([promise, f = std::move(f)] { promise->set_value(f()); }).detach();
  }
  bool Done() { return result_.wait_for(kBound) == std::future_status::ready; }
  int Result() { return result_.get(); }

 private:
  std::future<int> result_;
};

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

void WriteFile(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

// Keys that would change both the options and the server list, were the file read.
const std::string kKeys = "[Options]\nReconnectMaxAttempts=3\n[Connection]\nAddress=127.0.0.1:6\n";

class ZarvIniTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logs_.Reset("zarvini");
    path_ = (fs::path(::testing::TempDir()) /
             ("zarv_ini_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".ini"))
                .string();
    Remove();
  }
  void TearDown() override {
    zarv::SetIniPathForTesting(nullptr);
    Remove();
  }
  void Remove() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }

  zarvtest::TempLogRoot logs_{"zarv_ini_api_"};
  std::string path_;
};

// Each file below would block a reader for ever or feed it without end. Status
// 950 returns with the host's options in force and one line saying why the file
// was not read; 951 and a disconnect meanwhile return too; the record's server
// list stays.
TEST_F(ZarvIniTest, FileThatIsNotARegularOneOfBoundedSizeIsNotRead) {
  const std::string notRegular = " is not a regular file; not read, settings kept";
  const std::string tooLarge = " is " + std::to_string(zarv::platform::kMaxIniBytes + 1) + " bytes, above " +
                               std::to_string(zarv::platform::kMaxIniBytes) + "; not read, settings kept";
  struct Row {
    const char* name;
    std::function<void(const std::string&)> make;
    const std::string& line;
  } rows[] = {
    {"oversize",
     [](const std::string& p) {
       std::string text = kKeys;
       text.resize(static_cast<size_t>(zarv::platform::kMaxIniBytes) + 1, '\n');
       WriteFile(p, text);
     },
     tooLarge},
    {"folder", [](const std::string& p) { fs::create_directory(p); }, notRegular},
#if !defined(_WIN32)
    {"FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, notRegular},
    {"link to /dev/zero", [](const std::string& p) { fs::create_symlink("/dev/zero", p); }, notRegular},
    {"link to /dev/urandom", [](const std::string& p) { fs::create_symlink("/dev/urandom", p); }, notRegular},
#endif
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    logs_.Reset("zarvini");
    Remove();
    r.make(path_);
    zarv::SetIniPathForTesting(path_.c_str());

    // Left behind, not destroyed, should a call never return.
    struct Calls {
      ZarvComm comm;
      ZarvOptions in = HostOptions();
      ZarvOptions out = SizedRecord();
    };
    auto* calls = new Calls;
    ZarvComm& comm = calls->comm;
    Bounded set([calls] { return Status(calls->comm, ZARV_STATUS_SET_OPTIONS, &calls->in); });
    Bounded get([calls] { return Status(calls->comm, ZARV_STATUS_GET_OPTIONS, &calls->out); });
    Bounded disconnect([calls] { return calls->comm.Disconnect(); });
    const bool returned = set.Done() && get.Done() && disconnect.Done();
    EXPECT_TRUE(returned) << "950, 951 or DisConnect blocked";
    if (!returned) continue;  // its calls and object are left behind
    EXPECT_EQ(set.Result(), 0);
    EXPECT_EQ(get.Result(), 0);
    EXPECT_EQ(disconnect.Result(), 0);
    EXPECT_EQ(comm.Options().reconnectMaxAttempts, 7u);  // the host's, not the file's
    EXPECT_TRUE(comm.Options().reconnect);

    Bounded apply([calls] {
      calls->comm.SetConnectInfo(zarv::ZarvConnectInfo(HostInfo()));
      return 0;
    });
    ASSERT_TRUE(apply.Done());
    EXPECT_EQ(comm.ConnectorPart().Info().addressList, "127.0.0.1:5");
    EXPECT_EQ(comm.Options().reconnectMaxAttempts, 7u);
    delete calls;

    // One line for each of the two reads.
    EXPECT_EQ(Occurrences(logs_.Text(), "] Zarv.ini: " + path_ + r.line), 2u) << logs_.Text();
  }
}

// 100,000 lines of one name: each read parses the file once (the system's
// reader on Windows once per section), and the first value of a name wins.
TEST_F(ZarvIniTest, ManyDuplicateKeysAreParsedOncePerRead) {
  std::string text = "[Options]\nReconnectMaxAttempts=3\n";
  for (int i = 0; i < 100000; ++i) text += "x=1\n";
  text += "reconnectmaxattempts=4\n[Connection]\nAddress=127.0.0.1:6\nADDRESS=127.0.0.1:7\n";
  ASSERT_LE(text.size(), static_cast<size_t>(zarv::platform::kMaxIniBytes));
  WriteFile(path_, text);
  zarv::SetIniPathForTesting(path_.c_str());

  ZarvComm comm;
  ZarvOptions in = HostOptions();
  uint64_t before = zarv::platform::IniParsesForTesting();
  ASSERT_EQ(Status(comm, ZARV_STATUS_SET_OPTIONS, &in), 0);
  EXPECT_EQ(zarv::platform::IniParsesForTesting() - before, 1u);
  EXPECT_EQ(comm.Options().reconnectMaxAttempts, 3u);

#if defined(_WIN32)
  constexpr uint64_t kParsesForSettings = 2;  // [Connection] and [Options]
#else
  constexpr uint64_t kParsesForSettings = 1;
#endif
  before = zarv::platform::IniParsesForTesting();
  comm.SetConnectInfo(zarv::ZarvConnectInfo(HostInfo()));
  EXPECT_EQ(zarv::platform::IniParsesForTesting() - before, kParsesForSettings);
  EXPECT_EQ(comm.ConnectorPart().Info().addressList, "127.0.0.1:6");
  EXPECT_EQ(comm.Options().reconnectMaxAttempts, 3u);
  EXPECT_EQ(logs_.Text().find("Zarv.ini: "), std::string::npos);
}

}  // namespace
