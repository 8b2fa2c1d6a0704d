// Fixtures of the ranking, history, holo and playback decoder tests: a decoded
// frame of any delivered type, released on scope exit, and bodies from hex.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "messages/messages.h"
#include "snapshot_test_util.h"

namespace zarv::ranktest {

using snaptest::Bytes;
using snaptest::Hex;
using snaptest::Over;

// count copies of one byte run.
inline Bytes Repeat(const Bytes& run, int count) {
  Bytes out;
  for (int i = 0; i < count; ++i) out.insert(out.end(), run.begin(), run.end());
  return out;
}

// One frame (msgType and body) decoded with DecodeMessage and released with
// DeleteZarvPacket under its delivered type.
class Message {
 public:
  explicit Message(const Bytes& body) : m_frame(snaptest::Frame(body)), m_decoded(m_frame) {}

  template <typename T>
  T* as() const {
    return static_cast<T*>(m_decoded.raw());
  }
  uint32_t type() const { return m_decoded.msgType(); }
  uint32_t packetID() const { return m_decoded.packetID(); }

 private:
  Bytes m_frame;  // kept for the packet's lifetime
  snaptest::Decoded m_decoded;
};

}  // namespace zarv::ranktest
