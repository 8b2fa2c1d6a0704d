// The INI file through the system's profile-string reader. The file is first
// checked to be a regular disk file of bounded size; each section asked for is
// then read once, whole (GetPrivateProfileSectionA), and its names matched
// here with the reader's rules, so that a file of many names is not scanned
// once per name.
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/ini.h"

namespace zarv::platform {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

}  // namespace

IniLoad IniFile::Load(const char* path) {
  if (m_bLoaded) return m_outcome;
  m_bLoaded = true;
  m_outcome = IniLoad::kMissing;
  if (path == nullptr || path[0] == '\0') return m_outcome;
  // A path without a folder would be looked up in the Windows folder.
  char full[kMaxPath];
  if (_fullpath(full, path, sizeof(full)) == nullptr) return m_outcome;
  const DWORD attributes = GetFileAttributesA(full);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    m_outcome = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? IniLoad::kMissing
                                                                               : IniLoad::kUnreadable;
    return m_outcome;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    m_outcome = IniLoad::kNotRegular;
    return m_outcome;
  }
  HANDLE h = CreateFileA(full, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    m_outcome = IniLoad::kUnreadable;
    return m_outcome;
  }
  LARGE_INTEGER size{};
  if (GetFileType(h) != FILE_TYPE_DISK) {
    m_outcome = IniLoad::kNotRegular;
  } else if (!GetFileSizeEx(h, &size)) {
    m_outcome = IniLoad::kUnreadable;
  } else if (size.QuadPart > kMaxIniBytes) {
    m_nBytes = size.QuadPart;
    m_outcome = IniLoad::kTooLarge;
  } else {
    m_nBytes = size.QuadPart;
    m_outcome = IniLoad::kRead;
    m_path = full;
  }
  CloseHandle(h);
  return m_outcome;
}

void IniFile::FetchSection(const std::string&, const char* section) {
  // The section's lines ("name=value", each ending in a NUL, the last in two)
  // never take more room than the file; room is doubled should the file have
  // grown since it was checked, up to twice the bound.
  std::vector<char> lines(static_cast<size_t>(m_nBytes) + 2);
  DWORD n = 0;
  for (;;) {
    NoteIniParse();
    n = GetPrivateProfileSectionA(section, lines.data(), static_cast<DWORD>(lines.size()), m_path.c_str());
    if (n + 2 < lines.size() || lines.size() >= 2 * static_cast<size_t>(kMaxIniBytes)) break;
    lines.resize(lines.size() * 2);
  }
  if (n >= lines.size()) n = static_cast<DWORD>(lines.size() - 1);
  lines[n] = '\0';
  for (size_t at = 0; at < n;) {
    const std::string line(lines.data() + at);
    at += line.size() + 1;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    size_t b = 0, e = eq;
    while (b < e && IsBlank(line[b])) ++b;
    while (e > b && IsBlank(line[e - 1])) --e;
    // A name that starts with ';' is a comment, whatever the system returned.
    if (b == e || line[b] == ';') continue;
    Keep(section, line.substr(b, e - b).c_str(), line.substr(eq + 1));
  }
}

}  // namespace zarv::platform
