// ReadIniString on top of inih: the first matching key wins, like the system's
// profile-string reader.
#include <ini.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/ini.h"

namespace zarv::platform {

namespace {

struct Lookup {
  const char* section;
  const char* key;
  // Owns a copy, since the strings inih passes to the handler sit in its line buffer and change
  // with the next line.
  std::string value;
  bool found = false;
};

// Runs once per name/value pair. found latches on the first match, so with key=a followed by key=b
// in the section the value stays "a".
int OnEntry(void* user, const char* section, const char* name, const char* value) {
  auto* lookup = static_cast<Lookup*>(user);
  if (!lookup->found && strcasecmp(section, lookup->section) == 0 && strcasecmp(name, lookup->key) == 0) {
    lookup->value = value != nullptr ? value : "";
    lookup->found = true;
  }
  return 1;  // keep going; malformed lines elsewhere do not hide the key
}

// Cuts to size - 1 characters and terminates: "proxy" with size 4 gives "pro" and returns 3.
size_t CopyOut(const char* text, char* out, size_t size) {
  if (out == nullptr || size == 0) return 0;
  const size_t n = std::min(std::strlen(text), size - 1);
  std::memcpy(out, text, n);
  out[n] = '\0';
  return n;
}

}  // namespace

size_t ReadIniString(const char* path, const char* section, const char* key, const char* fallback, char* out,
                     size_t size) {
  const char* const backup = fallback != nullptr ? fallback : "";
  if (path == nullptr || section == nullptr || key == nullptr) return CopyOut(backup, out, size);
  Lookup lookup{section, key, {}, false};
  std::FILE* f = std::fopen(path, "r");
  if (f == nullptr) return CopyOut(backup, out, size);
  // The parse result is ignored on purpose: lookup.found alone decides between value and fallback.
  ini_parse_file(f, &OnEntry, &lookup);
  std::fclose(f);
  return CopyOut(lookup.found ? lookup.value.c_str() : backup, out, size);
}

}  // namespace zarv::platform
