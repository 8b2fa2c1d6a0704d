// Fixtures of the trend, deals and K-line tests: hand-written bodies in single
// stop-bit bytes, frames with a packet-ID trailer, and the decoded packet.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "messages/messages.h"
#include "snapshot_test_util.h"
#include "zarvcomm.h"

namespace zarv::seriestest {

using snaptest::Bytes;
using snaptest::Concat;

// One-byte stop-bit forms: unsigned 0..127, signed -64..63.
inline uint8_t U(uint32_t v) { return static_cast<uint8_t>(0x80 | (v & 0x7F)); }
inline uint8_t S(int32_t v) { return static_cast<uint8_t>(0x80 | (static_cast<uint32_t>(v) & 0x7F)); }

// A one-row section of k one-byte values: the row count 1 and k values of 1,
// every one of them the byte 81.
inline Bytes Row1(size_t k) { return Bytes(k + 1, 0x81); }

// The plain-text form of a code: 80, then the text with 0x80 on its last character.
inline Bytes Plain(const std::string& code) {
  Bytes b{0x80};
  for (char ch : code) b.push_back(static_cast<uint8_t>(ch));
  b.back() |= 0x80;
  return b;
}

// The trailer 01 2A 00 00 00: packet ID 42.
inline const Bytes kTrailer42 = {0x01, 0x2A, 0x00, 0x00, 0x00};

// A frame of msgType (one byte) and body, ending in the packet-ID 42 trailer.
inline Bytes FrameOf(uint8_t msgType, const Bytes& body) {
  return snaptest::Frame(Concat({Bytes{U(msgType)}, body, kTrailer42}));
}

// One decoded frame with its outputs, released on scope exit.
using Delivered = snaptest::Decoded;

inline std::vector<uint16_t> Ids(const SeriesTable* t) {
  if (t == nullptr || t->indicatorIds == nullptr) return {};
  return std::vector<uint16_t>(t->indicatorIds, t->indicatorIds + t->columnCount);
}

// Index of indicator id in the table's columns, -1 when absent.
inline int Column(const SeriesTable* t, uint16_t id) {
  for (int i = 0; t != nullptr && i < t->columnCount; ++i) {
    if (t->indicatorIds[i] == id) return i;
  }
  return -1;
}

}  // namespace zarv::seriestest
