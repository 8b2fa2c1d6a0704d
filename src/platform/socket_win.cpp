// IPv4 TCP sockets over Windows Sockets (negotiated at version 1.1).
//
// Error codes are Winsock's own (WSAECONNREFUSED 10061 where POSIX has 111), so
// that log lines show what the system reported.
#include <winsock2.h>

#include <ws2tcpip.h>

#include <climits>
#include <cstring>

#include "platform/socket.h"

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

SocketHandle TcpSocket() {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) {
    Fail(WSAGetLastError());
    return kInvalidSocket;
  }
  // Keep the socket out of child processes the host starts.
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  return static_cast<SocketHandle>(s);
}

bool ResolveIPv4(const char* host, uint32_t& addressNetOrder) {
  if (host == nullptr || host[0] == '\0') return false;
  unsigned long a = inet_addr(host);
  if (a != INADDR_NONE || std::strcmp(host, "255.255.255.255") == 0) {
    addressNetOrder = a;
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
  if (connect(Sock(s), reinterpret_cast<const sockaddr*>(&sin), sizeof(sin)) == 0) return 0;
  int err = WSAGetLastError();
  return Fail(err != 0 ? err : WSAECONNREFUSED);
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
