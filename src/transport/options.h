// The opt-in behaviours a host may switch on (status 950 or section [Options] of
// Zarv.ini), in the library's own form. Defaults are the classic behaviour: no
// reconnect, the callback on the receive thread.
#pragma once

#include <cstdint>

namespace zarv {

struct LibraryOptions {
  // Reconnect by itself after a lost link, replaying the host's watch list.
  bool reconnect = false;
  uint32_t reconnectFirstDelayMs = 500;
  uint32_t reconnectMaxDelayMs = 30000;
  uint32_t reconnectMaxAttempts = 0;  // 0: never give up
  uint32_t reconnectJitterPercent = 20;

  // Run the callback on a dispatcher thread behind a bounded, conflating queue.
  bool deliveryQueue = false;
  uint64_t queueMaxBytes = 64ull << 20;
  uint32_t queueHighPercent = 80;
  uint32_t queueLowPercent = 50;

  // Bound of each TCP connect (to the server or the proxy); 0 leaves it to the system.
  uint32_t connectTimeoutMs = 0;
};

}  // namespace zarv
