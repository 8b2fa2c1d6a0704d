// The error log and the debug log: their paths and files, and the calls of
// log.h.
//
// Each log is one file behind one lock (log_file.h), so lines from the host,
// receive, send and timer threads never interleave. A debug line (or a whole
// hex dump) is formatted and written under that lock. An error line passes the
// repeat gate (repeat_gate.h; a repeat already over its cap is counted without
// the lock) and the day's bound, is formatted under the lock, stamped when it
// is made, and handed to the writer (log_writer.h), so the
// receive thread never waits on the file: a crash loses at most what is queued,
// Shutdown writes all of it. No code holds both locks at once.
#include "log/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "base/thread_annotations.h"
#include "log/log_file.h"
#include "log/log_writer.h"
#include "log/repeat_gate.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/thread.h"

namespace zarv::log {

std::atomic<bool> g_debugOpen{false};

namespace {

using namespace detail;

constexpr int64_t kDebugSizeLimit = 0x80000000LL;  // 2 GiB: the debug log wraps here
constexpr size_t kHexDumpMax = 240000;
constexpr uint64_t kSwitchTestIntervalMs = 5000;
// Numbered debug files tried before giving up; two digits keep the names of one width.
constexpr int kMaxDebugFiles = 99;
constexpr const char* kDefaultStem = "zarv";

// Lines of one message written per repeat window (repeat_gate.h).
constexpr uint32_t kRepeatsPerWindow = 5;
// Bytes the error log takes per calendar day; past them one line says so and the
// rest of the day is dropped. Far above what a healthy day writes.
constexpr int64_t kErrorBytesPerDay = 64LL * 1024 * 1024;

// Written at load (or by the test hook) before any thread logs; read-only after.
ModulePaths g_paths{};

// The switch file's last test; a race between two callers at most repeats a test.
std::atomic<bool> g_switchTested{false};
std::atomic<uint64_t> g_lastSwitchTestMs{0};

// Set by Shutdown: the library is going away, nothing opens again.
std::atomic<bool> g_shutdown{false};
// Set at process exit, when ended threads may hold the log's lock.
std::atomic<bool> g_processExited{false};

// Registered with the first writer (CErrorWriter).
void StopWriterAtUnload();

bool PathsReady() { return g_paths.rootFolder[0] != '\0'; }

class CErrorLog final : public CErrorWriter {
 public:
  CErrorLog() : CErrorWriter(&StopWriterAtUnload) {}

  char m_szPath[kMaxPath] GUARDED_BY(m_lock) = {};  // empty when the folders could not be made
  bool m_bCreated GUARDED_BY(m_lock) = false;       // OpenLogFile ran
  COverCounts m_over;                               // atomics: read and counted without m_lock
  CRepeatGate m_gate GUARDED_BY(m_lock){m_over};
  uint32_t m_nRepeatsPerWindow GUARDED_BY(m_lock) = kRepeatsPerWindow;
  int64_t m_nBytesPerDay GUARDED_BY(m_lock) = kErrorBytesPerDay;
  int32_t m_nDay GUARDED_BY(m_lock) = 0;       // YYYYMMDD that m_nDayBytes counts; 0 before the first line
  int64_t m_nDayBytes GUARDED_BY(m_lock) = 0;  // written on m_nDay
  bool m_bDayFull GUARDED_BY(m_lock) = false;  // the bound line is written; the rest of m_nDay is dropped

  // The one line that says how many lines a full queue cost. File open, and
  // there is room for it.
  void QueueDropNote(const platform::LocalTime& t) override REQUIRES(m_lock) {
    const unsigned long long dropped = m_nDropped;
    m_nDropped = 0;
    if (!Allowance(t)) return;
    m_nDayBytes += QueueLineAt(t, "Error log writer fell behind: %llu lines were dropped", dropped);
  }

