// Unloading the shared library: while connected (it disconnects and is
// unmapped, also after a host thread decoded through it), while one of its
// threads is still inside a slow host callback (the disconnect gave up waiting
// for it after 1,000 ms), and with error lines just made, still queued for the
// log's writer.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lib/server.h"
#include "zarvcomm.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define ZARV_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#define ZARV_LEAK_CHECK 1
#endif
#endif

namespace {

std::atomic<bool> g_entered{false};
std::atomic<bool> g_returned{false};

int SlowCallback(int msgType, unsigned int, void*, void*) {
  if (msgType == 80 && !g_entered.exchange(true)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    g_returned = true;
  }
  return 0;
}

template <class Fn>
Fn Symbol(void* library, const char* name) {
  return reinterpret_cast<Fn>(dlsym(library, name));
}

// Settings for zarvsim on loopback.
ConnectInfo LoopbackInfo(uint16_t port, const char* user) {
  ConnectInfo info{};
  std::snprintf(info.AddressList, sizeof(info.AddressList), "127.0.0.1:%u", port);
  std::snprintf(info.userName, sizeof(info.userName), "%s", user);
  return info;
}

// The exports the tests call, looked up in one load of the library.
struct Exports {
  int (*initialize)(DataCallback, ConnectInfo*) = nullptr;
  int (*connect)(ConnectInfo*) = nullptr;
  int (*disconnect)() = nullptr;
  int (*status)(int, intptr_t*) = nullptr;

