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
#include <new>
#include <mutex>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/thread.h"

namespace zarv::log {

std::atomic<bool> g_debugOpen{false};

namespace {

using platform::kMaxPath;
constexpr char kSep = platform::kPathSeparator;

constexpr int64_t kDebugSizeLimit = 0x80000000LL;  // 2 GiB: the debug log wraps here
constexpr size_t kHexDumpMax = 240000;
constexpr uint64_t kSwitchTestIntervalMs = 5000;
// Numbered debug files tried before giving up; two digits keep the names of one width.
constexpr int kMaxDebugFiles = 99;
constexpr const char* kDefaultStem = "zarv";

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
  explicit CLog(int64_t sizeLimit) : m_nSizeLimit(sizeLimit) {}

  std::mutex m_lock;
  std::FILE* m_pFile = nullptr;
  char m_szTime[100] = {};
  const int64_t m_nSizeLimit;  // byte position at which the file wraps; 0: never

  // The local time "YYYY.MM.DD hh:mm:ss.mmm". Caller holds m_lock.
  const char* GetTimeString() {
    platform::LocalTime t = Now();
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

  // The "<time> [<thread>] " frame. Caller holds m_lock and m_pFile is open.
  void WriteFrame() {
    std::fprintf(m_pFile, "%s [%d] ", GetTimeString(), static_cast<int>(platform::CurrentThreadId()));
  }

  // fmt is argument 2: "this" comes first.
  ZARV_PRINTF(2, 0) void WriteMessage(const char* fmt, va_list args) {
    WriteFrame();
    if (fmt != nullptr) std::vfprintf(m_pFile, fmt, args);
    std::fputc('\n', m_pFile);
    std::fflush(m_pFile);
  }

  // Caller holds m_lock.
  void CloseLocked() {
    if (m_pFile != nullptr) std::fclose(m_pFile);
    m_pFile = nullptr;
  }
};

class CErrorLog : public CLog {
 public:
  CErrorLog() : CLog(0) {}

  // Guarded by m_lock.
  char m_szPath[kMaxPath] = {};  // empty when the folders could not be made
  bool m_bCreated = false;       // OpenLogFile ran

  // Makes the folders, builds the dated path (date of this first use) and opens it.
  void OpenLogFile() {
    m_szPath[0] = '\0';
    const char* root = g_paths.rootFolder;
    char folder[kMaxPath];
    if (!FormatPath(folder, "%s", root) || !platform::MakeFolder(folder)) return;
    if (!FormatPath(folder, "%slog%c", root, kSep) || !platform::MakeFolder(folder)) return;
    if (!FormatPath(folder, "%slog%czarv", root, kSep) || !platform::MakeFolder(folder)) return;
    platform::LocalTime t = Now();
    if (!FormatPath(m_szPath, "%s%c%s_%04d-%02d-%02d.log", folder, kSep, g_paths.moduleStem, t.year, t.month,
                    t.day) &&
        !FormatPath(m_szPath, "%s%c%s.log", folder, kSep, g_paths.moduleStem)) {
      return;
    }
    OpenFromPath();
  }

