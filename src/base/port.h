// The one parser of port texts (server list entries and the proxy port), and
// the split of one server list item into host and port.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zarv {

// Decimal digits only, value 1 to 65535; leading zeros are accepted ("000080"
// is 80), as the system's integer conversion of port texts reads them.
// Anything else (empty, sign, space, trailing text, 0, too large) is refused.
bool ParsePort(std::string_view text, uint16_t& port);

// Why ParsePort refuses text, in words; null when it is a port.
const char* PortProblem(std::string_view text);

// One server list item, blanks already removed: "[addr]" or "[addr]:port" with
// an IPv6 address (a colon inside the brackets) gives the address without
// brackets; every other item splits at its first colon. No port gives "443".
void SplitServerItem(std::string_view item, std::string& host, std::string& port);

// Room of a server list entry's fields, terminator included: longer host and
// port texts are cut to 39 and 7 characters.
inline constexpr size_t kServerHostField = 40;
inline constexpr size_t kServerPortField = 8;

}  // namespace zarv
