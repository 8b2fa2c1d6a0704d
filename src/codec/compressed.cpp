#include "codec/compressed.h"

#include <zlib.h>

#include <cstdlib>
#include <memory>

#include "codec/frame.h"
#include "coderules/rule_set.h"
#include "log/log.h"

namespace zarv {
namespace {

struct FreeDeleter {
  void operator()(uint8_t* p) const { std::free(p); }
};
using HeapBytes = std::unique_ptr<uint8_t, FreeDeleter>;

// The output size to start from: the hint, at least kMinInflateStart, at most the cap.
size_t StartSize(uint64_t hint) {
  if (hint < kMinInflateStart) return kMinInflateStart;
  if (hint > kMaxInflatedBytes) return kMaxInflatedBytes;
  return static_cast<size_t>(hint);
}

// Copies the rest of the body (everything before the checksum byte) off the cursor.
// Sets count; null when out of memory (count still set).
HeapBytes CopyRestOfBody(ReadCursor& c, int32_t& count) {
  const int32_t bodyEnd = c.length > 0 ? c.length - 1 : 0;
  count = bodyEnd > c.position ? bodyEnd - c.position : 0;
  HeapBytes bytes(static_cast<uint8_t*>(std::malloc(static_cast<size_t>(count) + 1)));
  if (bytes) ReadBytes(c, bytes.get(), count);
  return bytes;
}

thread_local int t_envelopeDepth = 0;

}  // namespace

int InflateGrowing(uint8_t*& output, size_t& size, const uint8_t* input, size_t inputLength, size_t* consumed) {
  if (output == nullptr) {
    ZLOG_ERROR("DecodeCodeRuleCompressedStream: out of memory: %lu", static_cast<unsigned long>(size));
    return Z_BUF_ERROR;
  }
  if (size > kMaxInflatedBytes) size = kMaxInflatedBytes;  // the buffer holds at least this much
  for (;;) {
    uLongf produced = static_cast<uLongf>(size);
    uLong taken = static_cast<uLong>(inputLength);
    const int r = uncompress2(output, &produced, input, &taken);
    if (r == Z_OK) {
      size = static_cast<size_t>(produced);
      if (consumed != nullptr) *consumed = static_cast<size_t>(taken);
      return r;
    }
    if (r != Z_BUF_ERROR || size >= kMaxInflatedBytes) return r;
    size_t grown = size == 0 ? kMinInflateStart : size * 2;
    if (grown > kMaxInflatedBytes) grown = kMaxInflatedBytes;
    std::free(output);
    output = static_cast<uint8_t*>(std::malloc(grown));
    size = grown;
    if (output == nullptr) {
      ZLOG_ERROR("DecodeCodeRuleCompressedStream: out of memory: %lu", static_cast<unsigned long>(size));
      return Z_BUF_ERROR;
    }
  }
}

void* DecodeCodeRuleCompressedStream(ReadCursor& c, uint32_t bodyLength) {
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
  HeapBytes text(output);
  if (r != Z_OK) {
    ZLOG_ERROR("Decompress Wrong");
    return nullptr;
  }
  // A packet-ID trailer right after the stream: step back so that it is read as one.
  if (consumed + 5 == static_cast<size_t>(count) && input.get()[consumed] == 0x01) c.position -= 5;
  // Exactly the inflated bytes: the text carries no terminator of its own.
  if (LoadRules(reinterpret_cast<const char*>(text.get()), size) == 0) {
    ZLOG_ERROR("Get CodeRule.cfg file success.");
  } else {
    ZLOG_ERROR("Get CodeRule.cfg file faild.");
  }
  ZLOG_DEBUG("----------- Decode DecodeCodeRuleCompressedStream end -----------------");
  return nullptr;
}

void* DecodeCompressed(ReadCursor& c, uint32_t bodyLength, uint32_t& msgType, uint32_t& packetID) {
  ZLOG_DEBUG("----------- Decode DecodeCompressed -----------------");
  if (t_envelopeDepth >= kMaxEnvelopeDepth) {
    // Each level holds its buffers until the inner frame returns: refuse deep nesting.
    ZLOG_ERROR("DecodeCompressed: nested envelope depth %d", t_envelopeDepth + 1);
    return nullptr;
  }
  int32_t count = 0;
  HeapBytes input = CopyRestOfBody(c, count);
  if (!input) {
    ZLOG_ERROR("DecodeCompressed: out of memory: size %u", bodyLength);
    return nullptr;
  }
  size_t size = StartSize(bodyLength > 0 ? static_cast<uint64_t>(bodyLength) * 4 - 4 : 0);
  uint8_t* output = static_cast<uint8_t*>(std::malloc(size));
  const int r = InflateGrowing(output, size, input.get(), static_cast<size_t>(count));
  HeapBytes frame(output);
  input.reset();
  if (r != Z_OK) {
    ZLOG_ERROR("DecodeCompressed: inflate failed: %d", r);
    return nullptr;
  }

  ++t_envelopeDepth;
  void* record = DecodeMessage(frame.get(), size, msgType, packetID);
  --t_envelopeDepth;
  return record;
}

}  // namespace zarv
