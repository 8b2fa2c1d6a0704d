// What the request encoders and decoders need from the one ZarvComm object,
// without depending on the object itself.
#pragma once

#include <cstdint>

namespace zarv {

// True while the object counts itself connected (status 900).
bool CommIsConnected();

// Copies count bytes into the send queue and signals the send thread.
// 0 on success, -3 out of memory, -4 when not connected.
int CommSchedulePacket(const uint8_t* data, int32_t count);

}  // namespace zarv
