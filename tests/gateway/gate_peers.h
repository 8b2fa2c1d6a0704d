// Real peers for the gateway tests: nats-server and zarvgate processes
// started in a temporary folder on 127.0.0.1, and a small libnats client.
#pragma once

#include <nats/nats.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

namespace gatetest {

// A child process; stopped (SIGTERM, then SIGKILL after 3 s) when destroyed.
class Process {
 public:
  Process() = default;
  ~Process() { Stop(); }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  bool Start(const std::vector<std::string>& argv, const std::string& outFile, const std::string& errFile);
  void Stop(int sig = SIGTERM);
  bool Running();
  int ExitCode() const { return exitCode_; }

 private:
  pid_t pid_ = -1;
  int exitCode_ = -1;
};

// A temporary folder, removed with what it holds.
struct TempDir {
  TempDir();
  ~TempDir();
  std::string path;
};

std::string ReadAll(const std::string& path);
// Polls pred every 10 ms for at most ms milliseconds.
template <class F>
bool WaitUntil(F pred, int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    if (pred()) return true;
    struct timespec ts = {0, 10 * 1000 * 1000};
    nanosleep(&ts, nullptr);
  }
  return pred();
}

// One nats-server with JetStream; port 0 takes a free one.
class NatsServer {
 public:
  // routes: "nats://127.0.0.1:P,..." for a cluster node; clusterPort 0 for a single node.
  bool Start(const std::string& dir, int port = 0, int clusterPort = 0, const std::string& routes = "",
             const std::string& name = "n1");
  // Clients must then log in with this user and password (before Start).
  void RequireLogin(std::string user, std::string password) {
    user_ = std::move(user);
    password_ = std::move(password);
  }
  void Stop(int sig = SIGTERM) { proc_.Stop(sig); }
  int Port() const { return port_; }
  std::string Url() const { return "nats://127.0.0.1:" + std::to_string(port_); }

 private:
  Process proc_;
  int port_ = 0;
  std::string user_, password_;
};

// A free TCP port of 127.0.0.1 (bound and released).
int FreePort();

// A libnats connection for the consumer side of a test.
class Client {
 public:
  explicit Client(const std::string& urls);
  ~Client();
  bool Ok() const { return nc_ != nullptr; }
  natsConnection* Conn() { return nc_; }
  // The reply's body, or "" after timeoutMs.
  std::string Request(const std::string& subject, const std::string& body, int timeoutMs = 5000);

 private:
  natsConnection* nc_ = nullptr;
};

// A JSON member's text as written ("code":"X" -> X, "rowCount":8 -> 8); "" when absent.
std::string Member(const std::string& json, const std::string& name);

}  // namespace gatetest
