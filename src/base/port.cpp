/*
 * Folds decimal digits into a number and writes port only on success.
 */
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

}  // namespace zarv
