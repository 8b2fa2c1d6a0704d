// The platform-neutral part of the recording relay: the server list.
#include "relay.h"

#include <cerrno>
#include <cstdlib>

namespace zarvtap {

// After a failure, out may still hold the entries read before the bad one, so use it only when the
// result is true.
bool ParseServerList(const std::string& list, std::vector<Upstream>& out, std::string& error) {
  out.clear();
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find_first_of(",;", start);
    if (end == std::string::npos) end = list.size();
    std::string item = list.substr(start, end - start);
    start = end + 1;
    if (item.empty()) continue;  // ';' may end the last group
    Upstream u;
    // Splits at the last colon; without one, substr takes the whole item and the default port
    // stays.
    const size_t colon = item.rfind(':');
    u.host = item.substr(0, colon);
    if (colon != std::string::npos) {
      const std::string port = item.substr(colon + 1);
      char* stop = nullptr;
      errno = 0;
      const unsigned long v = std::strtoul(port.c_str(), &stop, 10);
      // strtoul accepts a minus sign and wraps the value, so the sign is tested separately. *stop
      // catches trailing text as in "80x", and errno catches overflow.
      if (port.empty() || port[0] == '-' || *stop != '\0' || errno != 0 || v == 0 || v > 65535) {
        error = "bad port in the server list: " + item;
        return false;
      }
      u.port = static_cast<uint16_t>(v);
    }
    if (u.host.empty()) {
      error = "empty host in the server list: " + item;
      return false;
    }
    out.push_back(u);
  }
  if (out.empty()) error = "no server in the list: " + list;
  return !out.empty();
}

}  // namespace zarvtap
