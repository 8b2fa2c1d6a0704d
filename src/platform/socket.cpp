// The parts of the socket layer that both systems share: sending a whole
// buffer, and the name lookups, whose getaddrinfo is the same call on both.
#include "platform/socket.h"

#if defined(_WIN32)
#include <winsock2.h>

#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/socket_os.h"

namespace zarv::platform {

int64_t SendAll(SocketHandle s, const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  size_t total = 0;
  while (total < n) {
    const int64_t sent = Send(s, p + total, n - total);
    if (sent < 0) return -1;
    if (sent == 0) break;
    total += static_cast<size_t>(sent);
  }
  return static_cast<int64_t>(total);
}

namespace {

bool SameAddress(const NetAddress& a, const NetAddress& b) {
  return a.v6 == b.v6 && a.scopeId == b.scopeId && std::memcmp(a.bytes, b.bytes, a.v6 ? 16 : 4) == 0;
}

void AddOnce(std::vector<NetAddress>& list, const NetAddress& a) {
  for (const NetAddress& known : list) {
    if (SameAddress(known, a)) return;
  }
  list.push_back(a);
}

// IPv4 entries into v4, IPv6 ones into v6, in the system's order.
void TakeAddresses(const addrinfo* list, std::vector<NetAddress>& v4, std::vector<NetAddress>& v6) {
  for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_addr == nullptr) continue;
    NetAddress a;
    if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in)) {
      sockaddr_in sin;
      std::memcpy(&sin, ai->ai_addr, sizeof(sin));
      std::memcpy(a.bytes, &sin.sin_addr, 4);
      AddOnce(v4, a);
    } else if (ai->ai_family == AF_INET6 && ai->ai_addrlen >= sizeof(sockaddr_in6)) {
      sockaddr_in6 sin6;
      std::memcpy(&sin6, ai->ai_addr, sizeof(sin6));
      a.v6 = true;
      std::memcpy(a.bytes, &sin6.sin6_addr, 16);
      a.scopeId = sin6.sin6_scope_id;
      AddOnce(v6, a);
    }
  }
}

bool Lookup(const char* host, int family, int flags, std::vector<NetAddress>& v4,
            std::vector<NetAddress>& v6) {
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = flags;
  addrinfo* list = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &list) != 0 || list == nullptr) return false;
  TakeAddresses(list, v4, v6);
  freeaddrinfo(list);
  return true;
}

}  // namespace

bool ResolveIPv4(const char* host, uint32_t& addressNetOrder) {
  if (host == nullptr || host[0] == '\0') return false;
  if (DottedIPv4(host, addressNetOrder)) return true;
  std::vector<NetAddress> v4;
  std::vector<NetAddress> v6;
  if (!Lookup(host, AF_INET, 0, v4, v6) || v4.empty()) return false;
  std::memcpy(&addressNetOrder, v4.front().bytes, 4);
  return true;
}

NetAddress FromIPv4(uint32_t addressNetOrder) {
  NetAddress a;
  std::memcpy(a.bytes, &addressNetOrder, 4);
  return a;
}

bool ResolveAll(const char* host, std::vector<NetAddress>& out) {
  out.clear();
  if (host == nullptr || host[0] == '\0') return false;
  std::vector<NetAddress> v4;
  std::vector<NetAddress> v6;
  // Brackets belong to the list's form, never to an address (some resolvers take them).
  if (std::strpbrk(host, "[]") != nullptr) return false;
  if (std::strchr(host, ':') != nullptr) {
    // Only an IPv6 address holds a colon; it is never looked up as a name.
    Lookup(host, AF_INET6, AI_NUMERICHOST, v4, v6);
  } else {
    uint32_t dotted = 0;
    // The IPv4 forms keep their own reading, names their IPv4 answers first:
    // a name that reached an IPv4 server before still reaches it first.
    if (DottedIPv4(host, dotted)) {
      v4.push_back(FromIPv4(dotted));
    } else {
      Lookup(host, AF_UNSPEC, 0, v4, v6);
    }
  }
  out = v4;
  out.insert(out.end(), v6.begin(), v6.end());
  return !out.empty();
}

}  // namespace zarv::platform