  // Makes the folders, builds the dated path (date of this first use) and opens it.
  void OpenLogFile() REQUIRES(m_lock) {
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
    if (m_pFile == nullptr) return;
    // The file is today's: what earlier runs wrote to it today counts too, so a
    // restarted process does not begin a fresh day's allowance.
    int64_t size = platform::FileSize(m_pFile);
    m_nDay = DayOf(t);
    m_nDayBytes = size > 0 ? size : 0;
  }

  void OpenFromPath() REQUIRES(m_lock) {
    if (m_szPath[0] == '\0') return;
    m_pFile = platform::OpenFile(m_szPath, "a+t");
    if (m_pFile == nullptr) return;
    const int64_t opened =
        Counted(std::fprintf(m_pFile, "%s ErrorLog File is Opened Successfully!\n", GetTimeString()));
    if (opened > 0) m_nDayBytes += opened - 1 + kLineEndBytes;
    std::fflush(m_pFile);
  }

  static int32_t DayOf(const platform::LocalTime& t) { return t.year * 10000 + t.month * 100 + t.day; }

  // Starts a new allowance when the date has changed; false while today's is spent.
  // Past the bound, writes the one line that says so. File open.
  bool Allowance(const platform::LocalTime& t) REQUIRES(m_lock) {
    const int32_t day = DayOf(t);
    if (day != m_nDay) {
      m_nDay = day;
      m_nDayBytes = 0;
      m_bDayFull = false;
    }
    if (m_bDayFull) return false;
    if (m_nDayBytes < m_nBytesPerDay) return true;
    m_bDayFull = true;
    QueueLineAt(t, "Error log reached %lld bytes today; further lines are dropped until the date changes",
                static_cast<long long>(m_nDayBytes));
    return false;
  }

  // Whether the repeat gate lets this line through. key and text are KeyOf's.
  bool Admit(const char* fmt, uint64_t key, const char* text, uint64_t nowMs) REQUIRES(m_lock) {
    if (fmt == nullptr) return true;
    return m_gate.Admit(key, text != nullptr ? text : fmt, nowMs, m_nRepeatsPerWindow);
  }

  // Writes the summaries that have come due (all of them when all is set).
  void WriteDueSummaries(const platform::LocalTime& t, uint64_t nowMs, bool all) REQUIRES(m_lock) {
    WriteDueSummariesStamped([&t]() -> const platform::LocalTime& { return t; }, nowMs, all);
  }

  // The same with the stamp asked for only when a summary is written.
  template <typename TimeOf>
  void WriteDueSummariesStamped(TimeOf&& timeOf, uint64_t nowMs, bool all) REQUIRES(m_lock) {
    if (!m_gate.HasPending()) return;
    m_gate.TakeDue(nowMs, all, [&](const char* label, uint32_t count) {
      m_lock.AssertHeld();  // called by TakeDue, here
      const platform::LocalTime& t = timeOf();
      if (Allowance(t)) m_nDayBytes += QueueLineAt(t, "Suppressed %u repeats of: %s", count, label);
    });
  }

