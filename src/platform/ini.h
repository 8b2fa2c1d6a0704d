// Reading an INI file, like the system's profile-string reader: section and key
// match without regard to case, the first match wins, the value is trimmed and
// loses one pair of enclosing quotes, a ';' inside a value belongs to it, and
// a value is cut to size - 1 characters (the caller's buffer, at most 1,000
// bytes).
//
// The file is read at most once per IniFile, and only when it is a regular
// file of at most kMaxIniBytes: a FIFO, a device or an oversize file could
// otherwise block or feed the reader without end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace zarv::platform {

inline constexpr int64_t kMaxIniBytes = 1 << 20;

enum class IniLoad {
  kRead,        // read and parsed
  kMissing,     // no such file: every value is its fallback
  kNotRegular,  // a FIFO, a device, a folder...: not read
  kTooLarge,    // more than kMaxIniBytes: not read
  kUnreadable,  // could not be opened or read
};

class IniFile {
 public:
  // Reads path (once per object; a second call does nothing). Every outcome
  // but kRead leaves the file empty, so every value is its fallback.
  IniLoad Load(const char* path);
  IniLoad Outcome() const { return m_outcome; }
  // The size found, for kTooLarge.
  int64_t FileBytes() const { return m_nBytes; }

  // Copies the value or the fallback (without trailing blanks) into out;
  // returns the characters copied.
  size_t Get(const char* section, const char* key, const char* fallback, char* out, size_t size);

 private:
  // Where the platform reads a section on first use (Windows), that read.
  void FetchSection(const std::string& sectionKey, const char* section);
  // Keeps the first value of a name: trimmed, one pair of enclosing quotes gone.
  void Keep(const char* section, const char* name, const std::string& value);
  static std::string Lower(const char* text);

  IniLoad m_outcome = IniLoad::kMissing;
  bool m_bLoaded = false;
  int64_t m_nBytes = 0;
  std::string m_path;  // as the platform's reader takes it
  // The first value of each name, keyed by the lower-case section, a NUL and
  // the lower-case name.
  std::unordered_map<std::string, std::string> m_values;
  std::unordered_set<std::string> m_fetched;  // lower-case sections read so far
};

// One value of one file: an IniFile read for this one lookup.
size_t ReadIniString(const char* path, const char* section, const char* key, const char* fallback, char* out,
                     size_t size);

// Times the platform's reader has parsed a file or a section of one, so that
// tests can see that one read parses once.
uint64_t IniParsesForTesting();
void NoteIniParse();

}  // namespace zarv::platform
