// Clocks: a monotonic millisecond tick and local calendar time.
#pragma once

#include <cstdint>
#include <ctime>

namespace zarv::platform {

// Milliseconds since an arbitrary start; never goes back.
uint64_t TickMs();

// The same clock read coarsely (a few ms resolution) and far more cheaply; for
// rate limits read on every log line, where a millisecond more or less is nothing.
uint64_t CoarseTickMs();

// The low 32 bits of TickMs, wrapping like the system tick.
inline uint32_t Tick32() { return static_cast<uint32_t>(TickMs()); }

// The millisecond clock the timing probe carries: the multimedia timer on Windows
// (32 bits, wrapping), the monotonic tick elsewhere.
int64_t ProbeClockMs();

struct LocalTime {
  int year, month, day, hour, minute, second, millisecond;
};
LocalTime NowLocal();

// Seconds since the epoch (calendar time).
int64_t NowEpochSeconds();

}  // namespace zarv::platform
