// A scripted peer on 127.0.0.1 (or ::1) for proxy handshakes: each accepted connection runs
// one script of reads and sends, and everything it read is kept for the test.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zarv::test {

struct Step {
  enum Kind { kRead, kReadHeader, kSend, kClose } kind;
  size_t count = 0;   // kRead: exact number of bytes
  std::string bytes;  // kSend
};

inline Step Read(size_t n) { return {Step::kRead, n, {}}; }
inline Step ReadHeader() { return {Step::kReadHeader, 0, {}}; }
inline Step Send(std::string bytes) { return {Step::kSend, 0, std::move(bytes)}; }
inline Step CloseNow() { return {Step::kClose, 0, {}}; }

using Script = std::vector<Step>;

class FakeProxy {
 public:
  // One script per expected connection, in accept order. Every wait is bounded.
  // onIPv6 listens on [::1] instead (Listening() is false when the machine cannot).
  explicit FakeProxy(std::vector<Script> connections, bool onIPv6 = false);
  ~FakeProxy();

  uint16_t Port() const { return port_; }
  bool Listening() const { return listenFd_ >= 0; }
  // Waits for the scripts to finish (bounded) and returns what each connection read.
  std::vector<std::string> Received();

 private:
  void Run();

  int listenFd_ = -1;
  uint16_t port_ = 0;
  std::vector<Script> scripts_;
  std::mutex mutex_;
  std::vector<std::string> received_;
  std::thread thread_;
};

// A target behind the proxy: accepts one connection and answers "pong" to "ping".
class PingTarget {
 public:
  PingTarget();
  ~PingTarget();
  uint16_t Port() const { return port_; }

 private:
  int listenFd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

// A server behind the proxy for the real-peer tests: answers "ping" with "pong" and an
// HTTP GET with a small page ending in "zarv-ok", connection after connection, until destroyed.
class TunnelTarget {
 public:
  TunnelTarget();
  ~TunnelTarget();
  uint16_t Port() const { return port_; }

 private:
  int listenFd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A port on 127.0.0.1 that was free a moment ago.
uint16_t FreeLocalPort();

}  // namespace zarv::test
