/*
 * Unwraps a compressed envelope: the body is inflated and run through DecodeMessage, which comes
 * back here when the inner frame is an envelope too.
 */
#include "messages/envelope.h"

#include <cstdlib>

#include "codec/compressed.h"
#include "log/log.h"
#include "messages/record.h"

namespace zarv {
namespace {

// Counts the envelopes open on this thread, so decodes on other threads don't add to it.
thread_local int t_envelopeDepth = 0;

}  // namespace

void* DecodeEnvelope(MessageFrame& frame) {
  ZLOG_DEBUG("----------- Decode DecodeCompressed -----------------");
  if (t_envelopeDepth >= kMaxEnvelopeDepth) {
    // Each level holds its buffers until the inner frame returns: refuse deep nesting.
    ZLOG_ERROR("DecodeCompressed: nested envelope depth %d", t_envelopeDepth + 1);
    return nullptr;
  }
  size_t size = 0;
  uint8_t* inner = InflateEnvelope(frame.cursor, frame.bodyLength, size);
  if (inner == nullptr) return nullptr;
  ++t_envelopeDepth;
  const DecodedRecord decoded = DecodeMessage(inner, size);
  --t_envelopeDepth;
  std::free(inner);
  // Left unwritten on the early returns, where the frame keeps its received type.
  frame.msgType = static_cast<uint32_t>(decoded.msgType);
  frame.packetID = decoded.packetID;
  frame.inner = decoded.row;
  return decoded.record;
}

}  // namespace zarv
