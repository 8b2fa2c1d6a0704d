// Compressed messages: the code rule stream (105) and the envelope (54).
//
//   105 := msgType | version (stop-bit, must be 1) | size (stop-bit, text size hint) | zlib stream of the
//   rule text 54  := msgType | zlib stream whose inflated bytes are one complete frame (length, body,
//   checksum)
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/stopbit.h"

namespace zarv {

// Largest inflated payload accepted (the frame cap).
inline constexpr size_t kMaxInflatedBytes = static_cast<size_t>(kMaxPacketBytes);
// Starting output size when the announced size is too small to grow from.
inline constexpr size_t kMinInflateStart = 4096;
// Envelopes inside envelopes are refused beyond this depth.
inline constexpr int kMaxEnvelopeDepth = 4;

// Inflates input into output (a malloc'd buffer of size bytes, or null when its
// allocation failed). While the output is too small it is replaced by one of
// twice the size, never more than kMaxInflatedBytes, and inflating restarts.
// Returns zlib's result (0 success); on success size holds the inflated count.
// output always stays the caller's to free (std::free), whatever the result.
// consumed, when given, receives the input bytes the stream took (what follows is not zlib's).
int InflateGrowing(uint8_t*& output, size_t& size, const uint8_t* input, size_t inputLength,
                   size_t* consumed = nullptr);

// The inflated rule text of a 105 body: exactly the inflated bytes, with no
// terminator of its own. The receive path loads it; it never reaches the host.
struct RuleText {
  char* text;  // malloc'd
  size_t length;
};

// The rule text of a 105 body, or null (bad version, out of memory, corrupt stream).
RuleText* DecodeCodeRuleCompressedStream(ReadCursor& c, uint32_t bodyLength);
void FreeRuleText(void* record);

// Inflates a 54 body: the inner frame (malloc'd, size bytes), or null.
uint8_t* InflateEnvelope(ReadCursor& c, uint32_t bodyLength, size_t& size);

}  // namespace zarv
