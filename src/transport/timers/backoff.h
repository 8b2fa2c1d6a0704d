// The wait before reconnect attempt n: the first delay, doubled for every
// attempt after the first, capped, then moved by up to ± jitter percent.
#pragma once

#include <cstdint>

#include "transport/options.h"

namespace zarv {

// random picks the jitter: any value, read modulo (2 x jitter + 1) as an offset
// of -jitter..+jitter percent. The cap holds after the jitter too.
inline uint32_t BackoffDelayMs(const LibraryOptions& o, uint32_t attempt, uint32_t random) {
  uint64_t delay = o.reconnectFirstDelayMs;
  for (uint32_t n = 1; n < attempt && delay < o.reconnectMaxDelayMs; ++n) delay *= 2;
  if (delay > o.reconnectMaxDelayMs) delay = o.reconnectMaxDelayMs;
  const uint32_t jitter = o.reconnectJitterPercent > 100 ? 100 : o.reconnectJitterPercent;
  if (jitter != 0) {
    const int64_t percent = static_cast<int64_t>(random % (2 * jitter + 1)) - static_cast<int64_t>(jitter);
    const int64_t moved = static_cast<int64_t>(delay) + static_cast<int64_t>(delay) * percent / 100;
    delay = moved < 0 ? 0 : static_cast<uint64_t>(moved);
    if (delay > o.reconnectMaxDelayMs) delay = o.reconnectMaxDelayMs;
  }
  return static_cast<uint32_t>(delay);
}

}  // namespace zarv
