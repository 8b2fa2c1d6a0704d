// Loopback peers that never answer: a listener that accepts and then stays
// silent (a proxy that never replies), and a listener that never accepts with
// its queue full (a further connect gets no answer, as when SYNs are dropped).
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "lib/sock_shim.h"
#include "platform/socket.h"
#include "platform/socket_wait.h"

namespace zarvtest {

// Binds 127.0.0.1 on a free port and listens with backlog; -1 on failure.
inline int ListenLoopback(int backlog, uint16_t& port) {
  const int fd = zsock::OpenTcp();
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(fd, backlog) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (fd >= 0) zsock::CloseFd(fd);
    return -1;
  }
  port = ntohs(a.sin_port);
  return fd;
}

// Accepts every connection and holds it open without reading or writing.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ListenLoopback(8, port_);
    if (fd_ < 0) return;
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{static_cast<decltype(pollfd::fd)>(fd_), POLLIN, 0};
        if (zsock::PollFds(&p, 1, 20) <= 0) continue;
        const int c = zsock::AcceptFd(fd_);
        if (c < 0) continue;
        held_.push_back(c);
        ++accepted_;
      }
    });
  }
  ~SilentListener() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (int c : held_) zsock::CloseFd(c);
    if (fd_ >= 0) zsock::CloseFd(fd_);
  }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  bool Listening() const { return fd_ >= 0; }
  uint16_t Port() const { return port_; }
  uint32_t Accepted() const { return accepted_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<uint32_t> accepted_{0};
  std::vector<int> held_;  // the accepting thread's until it is joined
  std::thread thread_;
};

// Never accepts; the constructor fills the queue with connects of its own
// until one gets no answer within 200 ms.
class FullListener {
 public:
  FullListener() {
    fd_ = ListenLoopback(0, port_);
    if (fd_ < 0) return;
    const zarv::platform::NetAddress loopback = zarv::platform::FromIPv4(htonl(INADDR_LOOPBACK));
    for (int i = 0; i < 16; ++i) {
      const zarv::platform::SocketHandle s = zarv::platform::TcpSocket();
      if (s == zarv::platform::kInvalidSocket) return;
      held_.push_back(s);
      const int r = zarv::platform::ConnectWaiting(s, loopback, port_, 200, nullptr);
      if (r == zarv::platform::kSockTimedOut) {
        full_ = true;
        return;
      }
      if (r != 0) return;
    }
  }
  ~FullListener() {
    for (zarv::platform::SocketHandle s : held_) zarv::platform::Close(s);
    if (fd_ >= 0) zsock::CloseFd(fd_);
  }
  FullListener(const FullListener&) = delete;
  FullListener& operator=(const FullListener&) = delete;
  bool Full() const { return full_; }
  uint16_t Port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::vector<zarv::platform::SocketHandle> held_;
  bool full_ = false;
};

}  // namespace zarvtest
