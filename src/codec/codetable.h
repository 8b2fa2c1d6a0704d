// Compressed security codes on the wire.
#pragma once

#include <cstddef>
#include <string>

#include "codec/stopbit.h"

namespace zarv {

// Fills the code table and suffix list; safe to call more than once.
void BuildCodeTable();

// Appends the compressed form of code.
[[nodiscard]] bool WriteVornCode(PacketBuffer& b, const char* code);

// Reads one compressed code into dest (at least 30 bytes), zero-terminated;
// the empty text when no code could be read. Returns the length written, so
// that the text need not be measured again.
size_t ReadVornCode(char* dest, ReadCursor& c);

// The process-wide user name (upper case) that qualifies ".UD" codes.
// Written by Initialize/Connect on host threads, read by encoders anywhere.
void SetUserName(const char* upperName);
std::string GetUserName();

// Copies code (null reads as empty) into a record's code field of size bytes:
// truncated to size - 1 characters, the rest of the field zeroed.
void CopyCodeField(char* dest, size_t size, const char* code);
template <size_t N>
void CopyCodeField(char (&dest)[N], const char* code) {
  CopyCodeField(dest, N, code);
}

}  // namespace zarv
