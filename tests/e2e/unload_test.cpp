// Unloading the shared library while one of its threads is still inside a
// slow host callback (the disconnect gave up waiting for it after 1,000 ms),
// and with error lines just made, still queued for the log's writer.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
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

TEST(Unload, WaitsForAThreadStillInTheCallback) {
  g_entered = false;
  g_returned = false;
  zarvsim::Server server;
  ASSERT_TRUE(server.Start());
  void* library = dlopen(ZARV_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto initialize = Symbol<int (*)(DataCallback, ConnectInfo*)>(library, "Zarvup_Initialize");
  auto connect = Symbol<int (*)(ConnectInfo*)>(library, "Zarvup_Connect");
  auto disconnect = Symbol<int (*)()>(library, "Zarvup_DisConnect");
  ASSERT_NE(initialize, nullptr);
  ASSERT_NE(connect, nullptr);
  ASSERT_NE(disconnect, nullptr);

  ConnectInfo info{};
  std::snprintf(info.AddressList, sizeof(info.AddressList), "127.0.0.1:%u", server.Port());
  std::snprintf(info.userName, sizeof(info.userName), "unload");
  ASSERT_EQ(initialize(&SlowCallback, &info), 0);
  ASSERT_EQ(connect(nullptr), 0);
  for (int i = 0; i < 1000 && !g_entered; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(g_entered.load());

  EXPECT_EQ(disconnect(), 0);  // gives up on the receive thread after 1,000 ms
  EXPECT_FALSE(g_returned.load());
  // The callback is still running; unloading waits until its thread has left.
  EXPECT_EQ(dlclose(library), 0);
  EXPECT_TRUE(g_returned.load());
}

// A copy of the library in a fresh root (<root>/bin/), so that its error log
// is this test's own: <root>/log/zarv/<stem>_<date>.log.
TEST(Unload, WritesEveryErrorLineMadeJustBefore) {
  namespace fs = std::filesystem;
  std::random_device seed;
  const fs::path root =
      fs::temp_directory_path() / ("zarv-unload-" + std::to_string(seed()) + std::to_string(seed()));
  fs::create_directories(root / "bin");
  const fs::path copy = root / "bin" / "UnloadLog.so";
  fs::copy_file(ZARV_SHARED_LIBRARY, copy);

  void* library = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto status = Symbol<int (*)(int, intptr_t*)>(library, "Zarvup_GetZarvStatus");
  ASSERT_NE(status, nullptr);
  // Each status that needs a cell, asked without one, makes one error line
  // of one format: 5 are written in its second, the rest counted.
  const int kStatuses[] = {ZARV_STATUS_VERSION,    ZARV_STATUS_SERVER_NAME,  ZARV_STATUS_BYTES_SENT,
                           ZARV_STATUS_BYTES_RECV, ZARV_STATUS_CONNECT_INFO, ZARV_STATUS_DECODE};
  constexpr int kRounds = 50;
  for (int round = 0; round < kRounds; ++round) {
    for (int s : kStatuses) EXPECT_EQ(status(s, nullptr), ZARV_E_NO_OBJECT);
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

  std::error_code ignored;
  fs::remove_all(root, ignored);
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
    auto initialize = Symbol<int (*)(DataCallback, ConnectInfo*)>(library, "Zarvup_Initialize");
    auto connect = Symbol<int (*)(ConnectInfo*)>(library, "Zarvup_Connect");
    auto disconnect = Symbol<int (*)()>(library, "Zarvup_DisConnect");
    ASSERT_NE(initialize, nullptr);
    ASSERT_NE(connect, nullptr);
    ASSERT_NE(disconnect, nullptr);
    ConnectInfo info{};
    std::snprintf(info.AddressList, sizeof(info.AddressList), "127.0.0.1:%u", server.Port());
    std::snprintf(info.userName, sizeof(info.userName), "reload");
    ASSERT_EQ(initialize(&CountLoginAnswers, &info), 0);
    ASSERT_EQ(connect(nullptr), 0);
    ASSERT_TRUE(server.WaitFor([&] { return server.CodeRuleRequestCount() >= cycle; }, 3000)) << cycle;
    // The receive thread loads the rules before it delivers the answer sent after them.
    ASSERT_TRUE(server.SendCodeRules("*:[*]<3(2)>\nSH:[600*]<3(3)>\n"));
    ASSERT_TRUE(server.SendServerInfo(zarvsim::DefaultServerInfo("zarvsim")));
    ASSERT_TRUE(server.WaitFor([] { return g_loginAnswers.load() >= 2; }, 3000)) << cycle;
    EXPECT_EQ(disconnect(), 0);
    ASSERT_EQ(dlclose(library), 0);
  }
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

}  // namespace
