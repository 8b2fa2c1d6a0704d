// IPv4 TCP sockets over BSD sockets.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/socket.h"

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

SocketHandle TcpSocket() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) {
    Fail(errno);
    return kInvalidSocket;
  }
  return fd;
}

bool ResolveIPv4(const char* host, uint32_t& addressNetOrder) {
  if (host == nullptr || host[0] == '\0') return false;
  in_addr a{};
  if (inet_pton(AF_INET, host, &a) == 1) {
    addressNetOrder = a.s_addr;
    return true;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &list) != 0 || list == nullptr) return false;
  bool found = false;
  for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET && ai->ai_addr != nullptr && ai->ai_addrlen >= sizeof(sockaddr_in)) {
      sockaddr_in sin;
      std::memcpy(&sin, ai->ai_addr, sizeof(sin));
      addressNetOrder = sin.sin_addr.s_addr;
      found = true;
      break;
    }
  }
  freeaddrinfo(list);
  return found;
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
  if (connect(Fd(s), reinterpret_cast<const sockaddr*>(&sin), sizeof(sin)) == 0) return 0;
  int err = errno;
  if (err == EINTR) err = FinishInterruptedConnect(Fd(s));
  return err == 0 ? 0 : Fail(err);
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
