// Sleeping, the counting semaphore and the registry of library threads.
#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <vector>

#include "platform/thread.h"

namespace zarv::platform {

void SleepMs(uint32_t ms) {
  timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // A signal ends nanosleep early; sleep what is left.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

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

// --- Library threads -------------------------------------------------------
//
// A thread is joined (pthread_join) before it is forgotten: the join returns
// only once the thread has left every instruction of ours, which a flag set by
// the thread itself cannot promise.

namespace zarv::platform {

struct ThreadHandle {
  pthread_t tid{};
  std::function<void()> body;
  bool done = false;      // body returned; the thread is about to exit
  bool released = false;  // the owner gave the handle up
};

namespace {

struct Registry {
  std::mutex mu;
  std::condition_variable ended;
  std::vector<ThreadHandle*> live;  // started and not joined yet
};

// Never destroyed: threads may end while statics are being torn down.
Registry& Threads() {
  static Registry* registry = new Registry;
  return *registry;
}

thread_local ThreadHandle* t_self = nullptr;

void* Trampoline(void* arg) {
  auto* self = static_cast<ThreadHandle*>(arg);
  t_self = self;
  try {
    self->body();
  } catch (...) {
    // A body never lets an exception out; the thread must end regardless.
  }
  self->body = nullptr;  // its captures are released by our code, on this thread
  Registry& r = Threads();
  std::lock_guard<std::mutex> lock(r.mu);
  self->done = true;
  r.ended.notify_all();
  return nullptr;
}

// Caller holds r.mu: takes every given-up thread that has ended out of the list.
std::vector<ThreadHandle*> TakeEnded(Registry& r) {
  std::vector<ThreadHandle*> ended;
  for (ThreadHandle* t : r.live) {
    if (t->done && t->released) ended.push_back(t);
  }
  if (!ended.empty()) {
    r.live.erase(std::remove_if(r.live.begin(), r.live.end(), [](ThreadHandle* t) { return t->done && t->released; }),
                 r.live.end());
  }
  return ended;
}

void JoinAll(const std::vector<ThreadHandle*>& threads) {
  for (ThreadHandle* t : threads) {
    pthread_join(t->tid, nullptr);
    delete t;
  }
}

void Forget(Registry& r, ThreadHandle* thread) {
  r.live.erase(std::remove(r.live.begin(), r.live.end(), thread), r.live.end());
}

}  // namespace

ThreadHandle* StartThread(std::function<void()> body, int& error) {
  error = 0;
  Registry& r = Threads();
  std::vector<ThreadHandle*> ended;
  ThreadHandle* t = nullptr;
  try {
    t = new ThreadHandle;
    t->body = std::move(body);
    std::lock_guard<std::mutex> lock(r.mu);
    ended = TakeEnded(r);
    r.live.reserve(r.live.size() + 1);
    const int rc = pthread_create(&t->tid, nullptr, &Trampoline, t);
    if (rc != 0) {
      error = rc;
      delete t;
      t = nullptr;
    } else {
      r.live.push_back(t);
    }
  } catch (const std::bad_alloc&) {
    delete t;
    t = nullptr;
    error = ENOMEM;
  }
  JoinAll(ended);
  return t;
}

bool WaitThread(ThreadHandle* thread, uint32_t timeoutMs) {
  if (thread == nullptr) return true;
  Registry& r = Threads();
  {
    std::unique_lock<std::mutex> lock(r.mu);
    auto finished = [thread] { return thread->done; };
    if (timeoutMs == kWaitForever) {
      r.ended.wait(lock, finished);
    } else if (!r.ended.wait_for(lock, std::chrono::milliseconds(timeoutMs), finished)) {
      return false;
    }
    Forget(r, thread);
  }
  JoinAll({thread});
  return true;
}

void ReleaseThread(ThreadHandle* thread) {
  if (thread == nullptr) return;
  Registry& r = Threads();
  std::vector<ThreadHandle*> ended;
  {
    std::lock_guard<std::mutex> lock(r.mu);
    thread->released = true;
    // A thread releasing its own handle cannot be joined by itself.
    if (thread == t_self) return;
    ended = TakeEnded(r);
  }
  JoinAll(ended);
}

bool IsCurrentThread(const ThreadHandle* thread) { return thread != nullptr && thread == t_self; }

uint32_t LiveThreadCount() {
  Registry& r = Threads();
  std::lock_guard<std::mutex> lock(r.mu);
  uint32_t n = 0;
  for (const ThreadHandle* t : r.live) n += t->done ? 0 : 1;
  return n;
}

void WaitForLibraryThreads() {
  Registry& r = Threads();
  std::vector<ThreadHandle*> joinable;
  {
    std::unique_lock<std::mutex> lock(r.mu);
    // Every thread but the caller (the host may unload from inside a callback).
    r.ended.wait(lock, [&r] {
      return std::all_of(r.live.begin(), r.live.end(), [](const ThreadHandle* t) { return t->done || t == t_self; });
    });
    for (ThreadHandle* t : r.live) {
      if (t->released && t != t_self) joinable.push_back(t);
    }
    for (ThreadHandle* t : joinable) Forget(r, t);
  }
  // Handles still owned are joined by their owners; given-up ones here.
  JoinAll(joinable);
}

}  // namespace zarv::platform
