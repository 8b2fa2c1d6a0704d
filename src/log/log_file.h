// One log file behind its lock, and what the logs' parts share: the clocks
// (with their test hooks) and bounded path and text copies.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "base/thread_annotations.h"
#include "log/log.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace zarv::log::detail {

using platform::kMaxPath;
inline constexpr char kSep = platform::kPathSeparator;
// A "\n" of a text-mode stream takes this many bytes in the file (CRLF on Windows).
inline constexpr int64_t kLineEndBytes = sizeof(platform::kTextLineEnd) - 1;

// Null: the platform's clocks (SetClocksForTesting replaces them).
extern std::atomic<platform::LocalTime (*)()> g_nowHook;
extern std::atomic<uint64_t (*)()> g_tickHook;

// The local time of a line's stamp and the error log's date.
platform::LocalTime Now();
// The millisecond tick of the repeat windows and the switch file's rate limit.
uint64_t Tick();

// Formats a path into a kMaxPath buffer; false when it yields nothing or does not
// fit. A cut path must never be opened: "wt" would empty some other file.
bool FormatPath(char (&out)[kMaxPath], const char* fmt, ...) ZARV_PRINTF(2, 3);

// Copies src into out, cut to fit.
void CopyText(char* out, size_t size, const char* src, size_t length);

// A log file with its lock.
class CLog {
 public:
  explicit CLog(int64_t sizeLimit) : m_nSizeLimit(sizeLimit) {}

  Mutex m_lock;
  std::FILE* m_pFile GUARDED_BY(m_lock) = nullptr;
  char m_szTime[100] GUARDED_BY(m_lock) = {};
  const int64_t m_nSizeLimit;  // byte position at which the file wraps; 0: never

  // The local time "YYYY.MM.DD hh:mm:ss.mmm".
  const char* GetTimeString() REQUIRES(m_lock) { return FormatTime(Now()); }

  const char* FormatTime(const platform::LocalTime& t) REQUIRES(m_lock);

  // Wraps the file to its start once the position reaches the limit, keeping the
  // file's length there.
  void CheckFileSize() REQUIRES(m_lock);

  // Writes "<time> [<thread>] " + message + "\n" and flushes; the bytes written.
  // m_pFile is open. fmt is argument 3: "this" comes first.
  ZARV_PRINTF(3, 0)
  int64_t WriteMessageAt(const platform::LocalTime& t, const char* fmt, va_list args) REQUIRES(m_lock);

  ZARV_PRINTF(2, 0) void WriteMessage(const char* fmt, va_list args) REQUIRES(m_lock) {
    WriteMessageAt(Now(), fmt, args);
  }

  ZARV_PRINTF(3, 4) int64_t WriteLineAt(const platform::LocalTime& t, const char* fmt, ...) REQUIRES(m_lock);

  static int64_t Counted(int n) { return n > 0 ? n : 0; }

  void CloseLocked() REQUIRES(m_lock) {
    if (m_pFile != nullptr) std::fclose(m_pFile);
    m_pFile = nullptr;
  }
};

}  // namespace zarv::log::detail
