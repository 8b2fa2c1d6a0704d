// The error log and the debug log.
//
// Each log is one file behind one lock; a whole line (or a whole hex dump) is
// formatted and written under that lock, so lines from the host, receive, send
// and timer threads never interleave. No code holds both locks at once.
#include "log/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/thread.h"

namespace zarv::log {

std::atomic<bool> g_debugOpen{false};

namespace {

using platform::kMaxPath;

constexpr int64_t kDebugSizeLimit = 0x80000000LL;  // 2 GiB: the debug log wraps here
constexpr size_t kHexDumpMax = 240000;
constexpr uint64_t kSwitchTestIntervalMs = 5000;
// Numbered debug files tried before giving up; two digits keep the names of one width.
constexpr int kMaxDebugFiles = 99;
constexpr const char* kDefaultStem = "zarv";

// A server can make the error log repeat one line as fast as frames arrive, so
// each message is written at most kRepeatsPerWindow times per window; the rest
// are counted and summed up in one line once the window is over.
constexpr uint32_t kRepeatsPerWindow = 5;
constexpr uint64_t kRepeatWindowMs = 1000;
// Bytes the error log takes per calendar day; past them one line says so and the
// rest of the day is dropped. Far above what a healthy day writes.
constexpr int64_t kErrorBytesPerDay = 64LL * 1024 * 1024;

// Written at load (or by the test hook) before any thread logs; read-only after.
ModulePaths g_paths{};

std::atomic<platform::LocalTime (*)()> g_nowHook{nullptr};
std::atomic<uint64_t (*)()> g_tickHook{nullptr};

// The switch file's last test; a race between two callers at most repeats a test.
std::atomic<bool> g_switchTested{false};
std::atomic<uint64_t> g_lastSwitchTestMs{0};

// Set by Shutdown: the library is going away, nothing opens again.
std::atomic<bool> g_shutdown{false};

platform::LocalTime Now() {
  auto hook = g_nowHook.load(std::memory_order_acquire);
  return hook ? hook() : platform::NowLocal();
}

uint64_t Tick() {
  auto hook = g_tickHook.load(std::memory_order_acquire);
  return hook ? hook() : platform::TickMs();
}

// Formats a path into a kMaxPath buffer; false when it yields nothing or does not
// fit. A cut path must never be opened: "wt" would empty some other file.
bool FormatPath(char (&out)[kMaxPath], const char* fmt, ...) ZARV_PRINTF(2, 3);
bool FormatPath(char (&out)[kMaxPath], const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  int n = std::vsnprintf(out, kMaxPath, fmt, args);
  va_end(args);
  if (n <= 0 || static_cast<size_t>(n) >= kMaxPath) {
    out[0] = '\0';
    return false;
  }
  return true;
}

// Copies src into out, cut to fit.
void CopyText(char* out, size_t size, const char* src, size_t length) {
  if (length >= size) length = size - 1;
  std::memcpy(out, src, length);
  out[length] = '\0';
}

bool PathsReady() { return g_paths.rootFolder[0] != '\0'; }

// A log file with its lock. Every member but the limit is guarded by m_lock.
class CLog {
 public:
  constexpr explicit CLog(int64_t sizeLimit) : m_nSizeLimit(sizeLimit) {}

  std::mutex m_lock;
  std::FILE* m_pFile = nullptr;
  char m_szTime[100] = {};
  const int64_t m_nSizeLimit;  // byte position at which the file wraps; 0: never

  // The local time "YYYY.MM.DD hh:mm:ss.mmm". Caller holds m_lock.
  const char* GetTimeString() { return FormatTime(Now()); }

