// The compressed envelope (54): an inflated frame decoded by DecodeMessage.
#pragma once

#include "messages/registry.h"

namespace zarv {

// Inflates the body and decodes the inner frame; the frame's msgType,
// packetID and inner row become the inner frame's. The inner record, or null.
void* DecodeEnvelope(MessageFrame& frame);

}  // namespace zarv