  void OpenFromPath() {
    if (m_szPath[0] == '\0') return;
    m_pFile = platform::OpenFile(m_szPath, "a+t");
    if (m_pFile == nullptr) return;
    std::fprintf(m_pFile, "%s ErrorLog File is Opened Successfully!\n", GetTimeString());
    std::fflush(m_pFile);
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

// Both logs are built on first use and never destroyed, so that a line written
// during static initialisation, or by a thread still running at exit, finds its
// log whatever the order of initialisation (not every platform's std::mutex can
// be built at compile time).
CErrorLog& ErrorLog() {
  alignas(CErrorLog) static unsigned char storage[sizeof(CErrorLog)];
  static CErrorLog* const log = new (storage) CErrorLog();
  return *log;
}

CLog& DebugLog() {
  alignas(CLog) static unsigned char storage[sizeof(CLog)];
  static CLog* const log = new (storage) CLog(kDebugSizeLimit);
  return *log;
}

void OpenDebugFile() {
  std::lock_guard<std::mutex> lock(DebugLog().m_lock);
  if (DebugLog().m_pFile != nullptr || g_shutdown.load() || !PathsReady()) return;
  const char* root = g_paths.rootFolder;
  char path[kMaxPath];
  // The folders above are normally there from the error log; making them here
  // too lets the debug log open even when it is used first.
  if (!FormatPath(path, "%s", root) || !platform::MakeFolder(path)) return;
  if (!FormatPath(path, "%slog%c", root, kSep) || !platform::MakeFolder(path)) return;
  if (!FormatPath(path, "%slog%czarv%c", root, kSep, kSep) || !platform::MakeFolder(path)) return;
  for (int n = 1; n <= kMaxDebugFiles; ++n) {
    if (!FormatPath(path, "%slog%czarv%c%s%02d.log", root, kSep, kSep, g_paths.moduleStem, n)) return;
    std::FILE* f = platform::OpenFile(path, "wt");
    if (f != nullptr) {
      DebugLog().m_pFile = f;
      g_debugOpen.store(true, std::memory_order_release);
      return;
    }
  }
}

void CloseDebugFile() {
  std::lock_guard<std::mutex> lock(DebugLog().m_lock);
  DebugLog().CloseLocked();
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
    std::lock_guard<std::mutex> lock(ErrorLog().m_lock);
    if (ErrorLog().m_pFile == nullptr) ErrorLog().m_bCreated = false;
  }
  // The debug log's first use tests the switch file, so it is open from the start.
  UpdateDebugLog();
}

const char* ModuleFolder() { return g_paths.moduleFolder; }
const char* RootFolder() { return g_paths.rootFolder; }
const char* ModuleStem() { return g_paths.moduleStem; }

void Error(const char* fmt, ...) {
  std::lock_guard<std::mutex> lock(ErrorLog().m_lock);
  if (!ErrorLog().Ready()) return;
  va_list args;
  va_start(args, fmt);
  ErrorLog().WriteMessage(fmt, args);
  va_end(args);
}

void DebugWrite(const char* fmt, ...) {
  std::lock_guard<std::mutex> lock(DebugLog().m_lock);
  if (DebugLog().m_pFile == nullptr) return;  // only UpdateDebugLog opens it
  DebugLog().CheckFileSize();
  va_list args;
  va_start(args, fmt);
  DebugLog().WriteMessage(fmt, args);
  va_end(args);
}

void HexDump(const char* title, const void* data, size_t length) {
  std::lock_guard<std::mutex> lock(DebugLog().m_lock);
  std::FILE* f = DebugLog().m_pFile;
  if (f == nullptr) return;
  DebugLog().CheckFileSize();
  std::fprintf(f, "%s [%d] (Length:%zu)%s", DebugLog().GetTimeString(),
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
  if (!FormatPath(path, "%setc%czarv%czarv.debug", g_paths.rootFolder, kSep, kSep)) return 2;
  return platform::FileExists(path) ? 1 : 2;
}

void UpdateDebugLog() {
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
  std::lock_guard<std::mutex> lock(ErrorLog().m_lock);
  ErrorLog().CloseLocked();
  ErrorLog().m_szPath[0] = '\0';
  ErrorLog().m_bCreated = true;  // later lines are dropped, never reopened
}

void ResetForTesting(const char* rootFolder, const char* moduleStem) {
  CloseDebugFile();
  {
    std::lock_guard<std::mutex> lock(ErrorLog().m_lock);
    ErrorLog().CloseLocked();
    ErrorLog().m_szPath[0] = '\0';
    ErrorLog().m_bCreated = false;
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

bool SeekDebugLogForTesting(int64_t position) {
  std::lock_guard<std::mutex> lock(DebugLog().m_lock);
  return DebugLog().m_pFile != nullptr && platform::SeekFile(DebugLog().m_pFile, position);
}

}  // namespace zarv::log
