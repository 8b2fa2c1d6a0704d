// Reading one value of an INI file, like the system's profile-string reader:
// section and key match without regard to case, the value is trimmed and cut to
// size - 1 characters (the caller's buffer, at most 1,000 bytes).
#pragma once

#include <cstddef>

namespace zarv::platform {

// Copies the value or the fallback into out; returns the characters copied.
size_t ReadIniString(const char* path, const char* section, const char* key, const char* fallback, char* out,
                     size_t size);

}  // namespace zarv::platform
