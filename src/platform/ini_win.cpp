// One INI value through the system's profile-string reader.
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "platform/files.h"
#include "platform/ini.h"

namespace zarv::platform {

namespace {
constexpr size_t kMaxValue = 999;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

size_t Fallback(const char* fallback, char* out, size_t size) {
  if (fallback == nullptr) fallback = "";
  size_t len = std::strlen(fallback);
  while (len > 0 && IsBlank(fallback[len - 1])) --len;
  size_t n = len;
  if (n > size - 1) n = size - 1;
  if (n > kMaxValue) n = kMaxValue;
  std::memcpy(out, fallback, n);
  out[n] = '\0';
  return n;
}
}  // namespace

size_t ReadIniString(const char* path, const char* section, const char* key, const char* fallback, char* out,
                     size_t size) {
  if (out == nullptr || size == 0) return 0;
  if (path == nullptr || section == nullptr || key == nullptr || path[0] == '\0') {
    return Fallback(fallback, out, size);
  }
  // A path without a folder would be looked up in the Windows folder.
  char full[kMaxPath];
  if (_fullpath(full, path, sizeof(full)) == nullptr) return Fallback(fallback, out, size);
  // A null section or key would list names instead of reading one value, so
  // both are always given; the fallback's trailing blanks go as the system does.
  DWORD room = static_cast<DWORD>(size - 1 < kMaxValue ? size : kMaxValue + 1);
  DWORD n = GetPrivateProfileStringA(section, key, fallback != nullptr ? fallback : "", out, room, full);
  if (n >= room) n = room - 1;
  out[n] = '\0';
  return n;
}

}  // namespace zarv::platform
