// Thread identity, sleeping and a counting semaphore.
#pragma once

#include <cstdint>

namespace zarv::platform {

// The calling thread's numeric id (the kernel tid here), for log lines.
uint32_t CurrentThreadId();

void SleepMs(uint32_t ms);

// A library thread keeps the library loaded while it runs, so that an unload by
// the host never unmaps code under it. The starter takes a pin before it starts
// the thread (null: nothing to hold, or the pin failed) and hands it over; the
// thread's last act is EndLibraryThread(pin), which on Windows lets go of the
// library and ends the thread in one step without returning (destroy every
// local first), and elsewhere just returns. UnpinLibrary undoes a pin whose
// thread never started.
void* PinLibrary();
void UnpinLibrary(void* pin);
void EndLibraryThread(void* pin);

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