  explicit Exports(void* library)
      : initialize(Symbol<int (*)(DataCallback, ConnectInfo*)>(library, "Zarvup_Initialize")),
        connect(Symbol<int (*)(ConnectInfo*)>(library, "Zarvup_Connect")),
        disconnect(Symbol<int (*)()>(library, "Zarvup_DisConnect")),
        status(Symbol<int (*)(int, intptr_t*)>(library, "Zarvup_GetZarvStatus")) {}
  bool Complete() const { return initialize && connect && disconnect && status; }
};

TEST(Unload, WaitsForAThreadStillInTheCallback) {
  g_entered = false;
  g_returned = false;
  zarvsim::Server server;
  ASSERT_TRUE(server.Start());
  void* library = dlopen(ZARV_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  Exports zarv(library);
  ASSERT_TRUE(zarv.Complete());

  ConnectInfo info = LoopbackInfo(server.Port(), "unload");
  ASSERT_EQ(zarv.initialize(&SlowCallback, &info), 0);
  ASSERT_EQ(zarv.connect(nullptr), 0);
  for (int i = 0; i < 1000 && !g_entered; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(g_entered.load());

  EXPECT_EQ(zarv.disconnect(), 0);  // gives up on the receive thread after 1,000 ms
  EXPECT_FALSE(g_returned.load());
  // The callback is still running; unloading waits until its thread has left.
  EXPECT_EQ(dlclose(library), 0);
  EXPECT_TRUE(g_returned.load());
}

// A copy of the library in a fresh root (<root>/bin/<name>): its path is then
// its own in /proc/self/maps, and so are its logs (<root>/log/zarv/).
struct LibraryCopy {
  std::filesystem::path root;
  std::filesystem::path path;

  explicit LibraryCopy(const std::string& name) {
    namespace fs = std::filesystem;
    std::random_device seed;
    root = fs::temp_directory_path() / ("zarv-unload-" + std::to_string(seed()) + std::to_string(seed()));
    fs::create_directories(root / "bin");
    path = root / "bin" / name;
    fs::copy_file(ZARV_SHARED_LIBRARY, path);
  }
  ~LibraryCopy() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }

  bool Mapped() const {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
      if (line.find(path.string()) != std::string::npos) return true;
    }
    return false;
  }
};

std::atomic<uint64_t> g_calls{0};
std::atomic<uint64_t> g_loginAnswersSeen{0};
std::atomic<uint64_t> g_quotesSeen{0};

int CountCalls(int msgType, unsigned int, void*, void*) {
  ++g_calls;
  if (msgType == 80) ++g_loginAnswersSeen;
  if (msgType == 64) ++g_quotesSeen;
  return 0;
}

// A quote update for 600000.SH carrying indicator 5 with raw value 65.
const uint8_t kQuote600000[] = {0x87, 0xC0, 0x81, 0xBC, 0x80, 0x81, 0x85, 0xC1, 0x00};

// A host thread that decodes one frame through status 710 and then stays
// alive, parked, until it is let go.
class ParkedDecoder {
 public:
  explicit ParkedDecoder(int (*status)(int, intptr_t*)) {
    thread_ = std::thread([this, status] {
      intptr_t cell = reinterpret_cast<intptr_t>(kQuote600000);
      const int r = status(ZARV_STATUS_DECODE, &cell);
      std::unique_lock lock(mu_);
      result_ = r;
      decoded_ = true;
      cv_.notify_all();
      cv_.wait(lock, [this] { return let_go_; });
    });
  }
  ~ParkedDecoder() { LetGo(); }
  int WaitDecoded() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return decoded_; });
    return result_;
  }
  // The thread ends: with the library unmapped, nothing of it may run then.
  void LetGo() {
    {
      std::lock_guard lock(mu_);
      let_go_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool decoded_ = false;
  bool let_go_ = false;
  int result_ = -1;
  std::thread thread_;
};

// Connects a fresh load of the copy and waits for the login answer.
void ConnectFresh(const Exports& zarv, uint16_t port) {
  EXPECT_EQ(zarv.status(ZARV_STATUS_CONNECTED, nullptr), 0);  // a fresh instance, not the old one
  ConnectInfo info = LoopbackInfo(port, "unload");
  g_loginAnswersSeen = 0;
  ASSERT_EQ(zarv.initialize(&CountCalls, &info), 0);
  ASSERT_EQ(zarv.connect(nullptr), 0);
  for (int i = 0; i < 600 && g_loginAnswersSeen == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GT(g_loginAnswersSeen.load(), 0u);
  EXPECT_EQ(zarv.status(ZARV_STATUS_CONNECTED, nullptr), 1);
}

// dlclose while connected and fed: the unload disconnects, the library leaves
// the address space, no callback runs afterwards and a new load connects. The
// same when a host thread that is still alive decoded a frame through status
// 710 (its per-thread caches must not keep the library loaded).
TEST(Unload, DlcloseWhileConnectedDisconnectsAndUnmaps) {
  for (const bool hostDecodes : {false, true}) {
    SCOPED_TRACE(hostDecodes ? "after a status 710 decode on a live host thread" : "connected only");
    LibraryCopy copy(hostDecodes ? "UnloadDecoded.so" : "UnloadConnected.so");
    zarvsim::Server server;
    ASSERT_TRUE(server.Start());

    void* library = dlopen(copy.path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    Exports zarv(library);
    ASSERT_TRUE(zarv.Complete());
    ASSERT_NO_FATAL_FAILURE(ConnectFresh(zarv, server.Port()));

    std::unique_ptr<ParkedDecoder> decoder;
    if (hostDecodes) {
      g_quotesSeen = 0;
      decoder = std::make_unique<ParkedDecoder>(zarv.status);
      ASSERT_EQ(decoder->WaitDecoded(), 0);
      ASSERT_EQ(g_quotesSeen.load(), 1u);
    }

    // The server keeps sending quotes and login answers, so a connection left
    // alive keeps calling back (its receive thread decodes what a host's does).
    const zarvsim::Bytes quote = zarvsim::EncodeFrame(64, {0x81, 0xBC, 0x80, 0x81, 0x85, 0xC1});
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
      for (int i = 0; i < 20000 && !stop; ++i) {
        if (i % 2 == 0) {
          server.SendFrame(quote);
        } else {
          server.SendServerInfo(zarvsim::DefaultServerInfo("zarvsim"));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    const uint64_t quotesFrom = g_quotesSeen.load();
    for (int i = 0; i < 400 && g_quotesSeen.load() < quotesFrom + 5; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GE(g_quotesSeen.load(), quotesFrom + 5);

    EXPECT_EQ(dlclose(library), 0);
    const uint64_t callsAtClose = g_calls.load();
    EXPECT_FALSE(copy.Mapped());
    EXPECT_TRUE(server.WaitFor([&] { return server.ClientClosedCount() >= 1; }, 2000));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the feeder still sends meanwhile
    EXPECT_EQ(g_calls.load(), callsAtClose);
    stop = true;
    feeder.join();
    if (decoder) decoder->LetGo();

    library = dlopen(copy.path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    Exports again(library);
    ASSERT_TRUE(again.Complete());
    ASSERT_NO_FATAL_FAILURE(ConnectFresh(again, server.Port()));
    EXPECT_EQ(again.disconnect(), 0);
    EXPECT_EQ(dlclose(library), 0);
    EXPECT_FALSE(copy.Mapped());
  }
}

// A thread_local with a destructor, touched once on any thread, would keep
// the library loaded past dlclose: glibc pins a library while one of the
// destructors it registered through __cxa_thread_atexit is pending. Such a
// variable makes the library import that function.
TEST(Unload, TheLibraryRegistersNoThreadLocalDestructors) {
  std::ifstream in(ZARV_SHARED_LIBRARY, std::ios::binary);
  std::string image(std::filesystem::file_size(ZARV_SHARED_LIBRARY), '\0');
  ASSERT_TRUE(in.read(image.data(), static_cast<std::streamsize>(image.size())));
  ASSERT_NE(image.find("Zarvup_Connect"), std::string::npos);  // the dynamic symbol names are read
  EXPECT_EQ(image.find("__cxa_thread_atexit"), std::string::npos);
}

// The library's copy in a fresh root writes its error log of its own:
// <root>/log/zarv/<stem>_<date>.log.
TEST(Unload, WritesEveryErrorLineMadeJustBefore) {
  namespace fs = std::filesystem;
  const LibraryCopy copy("UnloadLog.so");
  const fs::path& root = copy.root;

  void* library = dlopen(copy.path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  Exports zarv(library);
  ASSERT_TRUE(zarv.Complete());
  // Each status that needs a cell, asked without one, makes one error line
  // of one format: 5 are written in its second, the rest counted.
  const int kStatuses[] = {ZARV_STATUS_VERSION,    ZARV_STATUS_SERVER_NAME,  ZARV_STATUS_BYTES_SENT,
                           ZARV_STATUS_BYTES_RECV, ZARV_STATUS_CONNECT_INFO, ZARV_STATUS_DECODE};
  constexpr int kRounds = 50;
  for (int round = 0; round < kRounds; ++round) {
    for (int s : kStatuses) EXPECT_EQ(zarv.status(s, nullptr), ZARV_E_NO_OBJECT);
  }
  EXPECT_EQ(dlclose(library), 0);

  std::vector<std::string> lines;
  for (const auto& entry : fs::directory_iterator(root / "log" / "zarv")) {
    if (entry.path().filename().string().rfind("UnloadLog_", 0) != 0) continue;
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  // The last lines, from the first of the status lines on; each without its
  // "<time> [<thread>] " frame. The repeat window is one second: a slow run
  // may open a second one, so the count is read from the summaries.
  std::vector<std::string> tail;
  for (const std::string& line : lines) {
    // The writer ended before the unload counted the threads it waits for.
    EXPECT_EQ(line.find("Unload waits for"), std::string::npos) << line;
    const size_t text = line.find("] ");
    if (text == std::string::npos) continue;
    const std::string body = line.substr(text + 2);
    if (body.rfind("GetZarvStatus", 0) == 0 || body.rfind("Suppressed", 0) == 0) tail.push_back(body);
  }
  ASSERT_GE(tail.size(), 6u);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(tail[i], "GetZarvStatus: status " + std::to_string(kStatuses[i]) + " without a cell") << i;
  }
  // Every call is accounted for: the lines written and the repeats counted.
  size_t written = 0;
  unsigned long counted = 0;
  for (const std::string& body : tail) {
    unsigned long n = 0;
    if (std::sscanf(body.c_str(), "Suppressed %lu repeats of: GetZarvStatus: status %%d without %%s", &n) ==
        1) {
      counted += n;
    } else {
      ++written;
    }
  }
  EXPECT_EQ(written + counted, static_cast<size_t>(kRounds) * std::size(kStatuses));
  EXPECT_EQ(tail.back().rfind("Suppressed ", 0), 0u) << tail.back();
}

#if defined(ZARV_LEAK_CHECK)
std::atomic<int> g_loginAnswers{0};

int CountLoginAnswers(int msgType, unsigned int, void*, void*) {
  if (msgType == 80) ++g_loginAnswers;
  return 0;
}
#endif

// Each load of the library builds the process's price factor rules anew: an
// unload must give them back, or every load and unload cycle loses them.
TEST(Unload, ReloadsLeaveNoRulesBehind) {
#if !defined(ZARV_LEAK_CHECK)
  GTEST_SKIP() << "needs LeakSanitizer (the sanitizer build)";
#else
  zarvsim::ServerOptions options;
  options.answerCodeRules = false;  // sent below, before a second login answer
  zarvsim::Server server(options);
  ASSERT_TRUE(server.Start());
  for (uint32_t cycle = 1; cycle <= 3; ++cycle) {
    g_loginAnswers = 0;
    void* library = dlopen(ZARV_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    Exports zarv(library);
    ASSERT_TRUE(zarv.Complete());
    ConnectInfo info = LoopbackInfo(server.Port(), "reload");
    ASSERT_EQ(zarv.initialize(&CountLoginAnswers, &info), 0);
    ASSERT_EQ(zarv.connect(nullptr), 0);
    ASSERT_TRUE(server.WaitFor([&] { return server.CodeRuleRequestCount() >= cycle; }, 3000)) << cycle;
    // The receive thread loads the rules before it delivers the answer sent after them.
    ASSERT_TRUE(server.SendCodeRules("*:[*]<3(2)>\nSH:[600*]<3(3)>\n"));
    ASSERT_TRUE(server.SendServerInfo(zarvsim::DefaultServerInfo("zarvsim")));
    ASSERT_TRUE(server.WaitFor([] { return g_loginAnswers.load() >= 2; }, 3000)) << cycle;
    EXPECT_EQ(zarv.disconnect(), 0);
    ASSERT_EQ(dlclose(library), 0);
  }
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

}  // namespace