  const char* FormatTime(const platform::LocalTime& t) {
    std::snprintf(m_szTime, sizeof(m_szTime), "%04d.%02d.%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second, t.millisecond);
    return m_szTime;
  }

  // Wraps the file to its start once the position reaches the limit, keeping the
  // file's length there. Caller holds m_lock.
  void CheckFileSize() {
    if (m_nSizeLimit == 0 || m_pFile == nullptr) return;
    int64_t position = platform::FilePosition(m_pFile);
    if (position < 0) return;
    if (position >= m_nSizeLimit) {
      platform::SetFileLength(m_pFile, position);
      platform::SeekFile(m_pFile, 0);
    }
  }

  // Writes "<time> [<thread>] " + message + "\n" and flushes; the bytes written.
  // Caller holds m_lock and m_pFile is open. fmt is argument 3: "this" comes first.
  ZARV_PRINTF(3, 0) int64_t WriteMessageAt(const platform::LocalTime& t, const char* fmt, va_list args) {
    int64_t bytes = Counted(std::fprintf(m_pFile, "%s [%d] ", FormatTime(t),
                                         static_cast<int>(platform::CurrentThreadId())));
    if (fmt != nullptr) bytes += Counted(std::vfprintf(m_pFile, fmt, args));
    if (std::fputc('\n', m_pFile) != EOF) ++bytes;
    std::fflush(m_pFile);
    return bytes;
  }

  ZARV_PRINTF(2, 0) void WriteMessage(const char* fmt, va_list args) { WriteMessageAt(Now(), fmt, args); }

  ZARV_PRINTF(3, 4) int64_t WriteLineAt(const platform::LocalTime& t, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int64_t bytes = WriteMessageAt(t, fmt, args);
    va_end(args);
    return bytes;
  }

  static int64_t Counted(int n) { return n > 0 ? n : 0; }

  // Caller holds m_lock.
  void CloseLocked() {
    if (m_pFile != nullptr) std::fclose(m_pFile);
    m_pFile = nullptr;
  }
};

// Counts the lines of each message per window. A message is its format string:
// a server chooses the values in a line ("Unknown msgType: %u" for every type it
// cares to send) but never its format, so keying by the formatted text would let
// a flood through. A format that is a bare "%s" passes a whole message, and its
// text is the key instead. Formats are literals, so the keys are about as many as
// the error-log call sites; should the table ever fill, the lines of new keys
// pass unlimited (the day bound still holds).
class CRepeatGate {
 public:
  static constexpr size_t kSlots = 1024;
  static constexpr size_t kLabelChars = 96;  // of the message, in its summary line

  // The key of a line: its format, or the text a bare "%s" passes.
  static uint64_t KeyOf(const char* format, const char* text) {
    if (text == nullptr) return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(format));
    uint64_t h = 1469598103934665603ULL;  // FNV-1a
    for (const char* p = text; *p != '\0'; ++p) h = (h ^ static_cast<unsigned char>(*p)) * 1099511628211ULL;
    return h | 1;  // odd: literals are aligned, so a text key never meets a format key
  }

  // True when a line with key may be written now; false counts it as suppressed.
  // label names the message in its summary.
  bool Admit(uint64_t key, const char* label, uint64_t nowMs, uint32_t perWindow) {
    Slot* slot = Find(key);
    if (slot == nullptr) return true;
    if (slot->key == 0) {
      *slot = Slot{};
      slot->key = key;
      slot->windowStart = nowMs;
      CopyText(slot->label, kLabelChars, label, std::strlen(label));
    } else if (nowMs - slot->windowStart >= kRepeatWindowMs) {
      slot->windowStart = nowMs;  // its summary, if any, was written before this line
      slot->written = 0;
    }
    if (slot->written < perWindow) {
      ++slot->written;
      return true;
    }
    if (slot->suppressed++ == 0) m_pending[m_nPending++] = static_cast<uint32_t>(slot - m_slots);
    return false;
  }

  // Calls emit(label, count) for each message whose suppressed lines are due a
  // summary: those whose window has ended, or all of them when all is set.
  template <typename F>
  void TakeDue(uint64_t nowMs, bool all, F&& emit) {
    size_t kept = 0;
    for (size_t i = 0; i < m_nPending; ++i) {
      Slot& slot = m_slots[m_pending[i]];
      if (all || nowMs - slot.windowStart >= kRepeatWindowMs) {
        emit(static_cast<const char*>(slot.label), slot.suppressed);
        slot.suppressed = 0;
      } else {
        m_pending[kept++] = m_pending[i];
      }
    }
    m_nPending = kept;
  }

