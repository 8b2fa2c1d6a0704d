// Sleeping and the counting semaphore.
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <mutex>

#include "platform/thread.h"

namespace zarv::platform {

void SleepMs(uint32_t ms) {
  timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // A signal ends nanosleep early; sleep what is left.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// The shared library is unloaded only by an explicit dlclose; its threads are
// tracked by the caller instead.
void* PinLibrary() { return nullptr; }
void UnpinLibrary(void*) {}
void EndLibraryThread(void*) {}

// std::condition_variable waits on the steady clock, so a change of the
// wall clock neither shortens nor stretches a timed wait.
struct Semaphore::Impl {
  std::mutex mu;
  std::condition_variable cv;
  uint32_t count = 0;
};

namespace {
constexpr uint32_t kMaxCount = 0x7FFFFFFFu;
}  // namespace

Semaphore::Semaphore(uint32_t initial) : impl_(new Impl) { impl_->count = initial < kMaxCount ? initial : kMaxCount; }

Semaphore::~Semaphore() { delete impl_; }

void Semaphore::Release(uint32_t count) {
  if (count == 0) return;
  // Notified under the lock: a waiter that wakes may destroy the semaphore at
  // once, so nothing of it is touched after the unlock.
  std::lock_guard<std::mutex> lock(impl_->mu);
  uint32_t room = kMaxCount - impl_->count;
  impl_->count += count < room ? count : room;
  if (count == 1) {
    impl_->cv.notify_one();
  } else {
    impl_->cv.notify_all();
  }
}

bool Semaphore::Wait(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(impl_->mu);
  auto ready = [this] { return impl_->count > 0; };
  if (timeoutMs == kWaitForever) {
    impl_->cv.wait(lock, ready);
  } else if (!impl_->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
    return false;
  }
  --impl_->count;
  return true;
}

}  // namespace zarv::platform
