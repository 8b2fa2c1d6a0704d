// Fixtures of the ranking, history, holo and playback decoder tests: a decoded
// frame of any delivered type, released on scope exit, and bodies from hex.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codec/frame.h"
#include "codec/stopbit.h"
#include "snapshot_test_util.h"

namespace zarv::ranktest {

using Bytes = std::vector<uint8_t>;

// Bytes from hex such as "83 09 D2"; spaces are ignored.
inline Bytes Hex(const std::string& text) {
  Bytes out;
  int nibble = -1;
  for (char ch : text) {
    int v = -1;
    if (ch >= '0' && ch <= '9') v = ch - '0';
    if (ch >= 'A' && ch <= 'F') v = ch - 'A' + 10;
    if (ch >= 'a' && ch <= 'f') v = ch - 'a' + 10;
    if (v < 0) continue;
    if (nibble < 0) {
      nibble = v;
    } else {
      out.push_back(static_cast<uint8_t>(nibble << 4 | v));
      nibble = -1;
    }
  }
  return out;
}

// count copies of one byte run.
inline Bytes Repeat(const Bytes& run, int count) {
  Bytes out;
  for (int i = 0; i < count; ++i) out.insert(out.end(), run.begin(), run.end());
  return out;
}

// A cursor over body bytes alone (no frame), so that the end of input is reachable.
inline ReadCursor Over(const Bytes& bytes) {
  ReadCursor c;
  c.data = bytes.data();
  c.length = static_cast<int32_t>(bytes.size());
  return c;
}

// One frame (msgType and body) decoded with DecodeMessage and released with
// DeleteZarvPacket under its delivered type.
class Message {
 public:
  explicit Message(const Bytes& body) : m_frame(snaptest::Frame(body)) {
    m_record = DecodeMessage(m_frame.data(), m_frame.size(), m_type, m_packetID);
  }
  ~Message() { DeleteZarvPacket(m_record, static_cast<int32_t>(m_type)); }
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;

  template <typename T>
  T* as() const { return static_cast<T*>(m_record); }
  uint32_t type() const { return m_type; }
  uint32_t packetID() const { return m_packetID; }

 private:
  Bytes m_frame;
  void* m_record = nullptr;
  uint32_t m_type = 0;
  uint32_t m_packetID = 0;
};

}  // namespace zarv::ranktest
