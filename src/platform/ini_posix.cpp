// The INI file through inih, with the profile-string reader's rules on top:
// names match without regard to case, the first match wins, a ';' inside a
// value is part of it (only a line that starts with ';' is a comment).
//
// inih parses lines of at most 199 characters and reads the rest of a longer
// line as further lines, which would cut a long server list and misread its
// tail; it also cuts a value at " ;". Our reader therefore hands inih whole
// lines only, and a long line or one holding ';' reaches it as a short
// stand-in: the handler takes the real value from the side.
//
// The file is opened without blocking (a FIFO with no writer would block the
// open), checked to be a regular file of bounded size, and read whole once.
#include <fcntl.h>
#include <ini.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/ini.h"

namespace zarv::platform {

namespace {

constexpr size_t kMaxPhysicalLine = 65536;  // beyond this a line is cut
constexpr size_t kMaxStandInName = 64;
constexpr char kLongValueMark[] = "\x01";
constexpr char kIgnoredLine[] = "\x01";  // no '=': inih skips it

struct Parse {
  const std::string* text = nullptr;
  size_t pos = 0;
  bool firstLine = true;
  bool longPending = false;  // the line just handed over stands in for a long one
  std::string longValue;
  std::string line;
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Takes one physical line without its line break; false at the end of the text.
bool TakeLine(Parse& p) {
  const std::string& t = *p.text;
  if (p.pos >= t.size()) return false;
  size_t end = t.find('\n', p.pos);
  if (end == std::string::npos) end = t.size();
  const size_t n = end - p.pos < kMaxPhysicalLine ? end - p.pos : kMaxPhysicalLine;
  p.line.assign(t, p.pos, n);
  p.pos = end < t.size() ? end + 1 : end;
  return true;
}

void Hand(char* out, int size, const std::string& text) {
  size_t n = text.size() < static_cast<size_t>(size) - 1 ? text.size() : static_cast<size_t>(size) - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// The short form inih gets for a line that does not fit its buffer.
std::string StandIn(Parse& p, const std::string& line, size_t room) {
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
  p.longPending = true;
  p.longValue = line.substr(sep + 1);
  return name + "=" + kLongValueMark;
}

char* Reader(char* str, int num, void* stream) {
  auto& p = *static_cast<Parse*>(stream);
  p.longPending = false;
  if (num < 2 || !TakeLine(p)) return nullptr;
  std::string& line = p.line;
  if (p.firstLine && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
  p.firstLine = false;
  size_t room = static_cast<size_t>(num) - 1;
  const bool plain = line.size() < room && line.find(';') == std::string::npos;
  Hand(str, num, plain ? line : StandIn(p, line, room));
  return str;
}

struct Sink {
  Parse* parse;
  IniFile* ini;
};

// Reads at most limit + 1 bytes of fd into text; false on a read error.
bool ReadBounded(int fd, std::string& text, size_t limit) {
  text.resize(limit + 1);
  size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd, &text[got], text.size() - got);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<size_t>(n);
  }
  text.resize(got);
  return true;
}

}  // namespace

IniLoad IniFile::Load(const char* path) {
  if (m_bLoaded) return m_outcome;
  m_bLoaded = true;
  m_outcome = IniLoad::kMissing;
  if (path == nullptr || path[0] == '\0') return m_outcome;
  m_path = path;
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    m_outcome = errno == ENOENT || errno == ENOTDIR ? IniLoad::kMissing : IniLoad::kUnreadable;
    return m_outcome;
  }
  std::string text;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    m_outcome = IniLoad::kUnreadable;
  } else if (!S_ISREG(st.st_mode)) {
    m_outcome = IniLoad::kNotRegular;
  } else if (st.st_size > kMaxIniBytes) {
    m_nBytes = st.st_size;
    m_outcome = IniLoad::kTooLarge;
  } else if (!ReadBounded(fd, text, static_cast<size_t>(kMaxIniBytes))) {
    m_outcome = IniLoad::kUnreadable;
  } else if (text.size() > static_cast<size_t>(kMaxIniBytes)) {
    m_nBytes = static_cast<int64_t>(text.size());  // it grew while read
    m_outcome = IniLoad::kTooLarge;
  } else {
    m_nBytes = static_cast<int64_t>(text.size());
    m_outcome = IniLoad::kRead;
  }
  ::close(fd);
  if (m_outcome != IniLoad::kRead) return m_outcome;

  Parse parse;
  parse.text = &text;
  Sink sink{&parse, this};
  NoteIniParse();
  // Lines inih rejects are skipped.
  ini_parse_stream(
      Reader, &parse,
      [](void* user, const char* section, const char* name, const char* value) -> int {
        auto& s = *static_cast<Sink*>(user);
        const bool stoodIn = s.parse->longPending && std::strcmp(value, kLongValueMark) == 0;
        s.ini->Keep(section, name, stoodIn ? s.parse->longValue : std::string(value));
        return 1;
      },
      &sink);
  return m_outcome;
}

// inih has parsed every section already.
void IniFile::FetchSection(const std::string&, const char*) {}

}  // namespace zarv::platform
