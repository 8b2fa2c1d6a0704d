// Bounded waits on a socket, for handshakes that must not block forever on a silent peer.
#pragma once

#include <cstdint>

#include "platform/socket.h"

namespace zarv::platform {

// Waits until s is readable (data, or the peer closed). 1 ready, 0 timed out, -1 error.
int WaitReadable(SocketHandle s, uint32_t timeoutMs);

}  // namespace zarv::platform
