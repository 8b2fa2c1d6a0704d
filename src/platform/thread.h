// Thread identity, sleeping and a counting semaphore.
#pragma once

#include <cstdint>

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
