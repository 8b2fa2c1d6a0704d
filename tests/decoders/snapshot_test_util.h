// Fixtures of the decoder tests: bytes from hex, frames around hand-written
// bodies, decoded packets released on scope exit, and the logs read back.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "codec/stopbit.h"
#include "zarvcomm.h"

namespace zarv::snaptest {

using Bytes = std::vector<uint8_t>;

Bytes Concat(std::initializer_list<Bytes> parts);

// Bytes from hex such as "83 09 D2"; white space is ignored, anything else
// that is not a hex digit, or an odd digit count, throws std::invalid_argument.
Bytes Hex(const std::string& text);

// A cursor over body bytes alone (which must outlive it), at position 0, so
// that the end of input is reachable.
ReadCursor Over(const Bytes& bytes);

// A received frame: stop-bit body length, body, a checksum byte (not verified).
Bytes Frame(const Bytes& body, uint8_t checksum = 0xA5);
// The same around a body given in hex, with the checksum byte 80.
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
