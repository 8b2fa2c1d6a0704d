// Compressed security codes on the wire.
#pragma once

#include <string>

#include "codec/stopbit.h"

namespace zarv {

// Fills the code table and suffix list; safe to call more than once.
void BuildCodeTable();

// Appends the compressed form of code.
[[nodiscard]] bool WriteVornCode(PacketBuffer& b, const char* code);

// Reads one compressed code into dest (at least 30 bytes), zero-terminated;
// the empty text when no code could be read.
void ReadVornCode(char* dest, ReadCursor& c);

// The process-wide user name (upper case) that qualifies ".UD" codes.
// Written by Initialize/Connect on host threads, read by encoders anywhere.
void SetUserName(const char* upperName);
std::string GetUserName();

}  // namespace zarv
