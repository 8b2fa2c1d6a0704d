// Hand-written wire bytes for tests in any folder: hex text, concatenation,
// stop-bit numbers, frames and cursors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "codec/stopbit.h"

namespace zarvtest {

using Bytes = std::vector<uint8_t>;

// Bytes from hex such as "83 09 D2"; white space is ignored, anything else
// that is not a hex digit, or an odd digit count, throws std::invalid_argument.
Bytes Hex(const std::string& text);

Bytes Concat(std::initializer_list<Bytes> parts);

// v as an unsigned stop-bit number: seven bits a byte, most significant group
// first, 0x80 on the last byte.
Bytes StopBit(uint32_t v);

// The frame checksum of the first n bytes: their sum mod 256 with 0x80 set.
uint8_t Checksum(const Bytes& b, size_t n);

// A received frame: stop-bit body length, body, a checksum byte (received
// checksums are not verified, so any byte with 0x80 will do).
Bytes Frame(const Bytes& body, uint8_t checksum = 0xA5);
// The same with the checksum computed as a sender writes it.
Bytes SummedFrame(const Bytes& body);

// A cursor over body bytes alone (which must outlive it), at position 0, so
// that the end of input is reachable.
zarv::ReadCursor Over(const Bytes& bytes);

}  // namespace zarvtest
