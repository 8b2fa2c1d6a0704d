// Unloading the shared library while one of its threads is still inside a
// slow host callback (the disconnect gave up waiting for it after 1,000 ms).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "lib/server.h"
#include "zarvcomm.h"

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

}  // namespace
