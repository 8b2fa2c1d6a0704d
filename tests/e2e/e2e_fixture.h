// A ZarvComm object connected over loopback TCP to an in-process zarvsim, with
// shortened timings and every delivery recorded by the test sink.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "api/zarv_comm.h"
#include "core_sink.h"
#include "fake_env.h"
#include "lib/server.h"
#include "stream_feeder.h"
#include "transport/settings.h"

namespace e2e {

inline ConnectInfo InfoFor(uint16_t port) {
  ConnectInfo info{};
  std::snprintf(info.AddressList, sizeof(info.AddressList), "127.0.0.1:%u", port);
  std::snprintf(info.userName, sizeof(info.userName), "e2e");
  return info;
}

inline void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Open descriptors of the process, counted on Linux only (under wine /proc is
// the emulator's own); there the thread count carries the checks.
#ifdef _WIN32
constexpr bool kCountsDescriptors = false;
#else
constexpr bool kCountsDescriptors = true;
#endif
inline int OpenDescriptors() {
  int n = 0;
#ifndef _WIN32
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir) != nullptr) ++n;
    closedir(dir);
  }
#endif
  return n;
}

// Polls pred every few milliseconds for at most timeoutMs.
template <class Pred>
bool Eventually(Pred pred, int timeoutMs = 5000) {
  for (int waited = 0; waited < timeoutMs; waited += 5) {
    if (pred()) return true;
    SleepMs(5);
  }
  return pred();
}

class E2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zarvtest::Sink().Reset();
    zarv::SetTimingForTesting(Timing());
  }
  void TearDown() override {
    zarvtest::Sink().SetAction(nullptr);
    comm_.reset();
    server_.reset();
    zarvtest::Sink().Reset();
    zarv::SetTimingForTesting(zarv::TimingSettings{});
    zarv::SetFrameObserverForTesting(nullptr);
    zarv::SetReadObserverForTesting(nullptr);
  }
  virtual zarv::TimingSettings Timing() { return zarvtest::FastTiming(); }
  // The clock and timer queue of the object Connect makes (null: the platform's).
  virtual zarv::Env* TestEnv() { return nullptr; }

  // Starts the server and connects a fresh object; waits for the login answer.
  void Connect(zarvsim::ServerOptions options = {}, bool waitLogin = true) {
    server_ = std::make_unique<zarvsim::Server>(options);
    ASSERT_TRUE(server_->Start());
    info_ = InfoFor(server_->Port());
    comm_ = std::make_unique<zarv::ZarvComm>(TestEnv());
    ASSERT_EQ(comm_->Initialize(&zarvtest::CoreSink::Callback, &info_), 0);
    ASSERT_EQ(comm_->Connect(nullptr), 0);
    if (waitLogin) {
      ASSERT_TRUE(zarvtest::Sink().WaitCount(80, 1, 3000));
      AfterLogin();
    }
  }
  virtual void AfterLogin() {}

  size_t Count(int type) const { return zarvtest::Sink().Count(type); }

  // Waits until the server's counter reaches exactly n (it never should pass it).
  bool ServerCountIs(uint32_t (zarvsim::Server::*counter)() const, uint32_t n) {
    return server_->WaitFor([&] { return (server_.get()->*counter)() == n; }, 3000);
  }

  std::unique_ptr<zarvsim::Server> server_;
  std::unique_ptr<zarv::ZarvComm> comm_;
  ConnectInfo info_{};
};

// The same on a fake clock: timers fire only when the test steps env_. Connect
// returns once the read with the login answer is wholly handled, so that the
// first step cannot overtake the data it brought.
class FakeClockTest : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    zarvtest::Frames().Install();
  }
  void AfterLogin() override { ASSERT_TRUE(zarvtest::SettleReads(*comm_)); }
  zarv::Env* TestEnv() override { return &env_; }
  zarvtest::FakeEnv env_;
};

}  // namespace e2e
