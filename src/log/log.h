// The error log (always on) and the debug log (on while the switch file exists).
//
// Callers pass the message only: the log adds the "<time> [<thread>] " frame in
// front and the line break after it. Text from the wire is only ever passed as
// a "%s" argument, never as the format.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#define ZARV_PRINTF(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))

namespace zarv::log {

// Set while the debug log file is open. Read with relaxed order on hot paths so
// that a closed debug log costs one load and a branch.
extern std::atomic<bool> g_debugOpen;

inline bool DebugEnabled() noexcept { return g_debugOpen.load(std::memory_order_relaxed); }

// Computes the module folder, root folder and module stem from the loaded library's path.
void InitModulePaths();

// One line to the error log.
void Error(const char* fmt, ...) ZARV_PRINTF(1, 2);

// One line to the debug log; use ZLOG_DEBUG so that nothing is formatted while it is closed.
void DebugWrite(const char* fmt, ...) ZARV_PRINTF(1, 2);

// Hex dump of at most the first 240,000 bytes to the debug log.
void HexDump(const char* title, const void* data, size_t length);

// Applies the switch file (rate-limited to one test per 5 s): opens or closes the debug log.
void UpdateDebugLog();

// Closes both logs (library unload).
void Shutdown();

// Paths computed by InitModulePaths, each ending in the platform's separator.
const char* ModuleFolder();
const char* RootFolder();
const char* ModuleStem();

// Test hook: points both logs at another root folder and stem, closing whatever is open,
// and forgets the switch-file rate limit.
void ResetForTesting(const char* rootFolder, const char* moduleStem);

}  // namespace zarv::log

#define ZLOG_ERROR(...) ::zarv::log::Error(__VA_ARGS__)
#define ZLOG_DEBUG(...)                                        \
  do {                                                         \
    if (::zarv::log::DebugEnabled()) ::zarv::log::DebugWrite(__VA_ARGS__); \
  } while (0)
#define ZLOG_HEXDUMP(title, data, len)                         \
  do {                                                         \
    if (::zarv::log::DebugEnabled()) ::zarv::log::HexDump((title), (data), (len)); \
  } while (0)
