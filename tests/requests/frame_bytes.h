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

namespace zarv::test {

using Bytes = std::vector<uint8_t>;

// "8C D0 85" -> bytes; spaces are ignored.
inline Bytes Hex(const std::string& text) {
  Bytes out;
  int hi = -1;
  for (char ch : text) {
    int v = -1;
    if (ch >= '0' && ch <= '9')
      v = ch - '0';
    else if (ch >= 'A' && ch <= 'F')
      v = ch - 'A' + 10;
    else if (ch >= 'a' && ch <= 'f')
      v = ch - 'a' + 10;
    if (v < 0) continue;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<uint8_t>(hi * 16 + v));
      hi = -1;
    }
  }
  return out;
}

inline Bytes Text(const char* s) {
  Bytes out;
  for (; *s != '\0'; ++s) out.push_back(static_cast<uint8_t>(*s));
  return out;
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Checksum rule of the frame: byte sum mod 256 with 0x80 set.
inline uint8_t Checksum(const Bytes& b, size_t n) {
  unsigned sum = 0;
  for (size_t i = 0; i < n; ++i) sum += b[i];
  return static_cast<uint8_t>((sum & 0xFF) | 0x80);
}

// A whole frame around a body shorter than 128 bytes: one-byte length, body, checksum.
inline Bytes Frame(const Bytes& body) {
  EXPECT_LT(body.size(), 128u);
  Bytes out;
  out.push_back(static_cast<uint8_t>(body.size() | 0x80));
  out.insert(out.end(), body.begin(), body.end());
  out.push_back(Checksum(out, out.size()));
  return out;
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
