// Thread identity, sleeping, a counting semaphore and the library's threads.
#pragma once

#include <cstdint>
#include <functional>

namespace zarv::platform {

// The calling thread's numeric id (the kernel tid here), for log lines.
uint32_t CurrentThreadId();

void SleepMs(uint32_t ms);

// A Semaphore::Wait timeout that never expires.
inline constexpr uint32_t kWaitForever = 0xFFFFFFFFu;

// Counting semaphore with a timed wait on the monotonic clock. The count
// saturates at 0x7FFFFFFF.
class Semaphore {
 public:
  explicit Semaphore(uint32_t initial = 0);
  ~Semaphore();
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  void Release(uint32_t count = 1);
  // True when a unit was taken; false after timeoutMs (kWaitForever: no limit).
  bool Wait(uint32_t timeoutMs);

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace zarv::platform

namespace zarv::platform {

// Every thread of the library starts here, so that unloading can wait until
// none of them is left in library code (a thread that outlived the
// disconnect's wait returns into unmapped code otherwise).
//
// A handle is either waited for (WaitThread true: the thread is gone and the
// handle freed) or given up (ReleaseThread: the thread ends by itself and is
// reaped later). Either way the thread stays counted until it has ended.
struct ThreadHandle;

// Starts body on a new thread: the handle, or null with error set to the
// platform's error code.
ThreadHandle* StartThread(std::function<void()> body, int& error);
// Waits up to timeoutMs for the thread to end. True: it ended and the handle
// is freed. False: it still runs and the handle stays the caller's.
bool WaitThread(ThreadHandle* thread, uint32_t timeoutMs);
// Gives the handle up without waiting; the thread may still be running.
void ReleaseThread(ThreadHandle* thread);
bool IsCurrentThread(const ThreadHandle* thread);
// Started threads that have not ended yet (given-up ones included).
uint32_t LiveThreadCount();
// The unload path: waits, without a limit, until every library thread other
// than the caller has ended.
void WaitForLibraryThreads();

// An exception that reaches the top of a library thread ends that thread's
// body, and one at the top of a timer callback ends that call: never the
// process. Each is reported once through the reporter set here (the layer that
// logs sets one; until then none is told).
using FaultReporter = void (*)(const char* where, const char* what);
void SetFaultReporter(FaultReporter reporter);
// Called from inside a catch block: reports the exception being handled, with
// where naming the thread or callback.
void ReportCurrentException(const char* where) noexcept;

// Runs fn once when this library is unloaded or the process exits, before the
// library's static objects registered earlier are destroyed; a copy of the
// library that was unloaded never has fn called again.
void RunAtUnload(void (*fn)());

}  // namespace zarv::platform
