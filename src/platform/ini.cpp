// What both INI readers share: the table of first values and the lookups.
#include "platform/ini.h"

#include <atomic>
#include <cstring>

namespace zarv::platform {

namespace {

constexpr size_t kMaxValue = 999;

std::atomic<uint64_t> g_parses{0};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

size_t CopyOut(const char* text, size_t len, char* out, size_t size) {
  size_t n = len;
  if (n > size - 1) n = size - 1;
  if (n > kMaxValue) n = kMaxValue;
  std::memcpy(out, text, n);
  out[n] = '\0';
  return n;
}

}  // namespace

uint64_t IniParsesForTesting() { return g_parses.load(); }
void NoteIniParse() { g_parses.fetch_add(1, std::memory_order_relaxed); }

std::string IniFile::Lower(const char* text) {
  std::string s(text);
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

void IniFile::Keep(const char* section, const char* name, const std::string& value) {
  std::string key = Lower(section);
  key.push_back('\0');
  key += Lower(name);
  if (m_values.find(key) != m_values.end()) return;  // the first match wins
  size_t b = 0, e = value.size();
  while (b < e && IsBlank(value[b])) ++b;
  while (e > b && IsBlank(value[e - 1])) --e;
  if (e - b >= 2 && (value[b] == '"' || value[b] == '\'') && value[e - 1] == value[b]) {
    ++b;
    --e;
  }
  m_values.emplace(std::move(key), value.substr(b, e - b));
}

size_t IniFile::Get(const char* section, const char* key, const char* fallback, char* out, size_t size) {
  if (out == nullptr || size == 0) return 0;
  if (section != nullptr && key != nullptr && m_outcome == IniLoad::kRead) {
    std::string sectionKey = Lower(section);
    if (m_fetched.insert(sectionKey).second) FetchSection(sectionKey, section);
    sectionKey.push_back('\0');
    auto it = m_values.find(sectionKey + Lower(key));
    if (it != m_values.end()) return CopyOut(it->second.data(), it->second.size(), out, size);
  }
  if (fallback == nullptr) fallback = "";
  size_t len = std::strlen(fallback);
  while (len > 0 && IsBlank(fallback[len - 1])) --len;
  return CopyOut(fallback, len, out, size);
}

size_t ReadIniString(const char* path, const char* section, const char* key, const char* fallback, char* out,
                     size_t size) {
  IniFile ini;
  if (path != nullptr) ini.Load(path);
  return ini.Get(section, key, fallback, out, size);
}

}  // namespace zarv::platform
