// The error log (always on) and the debug log (on while the switch file exists).
//
// Callers pass the message only: the log adds the "<time> [<thread>] " frame in
// front and the line break after it. Text from the wire is only ever passed as
// a "%s" argument, never as the format.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/clock.h"
#include "platform/files.h"

// mingw's printf family follows C99 (__USE_MINGW_ANSI_STDIO), which the GNU archetype checks.
#if defined(__MINGW32__)
#define ZARV_PRINTF(fmt_index, first_arg) __attribute__((format(gnu_printf, fmt_index, first_arg)))
#else
#define ZARV_PRINTF(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))
#endif

namespace zarv::log {

// Set while the debug log file is open. Read with relaxed order on hot paths so
// that a closed debug log costs one load and a branch.
extern std::atomic<bool> g_debugOpen;

inline bool DebugEnabled() noexcept { return g_debugOpen.load(std::memory_order_relaxed); }

// Computes the module folder, root folder and module stem from the loaded library's path,
// moves the root by ChooseRoot (ZARVCOMM_HOME, the per-user folder), then applies the switch file once, so
// that the debug log is open from the start when the switch file exists. Called once at load, before anything
// logs.
void InitModulePaths();

// The three paths derived from one library path.
struct ModulePaths {
  char moduleFolder[platform::kMaxPath];
  char rootFolder[platform::kMaxPath];
  char moduleStem[platform::kMaxPath];
};

// Splits libraryPath (null: unknown) at separator: module folder, its parent as the
// root folder, both ending in separator, and the file name up to its first dot as the
// stem ("zarv" when there is no file name). Pure; InitModulePaths applies it.
void ComputeModulePaths(const char* libraryPath, char separator, ModulePaths* out);

// The environment variable that sets the root of the log and etc trees.
inline constexpr char kHomeVariable[] = "ZARVCOMM_HOME";

// Where the log/zarv and etc/zarv trees hang.
enum class RootSource { kLibrary, kEnvironment, kUser };
struct RootChoice {
  char root[platform::kMaxPath];  // ends in the separator
  RootSource source;
};

// envRoot, when given and not empty, as it is. Otherwise derivedRoot (the
// library's) when its log folder can be made and written; else userRoot, its
// folders made, when that can be written; else derivedRoot, whose log then
// stays closed. Makes the folders it tests.
void ChooseRoot(const char* derivedRoot, const char* envRoot, const char* userRoot, RootChoice* out);

// One line to the error log. A message (one format string) is written at most 5
// times a second; the lines past that are counted, and one line
// "Suppressed <n> repeats of: <format>" follows once the second is over (at the
// next error line, the next UpdateDebugLog or Shutdown). The error log takes at
// most 64 MiB a calendar day (earlier runs' lines in the day's file included);
// past that one line says so and the rest of the day is dropped.
void Error(const char* fmt, ...) ZARV_PRINTF(1, 2);

// One line to the error log that the host's own action caused: its settings,
// a connect or failover step, a request refused. Such lines are as many as
// those actions, and each may be the one the host needs, so the repeat limit
// never thins them (the day's bound still holds). Lines that a peer's bytes
// cause go through Error.
void HostError(const char* fmt, ...) ZARV_PRINTF(1, 2);

// One line to the debug log; use ZLOG_DEBUG so that nothing is formatted while it is closed.
void DebugWrite(const char* fmt, ...) ZARV_PRINTF(1, 2);

// Hex dump of at most the first 240,000 bytes to the debug log.
void HexDump(const char* title, const void* data, size_t length);

// Tests the switch file {root}etc/zarv/zarv.debug, at most once per 5,000 ms:
// 0 not tested (too soon), 1 present, 2 absent.
int DebugSwitchState();

// Applies the switch file (rate-limited to one test per 5 s): opens or closes the debug log.
// Also writes the error log's repeat summaries that have come due, so that a
// flood's count appears even when no error line follows it (the timers call this).
void UpdateDebugLog();

// Error lines are written by a writer thread behind a bounded queue. Flush
// returns once every line queued before it is in the file (and, when a full
// queue dropped lines, the line that counts them).
void Flush();

// The writer is one of the library's threads: it starts with the first line
// and ends when idle. The unload calls this before it waits for the library's
// threads: it writes everything queued and ends the writer for good, and each
// later line is written by its caller. mayWait false (under the system's
// loader lock) lets the writer end by itself instead of being waited for.
void StopWriter(bool mayWait);

// At process exit, when the other threads were ended wherever they stood:
// writes what is queued, unless an ended thread was inside the error log.
void WriteQueuedAtExit();

// Writes everything queued, ends the writer and closes both logs (library
// unload). mayWait as for StopWriter.
void Shutdown(bool mayWait = true);

// Paths computed by InitModulePaths, each ending in the platform's separator.
const char* ModuleFolder();
const char* RootFolder();
const char* ModuleStem();

// Test hook: points both logs at another root folder and stem, closing whatever is open,
// and forgets the switch-file rate limit.
void ResetForTesting(const char* rootFolder, const char* moduleStem);

// Test hooks: replace the local-time source (line stamps, the error log's date) and the
// millisecond tick (switch-file rate limit); null restores the platform clock.
void SetClocksForTesting(platform::LocalTime (*now)(), uint64_t (*tickMs)());

// Test hook: the error log's repeats per message per second and bytes per day;
// 0 keeps the default. ResetForTesting restores both defaults.
void SetErrorLogLimitsForTesting(uint32_t repeatsPerSecond, int64_t bytesPerDay);

// Test hook: the error queue's capacity in lines (0 keeps it; at most the
// default), and whether the writer is held (takes nothing, so the queue fills).
// ResetForTesting restores both.
void SetErrorQueueForTesting(size_t capacity, bool holdWriter);

// Test hook: allowed false makes every writer start fail (each line is then
// written by its caller, as when no thread can be started); true restores it.
void SetErrorWriterThreadForTesting(bool allowed);

// Test hook: moves the open debug log's stream to a byte position (false when closed),
// so that the 2 GiB wrap can be reached without writing 2 GiB.
bool SeekDebugLogForTesting(int64_t position);

}  // namespace zarv::log

#define ZLOG_ERROR(...) ::zarv::log::Error(__VA_ARGS__)
#define ZLOG_HOST(...) ::zarv::log::HostError(__VA_ARGS__)
#define ZLOG_DEBUG(...)                                                    \
  do {                                                                     \
    if (::zarv::log::DebugEnabled()) ::zarv::log::DebugWrite(__VA_ARGS__); \
  } while (0)
#define ZLOG_HEXDUMP(title, data, len)                                             \
  do {                                                                             \
    if (::zarv::log::DebugEnabled()) ::zarv::log::HexDump((title), (data), (len)); \
  } while (0)
