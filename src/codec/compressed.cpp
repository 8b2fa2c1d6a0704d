/*
 * Turns two kinds of zlib body into heap buffers: a rule text with its length, and a whole inner
 * frame. Both decoders take the same path: CopyRestOfBody lifts the stream off the cursor,
 * StartSize picks a first output size, and InflateGrowing inflates, enlarging the buffer as
 * needed. The results are malloc memory that passes to the caller, so they must go back through
 * std::free or FreeRuleText. Failures are logged and come back as null.
 */
#include "codec/compressed.h"

#include <zlib.h>

#include <cstdlib>
#include <memory>

#include "log/log.h"

namespace zarv {
namespace {

// These buffers come from malloc and are later handed out for std::free, so the default delete of
// unique_ptr would not match them.
struct FreeDeleter {
  void operator()(uint8_t* p) const { std::free(p); }
};
using HeapBytes = std::unique_ptr<uint8_t, FreeDeleter>;

// The output size to start from: the hint, at least kMinInflateStart, at most the cap.
size_t StartSize(uint64_t hint) {
  // An announced size of 500 gives a hint of 2000 and so starts at 4096. The hint is 64 bits wide
  // so that a large announced size times four reaches the clamp below instead of wrapping.
  if (hint < kMinInflateStart) return kMinInflateStart;
  if (hint > kMaxInflatedBytes) return kMaxInflatedBytes;
  return static_cast<size_t>(hint);
}

// Copies the rest of the body (everything before the checksum byte) off the cursor.
// Sets count; null when out of memory (count still set).
HeapBytes CopyRestOfBody(ReadCursor& c, int32_t& count) {
  // With length 100 and position 7 the body ends at 99 and count is 92. An empty or used-up body
  // gives count 0, never a negative one.
  const int32_t bodyEnd = c.length > 0 ? c.length - 1 : 0;
  count = bodyEnd > c.position ? bodyEnd - c.position : 0;
  // The extra byte keeps the request above zero for an empty body, since malloc(0) may return null
  // and would look like a lack of memory.
  HeapBytes bytes(static_cast<uint8_t*>(std::malloc(static_cast<size_t>(count) + 1)));
  if (bytes) ReadBytes(c, bytes.get(), count);
  return bytes;
}

}  // namespace

int InflateGrowing(uint8_t*& output, size_t& size, const uint8_t* input, size_t inputLength,
                   size_t* consumed) {
  if (output == nullptr) {
    ZLOG_ERROR("DecodeCodeRuleCompressedStream: out of memory: %lu", static_cast<unsigned long>(size));
    return Z_BUF_ERROR;
  }
  if (size > kMaxInflatedBytes) size = kMaxInflatedBytes;  // the buffer holds at least this much
  for (;;) {
    // Both lengths are in-out arguments of uncompress2, so they are set afresh for every attempt.
    uLongf produced = static_cast<uLongf>(size);
    uLong taken = static_cast<uLong>(inputLength);
    const int r = uncompress2(output, &produced, input, &taken);
    if (r == Z_OK) {
      size = static_cast<size_t>(produced);
      if (consumed != nullptr) *consumed = static_cast<size_t>(taken);
      return r;
    }
    // Only a short output buffer is worth another try. Corrupt input, or an output already at the
    // cap, ends the loop with zlib's code.
    if (r != Z_BUF_ERROR || size >= kMaxInflatedBytes) return r;
    size_t grown = size == 0 ? kMinInflateStart : size * 2;
    if (grown > kMaxInflatedBytes) grown = kMaxInflatedBytes;
    // Nothing of the failed attempt is kept, so the old buffer goes first and two are never held
    // at once. If malloc then fails, output is null, which the caller may still free.
    std::free(output);
    output = static_cast<uint8_t*>(std::malloc(grown));
    size = grown;
    if (output == nullptr) {
      ZLOG_ERROR("DecodeCodeRuleCompressedStream: out of memory: %lu", static_cast<unsigned long>(size));
      return Z_BUF_ERROR;
    }
  }
}

RuleText* DecodeCodeRuleCompressedStream(ReadCursor& c, uint32_t bodyLength) {
  ZLOG_DEBUG("----------- Decode DecodeCodeRuleCompressedStream -----------------");
  const uint32_t version = ReadUInt(c);
  if (version != 1) {
    ZLOG_ERROR("code rule version %u error!", version);
    return nullptr;
  }
  const uint32_t announced = ReadUInt(c);
  ZLOG_ERROR("receive the code rule stream, version = %u, size = %u", version, announced);

  int32_t count = 0;
  HeapBytes input = CopyRestOfBody(c, count);
  if (!input) {
    ZLOG_ERROR("DecodeCodeRuleCompressedStream: out of memory: size %u", bodyLength);
    return nullptr;
  }
  size_t size = StartSize(static_cast<uint64_t>(announced) * 4);
  uint8_t* output = static_cast<uint8_t*>(std::malloc(size));
  size_t consumed = 0;
  const int r = InflateGrowing(output, size, input.get(), static_cast<size_t>(count), &consumed);
  // Ownership is taken after the call because InflateGrowing may have replaced the buffer.
  HeapBytes text(output);
  if (r != Z_OK) {
    ZLOG_ERROR("Decompress Wrong");
    return nullptr;
  }
  // A packet-ID trailer right after the stream: step back so that it is read as one.
  if (consumed + 5 == static_cast<size_t>(count) && input.get()[consumed] == 0x01) c.position -= 5;
  auto* rules = static_cast<RuleText*>(std::malloc(sizeof(RuleText)));
  if (rules == nullptr) {
    ZLOG_ERROR("DecodeCodeRuleCompressedStream: out of memory: %lu", static_cast<unsigned long>(size));
    return nullptr;
  }
  // Released this late so that the early returns above still free the text.
  rules->text = reinterpret_cast<char*>(text.release());
  rules->length = size;
  ZLOG_DEBUG("----------- Decode DecodeCodeRuleCompressedStream end -----------------");
  return rules;
}

void FreeRuleText(void* record) {
  auto* rules = static_cast<RuleText*>(record);
  if (rules == nullptr) return;
  std::free(rules->text);
  std::free(rules);
}

uint8_t* InflateEnvelope(ReadCursor& c, uint32_t bodyLength, size_t& size) {
  int32_t count = 0;
  HeapBytes input = CopyRestOfBody(c, count);
  if (!input) {
    ZLOG_ERROR("DecodeCompressed: out of memory: size %u", bodyLength);
    return nullptr;
  }
  // The guard keeps a bodyLength of 0 from wrapping below zero; 2000 gives a start of 7996.
  size = StartSize(bodyLength > 0 ? static_cast<uint64_t>(bodyLength) * 4 - 4 : 0);
  uint8_t* output = static_cast<uint8_t*>(std::malloc(size));
  const int r = InflateGrowing(output, size, input.get(), static_cast<size_t>(count));
  HeapBytes frame(output);
  if (r != Z_OK) {
    ZLOG_ERROR("DecodeCompressed: inflate failed: %d", r);
    return nullptr;
  }
  return frame.release();
}

}  // namespace zarv
