// The recording relay on POSIX sockets (see relay.h).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "relay.h"

namespace zarvtap {

namespace {

constexpr int kConnectTimeoutS = 5;
// Also the longest a stop or freeze request waits for an idle relay thread if its wake byte is
// lost.
constexpr int kPollMs = 100;

// Connects to host:port within kConnectTimeoutS; -1 on failure.
int ConnectTo(const Upstream& u) {
  addrinfo hints{};
  // Only IPv4 addresses are looked up.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(u.port);
  if (::getaddrinfo(u.host.c_str(), port.c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    // The limit applies to each address in turn, so a host with three silent addresses can take 15
    // s; the name lookup is not covered by it.
    timeval tv{kConnectTimeoutS, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);  // bounds connect()
    if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      ::close(fd);
      fd = -1;
      continue;
    }
    // Zero lifts the limit again. Otherwise a send to a slow server would fail after 5 s and
    // SendAll would report the connection as lost.
    timeval none{0, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ::freeaddrinfo(found);
  return fd;
}

// send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into an
// error return instead of a SIGPIPE, which would by default end the process.
bool SendAll(int fd, const uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::send(fd, data + done, size - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

// State shared by the caller and the relay thread. Start() sets the descriptors before the thread
// exists and Stop() closes its own after the join, so they need no lock. What changes while both
// run is atomic, except problem, which mu guards.
struct RecordingRelay::Impl {
  std::vector<Upstream> upstreams;
  zarvsim::RecordingWriter* writer = nullptr;
  std::unique_ptr<zarvsim::FrameRecorder> recorder;
  int listenFd = -1, wakeRd = -1, wakeWr = -1;
  int clientFd = -1, upFd = -1;  // relay thread only
  int readyFd = -1;              // connected by Start() for the first client
  std::thread thread;
  std::atomic<bool> stop{false};
  std::atomic<uint16_t> port{0};
  std::atomic<bool> frozen{false};
  std::atomic<uint64_t> forwarded{0};
  mutable std::mutex mu;
  std::string problem;

  void Note(const std::string& why) {
    std::lock_guard<std::mutex> lock(mu);
    // Keeps the first reason, since later ones may only follow from it.
    if (problem.empty()) problem = why;
  }

  void ClosePair() {
    if (clientFd >= 0) ::close(clientFd);
    if (upFd >= 0) ::close(upFd);
    // Marks both as closed, so a second call does nothing.
    clientFd = upFd = -1;
  }

  void Accept() {
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    ClosePair();  // the library keeps one connection at a time
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // The first client takes over the connection made by Start(), and the loop then ends at once.
    // Later clients find -1 here and connect anew, during which the thread serves nothing else.
    upFd = readyFd;
    readyFd = -1;
    for (const Upstream& u : upstreams) {
      if (upFd >= 0) break;
      upFd = ConnectTo(u);
    }
    if (upFd < 0) {
      ::close(fd);
      Note("no server of the list accepted a connection");
      return;
    }
    clientFd = fd;
    // The count and the recorder belong to one connection, so both start again with the new
    // client.
    forwarded = 0;
    recorder->Reset();
  }

  // Moves what is waiting on from to to; false when the connection ended.
  bool Pump(int from, int to, bool record) {
    uint8_t buf[65536];
    // Takes one chunk per call and returns to poll, so neither direction can starve the other. A
    // result of 0 means the peer has closed.
    const ssize_t n = ::recv(from, buf, sizeof buf, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (n <= 0) return false;
    // A recording failure is only noted; the bytes are still passed on, so the client keeps
    // working.
    if (record && !recorder->Feed(buf, static_cast<size_t>(n), zarvsim::NowMicros()))
      Note("the server's byte stream could not be cut into frames, or the recording could not be written");
    if (!SendAll(to, buf, static_cast<size_t>(n))) return false;
    // Counted only after the whole chunk was sent, and only for the server's direction.
    if (record) forwarded += static_cast<uint64_t>(n);
    return true;
  }

  void Run() {
    while (!stop) {
      // Frozen: the server's bytes wait in the socket, unread.
      pollfd fds[4] = {
          {wakeRd, POLLIN, 0}, {listenFd, POLLIN, 0}, {clientFd, POLLIN, 0}, {frozen ? -1 : upFd, POLLIN, 0}};
      // Without a client only the wake pipe and the listener are polled. poll() skips a negative
      // descriptor and reports no events for it, which is how freezing silences the server's side.
      const nfds_t count = clientFd >= 0 ? 4 : 2;
      // A timeout or an interrupted call goes back to test stop.
      if (::poll(fds, count, kPollMs) <= 0) continue;
      if (stop) break;
      if (fds[0].revents) {
        char sink[16];
        // The bytes serve only to wake the thread; the read end is non-blocking, so the loop ends
        // once the pipe is empty.
        while (::read(wakeRd, sink, sizeof sink) > 0) {
        }
      }
      if (fds[1].revents & POLLIN) {
        Accept();
        // Accept() has replaced the pair, so the other results in fds refer to old descriptors and
        // must not be used.
        continue;
      }
      if (count < 4) continue;
      bool open = true;
      // The server's bytes first, so that they are recorded before the client acts on them.
      if (fds[3].revents & (POLLIN | POLLHUP | POLLERR)) open = Pump(upFd, clientFd, true);
      // Skipped when the server's side has just ended, since the pair is about to be closed.
      if (open && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) open = Pump(clientFd, upFd, false);
      if (!open) ClosePair();
    }
    ClosePair();
    // Still open only when no client was ever accepted.
    if (readyFd >= 0) ::close(readyFd);
    readyFd = -1;
  }
};

RecordingRelay::RecordingRelay() : impl_(std::make_unique<Impl>()) {}
// Stop() joins the thread, since destroying a std::thread that is still joinable ends the program.
RecordingRelay::~RecordingRelay() { Stop(); }

bool RecordingRelay::Start(const std::vector<Upstream>& upstreams, zarvsim::RecordingWriter& writer,
                           std::string& error) {
  Impl& s = *impl_;
  if (s.thread.joinable()) {
    error = "relay already running";
    return false;
  }
  s.upstreams = upstreams;
  s.writer = &writer;
  s.recorder = std::make_unique<zarvsim::FrameRecorder>(writer);
  // Connecting now lets the caller tell "no server" from a lost connection.
  for (const Upstream& u : upstreams) {
    s.readyFd = ConnectTo(u);
    if (s.readyFd >= 0) break;
  }
  if (s.readyFd < 0) {
    error = "no server of the list accepted a connection";
    return false;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::string("relay socket: ") + std::strerror(errno);
    ::close(s.readyFd);
    s.readyFd = -1;
    return false;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // bind() gets port 0, so the system picks a free one; getsockname() then writes it back into
  // addr, where it is read for port.
  socklen_t len = sizeof addr;
  int pipeFds[2];
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      ::pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC) != 0) {
    // errno is read before the close() calls can change it. The pipe is made last in the chain, so
    // on this path there are no pipe ends to close.
    error = std::string("relay listen on 127.0.0.1: ") + std::strerror(errno);
    ::close(fd);
    ::close(s.readyFd);
    s.readyFd = -1;
    return false;
  }
  s.listenFd = fd;
  s.wakeRd = pipeFds[0];
  s.wakeWr = pipeFds[1];
  s.port = ntohs(addr.sin_port);
  s.stop = false;
  // The thread refers to the Impl on the heap, which stays in place until the destructor has
  // joined it.
  s.thread = std::thread([&s] { s.Run(); });
  return true;
}

uint16_t RecordingRelay::Port() const { return impl_->port; }

void RecordingRelay::Freeze() {
  // Set before the wake byte, so the woken thread already sees it. This call does not wait: a
  // chunk that Pump() is handling is still finished.
  impl_->frozen = true;
  const char c = 'f';
  const ssize_t r = ::write(impl_->wakeWr, &c, 1);
  (void)r;  // the poll timeout wakes the thread as well
}

uint64_t RecordingRelay::ForwardedBytes() const { return impl_->forwarded; }

void RecordingRelay::Stop() {
  Impl& s = *impl_;
  // False before a start and after a join, so a repeated call returns here.
  if (!s.thread.joinable()) return;
  s.stop = true;
  const char c = 's';
  const ssize_t r = ::write(s.wakeWr, &c, 1);
  (void)r;  // the poll timeout wakes the thread as well
  // The descriptors are closed only after the join, because the thread polls them until it ends.
  s.thread.join();
  ::close(s.listenFd);
  ::close(s.wakeRd);
  ::close(s.wakeWr);
  s.listenFd = s.wakeRd = s.wakeWr = -1;
}

std::string RecordingRelay::Problem() const {
  // The relay thread may be writing the text in Note(), so the copy is made under the lock.
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->problem;
}

}  // namespace zarvtap