  bool HasPending() const { return m_nPending > 0; }

  void Clear() {
    for (Slot& slot : m_slots) slot = Slot{};
    m_nPending = 0;
  }

 private:
  struct Slot {
    uint64_t key = 0;  // 0: free
    uint64_t windowStart = 0;
    uint32_t written = 0;     // lines written in this window
    uint32_t suppressed = 0;  // lines dropped in this window, not yet summed up
    char label[kLabelChars] = {};
  };

  // The slot of key, or a free one for it; null when the table is full.
  Slot* Find(uint64_t key) {
    size_t i = static_cast<size_t>((key ^ (key >> 17)) % kSlots);
    for (size_t probes = 0; probes < kSlots; ++probes, i = (i + 1) % kSlots) {
      if (m_slots[i].key == key || m_slots[i].key == 0) return &m_slots[i];
    }
    return nullptr;
  }

  Slot m_slots[kSlots] = {};
  uint32_t m_pending[kSlots] = {};  // slots with suppressed lines, in the order they began
  size_t m_nPending = 0;
};

class CErrorLog : public CLog {
 public:
  constexpr CErrorLog() : CLog(0) {}

  // Guarded by m_lock.
  char m_szPath[kMaxPath] = {};  // empty when the folders could not be made
  bool m_bCreated = false;       // OpenLogFile ran
  CRepeatGate m_gate;
  uint32_t m_nRepeatsPerWindow = kRepeatsPerWindow;
  int64_t m_nBytesPerDay = kErrorBytesPerDay;
  int32_t m_nDay = 0;           // YYYYMMDD that m_nDayBytes counts; 0 before the first line
  int64_t m_nDayBytes = 0;      // written on m_nDay
  bool m_bDayFull = false;      // the bound line is written; the rest of m_nDay is dropped

  // Makes the folders, builds the dated path (date of this first use) and opens it.
  void OpenLogFile() {
    m_szPath[0] = '\0';
    const char* root = g_paths.rootFolder;
    char folder[kMaxPath];
    if (!FormatPath(folder, "%s", root) || !platform::MakeFolder(folder)) return;
    if (!FormatPath(folder, "%slog/", root) || !platform::MakeFolder(folder)) return;
    if (!FormatPath(folder, "%slog/zarv", root) || !platform::MakeFolder(folder)) return;
    platform::LocalTime t = Now();
    if (!FormatPath(m_szPath, "%s/%s_%04d-%02d-%02d.log", folder, g_paths.moduleStem, t.year, t.month, t.day) &&
        !FormatPath(m_szPath, "%s/%s.log", folder, g_paths.moduleStem)) {
      return;
    }
    OpenFromPath();
    if (m_pFile == nullptr) return;
    // The file is today's: what earlier runs wrote to it today counts too, so a
    // restarted process does not begin a fresh day's allowance.
    int64_t size = platform::FileSize(m_pFile);
    m_nDay = DayOf(t);
    m_nDayBytes = size > 0 ? size : 0;
  }

  void OpenFromPath() {
    if (m_szPath[0] == '\0') return;
    m_pFile = platform::OpenFile(m_szPath, "a+t");
    if (m_pFile == nullptr) return;
    m_nDayBytes += Counted(std::fprintf(m_pFile, "%s ErrorLog File is Opened Successfully!\n", GetTimeString()));
    std::fflush(m_pFile);
  }

  static int32_t DayOf(const platform::LocalTime& t) { return t.year * 10000 + t.month * 100 + t.day; }

