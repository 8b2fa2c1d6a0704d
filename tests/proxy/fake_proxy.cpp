// Test-only peer over the system's sockets.
#include "fake_proxy.h"

#include <chrono>
#include <cstring>
#include <stdexcept>

#include "lib/sock_shim.h"

namespace zarv::test {

namespace {

// Bounds a single wait, not a whole script: ReadByte waits anew for each byte, so a slow client
// may take up to this long per byte.
constexpr int kWaitMs = 5000;

// On [::1] instead of 127.0.0.1; -1 when the machine cannot listen there.
int ListenLocalV6(uint16_t& port) {
  // Failures here return -1 instead of throwing as ListenLocal does, so a machine without IPv6
  // loopback gives a skipped test rather than a broken one.
  if (!zsock::Startup()) return -1;
  const int fd = static_cast<int>(::socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP));
  if (fd < 0) return -1;
  sockaddr_in6 sin6{};
  sin6.sin6_family = AF_INET6;
  sin6.sin6_addr = in6addr_loopback;
  socklen_t len = sizeof(sin6);
  // The port in sin6 is still zero, so bind lets the system pick a free one, and getsockname is
  // needed to learn which.
  if (bind(fd, reinterpret_cast<sockaddr*>(&sin6), sizeof(sin6)) != 0 || listen(fd, 16) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&sin6), &len) != 0) {
    zsock::CloseFd(fd);
    return -1;
  }
  port = ntohs(sin6.sin6_port);
  return fd;
}

int ListenLocal(uint16_t& port) {
  int fd = zsock::OpenTcp();
  if (fd < 0) throw std::runtime_error("socket");
  int one = 1;
  zsock::SetOpt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)) != 0 || listen(fd, 16) != 0) {
    zsock::CloseFd(fd);
    throw std::runtime_error("bind");
  }
  socklen_t len = sizeof(sin);
  getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len);
  port = ntohs(sin.sin_port);
  return fd;
}

bool WaitIn(int fd) {
  pollfd p = zsock::Watch(fd);
  return zsock::PollFds(&p, 1, kWaitMs) > 0;
}

int AcceptOne(int listenFd) {
  if (!WaitIn(listenFd)) return -1;
  return zsock::AcceptFd(listenFd);
}

// Reads one byte at a time so that a script sees exactly what the client sent in each request.
bool ReadByte(int fd, char& c) {
  // A timeout, a closed peer and a receive error all come back as false, so callers can only stop
  // reading.
  if (!WaitIn(fd)) return false;
  return zsock::RecvSome(fd, &c, 1) == 1;
}

// One send may take only part of the data, so off moves on by what was accepted. A failed send
// returns quietly and the script goes on to its next step.
void SendAllBytes(int fd, const std::string& b) {
  size_t off = 0;
  while (off < b.size()) {
    long r = zsock::SendSome(fd, b.data() + off, b.size() - off);
    if (r <= 0) return;
    off += static_cast<size_t>(r);
  }
  // Separate sends reach the client as separate segments more often than not.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace

// The socket is already listening when the constructor returns, so a client may connect at once
// and wait in the backlog until Run accepts it.
FakeProxy::FakeProxy(std::vector<Script> connections, bool onIPv6) : scripts_(std::move(connections)) {
  listenFd_ = onIPv6 ? ListenLocalV6(port_) : ListenLocal(port_);
  if (listenFd_ < 0) {
    // Nothing to serve: Listening() tells the test to skip.
    scripts_.clear();
    return;
  }
  // Sized before the thread starts, so Run only assigns existing elements, and a connection that
  // never came leaves an empty string at its index.
  received_.resize(scripts_.size());
  thread_ = std::thread([this] { Run(); });
}

FakeProxy::~FakeProxy() {
  // Join first, because Run still polls and accepts on listenFd_ until its scripts end.
  if (thread_.joinable()) thread_.join();
  if (listenFd_ >= 0) zsock::CloseFd(listenFd_);
}

void FakeProxy::Run() {
  for (size_t i = 0; i < scripts_.size(); ++i) {
    int fd = AcceptOne(listenFd_);
    // One missing connection ends the whole run; later scripts are not tried.
    if (fd < 0) return;
    std::string got;
    for (const Step& step : scripts_[i]) {
      bool ok = true;
      if (step.kind == Step::kRead) {
        for (size_t k = 0; k < step.count && ok; ++k) {
          char c;
          ok = ReadByte(fd, c);
          if (ok) got.push_back(c);
        }
      } else if (step.kind == Step::kReadHeader) {
        char c;
        // got holds all bytes of the connection, so the end is tested only after a new byte is
        // added. A second header read therefore does not stop at the blank line of the first.
        while ((ok = ReadByte(fd, c))) {
          got.push_back(c);
          if (got.size() >= 4 && got.compare(got.size() - 4, 4, "\r\n\r\n") == 0) break;
        }
      } else if (step.kind == Step::kSend) {
        SendAllBytes(fd, step.bytes);
      } else {
        break;
      }
      if (!ok) break;
    }
    {
      // Stored even when a step failed, so the test can see how far the client came.
      std::lock_guard<std::mutex> lock(mutex_);
      received_[i] = got;
    }
    zsock::CloseFd(fd);
  }
}

std::vector<std::string> FakeProxy::Received() {
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

PingTarget::PingTarget() {
  listenFd_ = ListenLocal(port_);
  thread_ = std::thread([this] {
    int fd = AcceptOne(listenFd_);
    if (fd < 0) return;
    std::string got;
    char c;
    while (got.size() < 4 && ReadByte(fd, c)) got.push_back(c);
    if (got == "ping") SendAllBytes(fd, "pong");
    // Stay until the client closes, so that it can read the answer.
    while (ReadByte(fd, c)) {
    }
    zsock::CloseFd(fd);
  });
}

PingTarget::~PingTarget() {
  if (thread_.joinable()) thread_.join();
  zsock::CloseFd(listenFd_);
}

TunnelTarget::TunnelTarget() {
  listenFd_ = ListenLocal(port_);
  thread_ = std::thread([this] {
    while (!stop_.load()) {
      pollfd p = zsock::Watch(listenFd_);
      // The short poll lets the loop look at stop_ about every 100 ms while no client connects.
      if (zsock::PollFds(&p, 1, 100) <= 0) continue;
      int fd = zsock::AcceptFd(listenFd_);
      if (fd < 0) continue;
      std::string got;
      char c;
      while (got.size() < 4 && ReadByte(fd, c)) got.push_back(c);
      if (got == "ping") {
        SendAllBytes(fd, "pong");
      } else if (got == "GET ") {
        // got already holds "GET " and gains a byte before the test, so size() - 4 cannot wrap
        // below zero.
        while (ReadByte(fd, c)) {
          got.push_back(c);
          if (got.size() > 8192 || got.compare(got.size() - 4, 4, "\r\n\r\n") == 0) break;
        }
        SendAllBytes(fd, "HTTP/1.0 200 OK\r\nContent-Length: 7\r\nConnection: close\r\n\r\nzarv-ok");
      }
      // Ends the sending side only, then reads until the client closes or goes quiet. Closing with
      // unread input could reset the connection and lose the answer.
      shutdown(fd, zsock::kShutWrite);
      while (ReadByte(fd, c)) {
      }
      zsock::CloseFd(fd);
    }
  });
}

TunnelTarget::~TunnelTarget() {
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
  zsock::CloseFd(listenFd_);
}

uint16_t FreeLocalPort() {
  uint16_t port = 0;
  int fd = ListenLocal(port);
  zsock::CloseFd(fd);
  return port;
}

}  // namespace zarv::test
