// Monotonic tick and local calendar time on POSIX systems.
#include <time.h>

#include <cstdint>

#include "platform/clock.h"

namespace zarv::platform {

// Reads the POSIX clocks, with intervals taken from the monotonic clock, which setting the system
// time does not move, and dates from the real-time clock. Nanoseconds are cut, not rounded: 5 s
// and 250999999 ns give 5250.
uint64_t TickMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec / 1000000);
}

uint64_t CoarseTickMs() {
#if defined(CLOCK_MONOTONIC_COARSE)
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec / 1000000);
#else
  return TickMs();
#endif
}

// Keeps all 64 bits, so unlike the Windows value it does not wrap at 32.
int64_t ProbeClockMs() { return static_cast<int64_t>(TickMs()); }

LocalTime NowLocal() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // Seconds and milliseconds come from one reading, so they cannot straddle a second boundary.
  time_t seconds = ts.tv_sec;
  tm parts{};
  // localtime_r: localtime's static result would race between log writers.
  localtime_r(&seconds, &parts);
  // tm counts years from 1900 and months from 0, so 124 and 0 mean January 2024.
  return LocalTime{parts.tm_year + 1900,
                   parts.tm_mon + 1,
                   parts.tm_mday,
                   parts.tm_hour,
                   parts.tm_min,
                   parts.tm_sec,
                   static_cast<int>(ts.tv_nsec / 1000000)};
}

int64_t NowEpochSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec);
}

}  // namespace zarv::platform
