// The one parser of port texts (server list entries and the proxy port).
#pragma once

#include <cstdint>
#include <string_view>

namespace zarv {

// Decimal digits only, value 1 to 65535; leading zeros are accepted ("000080"
// is 80), as the system's integer conversion of port texts reads them.
// Anything else (empty, sign, space, trailing text, 0, too large) is refused.
bool ParsePort(std::string_view text, uint16_t& port);

}  // namespace zarv