  // True when a line can be written.
  bool Ready() REQUIRES(m_lock) {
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
  CLog& log = DebugLog();
  MutexLock lock(log.m_lock);
  if (log.m_pFile != nullptr || g_shutdown.load() || !PathsReady()) return;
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
      log.m_pFile = f;
      g_debugOpen.store(true, std::memory_order_release);
      return;
    }
  }
}

void CloseDebugFile() {
  CLog& log = DebugLog();
  MutexLock lock(log.m_lock);
  log.CloseLocked();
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

namespace {

bool IsSeparator(char c) { return c == kSep || c == '/'; }

// Makes every missing folder of path, parents first; true when path is a folder afterwards.
bool MakeFolders(const char* path) {
  char partial[kMaxPath];
  const size_t n = std::strlen(path);
  if (n == 0 || n >= kMaxPath) return false;
  for (size_t i = 1; i < n; ++i) {
    if (!IsSeparator(path[i]) || IsSeparator(path[i - 1]) || path[i - 1] == ':') continue;
    CopyText(partial, kMaxPath, path, i);
    platform::MakeFolder(partial);
  }
  CopyText(partial, kMaxPath, path, n);
  while (std::strlen(partial) > 1 && IsSeparator(partial[std::strlen(partial) - 1])) {
    partial[std::strlen(partial) - 1] = '\0';
  }
  return platform::MakeFolder(partial);
}

// root as a root folder: cut to fit, ending in the separator.
void SetRoot(char (&out)[kMaxPath], const char* root) {
  CopyText(out, kMaxPath - 1, root, std::strlen(root));
  const size_t n = std::strlen(out);
  if (n > 0 && !IsSeparator(out[n - 1])) {
    out[n] = kSep;
    out[n + 1] = '\0';
  }
}

// The log folder of root made (its parents as the error log makes them) and writable.
bool LogFolderWritable(const char* root, bool withParents) {
  char folder[kMaxPath];
  if (withParents) {
    if (!FormatPath(folder, "%slog%czarv", root, kSep) || !MakeFolders(folder)) return false;
  } else {
    if (!FormatPath(folder, "%s", root) || !platform::MakeFolder(folder)) return false;
    if (!FormatPath(folder, "%slog%c", root, kSep) || !platform::MakeFolder(folder)) return false;
    if (!FormatPath(folder, "%slog%czarv", root, kSep) || !platform::MakeFolder(folder)) return false;
  }
  return platform::FolderWritable(folder);
}

}  // namespace

void ChooseRoot(const char* derivedRoot, const char* envRoot, const char* userRoot, RootChoice* out) {
  if (out == nullptr) return;
  const char* derived = derivedRoot != nullptr ? derivedRoot : "";
  if (envRoot != nullptr && envRoot[0] != '\0') {
    SetRoot(out->root, envRoot);
    out->source = RootSource::kEnvironment;
    return;
  }
  SetRoot(out->root, derived);
  out->source = RootSource::kLibrary;
  if (derived[0] == '\0' || LogFolderWritable(out->root, false)) return;
  if (userRoot == nullptr || userRoot[0] == '\0') return;
  char user[kMaxPath];
  SetRoot(user, userRoot);
  if (!LogFolderWritable(user, true)) return;
  CopyText(out->root, kMaxPath, user, std::strlen(user));
  out->source = RootSource::kUser;
}

void InitModulePaths() {
  char path[kMaxPath];
  bool known = platform::ModuleFilePath(path, sizeof(path));
  ComputeModulePaths(known ? path : nullptr, platform::kPathSeparator, &g_paths);
  char envRoot[kMaxPath];
  char userRoot[kMaxPath];
  const bool haveEnv = platform::EnvironmentText(kHomeVariable, envRoot, sizeof(envRoot));
  const bool haveUser = platform::UserStateFolder(userRoot, sizeof(userRoot));
  RootChoice choice{};
  ChooseRoot(g_paths.rootFolder, haveEnv ? envRoot : nullptr, haveUser ? userRoot : nullptr, &choice);
  char derived[kMaxPath];
  CopyText(derived, kMaxPath, g_paths.rootFolder, std::strlen(g_paths.rootFolder));
  CopyText(g_paths.rootFolder, kMaxPath, choice.root, std::strlen(choice.root));
  {
    // A line written before the paths were known found no folder; let the next
    // line create the error log again.
    CErrorLog& log = ErrorLog();
    MutexLock lock(log.m_lock);
    if (log.m_pFile == nullptr) log.m_bCreated = false;
  }
  if (choice.source == RootSource::kUser) {
    ZLOG_ERROR("Cannot write the log folder %slog%czarv; the logs and Zarv.ini are under %s instead", derived,
               kSep, g_paths.rootFolder);
  }
  // The debug log's first use tests the switch file, so it is open from the start.
  UpdateDebugLog();
}

const char* ModuleFolder() { return g_paths.moduleFolder; }
const char* RootFolder() { return g_paths.rootFolder; }
const char* ModuleStem() { return g_paths.moduleStem; }

namespace {

// The message a bare "%s" passes (args is left as it was), else null.
ZARV_PRINTF(1, 0) const char* WholeMessage(const char* fmt, va_list args) {
  if (fmt == nullptr || fmt[0] != '%' || fmt[1] != 's' || fmt[2] != '\0') return nullptr;
  va_list peek;
  va_copy(peek, args);
  const char* text = va_arg(peek, const char*);
  va_end(peek);
  return text != nullptr ? text : "";
}

ZARV_PRINTF(2, 0) void ErrorLine(bool gated, const char* fmt, va_list args) {
  CErrorLog& log = ErrorLog();
  const char* text = gated ? WholeMessage(fmt, args) : nullptr;
  const uint64_t key = gated && fmt != nullptr ? CRepeatGate::KeyOf(fmt, text) : 0;
  // A repeat over its cap is only counted: no lock, no clock but the tick.
  if (key != 0 && log.m_over.Count(key, Tick())) return;
  MutexLock lock(log.m_lock);
  if (!log.Ready()) return;
  const uint64_t nowMs = Tick();
  // The local time is costly next to the gate, and a flood's repeats never
  // need it: it is taken once, when the first line of this call is written.
  platform::LocalTime t{};
  bool haveTime = false;
  auto timeOf = [&]() -> const platform::LocalTime& {
    if (!haveTime) {
      t = Now();
      haveTime = true;
    }
    return t;
  };
  log.WriteDueSummariesStamped(timeOf, nowMs, false);
  if ((!gated || log.Admit(fmt, key, text, nowMs)) && log.Allowance(timeOf())) {
    log.m_nDayBytes += log.QueueMessageAt(timeOf(), fmt, args);
  }
}

}  // namespace

void Error(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  ErrorLine(true, fmt, args);
  va_end(args);
}

void HostError(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  ErrorLine(false, fmt, args);
  va_end(args);
}

namespace {

void WriteDueRepeats() {
  CErrorLog& log = ErrorLog();
  MutexLock lock(log.m_lock);
  if (log.m_pFile == nullptr) return;
  if (log.m_nDropped != 0 && log.m_nQueued + 2 <= log.m_nQueueCapacity) log.QueueDropNote(Now());
  if (!log.m_gate.HasPending()) return;
  log.WriteDueSummaries(Now(), Tick(), false);
}

}  // namespace

void DebugWrite(const char* fmt, ...) {
  CLog& log = DebugLog();
  MutexLock lock(log.m_lock);
  if (log.m_pFile == nullptr) return;  // only UpdateDebugLog opens it
  log.CheckFileSize();
  va_list args;
  va_start(args, fmt);
  log.WriteMessage(fmt, args);
  va_end(args);
}

void HexDump(const char* title, const void* data, size_t length) {
  CLog& log = DebugLog();
  MutexLock lock(log.m_lock);
  std::FILE* f = log.m_pFile;
  if (f == nullptr) return;
  log.CheckFileSize();
  std::fprintf(f, "%s [%d] (Length:%zu)%s", log.GetTimeString(),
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

void Flush() {
  CErrorLog& log = ErrorLog();
  UniqueMutexLock lock(log.m_lock);
  const platform::LocalTime t = Now();
  log.Drain(lock, &t);
}

void StopWriter(bool mayWait) {
  CErrorLog& log = ErrorLog();
  UniqueMutexLock lock(log.m_lock);
  log.StopWriter(lock, mayWait);
}

namespace {

void StopWriterAtUnload() {
  // Unloads that may not wait stopped the writer already; at process exit
  // the writer is gone, and taking the lock could hang.
  if (!g_processExited.load()) StopWriter(true);
}

}  // namespace

void WriteQueuedAtExit() {
  g_processExited.store(true);
  CErrorLog& log = ErrorLog();
  // A thread ended inside the log holds its lock, or the writer's batch, for
  // ever: then what is queued stays unwritten rather than the exit hanging.
  // A thread still running may hold either for a moment, so a few short
  // waits come before giving up.
  constexpr int kExitTries = 20;  // about 20 ms in all
  for (int attempt = 1; !log.TryLockIdle(); ++attempt) {
    if (attempt == kExitTries) return;
    platform::SleepMs(1);
  }
  log.WriteQueuedLocked();
  log.m_lock.unlock();
}

void Shutdown(bool mayWait) {
  g_shutdown.store(true);
  CloseDebugFile();
  CErrorLog& log = ErrorLog();
  UniqueMutexLock lock(log.m_lock);
  if (log.m_pFile != nullptr) {
    const platform::LocalTime t = Now();
    log.WriteDueSummaries(t, Tick(), true);
    log.Drain(lock, &t);
  }
  log.StopWriter(lock, mayWait);
  log.FreeQueue();
  log.m_nDropped = 0;
  log.m_gate.Clear();
  log.CloseLocked();
  log.m_szPath[0] = '\0';
  log.m_bCreated = true;  // later lines are dropped, never reopened
}

void ResetForTesting(const char* rootFolder, const char* moduleStem) {
  CloseDebugFile();
  {
    CErrorLog& log = ErrorLog();
    UniqueMutexLock lock(log.m_lock);
    log.StopWriter(lock, true);
    log.FreeQueue();
    log.m_bStopWriter = false;
    log.m_bNoWriterThread = false;
    log.m_nQueueCapacity = kErrorQueueLines;
    log.m_nDropped = 0;
    log.CloseLocked();
    log.m_szPath[0] = '\0';
    log.m_bCreated = false;
    log.m_gate.Clear();
    log.m_nRepeatsPerWindow = kRepeatsPerWindow;
    log.m_nBytesPerDay = kErrorBytesPerDay;
    log.m_nDay = 0;
    log.m_nDayBytes = 0;
    log.m_bDayFull = false;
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
  g_processExited.store(false);
}

void SetClocksForTesting(platform::LocalTime (*now)(), uint64_t (*tickMs)()) {
  g_nowHook.store(now, std::memory_order_release);
  g_tickHook.store(tickMs, std::memory_order_release);
}

void SetErrorLogLimitsForTesting(uint32_t repeatsPerSecond, int64_t bytesPerDay) {
  CErrorLog& log = ErrorLog();
  MutexLock lock(log.m_lock);
  log.m_nRepeatsPerWindow = repeatsPerSecond != 0 ? repeatsPerSecond : kRepeatsPerWindow;
  log.m_nBytesPerDay = bytesPerDay > 0 ? bytesPerDay : kErrorBytesPerDay;
}

void SetErrorQueueForTesting(size_t capacity, bool holdWriter) {
  CErrorLog& log = ErrorLog();
  UniqueMutexLock lock(log.m_lock);
  if (capacity != 0 && capacity <= kErrorQueueLines && capacity != log.m_nQueueCapacity) {
    log.Drain(lock, nullptr);
    log.m_nQueueCapacity = capacity;
  }
  log.m_bHoldWriter = holdWriter;
  log.m_wake.notify_all();
}

void SetErrorWriterThreadForTesting(bool allowed) {
  CErrorLog& log = ErrorLog();
  UniqueMutexLock lock(log.m_lock);
  if (!allowed) log.StopWriter(lock, true);
  log.m_bStopWriter = false;
  log.m_bNoWriterThread = !allowed;
}

bool SeekDebugLogForTesting(int64_t position) {
  CLog& log = DebugLog();
  MutexLock lock(log.m_lock);
  return log.m_pFile != nullptr && platform::SeekFile(log.m_pFile, position);
}

}  // namespace zarv::log
