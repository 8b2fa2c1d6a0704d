// Codec hot paths: stop-bit reads over mixed widths, code compression both
// ways, and whole-frame decoding of two inline message types.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "codec/codetable.h"
#include "codec/stopbit.h"
#include "messages/messages.h"

namespace {

using zarv::PacketBuffer;
using zarv::ReadCursor;

// Values spread over every encoded width, as quote updates carry them:
// mostly small deltas, some prices, a few large volumes and negatives.
std::vector<int64_t> MixedValues() {
  std::vector<int64_t> values;
  // The seed must not be zero, because xorshift never leaves a zero state. A fixed seed gives the
  // same 4,096 values on each run, and to the signed and unsigned benchmarks alike.
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < 4096; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // The low three bits choose the range and the bits from 8 up choose the value in it, so the
    // two draws share no bits. Bucket 3 gives 0 to 7,999. Bucket 7 ends at 3,999,999,999, which
    // still fits the uint32_t cast in Encoded. Nothing here is negative.
    const int bucket = static_cast<int>(x % 8);
    const int64_t magnitude[] = {60, 60, 60, 8000, 8000, 1000000, 200000000, 4000000000};
    int64_t v = static_cast<int64_t>((x >> 8) % static_cast<uint64_t>(magnitude[bucket]));
    values.push_back(v);
  }
  return values;
}

std::vector<uint8_t> Encoded(bool asSigned) {
  PacketBuffer b;
  if (!zarv::InitPacketBuffer(b)) return {};
  for (int64_t v : MixedValues()) {
    // The signs are made here: the signed stream negates odd values, so 61 is written as -61 and
    // 60 stays 60.
    const bool ok =
        asSigned ? zarv::WriteInt(b, (v & 1) ? -v : v) : zarv::WriteUInt(b, static_cast<uint32_t>(v));
    if (!ok) break;
  }
  // The bytes are copied out before the buffer that holds them is freed.
  std::vector<uint8_t> out(b.data, b.data + b.count);
  zarv::FreePacketBuffer(b);
  return out;
}

void BM_ReadUInt(benchmark::State& state) {
  const std::vector<uint8_t> bytes = Encoded(false);
  for (auto _ : state) {
    // Reading moves the cursor, so each pass needs a new one that starts at the first byte.
    ReadCursor c;
    c.data = bytes.data();
    c.length = static_cast<int32_t>(bytes.size());
    // The sum makes the result depend on each value read, so the reads cannot be dropped as
    // unused. It may wrap, which is well defined for an unsigned type.
    uint32_t sum = 0;
    while (!c.AtEnd()) sum += zarv::ReadUInt(c);
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 4096);
}
BENCHMARK(BM_ReadUInt);

void BM_ReadInt(benchmark::State& state) {
  const std::vector<uint8_t> bytes = Encoded(true);
  for (auto _ : state) {
    ReadCursor c;
    c.data = bytes.data();
    c.length = static_cast<int32_t>(bytes.size());
    // No overflow here: 4,096 values below 4e9 in magnitude add up to less than 1.7e13.
    int64_t sum = 0;
    while (!c.AtEnd()) sum += zarv::ReadInt(c);
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 4096);
}
BENCHMARK(BM_ReadInt);

// Table codes of both main exchanges, Hong Kong, a suffix-list code and a plain text.
const char* const kCodes[] = {"600000.SH", "000001.SZ", "399001.SZ", "601318.SH",  "0700.HK",
                              "159915.SZ", "510050.SH", "123456.SH", "IF1406.CFF", "ABCD.O"};

void BM_WriteVornCode(benchmark::State& state) {
  zarv::BuildCodeTable();
  PacketBuffer b;
  if (!zarv::InitPacketBuffer(b)) {
    state.SkipWithError("out of memory");
    return;
  }
  for (auto _ : state) {
    // Rewinding the count reuses the same storage, so a pass writes the ten codes over the
    // previous ones instead of appending.
    b.count = 0;
    for (const char* code : kCodes) {
      if (!zarv::WriteVornCode(b, code)) state.SkipWithError("write failed");
    }
    benchmark::DoNotOptimize(b.data);
  }
  // The 10 is the number of entries in kCodes and has to change with it.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 10);
  zarv::FreePacketBuffer(b);
}
BENCHMARK(BM_WriteVornCode);

void BM_ReadVornCode(benchmark::State& state) {
  zarv::BuildCodeTable();
  PacketBuffer b;
  if (!zarv::InitPacketBuffer(b)) {
    state.SkipWithError("out of memory");
    return;
  }
  for (const char* code : kCodes) {
    if (!zarv::WriteVornCode(b, code)) state.SkipWithError("write failed");
  }
  // Encoding happens once, ahead of the timed loop, and the copy outlives the packet buffer freed
  // on the next line.
  const std::vector<uint8_t> bytes(b.data, b.data + b.count);
  zarv::FreePacketBuffer(b);
  char code[30];
  for (auto _ : state) {
    ReadCursor c;
    c.data = bytes.data();
    c.length = static_cast<int32_t>(bytes.size());
    while (!c.AtEnd()) {
      zarv::ReadVornCode(code, c);
      benchmark::DoNotOptimize(code);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 10);
}
BENCHMARK(BM_ReadVornCode);

void DecodeFrameLoop(benchmark::State& state, const std::vector<uint8_t>& frame, uint32_t wantType) {
  for (auto _ : state) {
    uint32_t msgType = 0;
    uint32_t packetID = 0;
    void* record = zarv::DecodeMessage(frame.data(), frame.size(), msgType, packetID);
    // The type is compared as well, so a frame decoded as another message ends the run with an
    // error instead of giving a time.
    if (record == nullptr || msgType != wantType) {
      state.SkipWithError("frame did not decode");
      break;
    }
    // The release is part of the timed loop: an iteration is one decode and one give-back, and
    // records do not pile up.
    zarv::DeleteZarvPacket(record, static_cast<int32_t>(msgType));
  }
}

void BM_DecodeMessage48(benchmark::State& state) {
  // A 64-character text with a packet-ID trailer (the trailer becomes part of the text).
  std::vector<uint8_t> frame = {0x80 | 70, 0xB0};
  // These 64 letters and the six trailer bytes make up the 70 in the frame's first byte, so a text
  // of another length needs another first byte.
  for (int i = 0; i < 64; ++i) frame.push_back(static_cast<uint8_t>('a' + i % 26));
  frame.insert(frame.end(), {0x01, 0x2A, 0x00, 0x00, 0x00, 0xA5});
  DecodeFrameLoop(state, frame, 48);
}
BENCHMARK(BM_DecodeMessage48);

void BM_DecodeMessage59(benchmark::State& state) {
  // 0x93 is 0x80 | 19, and 19 bytes follow the second byte; 0xBB is 0x80 | 59, the type the loop
  // expects.
  const std::vector<uint8_t> frame = {0x93, 0xBB, 0x02, 0xAC, 0x42, 0x7B, 0xC0, 0x3D, 0x04, 0xC0, 0x81,
                                      0x83, 0xAA, 0xBB, 0xCC, 0x01, 0x2A, 0x00, 0x00, 0x00, 0xA5};
  DecodeFrameLoop(state, frame, 59);
}
BENCHMARK(BM_DecodeMessage59);

}  // namespace

BENCHMARK_MAIN();
