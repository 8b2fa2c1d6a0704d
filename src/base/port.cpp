#include "base/port.h"

namespace zarv {

bool ParsePort(std::string_view text, uint16_t& port) {
  if (text.empty()) return false;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    // Tested after each digit, so value peaks at 655359 and cannot wrap.
    if (value > 65535) return false;
  }
  if (value == 0) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

const char* PortProblem(std::string_view text) {
  uint16_t port = 0;
  if (ParsePort(text, port)) return nullptr;
  if (text.empty()) return "no port after the colon";
  for (char c : text) {
    if (c < '0' || c > '9') return "the port is not a decimal number";
  }
  return text.find_first_not_of('0') == std::string_view::npos ? "port 0 is not a port (1 to 65535)"
                                                               : "the port is above 65535";
}

void SplitServerItem(std::string_view item, std::string& host, std::string& port) {
  if (item.size() >= 2 && item[0] == '[') {
    const size_t close = item.find(']');
    // Brackets hold an IPv6 address; anything else keeps the plain reading.
    if (close != std::string_view::npos && item.substr(1, close - 1).find(':') != std::string_view::npos &&
        (close + 1 == item.size() || item[close + 1] == ':')) {
      host = std::string(item.substr(1, close - 1));
      port = close + 1 == item.size() ? std::string("443") : std::string(item.substr(close + 2));
      return;
    }
  }
  const size_t colon = item.find(':');
  host = std::string(colon == std::string_view::npos ? item : item.substr(0, colon));
  port = colon == std::string_view::npos ? std::string("443") : std::string(item.substr(colon + 1));
}

}  // namespace zarv
