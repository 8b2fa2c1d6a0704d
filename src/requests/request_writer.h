// Field writer shared by the encoders: remembers the first failed write so that
// an encoder can write its whole body and check once, and never sends a frame
// with a field missing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec/codetable.h"
#include "codec/stopbit.h"
#include "log/log.h"
#include "requests/encoders.h"

namespace zarv {

class RequestWriter {
 public:
  explicit RequestWriter(PacketBuffer& b) : m_rBuffer(b) {}

  // The frame's msgType, the first body field.
  RequestWriter& Msg(RequestMsg m) { return UInt(static_cast<uint32_t>(m)); }
  RequestWriter& UInt(uint32_t v) {
    if (m_bOk) m_bOk = WriteUInt(m_rBuffer, v);
    return *this;
  }
  RequestWriter& Int(int64_t v) {
    if (m_bOk) m_bOk = WriteInt(m_rBuffer, v);
    return *this;
  }
  RequestWriter& Byte(uint8_t v) {
    if (m_bOk) m_bOk = AppendByte(m_rBuffer, v);
    return *this;
  }
  RequestWriter& Bytes(const void* p, size_t n) {
    if (m_bOk) m_bOk = AppendBytes(m_rBuffer, p, n);
    return *this;
  }
  // Length-prefixed text; a null text fails.
  RequestWriter& String(const char* text) {
    if (m_bOk) m_bOk = text != nullptr && WriteString(m_rBuffer, text);
    return *this;
  }
  // Compressed security code; a null code fails.
  RequestWriter& Code(const char* code) {
    if (m_bOk) m_bOk = code != nullptr && WriteVornCode(m_rBuffer, code);
    return *this;
  }
  // Whatever a sub-writer reported.
  RequestWriter& Check(bool ok) {
    m_bOk = m_bOk && ok;
    return *this;
  }

  // Trailer (packetID, 0 for a fresh one), length prefix, checksum.
  bool FinishWithTrailer(uint32_t packetID) {
    if (m_bOk) m_bOk = AppendPacketID(m_rBuffer, packetID);
    return FinishWithoutTrailer();
  }
  // Length prefix and checksum only.
  bool FinishWithoutTrailer() {
    if (m_bOk) m_bOk = PrependLength(m_rBuffer);
    if (m_bOk) m_bOk = AppendChecksum(m_rBuffer);
    return m_bOk;
  }

  bool ok() const { return m_bOk; }

 private:
  PacketBuffer& m_rBuffer;
  bool m_bOk = true;
};

// A new buffer or null after "<name>: out of memory" (silent when name is null).
inline PacketPtr AllocRequest(const char* name) {
  PacketPtr p(NewPacketBuffer());
  if (!p && name != nullptr) ZLOG_ERROR("%s: out of memory", name);
  return p;
}

// The finished frame, or null after "<name>: write failed" when a field could not be written.
inline PacketBuffer* TakeRequest(PacketPtr& p, bool ok, const char* name) {
  if (!ok) {
    ZLOG_ERROR("%s: write failed", name);
    return nullptr;
  }
  return p.release();
}

// A fixed-size text field of a host record as a terminated copy: reads at most N bytes.
template <size_t N>
class BoundedText {
 public:
  explicit BoundedText(const char (&field)[N]) {
    size_t n = strnlen(field, N);
    std::memcpy(m_szText, field, n);
    m_szText[n] = '\0';
  }
  const char* c_str() const { return m_szText; }
  bool empty() const { return m_szText[0] == '\0'; }

 private:
  char m_szText[N + 1];
};

// Printable form of a text that may be null, for log lines.
inline const char* LogText(const char* s) { return s != nullptr ? s : "(null)"; }

}  // namespace zarv
