// TCP sockets over IPv4 and IPv6. Every call retries on EINTR; send never raises SIGPIPE.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zarv::platform {

using SocketHandle = intptr_t;
inline constexpr SocketHandle kInvalidSocket = -1;

// Starts and stops the socket layer (a no-op on POSIX).
bool NetStartup();
void NetCleanup();

// A new IPv4 stream socket, or kInvalidSocket.
SocketHandle TcpSocket();

// Resolves a dotted quad or a host name to an IPv4 address in network order.
bool ResolveIPv4(const char* host, uint32_t& addressNetOrder);

// Dotted-quad text of an address in network order into out (16 bytes).
void FormatIPv4(uint32_t addressNetOrder, char out[16]);

// Blocking connect; 0 on success, otherwise the socket error code.
int Connect(SocketHandle s, uint32_t addressNetOrder, uint16_t port);

// One address of either family: 4 bytes (network order) for IPv4, 16 for IPv6.
struct NetAddress {
  bool v6 = false;
  uint8_t bytes[16] = {};
  uint32_t scopeId = 0;  // IPv6 zone (fe80::1%2); 0 for others
};

// Longest text FormatAddress writes, terminator included.
inline constexpr size_t kAddressTextSize = 64;

// Every address of host, IPv4 ones first: a dotted IPv4 address read exactly as
// ResolveIPv4 reads it, an IPv6 address (no brackets) as itself, a name as the
// system resolves it over both families, each address once. False when none.
bool ResolveAll(const char* host, std::vector<NetAddress>& out);

// The address of an IPv4 one in network order.
NetAddress FromIPv4(uint32_t addressNetOrder);

// Numeric text of an address ("127.0.0.1", "::1"), without brackets.
void FormatAddress(const NetAddress& address, char* out, size_t size);

// A new stream socket of the address's family, or kInvalidSocket.
SocketHandle TcpSocketFor(const NetAddress& address);

// Blocking connect of a socket of the address's family; 0 or the socket error code.
int ConnectTo(SocketHandle s, const NetAddress& address, uint16_t port);

// Bytes sent (possibly fewer than n), or -1 on error.
int64_t Send(SocketHandle s, const void* data, size_t n);
// Writes all n bytes: the total written (short when a send wrote 0), or -1 on
// a socket error. The send thread and the proxy handshakes both use it.
int64_t SendAll(SocketHandle s, const void* data, size_t n);

// Bytes received, 0 when the peer closed, -1 on error.
int64_t Recv(SocketHandle s, void* data, size_t n);

// Ends both directions so that a thread blocked in Recv returns.
void Shutdown(SocketHandle s);
void Close(SocketHandle s);

// The last socket error code of this thread.
int LastSocketError();

// The system's codes for the errors callers and tests tell apart (Winsock's on
// Windows: 10061 where POSIX has 111).
#if defined(_WIN32)
inline constexpr bool kWindowsSockets = true;
inline constexpr int kSockConnRefused = 10061;  // WSAECONNREFUSED
inline constexpr int kSockConnReset = 10054;    // WSAECONNRESET
inline constexpr int kSockConnAborted = 10053;  // WSAECONNABORTED
inline constexpr int kSockBrokenPipe = 10058;   // WSAESHUTDOWN: sending after the peer went
inline constexpr int kSockBadHandle = 10038;    // WSAENOTSOCK
inline constexpr int kSockTimedOut = 10060;     // WSAETIMEDOUT
inline constexpr int kSockCancelled = 10103;    // WSAECANCELLED
#else
inline constexpr bool kWindowsSockets = false;
inline constexpr int kSockConnRefused = 111;  // ECONNREFUSED
inline constexpr int kSockConnReset = 104;    // ECONNRESET
inline constexpr int kSockConnAborted = 103;  // ECONNABORTED
inline constexpr int kSockBrokenPipe = 32;    // EPIPE
inline constexpr int kSockBadHandle = 9;      // EBADF
inline constexpr int kSockTimedOut = 110;     // ETIMEDOUT
inline constexpr int kSockCancelled = 125;    // ECANCELED
#endif

}  // namespace zarv::platform
