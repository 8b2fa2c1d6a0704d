// TCP sockets over IPv4 and IPv6 on Windows Sockets (negotiated at version 1.1).
//
// Error codes are Winsock's own (WSAECONNREFUSED 10061 where POSIX has 111), so
// that log lines show what the system reported.
#include <winsock2.h>

#include <ws2tcpip.h>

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

// Kept per thread so that logging between a failed call and the query does not
// lose the code.
thread_local int tLastError = 0;

SOCKET Sock(SocketHandle s) { return static_cast<SOCKET>(s); }

bool Valid(SocketHandle s) { return s != kInvalidSocket && Sock(s) != INVALID_SOCKET; }

int Fail(int code) {
  tLastError = code;
  return code;
}

int64_t FailIo(int code) {
  tLastError = code;
  return -1;
}

// send and recv take an int length.
int Chunk(size_t n) { return n > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n); }

static_assert(kSockConnRefused == WSAECONNREFUSED && kSockConnReset == WSAECONNRESET &&
              kSockConnAborted == WSAECONNABORTED && kSockBrokenPipe == WSAESHUTDOWN &&
              kSockBadHandle == WSAENOTSOCK);

}  // namespace

bool NetStartup() {
  WSADATA data{};
  int r = WSAStartup(MAKEWORD(1, 1), &data);
  if (r != 0) {
    Fail(r);
    return false;
  }
  return true;
}

void NetCleanup() {
  if (WSACleanup() != 0) Fail(WSAGetLastError());
}

namespace {

SocketHandle OpenStream(int family) {
  SOCKET s = socket(family, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) {
    Fail(WSAGetLastError());
    return kInvalidSocket;
  }
  // Keep the socket out of child processes the host starts.
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  return static_cast<SocketHandle>(s);
}

int ConnectRaw(SocketHandle s, const sockaddr* address, int length) {
  if (!Valid(s)) return Fail(kSockBadHandle);
  if (connect(Sock(s), address, length) == 0) return 0;
  int err = WSAGetLastError();
  return Fail(err != 0 ? err : WSAECONNREFUSED);
}

}  // namespace

SocketHandle TcpSocket() { return OpenStream(AF_INET); }

bool DottedIPv4(const char* host, uint32_t& addressNetOrder) {
  unsigned long a = inet_addr(host);
  if (a == INADDR_NONE && std::strcmp(host, "255.255.255.255") != 0) return false;
  addressNetOrder = a;
  return true;
}

void FormatIPv4(uint32_t addressNetOrder, char out[16]) {
  const auto* b = reinterpret_cast<const unsigned char*>(&addressNetOrder);
  // Four octets of at most three digits and three dots always fit in 16 bytes.
  int n = 0;
  for (int i = 0; i < 4; ++i) {
    unsigned v = b[i];
    if (i > 0) out[n++] = '.';
    if (v >= 100) out[n++] = static_cast<char>('0' + v / 100);
    if (v >= 10) out[n++] = static_cast<char>('0' + v / 10 % 10);
    out[n++] = static_cast<char>('0' + v % 10);
  }
  out[n] = '\0';
}

int Connect(SocketHandle s, uint32_t addressNetOrder, uint16_t port) {
  if (!Valid(s)) return Fail(kSockBadHandle);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = addressNetOrder;
  sin.sin_port = htons(port);
  return ConnectRaw(s, reinterpret_cast<const sockaddr*>(&sin), sizeof(sin));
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

namespace {

// The system's form of address:port; its length.
int ToSockaddr(const NetAddress& address, uint16_t port, sockaddr_storage& out) {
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

// Waits in slices for a connect in progress on s: its outcome, WSAETIMEDOUT
// past timeoutMs (0: none of ours) or WSAECANCELLED once cancel is set.
int AwaitConnect(SOCKET s, uint32_t timeoutMs, const CancelEvent* cancel) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (cancel != nullptr && cancel->IsSet()) return kSockCancelled;
    long long slice = kCancelSliceMs;
    if (timeoutMs != 0) {
      const long long left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return kSockTimedOut;
      if (left < slice) slice = left;
    }
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    timeval tv{0, static_cast<long>(slice) * 1000L};
    const int r = select(0, nullptr, &writable, &failed, &tv);
    if (r == SOCKET_ERROR) return WSAGetLastError();
    if (cancel != nullptr && cancel->IsSet()) return kSockCancelled;
    if (r == 0) continue;
    if (FD_ISSET(s, &writable)) return 0;
    int err = 0;
    int len = sizeof(err);
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0)
      return WSAGetLastError();
    return err != 0 ? err : WSAECONNREFUSED;
  }
}

}  // namespace

int ConnectWaiting(SocketHandle s, const NetAddress& address, uint16_t port, uint32_t timeoutMs,
                   const CancelEvent* cancel) {
  if (timeoutMs == 0 && cancel == nullptr) return ConnectTo(s, address, port);
  if (!Valid(s)) return Fail(kSockBadHandle);
  if (cancel != nullptr && cancel->IsSet()) return Fail(kSockCancelled);
  sockaddr_storage ss;
  const int length = ToSockaddr(address, port, ss);
  u_long on = 1;
  if (ioctlsocket(Sock(s), FIONBIO, &on) != 0) return Fail(WSAGetLastError());
  int err = 0;
  if (connect(Sock(s), reinterpret_cast<const sockaddr*>(&ss), length) != 0) {
    err = WSAGetLastError();
    if (err == WSAEWOULDBLOCK) err = AwaitConnect(Sock(s), timeoutMs, cancel);
  }
  // The threads that use the socket later read and write it blocking.
  u_long off = 0;
  if (ioctlsocket(Sock(s), FIONBIO, &off) != 0 && err == 0) err = WSAGetLastError();
  return err == 0 ? 0 : Fail(err);
}

int64_t Send(SocketHandle s, const void* data, size_t n) {
  if (!Valid(s)) return FailIo(kSockBadHandle);
  // Windows raises no signal for a peer that has gone; the call fails instead.
  int r = send(Sock(s), static_cast<const char*>(data), Chunk(n), 0);
  if (r == SOCKET_ERROR) return FailIo(WSAGetLastError());
  return r;
}

int64_t Recv(SocketHandle s, void* data, size_t n) {
  if (!Valid(s)) return FailIo(kSockBadHandle);
  int r = recv(Sock(s), static_cast<char*>(data), Chunk(n), 0);
  if (r != SOCKET_ERROR) return r;
  int err = WSAGetLastError();
  // A read ended by our own Shutdown is an end of stream, as on POSIX.
  if (err == WSAESHUTDOWN) return 0;
  return FailIo(err);
}

void Shutdown(SocketHandle s) {
  if (Valid(s) && shutdown(Sock(s), SD_BOTH) != 0) Fail(WSAGetLastError());
}

void Close(SocketHandle s) {
  if (Valid(s) && closesocket(Sock(s)) != 0) Fail(WSAGetLastError());
}

int LastSocketError() { return tLastError; }

}  // namespace zarv::platform
