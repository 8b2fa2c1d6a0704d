// TCP sockets over IPv4 and IPv6 on BSD sockets.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/socket.h"
#include "platform/socket_os.h"
#include "platform/socket_wait.h"

namespace zarv::platform {

namespace {

// Kept per thread so that logging between a failed call and the query (which
// may touch errno) does not lose the code.
thread_local int tLastError = 0;

int Fd(SocketHandle s) { return static_cast<int>(s); }

bool ValidFd(SocketHandle s) { return s >= 0 && s <= INT_MAX; }

int Fail(int code) {
  tLastError = code;
  return code;
}

int64_t FailIo(int code) {
  tLastError = code;
  return -1;
}

// A connect interrupted by a signal goes on in the background; wait for its
// outcome instead of calling connect again (which would answer EALREADY).
int FinishInterruptedConnect(int fd) {
  pollfd p{fd, POLLOUT, 0};
  for (;;) {
    int r = poll(&p, 1, -1);
    if (r > 0) break;
    if (r < 0 && errno != EINTR) return errno;
  }
  int err = 0;
  socklen_t len = sizeof(err);
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
  return err;
}

static_assert(kSockConnRefused == ECONNREFUSED && kSockConnReset == ECONNRESET &&
              kSockConnAborted == ECONNABORTED && kSockBrokenPipe == EPIPE && kSockBadHandle == EBADF);

}  // namespace

bool NetStartup() { return true; }

void NetCleanup() {}

namespace {

SocketHandle OpenStream(int family) {
  int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) {
    Fail(errno);
    return kInvalidSocket;
  }
  return fd;
}

int ConnectRaw(SocketHandle s, const sockaddr* address, socklen_t length) {
  if (!ValidFd(s)) return Fail(EBADF);
  if (connect(Fd(s), address, length) == 0) return 0;
  int err = errno;
  if (err == EINTR) err = FinishInterruptedConnect(Fd(s));
  return err == 0 ? 0 : Fail(err);
}

}  // namespace

SocketHandle TcpSocket() { return OpenStream(AF_INET); }

bool DottedIPv4(const char* host, uint32_t& addressNetOrder) {
  in_addr a{};
  if (inet_pton(AF_INET, host, &a) != 1) return false;
  addressNetOrder = a.s_addr;
  return true;
}

void FormatIPv4(uint32_t addressNetOrder, char out[16]) {
  in_addr a{};
  a.s_addr = addressNetOrder;
  if (inet_ntop(AF_INET, &a, out, 16) == nullptr) out[0] = '\0';
}

int Connect(SocketHandle s, uint32_t addressNetOrder, uint16_t port) {
  if (!ValidFd(s)) return Fail(EBADF);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = addressNetOrder;
  sin.sin_port = htons(port);
  return ConnectRaw(s, reinterpret_cast<const sockaddr*>(&sin), sizeof(sin));
}

namespace {

// The system's form of address:port; its length.
socklen_t ToSockaddr(const NetAddress& address, uint16_t port, sockaddr_storage& out) {
  out = sockaddr_storage{};
  if (!address.v6) {
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    std::memcpy(&sin.sin_addr, address.bytes, 4);
    sin.sin_port = htons(port);
    std::memcpy(&out, &sin, sizeof(sin));
    return sizeof(sin);
  }
  sockaddr_in6 sin6{};
  sin6.sin6_family = AF_INET6;
  std::memcpy(&sin6.sin6_addr, address.bytes, 16);
  sin6.sin6_scope_id = address.scopeId;
  sin6.sin6_port = htons(port);
  std::memcpy(&out, &sin6, sizeof(sin6));
  return sizeof(sin6);
}

// Waits for a connect in progress on fd: its outcome, ETIMEDOUT past timeoutMs
// (0: none of ours) or ECANCELED once cancel is set.
int AwaitConnect(int fd, uint32_t timeoutMs, const CancelEvent* cancel) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  const int wake = cancel != nullptr ? static_cast<int>(cancel->WaitHandle()) : -1;
  for (;;) {
    if (cancel != nullptr && cancel->IsSet()) return ECANCELED;
    long long left = -1;
    if (timeoutMs != 0) {
      left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return ETIMEDOUT;
    }
    int slice = left > INT_MAX ? INT_MAX : static_cast<int>(left);
    if (cancel != nullptr && wake < 0 && (slice < 0 || slice > static_cast<int>(kCancelSliceMs)))
      slice = static_cast<int>(kCancelSliceMs);
    pollfd p[2] = {{fd, POLLOUT, 0}, {wake, POLLIN, 0}};
    const int r = poll(p, wake >= 0 ? 2 : 1, slice);
    if (r < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (cancel != nullptr && cancel->IsSet()) return ECANCELED;
    if (r > 0 && p[0].revents != 0) {
      int err = 0;
      socklen_t len = sizeof(err);
      if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
      return err;
    }
  }
}

}  // namespace

