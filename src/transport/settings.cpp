/*
 * Keeps the process-wide timing periods, in milliseconds, in separate atomics, so they can be
 * replaced while other threads read them. Timing copies them into a per-thread snapshot and
 * SetTimingForTesting overwrites them one by one.
 */
#include "transport/settings.h"

#include <atomic>

namespace zarv {

namespace {

// Each period on its own atomic: tests change them while threads of an earlier
// connection may still read them.
struct AtomicTiming {
  std::atomic<uint32_t> heartbeatMs{12000};
  std::atomic<uint32_t> watchdogMs{30000};
  std::atomic<uint32_t> flagResetMs{2000};
  std::atomic<uint32_t> loginRepeatMs{5000};
  std::atomic<uint32_t> startPauseMs{100};
  std::atomic<uint32_t> threadWaitMs{1000};
  // 43200000 ms is 12 hours, the least time between two code-rule requests.
  std::atomic<uint32_t> ruleIntervalMs{43200000};
};

AtomicTiming g_timing;

}  // namespace

const TimingSettings& Timing() {
  // The returned reference stays valid while the thread lives, but its next call to Timing
  // refreshes the same object. Fields are loaded singly, so a snapshot taken during a change can
  // mix old and new periods.
  thread_local TimingSettings snapshot;
  snapshot.heartbeatMs = g_timing.heartbeatMs.load(std::memory_order_relaxed);
  snapshot.watchdogMs = g_timing.watchdogMs.load(std::memory_order_relaxed);
  snapshot.flagResetMs = g_timing.flagResetMs.load(std::memory_order_relaxed);
  snapshot.loginRepeatMs = g_timing.loginRepeatMs.load(std::memory_order_relaxed);
  snapshot.startPauseMs = g_timing.startPauseMs.load(std::memory_order_relaxed);
  snapshot.threadWaitMs = g_timing.threadWaitMs.load(std::memory_order_relaxed);
  snapshot.ruleIntervalMs = g_timing.ruleIntervalMs.load(std::memory_order_relaxed);
  return snapshot;
}

void SetTimingForTesting(const TimingSettings& s) {
  g_timing.heartbeatMs.store(s.heartbeatMs);
  g_timing.watchdogMs.store(s.watchdogMs);
  g_timing.flagResetMs.store(s.flagResetMs);
  g_timing.loginRepeatMs.store(s.loginRepeatMs);
  g_timing.startPauseMs.store(s.startPauseMs);
  g_timing.threadWaitMs.store(s.threadWaitMs);
  g_timing.ruleIntervalMs.store(s.ruleIntervalMs);
}

}  // namespace zarv
