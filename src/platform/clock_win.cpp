// Monotonic tick, the multimedia timer and local calendar time on Windows.
#include <windows.h>

#include <mmsystem.h>

#include <cstdint>

#include "platform/clock.h"

namespace zarv::platform {

namespace {
// 100-ns intervals between 1601-01-01 (FILETIME) and 1970-01-01 (Unix epoch).
constexpr uint64_t kEpochDelta100ns = 116444736000000000ULL;
}  // namespace

uint64_t TickMs() { return GetTickCount64(); }

// The system tick is already coarse (10-16 ms) and cheap.
uint64_t CoarseTickMs() { return GetTickCount64(); }

int64_t ProbeClockMs() { return static_cast<int64_t>(timeGetTime()); }

LocalTime NowLocal() {
  SYSTEMTIME t{};
  GetLocalTime(&t);
  return LocalTime{t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
}

int64_t NowEpochSeconds() {
  FILETIME ft{};
  GetSystemTimeAsFileTime(&ft);
  uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return static_cast<int64_t>((ticks - kEpochDelta100ns) / 10000000ULL);
}

}  // namespace zarv::platform
