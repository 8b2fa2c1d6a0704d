// Fixtures of the decoder tests: bytes from hex, frames around hand-written
// bodies, decoded packets released on scope exit, and the logs read back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "wire_bytes.h"
#include "zarvcomm.h"

namespace zarv::snaptest {

using zarvtest::Bytes;
using zarvtest::Concat;
using zarvtest::Frame;
using zarvtest::Hex;
using zarvtest::Over;

// A frame around a body given in hex, with the checksum byte 80.
Bytes HexFrame(const std::string& bodyHex);

// Codes in their compressed form, from the code compression byte examples.
inline const Bytes kCode600000SH = {0xBC, 0x80};                              // stock_a, 2 decimals
inline const Bytes kCode0700HK = {0xCD, 0x80};                                // HK
inline const Bytes kCodeABCD_O = {0x80, 0x41, 0x42, 0x43, 0x44, 0x2E, 0xCF};  // type "O"

// One decoded frame, released with DeleteZarvPacket when it goes out of scope.
class Decoded {
 public:
  explicit Decoded(const Bytes& frame);
  ~Decoded();
  Decoded(const Decoded&) = delete;
  Decoded& operator=(const Decoded&) = delete;

  void* raw() const { return m_record; }
  ZarvPacket* packet() const { return static_cast<ZarvPacket*>(m_record); }
  uint32_t msgType() const { return m_msgType; }
  uint32_t packetID() const { return m_packetID; }
  // The n-th snapshot record (null past the end).
  SnapshotRecord* record(int n) const;
  // The n-th series table (null past the end).
  SeriesTable* table(int n) const;

 private:
  void* m_record = nullptr;
  uint32_t m_msgType = 0;
  uint32_t m_packetID = 0;
};

// Points the logs at a private temporary folder, closes a debug log left open
// and forgets what was written; also drops any loaded price factor rules so
// that the built-in factors apply.
void ResetDecoderTestState();
// True when a log line written since the last reset contains text.
bool ErrorLogContains(const std::string& text);

// ResetDecoderTestState with the debug switch file present: the debug log is
// open until the next reset. DebugLogContains searches it.
void OpenDebugLog();
bool DebugLogContains(const std::string& text);

}  // namespace zarv::snaptest