int ConnectWaiting(SocketHandle s, const NetAddress& address, uint16_t port, uint32_t timeoutMs,
                   const CancelEvent* cancel) {
  if (timeoutMs == 0 && cancel == nullptr) return ConnectTo(s, address, port);
  if (!ValidFd(s)) return Fail(EBADF);
  if (cancel != nullptr && cancel->IsSet()) return Fail(ECANCELED);
  sockaddr_storage ss;
  const socklen_t length = ToSockaddr(address, port, ss);
  const int fd = Fd(s);
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return Fail(errno);
  int err = 0;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&ss), length) != 0) {
    err = errno;
    if (err == EINPROGRESS || err == EINTR) err = AwaitConnect(fd, timeoutMs, cancel);
  }
  // The threads that use the socket later read and write it blocking.
  if (fcntl(fd, F_SETFL, flags) != 0 && err == 0) err = errno;
  return err == 0 ? 0 : Fail(err);
}

void FormatAddress(const NetAddress& address, char* out, size_t size) {
  if (out == nullptr || size == 0) return;
  out[0] = '\0';
  if (!address.v6) {
    uint32_t v4 = 0;
    std::memcpy(&v4, address.bytes, 4);
    char dotted[16];
    FormatIPv4(v4, dotted);
    std::snprintf(out, size, "%s", dotted);
    return;
  }
  sockaddr_in6 sin6{};
  sin6.sin6_family = AF_INET6;
  std::memcpy(&sin6.sin6_addr, address.bytes, 16);
  sin6.sin6_scope_id = address.scopeId;
  char text[NI_MAXHOST];
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&sin6), sizeof(sin6), text, sizeof(text), nullptr, 0,
                  NI_NUMERICHOST) == 0) {
    std::snprintf(out, size, "%s", text);
  }
}

SocketHandle TcpSocketFor(const NetAddress& address) {
  if (!address.v6) return TcpSocket();
  return OpenStream(AF_INET6);
}

int ConnectTo(SocketHandle s, const NetAddress& address, uint16_t port) {
  if (!address.v6) {
    uint32_t v4 = 0;
    std::memcpy(&v4, address.bytes, 4);
    return Connect(s, v4, port);
  }
  sockaddr_in6 sin6{};
  sin6.sin6_family = AF_INET6;
  std::memcpy(&sin6.sin6_addr, address.bytes, 16);
  sin6.sin6_scope_id = address.scopeId;
  sin6.sin6_port = htons(port);
  return ConnectRaw(s, reinterpret_cast<const sockaddr*>(&sin6), sizeof(sin6));
}

int64_t Send(SocketHandle s, const void* data, size_t n) {
  if (!ValidFd(s)) return FailIo(EBADF);
  for (;;) {
    // MSG_NOSIGNAL: a peer that has gone gives EPIPE instead of killing the host.
    ssize_t r = send(Fd(s), data, n, MSG_NOSIGNAL);
    if (r >= 0) return r;
    if (errno != EINTR) return FailIo(errno);
  }
}

int64_t Recv(SocketHandle s, void* data, size_t n) {
  if (!ValidFd(s)) return FailIo(EBADF);
  for (;;) {
    ssize_t r = recv(Fd(s), data, n, 0);
    if (r >= 0) return r;
    if (errno != EINTR) return FailIo(errno);
  }
}

void Shutdown(SocketHandle s) {
  if (ValidFd(s) && shutdown(Fd(s), SHUT_RDWR) != 0) Fail(errno);
}

void Close(SocketHandle s) {
  // Not retried on EINTR: Linux has released the descriptor either way.
  if (ValidFd(s) && close(Fd(s)) != 0) Fail(errno);
}

int LastSocketError() { return tLastError; }

}  // namespace zarv::platform
