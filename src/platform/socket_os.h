// What each system's socket file (socket_posix.cpp, socket_win.cpp) lends the
// shared one (socket.cpp).
#pragma once

#include <cstdint>

namespace zarv::platform {

// A dotted IPv4 address in the system's own reading (Winsock's inet_addr also
// takes the short forms): its address in network order; false when host is no
// such address.
bool DottedIPv4(const char* host, uint32_t& addressNetOrder);

}  // namespace zarv::platform
