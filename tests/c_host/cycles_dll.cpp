// The library as a DLL for the load and unload cycle tests: the nine exports
// of ZarvComm.dll and ZarvCycles_Prepare, which shortens the timer periods to
// milliseconds, writes error lines on the calling thread (no writer thread to
// wait out) and makes every timer callback sleep first, so that a FreeLibrary
// by the host is likely to come while one runs.
#include <windows.h>

#include <atomic>
#include <cstdint>

#include "log/log.h"
#include "platform/thread.h"
#include "platform/timer_queue.h"
#include "transport/settings.h"

namespace {

std::atomic<uint32_t> g_sleepMs{0};

void SleepInCallback() { zarv::platform::SleepMs(g_sleepMs.load()); }

}  // namespace

extern "C" void ZarvCycles_Prepare(uint32_t heartbeatMs, uint32_t watchdogMs, uint32_t callbackSleepMs) {
  zarv::TimingSettings t;
  t.heartbeatMs = heartbeatMs;
  t.watchdogMs = watchdogMs;
  t.flagResetMs = 2;
  t.loginRepeatMs = 5;
  t.startPauseMs = 1;
  t.threadWaitMs = 5000;
  zarv::SetTimingForTesting(t);
  zarv::log::SetErrorWriterThreadForTesting(false);
  g_sleepMs = callbackSleepMs;
  zarv::platform::SetCallbackHookForTesting(callbackSleepMs != 0 ? &SleepInCallback : nullptr);
}