  // Starts a new allowance when the date has changed; false while today's is spent.
  // Past the bound, writes the one line that says so. Caller holds m_lock, file open.
  bool Allowance(const platform::LocalTime& t) {
    const int32_t day = DayOf(t);
    if (day != m_nDay) {
      m_nDay = day;
      m_nDayBytes = 0;
      m_bDayFull = false;
    }
    if (m_bDayFull) return false;
    if (m_nDayBytes < m_nBytesPerDay) return true;
    m_bDayFull = true;
    WriteLineAt(t, "Error log reached %lld bytes today; further lines are dropped until the date changes",
                static_cast<long long>(m_nDayBytes));
    return false;
  }

  // Whether the repeat gate lets this line through. args is left as it was.
  ZARV_PRINTF(2, 0) bool Admit(const char* fmt, va_list args, uint64_t nowMs) {
    if (fmt == nullptr) return true;
    const char* text = nullptr;  // the message a bare "%s" passes
    if (std::strcmp(fmt, "%s") == 0) {
      va_list peek;
      va_copy(peek, args);
      text = va_arg(peek, const char*);
      va_end(peek);
      if (text == nullptr) text = "";
    }
    return m_gate.Admit(CRepeatGate::KeyOf(fmt, text), text != nullptr ? text : fmt, nowMs, m_nRepeatsPerWindow);
  }

  // Writes the summaries that have come due (all of them when all is set).
  void WriteDueSummaries(const platform::LocalTime& t, uint64_t nowMs, bool all) {
    if (!m_gate.HasPending()) return;
    m_gate.TakeDue(nowMs, all, [&](const char* label, uint32_t count) {
      if (Allowance(t)) m_nDayBytes += WriteLineAt(t, "Suppressed %u repeats of: %s", count, label);
    });
  }

