// Fixtures of the snapshot and series decoder tests: frames around hand-written
// bodies, decoded packets released on scope exit, and the error log read back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zarvcomm.h"

namespace zarv::snaptest {

using Bytes = std::vector<uint8_t>;

Bytes Concat(std::initializer_list<Bytes> parts);

// A received frame: stop-bit body length, body, a checksum byte (not verified).
Bytes Frame(const Bytes& body);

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

  ZarvPacket* packet() const { return static_cast<ZarvPacket*>(m_record); }
  uint32_t msgType() const { return m_msgType; }
  // The n-th snapshot record (null past the end).
  SnapshotRecord* record(int n) const;

 private:
  void* m_record = nullptr;
  uint32_t m_msgType = 0;
  uint32_t m_packetID = 0;
};

// Points the error log at a private temporary folder and forgets its lines;
// also drops any loaded price factor rules so that the built-in factors apply.
void ResetDecoderTestState();
// True when an error line written since the last reset contains text.
bool ErrorLogContains(const std::string& text);

}  // namespace zarv::snaptest
