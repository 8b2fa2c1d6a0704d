/*
 * Turns a time stamp, thread id and message into one flushed line of an open log file, and holds
 * the clocks and bounded text helpers that go with it. WriteLineAt packs its arguments for
 * WriteMessageAt, which stamps through FormatTime and returns the bytes written. The caller holds
 * m_lock throughout, because the time buffer and the file position are shared.
 */
#include "log/log_file.h"

#include <cstring>

#include "platform/thread.h"

namespace zarv::log::detail {

std::atomic<platform::LocalTime (*)()> g_nowHook{nullptr};
std::atomic<uint64_t (*)()> g_tickHook{nullptr};

platform::LocalTime Now() {
  auto hook = g_nowHook.load(std::memory_order_acquire);
  return hook ? hook() : platform::NowLocal();
}

uint64_t Tick() {
  auto hook = g_tickHook.load(std::memory_order_acquire);
  return hook ? hook() : platform::CoarseTickMs();
}

bool FormatPath(char (&out)[kMaxPath], const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  int n = std::vsnprintf(out, kMaxPath, fmt, args);
  va_end(args);
  // vsnprintf returns the full length without the terminator, so n equal to kMaxPath already means
  // a cut path.
  if (n <= 0 || static_cast<size_t>(n) >= kMaxPath) {
    out[0] = '\0';
    return false;
  }
  return true;
}

void CopyText(char* out, size_t size, const char* src, size_t length) {
  // size must be at least 1; with size 96 and length 200, 95 bytes and the terminator are stored.
  if (length >= size) length = size - 1;
  std::memcpy(out, src, length);
  out[length] = '\0';
}

const char* CLog::FormatTime(const platform::LocalTime& t) {
  std::snprintf(m_szTime, sizeof(m_szTime), "%04d.%02d.%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day,
                t.hour, t.minute, t.second, t.millisecond);
  return m_szTime;
}

void CLog::CheckFileSize() {
  if (m_nSizeLimit == 0 || m_pFile == nullptr) return;
  int64_t position = platform::FilePosition(m_pFile);
  if (position < 0) return;
  if (position >= m_nSizeLimit) {
    // From the second pass on, this cuts older text past the wrap point: a file that first wrapped
    // at 1040 and now at 1010 ends at 1010.
    platform::SetFileLength(m_pFile, position);
    platform::SeekFile(m_pFile, 0);
  }
}

int64_t CLog::WriteMessageAt(const platform::LocalTime& t, const char* fmt, va_list args) {
  int64_t bytes = Counted(
      std::fprintf(m_pFile, "%s [%d] ", FormatTime(t), static_cast<int>(platform::CurrentThreadId())));
  if (fmt != nullptr) bytes += Counted(std::vfprintf(m_pFile, fmt, args));
  if (std::fputc('\n', m_pFile) != EOF) bytes += kLineEndBytes;
  std::fflush(m_pFile);
  return bytes;
}

int64_t CLog::WriteLineAt(const platform::LocalTime& t, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  int64_t bytes = WriteMessageAt(t, fmt, args);
  va_end(args);
  return bytes;
}

}  // namespace zarv::log::detail