  // Caller holds m_lock. True when a line can be written.
  bool Ready() {
    if (!m_bCreated) {
      m_bCreated = true;
      OpenLogFile();
    } else if (m_pFile == nullptr) {
      OpenFromPath();
    }
    return m_pFile != nullptr;
  }
};

constinit CErrorLog g_errorLog;
constinit CLog g_debugLog(kDebugSizeLimit);

void OpenDebugFile() {
  std::lock_guard<std::mutex> lock(g_debugLog.m_lock);
  if (g_debugLog.m_pFile != nullptr || g_shutdown.load() || !PathsReady()) return;
  const char* root = g_paths.rootFolder;
  char path[kMaxPath];
  // The folders above are normally there from the error log; making them here
  // too lets the debug log open even when it is used first.
  if (!FormatPath(path, "%s", root) || !platform::MakeFolder(path)) return;
  if (!FormatPath(path, "%slog/", root) || !platform::MakeFolder(path)) return;
  if (!FormatPath(path, "%slog/zarv/", root) || !platform::MakeFolder(path)) return;
  for (int n = 1; n <= kMaxDebugFiles; ++n) {
    if (!FormatPath(path, "%slog/zarv/%s%02d.log", root, g_paths.moduleStem, n)) return;
    std::FILE* f = platform::OpenFile(path, "wt");
    if (f != nullptr) {
      g_debugLog.m_pFile = f;
      g_debugOpen.store(true, std::memory_order_release);
      return;
    }
  }
}

void CloseDebugFile() {
  std::lock_guard<std::mutex> lock(g_debugLog.m_lock);
  g_debugLog.CloseLocked();
  g_debugOpen.store(false, std::memory_order_release);
}

}  // namespace

void ComputeModulePaths(const char* libraryPath, char separator, ModulePaths* out) {
  if (out == nullptr) return;
  CopyText(out->moduleStem, kMaxPath, kDefaultStem, std::strlen(kDefaultStem));
  out->moduleFolder[0] = '\0';
  out->rootFolder[0] = '\0';
  size_t length = libraryPath ? std::strlen(libraryPath) : 0;
  if (length > 0 && length < kMaxPath) {
    const char* last = std::strrchr(libraryPath, separator);
    if (last != nullptr) {
      const char* name = last + 1;
      size_t stemLength = std::strcspn(name, ".");
      // A name that is empty before its first dot says nothing: keep the default.
      if (stemLength > 0) CopyText(out->moduleStem, kMaxPath, name, stemLength);
      size_t folderLength = static_cast<size_t>(last - libraryPath);
      CopyText(out->moduleFolder, kMaxPath, libraryPath, folderLength);
      CopyText(out->rootFolder, kMaxPath, libraryPath, folderLength);
      char* parent = std::strrchr(out->rootFolder, separator);
      if (parent != nullptr) *parent = '\0';
    }
  }
  // Each folder is shorter than the path by at least its separator and file name,
  // so one more separator always fits.
  for (char* folder : {out->moduleFolder, out->rootFolder}) {
    size_t n = std::strlen(folder);
    folder[n] = separator;
    folder[n + 1] = '\0';
  }
}

void InitModulePaths() {
  char path[kMaxPath];
  bool known = platform::ModuleFilePath(path, sizeof(path));
  ComputeModulePaths(known ? path : nullptr, platform::kPathSeparator, &g_paths);
  {
    // A line written before the paths were known found no folder; let the next
    // line create the error log again.
    std::lock_guard<std::mutex> lock(g_errorLog.m_lock);
    if (g_errorLog.m_pFile == nullptr) g_errorLog.m_bCreated = false;
  }
  // The debug log's first use tests the switch file, so it is open from the start.
  UpdateDebugLog();
}

const char* ModuleFolder() { return g_paths.moduleFolder; }
const char* RootFolder() { return g_paths.rootFolder; }
const char* ModuleStem() { return g_paths.moduleStem; }

void Error(const char* fmt, ...) {
  std::lock_guard<std::mutex> lock(g_errorLog.m_lock);
  if (!g_errorLog.Ready()) return;
  const uint64_t nowMs = Tick();
  const platform::LocalTime t = Now();
  g_errorLog.WriteDueSummaries(t, nowMs, false);
  va_list args;
  va_start(args, fmt);
  if (g_errorLog.Admit(fmt, args, nowMs) && g_errorLog.Allowance(t)) {
    g_errorLog.m_nDayBytes += g_errorLog.WriteMessageAt(t, fmt, args);
  }
  va_end(args);
}

namespace {

void WriteDueRepeats() {
  std::lock_guard<std::mutex> lock(g_errorLog.m_lock);
  if (g_errorLog.m_pFile == nullptr || !g_errorLog.m_gate.HasPending()) return;
  g_errorLog.WriteDueSummaries(Now(), Tick(), false);
}

}  // namespace

void DebugWrite(const char* fmt, ...) {
  std::lock_guard<std::mutex> lock(g_debugLog.m_lock);
  if (g_debugLog.m_pFile == nullptr) return;  // only UpdateDebugLog opens it
  g_debugLog.CheckFileSize();
  va_list args;
  va_start(args, fmt);
  g_debugLog.WriteMessage(fmt, args);
  va_end(args);
}

void HexDump(const char* title, const void* data, size_t length) {
  std::lock_guard<std::mutex> lock(g_debugLog.m_lock);
  std::FILE* f = g_debugLog.m_pFile;
  if (f == nullptr) return;
  g_debugLog.CheckFileSize();
  std::fprintf(f, "%s [%d] (Length:%zu)%s", g_debugLog.GetTimeString(),
               static_cast<int>(platform::CurrentThreadId()), length, title ? title : "");
  if (length > kHexDumpMax) std::fputs("The first 240000 bytes are: ", f);
  size_t count = data == nullptr ? 0 : (length < kHexDumpMax ? length : kHexDumpMax);
  const auto* bytes = static_cast<const unsigned char*>(data);
  static constexpr char kDigits[] = "0123456789ABCDEF";
  char chunk[3 * 1024];
  size_t used = 0;
  for (size_t i = 0; i < count; ++i) {
    chunk[used++] = kDigits[bytes[i] >> 4];
    chunk[used++] = kDigits[bytes[i] & 0x0F];
    chunk[used++] = ' ';
    if (used == sizeof(chunk)) {
      std::fwrite(chunk, 1, used, f);
      used = 0;
    }
  }
  if (used > 0) std::fwrite(chunk, 1, used, f);
  std::fputc('\n', f);
  std::fflush(f);
}

int DebugSwitchState() {
  uint64_t now = Tick();
  if (g_switchTested.load(std::memory_order_acquire) &&
      now - g_lastSwitchTestMs.load(std::memory_order_relaxed) <= kSwitchTestIntervalMs) {
    return 0;
  }
  g_lastSwitchTestMs.store(now, std::memory_order_relaxed);
  g_switchTested.store(true, std::memory_order_release);
  if (!PathsReady()) return 2;
  char path[kMaxPath];
  if (!FormatPath(path, "%setc/zarv/zarv.debug", g_paths.rootFolder)) return 2;
  return platform::FileExists(path) ? 1 : 2;
}

void UpdateDebugLog() {
  WriteDueRepeats();
  switch (DebugSwitchState()) {
    case 1:
      OpenDebugFile();
      break;
    case 2:
      CloseDebugFile();
      break;
    default:
      break;
  }
}

void Shutdown() {
  g_shutdown.store(true);
  CloseDebugFile();
  std::lock_guard<std::mutex> lock(g_errorLog.m_lock);
  if (g_errorLog.m_pFile != nullptr) g_errorLog.WriteDueSummaries(Now(), Tick(), true);
  g_errorLog.m_gate.Clear();
  g_errorLog.CloseLocked();
  g_errorLog.m_szPath[0] = '\0';
  g_errorLog.m_bCreated = true;  // later lines are dropped, never reopened
}

void ResetForTesting(const char* rootFolder, const char* moduleStem) {
  CloseDebugFile();
  {
    std::lock_guard<std::mutex> lock(g_errorLog.m_lock);
    g_errorLog.CloseLocked();
    g_errorLog.m_szPath[0] = '\0';
    g_errorLog.m_bCreated = false;
    g_errorLog.m_gate.Clear();
    g_errorLog.m_nRepeatsPerWindow = kRepeatsPerWindow;
    g_errorLog.m_nBytesPerDay = kErrorBytesPerDay;
    g_errorLog.m_nDay = 0;
    g_errorLog.m_nDayBytes = 0;
    g_errorLog.m_bDayFull = false;
  }
  const char* root = rootFolder ? rootFolder : "";
  size_t n = std::strlen(root);
  CopyText(g_paths.rootFolder, kMaxPath - 1, root, n);
  n = std::strlen(g_paths.rootFolder);
  if (n > 0 && g_paths.rootFolder[n - 1] != platform::kPathSeparator) {
    g_paths.rootFolder[n] = platform::kPathSeparator;
    g_paths.rootFolder[n + 1] = '\0';
  }
  const char* stem = moduleStem && moduleStem[0] ? moduleStem : kDefaultStem;
  CopyText(g_paths.moduleStem, kMaxPath, stem, std::strlen(stem));
  g_switchTested.store(false);
  g_shutdown.store(false);
}

void SetClocksForTesting(platform::LocalTime (*now)(), uint64_t (*tickMs)()) {
  g_nowHook.store(now, std::memory_order_release);
  g_tickHook.store(tickMs, std::memory_order_release);
}

void SetErrorLogLimitsForTesting(uint32_t repeatsPerSecond, int64_t bytesPerDay) {
  std::lock_guard<std::mutex> lock(g_errorLog.m_lock);
  g_errorLog.m_nRepeatsPerWindow = repeatsPerSecond != 0 ? repeatsPerSecond : kRepeatsPerWindow;
  g_errorLog.m_nBytesPerDay = bytesPerDay > 0 ? bytesPerDay : kErrorBytesPerDay;
}

bool SeekDebugLogForTesting(int64_t position) {
  std::lock_guard<std::mutex> lock(g_debugLog.m_lock);
  return g_debugLog.m_pFile != nullptr && platform::SeekFile(g_debugLog.m_pFile, position);
}

}  // namespace zarv::log
