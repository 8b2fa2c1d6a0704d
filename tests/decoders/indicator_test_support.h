// Small fixtures for the structured-indicator, level-2, event and symbols tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codec/stopbit.h"

namespace zarv::ind_test {

// Bytes from a hex text such as "83 09 D2" (spaces ignored).
std::vector<uint8_t> Hex(const std::string& text);

// A cursor over bytes (which must outlive it), at position 0.
ReadCursor CursorOver(const std::vector<uint8_t>& bytes);

// A whole frame: stop-bit length, the body from hex, a checksum byte.
std::vector<uint8_t> Frame(const std::string& bodyHex);

// Points the logs at a private root and forgets what was written so far.
void ClearLogs();
// True when the error log written since ClearLogs contains text.
bool ErrorLogHas(const std::string& text);

// ClearLogs with the debug switch file present: the debug log is open until
// the next ClearLogs. DebugLogHas searches it.
void OpenDebugLog();
bool DebugLogHas(const std::string& text);

}  // namespace zarv::ind_test
