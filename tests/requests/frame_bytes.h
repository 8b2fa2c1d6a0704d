// Helpers for comparing encoded requests with hand-written frames.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "codec/stopbit.h"
#include "log_env.h"
#include "requests/encoders.h"
#include "wire_bytes.h"

namespace zarv::test {

using zarvtest::Bytes;
using zarvtest::Checksum;
using zarvtest::Concat;
using zarvtest::Hex;

inline Bytes Text(const char* s) {
  Bytes out;
  for (; *s != '\0'; ++s) out.push_back(static_cast<uint8_t>(*s));
  return out;
}

// A whole frame around a body shorter than 128 bytes: one-byte length, body, checksum.
inline Bytes Frame(const Bytes& body) {
  EXPECT_LT(body.size(), 128u);
  return zarvtest::SummedFrame(body);
}

// The packet-ID trailer 01 + id (little-endian).
inline Bytes Trailer(uint32_t id) {
  return {0x01, static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id >> 16),
          static_cast<uint8_t>(id >> 24)};
}

// A frame written out in full with trailer ID 1, moved to another trailer ID.
inline Bytes WithTrailerID(Bytes frame, uint32_t id) {
  EXPECT_EQ(Checksum(frame, frame.size() - 1), frame.back()) << "hand-written frame has a wrong checksum";
  Bytes t = Trailer(id);
  std::copy(t.begin(), t.end(), frame.end() - 6);
  frame.back() = Checksum(frame, frame.size() - 1);
  return frame;
}

// The bytes of an encoder's result; empty for null (the buffer is released).
inline Bytes Take(PacketBuffer* b) {
  PacketPtr p(b);
  if (!p) return {};
  return Bytes(p->data, p->data + p->count);
}

inline std::string Show(const Bytes& b) {
  std::string s;
  char tmp[4];
  for (uint8_t v : b) {
    std::snprintf(tmp, sizeof tmp, "%02X ", v);
    s += tmp;
  }
  return s;
}

// A watch item over a code and a number array (null: no array, count 0).
inline WatchItem MakeItem(const char* code, std::vector<uint16_t>* ids) {
  WatchItem w{};
  std::snprintf(w.code, sizeof w.code, "%s", code);
  w.indicatorIds = ids != nullptr ? ids->data() : nullptr;
  w.indicatorCount = ids != nullptr ? static_cast<int32_t>(ids->size()) : 0;
  return w;
}

// The ID the next encoder that draws a fresh one will use (single-threaded tests).
inline uint32_t PeekNextID() { return NextPacketID() + 1; }

}  // namespace zarv::test
