// Timer periods and timeouts of the transport, in one place so that tests can
// shorten them.
#pragma once

#include <cstdint>

namespace zarv {

struct TimingSettings {
  uint32_t heartbeatMs = 12000;        // heartbeat timer due and period
  uint32_t watchdogMs = 30000;         // data-not-received timer
  uint32_t flagResetMs = 2000;         // data-received flag reset timer
  uint32_t loginRepeatMs = 5000;       // login-repeat timer
  uint32_t startPauseMs = 100;         // pause after the threads start
  uint32_t threadWaitMs = 1000;        // disconnect's wait for each thread
  uint32_t ruleIntervalMs = 43200000;  // at most one code-rule request per 12 h
};

const TimingSettings& Timing();

// Test hook (not exported): replace the timings.
void SetTimingForTesting(const TimingSettings& settings);

}  // namespace zarv
