// One INI value through inih, with the profile-string reader's rules on top:
// names match without regard to case, the first match wins, the value is
// trimmed and loses one pair of enclosing quotes, a ';' inside a value is part
// of it (only a line that starts with ';' is a comment), and a missing file,
// section or key gives the fallback (without trailing blanks).
//
// inih parses lines of at most 199 characters and reads the rest of a longer
// line as further lines, which would cut a long server list and misread its
// tail; it also cuts a value at " ;". Our reader therefore hands inih whole
// lines only, and a long line or one holding ';' reaches it as a short
// stand-in: the handler takes the real value from the side.
#include <ini.h>
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/ini.h"

namespace zarv::platform {

namespace {

constexpr size_t kMaxValue = 999;
constexpr size_t kMaxPhysicalLine = 65536;  // beyond this a line is cut
constexpr size_t kMaxStandInName = 64;
constexpr char kLongValueMark[] = "\x01";
constexpr char kIgnoredLine[] = "\x01";  // no '=': inih skips it

struct Lookup {
  std::FILE* file = nullptr;
  const char* section = nullptr;
  const char* key = nullptr;
  bool firstLine = true;
  bool longPending = false;  // the line just handed over stands in for a long one
  std::string longValue;
  bool found = false;
  std::string value;
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Reads one physical line without its line break; false at the end of the file.
bool ReadLine(std::FILE* f, std::string& line) {
  line.clear();
  int c;
  bool any = false;
  while ((c = std::fgetc(f)) != EOF) {
    any = true;
    if (c == '\n') break;
    if (line.size() < kMaxPhysicalLine) line.push_back(static_cast<char>(c));
  }
  return any;
}

void Hand(char* out, int size, const std::string& text) {
  size_t n = text.size() < static_cast<size_t>(size) - 1 ? text.size() : static_cast<size_t>(size) - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// The short form inih gets for a line that does not fit its buffer.
std::string StandIn(Lookup& l, const std::string& line, size_t room) {
  size_t b = 0;
  while (b < line.size() && IsBlank(line[b])) ++b;
  if (b == line.size() || line[b] == ';' || line[b] == '#') return ";";
  if (line[b] == '[') {
    size_t close = line.find(']', b + 1);
    if (close == std::string::npos) return kIgnoredLine;
    std::string name = line.substr(b + 1, close - b - 1);
    // A section whose name no lookup can match still ends the section before it.
    return name.size() + 2 < room ? "[" + name + "]" : std::string("[") + kIgnoredLine + "]";
  }
  size_t sep = line.find_first_of("=:", b);
  if (sep == std::string::npos) return kIgnoredLine;
  std::string name = Trim(line.substr(b, sep - b));
  if (name.empty() || name.size() > kMaxStandInName) return std::string(kIgnoredLine) + "=";
  l.longPending = true;
  l.longValue = line.substr(sep + 1);
  return name + "=" + kLongValueMark;
}

char* Reader(char* str, int num, void* stream) {
  auto& l = *static_cast<Lookup*>(stream);
  l.longPending = false;
  std::string line;
  if (num < 2 || !ReadLine(l.file, line)) return nullptr;
  if (l.firstLine && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
  l.firstLine = false;
  size_t room = static_cast<size_t>(num) - 1;
  const bool plain = line.size() < room && line.find(';') == std::string::npos;
  Hand(str, num, plain ? line : StandIn(l, line, room));
  return str;
}

int Handler(void* user, const char* section, const char* name, const char* value) {
  auto& l = *static_cast<Lookup*>(user);
  if (l.found || strcasecmp(section, l.section) != 0 || strcasecmp(name, l.key) != 0) return 1;
  std::string v = l.longPending && std::strcmp(value, kLongValueMark) == 0 ? Trim(l.longValue) : value;
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    v = v.substr(1, v.size() - 2);
  l.value = std::move(v);
  l.found = true;
  return 1;
}

size_t CopyOut(const char* text, size_t len, char* out, size_t size) {
  size_t n = len;
  if (n > size - 1) n = size - 1;
  if (n > kMaxValue) n = kMaxValue;
  std::memcpy(out, text, n);
  out[n] = '\0';
  return n;
}

}  // namespace

size_t ReadIniString(const char* path, const char* section, const char* key, const char* fallback, char* out,
                     size_t size) {
  if (out == nullptr || size == 0) return 0;
  Lookup l;
  if (path != nullptr && section != nullptr && key != nullptr) {
    l.file = std::fopen(path, "rb");
    if (l.file != nullptr) {
      l.section = section;
      l.key = key;
      ini_parse_stream(Reader, &l, Handler, &l);  // lines inih rejects are skipped
      std::fclose(l.file);
    }
  }
  if (l.found) return CopyOut(l.value.data(), l.value.size(), out, size);
  if (fallback == nullptr) fallback = "";
  size_t len = std::strlen(fallback);
  while (len > 0 && IsBlank(fallback[len - 1])) --len;
  return CopyOut(fallback, len, out, size);
}

}  // namespace zarv::platform
