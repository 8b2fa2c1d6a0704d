// LibraryOptions from and to the host's ZarvOptions record (status 950/951),
// and from section [Options] of Zarv.ini. Every refusal writes one error-log
// line naming the field and its value.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/result.h"
#include "platform/ini.h"
#include "transport/options.h"

namespace zarv {

// The most of a host record read or written: past it a size is taken as the
// host's own business (a record will never grow that far).
inline constexpr uint32_t kMaxHostRecordBytes = 4096;

// Reads the record at record (its size field first) into out. kBadOptions, with
// out untouched, when the size is below 8, a byte past the known fields within
// the size is not zero, a flag is unknown, the size ends inside a field or a
// value is out of range. A 0 numeric field means its default.
Result OptionsFromRecord(const void* record, LibraryOptions& out);

// Fills a host record of the size it gives with options (its size field kept,
// bytes past the known fields zeroed up to the size, at most
// kMaxHostRecordBytes). kBadOptions when the size is below 8.
Result OptionsToRecord(const LibraryOptions& options, void* record);

// Copies ours (ourSize bytes, a size field first) into a host record up to
// the size the host gives, under the same rules; who names the query in the
// log line of a refusal.
Result FillHostRecord(const void* ours, size_t ourSize, void* record, const char* who);

// base with the keys of section [Options] of the INI file read applied. A key
// whose value is not a number, or out of range, is refused with a log line and
// keeps base's value; the other keys still apply.
LibraryOptions WithIniOptions(const LibraryOptions& base, platform::IniFile& ini);

}  // namespace zarv
