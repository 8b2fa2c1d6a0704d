// The few socket calls zarvsim and the test support need, on BSD sockets and on
// Windows Sockets alike. Sockets are ints on both (Windows keeps socket handles
// within 32 bits).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#if defined(_WIN32)
#include <winsock2.h>

#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#endif

namespace zsock {

#if defined(_WIN32)
constexpr int kNoSignal = 0;  // Windows raises no signal for a gone peer
constexpr int kShutWrite = SD_SEND;
constexpr int kShutBoth = SD_BOTH;

// Starts Windows Sockets once for the process; it stays up until exit.
inline bool Startup() {
  static const bool started = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}
inline int LastError() { return WSAGetLastError(); }
// The system's text for a LastError() code, for messages to a person.
inline std::string ErrorText(int code) {
  char buf[256] = {};
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           static_cast<DWORD>(code), 0, buf, sizeof buf, nullptr);
  while (n > 0 && (buf[n - 1] == '\r' || buf[n - 1] == '\n' || buf[n - 1] == '.')) buf[--n] = '\0';
  return n > 0 ? std::string(buf, n) : "error " + std::to_string(code);
}
inline bool Interrupted() { return WSAGetLastError() == WSAEINTR; }
inline bool WouldBlock() { return WSAGetLastError() == WSAEWOULDBLOCK; }
inline void CloseFd(int fd) { ::closesocket(static_cast<SOCKET>(fd)); }
inline int OpenTcp() {
  if (!Startup()) return -1;
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  return s == INVALID_SOCKET ? -1 : static_cast<int>(s);
}
inline int PollFds(pollfd* fds, size_t n, int timeoutMs) {
  return ::WSAPoll(fds, static_cast<ULONG>(n), timeoutMs);
}
inline int AcceptFd(int listenFd) {
  SOCKET s = ::accept(static_cast<SOCKET>(listenFd), nullptr, nullptr);
  return s == INVALID_SOCKET ? -1 : static_cast<int>(s);
}
inline void SetNonBlocking(int fd, bool on) {
  u_long mode = on ? 1 : 0;
  ::ioctlsocket(static_cast<SOCKET>(fd), FIONBIO, &mode);
}
inline void SetSendTimeout(int fd, uint32_t ms) {
  DWORD v = ms;
  ::setsockopt(static_cast<SOCKET>(fd), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&v), sizeof v);
}
#else
constexpr int kNoSignal = MSG_NOSIGNAL;
constexpr int kShutWrite = SHUT_WR;
constexpr int kShutBoth = SHUT_RDWR;

inline bool Startup() { return true; }
inline int LastError() { return errno; }
inline std::string ErrorText(int code) { return ::strerror(code); }
inline bool Interrupted() { return errno == EINTR; }
inline bool WouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK; }
inline void CloseFd(int fd) { ::close(fd); }
inline int OpenTcp() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }
inline int PollFds(pollfd* fds, size_t n, int timeoutMs) {
  return ::poll(fds, static_cast<nfds_t>(n), timeoutMs);
}
// Accepted sockets stay out of child processes (the proxy tests start peers).
inline int AcceptFd(int listenFd) { return ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC); }
inline void SetNonBlocking(int fd, bool on) {
  int flags = ::fcntl(fd, F_GETFL, 0);
  ::fcntl(fd, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK));
}
inline void SetSendTimeout(int fd, uint32_t ms) {
  timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}
#endif

// A poll entry waiting for input on fd.
inline pollfd Watch(int fd) {
  pollfd p{};
  p.fd = fd;
  p.events = POLLIN;
  return p;
}

inline int SetOpt(int fd, int level, int name, const void* value, size_t size) {
  return ::setsockopt(fd, level, name, static_cast<const char*>(value), static_cast<socklen_t>(size));
}
inline long SendSome(int fd, const void* data, size_t n) {
  return static_cast<long>(::send(fd, static_cast<const char*>(data), static_cast<int>(n), kNoSignal));
}
inline long RecvSome(int fd, void* data, size_t n) {
  return static_cast<long>(::recv(fd, static_cast<char*>(data), static_cast<int>(n), 0));
}

// A connected pair on loopback (listener, connect, accept), for waking a poll
// on both systems; the read end does not block.
inline bool WakePair(int& readEnd, int& writeEnd) {
  readEnd = writeEnd = -1;
  int l = OpenTcp();
  if (l < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  int w = -1, r = -1;
  if (::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(l, 1) == 0 &&
      ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len) == 0 && (w = OpenTcp()) >= 0 &&
      ::connect(w, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    r = static_cast<int>(::accept(l, nullptr, nullptr));
  }
  CloseFd(l);
  if (r < 0) {
    if (w >= 0) CloseFd(w);
    return false;
  }
  SetNonBlocking(r, true);
  int one = 1;
  SetOpt(w, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  readEnd = r;
  writeEnd = w;
  return true;
}

}  // namespace zsock
