// Sleeping, the counting semaphore and the registry of library threads.
#include <pthread.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <new>

#include "base/record_pool.h"
#include "base/thread_annotations.h"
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
  Mutex mu;
  std::condition_variable cv;
  uint32_t count GUARDED_BY(mu) = 0;
};

namespace {
constexpr uint32_t kMaxCount = 0x7FFFFFFFu;
}  // namespace

Semaphore::Semaphore(uint32_t initial) : impl_(new Impl) {
  impl_->count = initial < kMaxCount ? initial : kMaxCount;
}

Semaphore::~Semaphore() { delete impl_; }

void Semaphore::Release(uint32_t count) {
  if (count == 0) return;
  // Notified under the lock: a waiter that wakes may destroy the semaphore at
  // once, so nothing of it is touched after the unlock.
  MutexLock lock(impl_->mu);
  uint32_t room = kMaxCount - impl_->count;
  impl_->count += count < room ? count : room;
  if (count == 1) {
    impl_->cv.notify_one();
  } else {
    impl_->cv.notify_all();
  }
}

bool Semaphore::Wait(uint32_t timeoutMs) {
  UniqueMutexLock lock(impl_->mu);
  auto ready = [this]() REQUIRES(impl_->mu) { return impl_->count > 0; };
  if (timeoutMs == kWaitForever) {
    impl_->cv.wait(lock.native(), ready);
  } else if (!impl_->cv.wait_for(lock.native(), std::chrono::milliseconds(timeoutMs), ready)) {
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
  // These four under the registry's lock.
  bool done = false;      // body returned; the thread is about to exit
  bool released = false;  // the owner gave the handle up
  ThreadHandle* prev = nullptr;
  ThreadHandle* next = nullptr;
};

namespace {

// The threads started and not joined yet, as an intrusive list: once all are
// joined the registry holds no heap memory, so an unloaded copy of the
// library leaves nothing behind.
struct Registry {
  Mutex mu;
  std::condition_variable ended;
  ThreadHandle* head GUARDED_BY(mu) = nullptr;

  void Link(ThreadHandle* t) REQUIRES(mu) {
    t->next = head;
    if (head != nullptr) head->prev = t;
    head = t;
  }
  void Unlink(ThreadHandle* t) REQUIRES(mu) {
    if (t->prev != nullptr) t->prev->next = t->next;
    if (t->next != nullptr) t->next->prev = t->prev;
    if (head == t) head = t->next;
    t->prev = t->next = nullptr;
  }
};

// Never destroyed (threads may end while statics are being torn down) and not
// on the heap.
Registry& Threads() {
  alignas(Registry) static unsigned char storage[sizeof(Registry)];
  static Registry* registry = new (storage) Registry;
  return *registry;
}

thread_local ThreadHandle* t_self = nullptr;

void* Trampoline(void* arg) {
  auto* self = static_cast<ThreadHandle*>(arg);
  t_self = self;
  try {
    self->body();
  } catch (...) {
    // The thread ends regardless; its owner still stops and waits for it.
    ReportCurrentException("library thread");
  }
  self->body = nullptr;  // its captures are released by our code, on this thread
  pool::ReleaseThreadCache();
  Registry& r = Threads();
  MutexLock lock(r.mu);
  self->done = true;
  r.ended.notify_all();
  return nullptr;
}

// Unlinks every thread that ended and that matches, into a chain of its own
// (linked by next) for JoinAll.
template <class Pred>
ThreadHandle* TakeEnded(Registry& r, Pred pred) REQUIRES(r.mu) {
  ThreadHandle* taken = nullptr;
  for (ThreadHandle* t = r.head; t != nullptr;) {
    ThreadHandle* next = t->next;
    if (pred(t)) {
      r.Unlink(t);
      t->next = taken;
      taken = t;
    }
    t = next;
  }
  return taken;
}

void JoinAll(ThreadHandle* chain) {
  while (chain != nullptr) {
    ThreadHandle* next = chain->next;
    pthread_join(chain->tid, nullptr);
    delete chain;
    chain = next;
  }
}

bool EndedAndReleased(const ThreadHandle* t) { return t->done && t->released; }

}  // namespace

ThreadHandle* StartThread(std::function<void()> body, int& error) {
  error = 0;
  Registry& r = Threads();
  ThreadHandle* ended = nullptr;
  ThreadHandle* t = new (std::nothrow) ThreadHandle;
  if (t == nullptr) {
    error = ENOMEM;
    return nullptr;
  }
  try {
    t->body = std::move(body);
  } catch (const std::bad_alloc&) {
    delete t;
    error = ENOMEM;
    return nullptr;
  }
  {
    MutexLock lock(r.mu);
    ended = TakeEnded(r, EndedAndReleased);
    const int rc = pthread_create(&t->tid, nullptr, &Trampoline, t);
    if (rc != 0) {
      error = rc;
      delete t;
      t = nullptr;
    } else {
      r.Link(t);
    }
  }
  JoinAll(ended);
  return t;
}

bool WaitThread(ThreadHandle* thread, uint32_t timeoutMs) {
  if (thread == nullptr) return true;
  Registry& r = Threads();
  {
    UniqueMutexLock lock(r.mu);
    auto finished = [thread] { return thread->done; };
    if (timeoutMs == kWaitForever) {
      r.ended.wait(lock.native(), finished);
    } else if (!r.ended.wait_for(lock.native(), std::chrono::milliseconds(timeoutMs), finished)) {
      return false;
    }
    r.Unlink(thread);
    // Threads given up earlier that have ended since (one that disconnected from
    // its own callback) are joined here too, not left for the next start.
    thread->next = TakeEnded(r, [](const ThreadHandle* t) { return EndedAndReleased(t) && t != t_self; });
  }
  JoinAll(thread);
  return true;
}

void ReleaseThread(ThreadHandle* thread) {
  if (thread == nullptr) return;
  Registry& r = Threads();
  ThreadHandle* ended = nullptr;
  {
    MutexLock lock(r.mu);
    thread->released = true;
    // The calling thread cannot join itself: a later start or the unload does.
    ended = TakeEnded(r, [](const ThreadHandle* t) { return EndedAndReleased(t) && t != t_self; });
  }
  JoinAll(ended);
}

// Registered for this module (not the process, as atexit may be under some
// runtimes), so unloading runs it and removes it.
extern "C" int __cxa_atexit(void (*fn)(void*), void* arg, void* dso);
extern "C" void* __dso_handle;

namespace {
void RunUnloadFn(void* fn) { reinterpret_cast<void (*)()>(fn)(); }
}  // namespace

void RunAtUnload(void (*fn)()) { __cxa_atexit(&RunUnloadFn, reinterpret_cast<void*>(fn), &__dso_handle); }

bool IsCurrentThread(const ThreadHandle* thread) { return thread != nullptr && thread == t_self; }

uint32_t LiveThreadCount() {
  Registry& r = Threads();
  MutexLock lock(r.mu);
  uint32_t n = 0;
  for (const ThreadHandle* t = r.head; t != nullptr; t = t->next) n += t->done ? 0 : 1;
  return n;
}

void WaitForLibraryThreads() {
  Registry& r = Threads();
  ThreadHandle* ended = nullptr;
  {
    UniqueMutexLock lock(r.mu);
    // Every thread but the caller (the host may unload from inside a callback).
    r.ended.wait(lock.native(), [&r]() REQUIRES(r.mu) {
      for (const ThreadHandle* t = r.head; t != nullptr; t = t->next) {
        if (!t->done && t != t_self) return false;
      }
      return true;
    });
    // Handles still owned are joined by their owners; given-up ones here.
    ended = TakeEnded(r, [](const ThreadHandle* t) { return EndedAndReleased(t) && t != t_self; });
  }
  JoinAll(ended);
}

}  // namespace zarv::platform
