// Thread id, sleeping, the counting semaphore and the library's threads on Windows.
#include <windows.h>

#include <process.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>

#include "base/record_pool.h"
#include "base/thread_annotations.h"
#include "platform/thread.h"

namespace zarv::platform {

namespace {
constexpr LONG kMaxCount = 0x7FFFFFFF;
}  // namespace

uint32_t CurrentThreadId() { return static_cast<uint32_t>(GetCurrentThreadId()); }

void SleepMs(uint32_t ms) { Sleep(ms); }

// A kernel semaphore: its waits run on the system's interrupt time, so a change
// of the wall clock neither shortens nor stretches them.
struct Semaphore::Impl {
  HANDLE handle = nullptr;
};

Semaphore::Semaphore(uint32_t initial) : impl_(new Impl) {
  LONG start = initial < static_cast<uint32_t>(kMaxCount) ? static_cast<LONG>(initial) : kMaxCount;
  impl_->handle = CreateSemaphoreA(nullptr, start, kMaxCount, nullptr);
}

Semaphore::~Semaphore() {
  if (impl_->handle != nullptr) CloseHandle(impl_->handle);
  delete impl_;
}

void Semaphore::Release(uint32_t count) {
  if (count == 0 || impl_->handle == nullptr) return;
  // The system refuses a release beyond the maximum as a whole; saturate by
  // releasing in halving steps until not even one more fits.
  LONG left = count < static_cast<uint32_t>(kMaxCount) ? static_cast<LONG>(count) : kMaxCount;
  LONG step = left;
  while (left > 0 && step > 0) {
    if (ReleaseSemaphore(impl_->handle, step, nullptr)) {
      left -= step;
      if (step > left) step = left;
    } else {
      step /= 2;
    }
  }
}

bool Semaphore::Wait(uint32_t timeoutMs) {
  if (impl_->handle == nullptr) return false;
  DWORD wait = timeoutMs == kWaitForever ? INFINITE : static_cast<DWORD>(timeoutMs);
  return WaitForSingleObject(impl_->handle, wait) == WAIT_OBJECT_0;
}

}  // namespace zarv::platform

// --- Library threads -------------------------------------------------------
//
// Each library thread holds a reference on the module that contains this code
// and ends with FreeLibraryAndExitThread, so a FreeLibrary by the host never
// unmaps code under a running thread: the module goes only when its last
// thread has left it. The unload itself (DllMain, under the loader lock) then
// finds no library thread to wait for.
//
// Skipping _endthreadex leaves nothing behind: the exit still sends every
// module the thread-detach notice, on which msvcrt.dll frees the thread's
// runtime data and the winpthreads linked into this module its own. Private
// bytes stay flat over a thousand connects and disconnects (tests/c_host,
// dll_cycles memory), where a leak of 64 bytes a thread shows at once.

namespace zarv::platform {

struct ThreadHandle {
  HANDLE handle = nullptr;
  DWORD id = 0;
  HMODULE pin = nullptr;
  std::function<void()> body;
  std::atomic<int> refs{2};  // the owner's and the thread's own
};

namespace {

// An SRW lock rather than a Mutex: statically initialised, so usable whatever
// the order of static construction, and never a lazy initialisation under the
// system's loader lock. Annotated so that the analysis follows it.
class CAPABILITY("mutex") SrwLock {
 public:
  void Lock() ACQUIRE() { AcquireSRWLockExclusive(&lock_); }
  void Unlock() RELEASE() { ReleaseSRWLockExclusive(&lock_); }
  void LockShared() ACQUIRE_SHARED() { AcquireSRWLockShared(&lock_); }
  void UnlockShared() RELEASE_SHARED() { ReleaseSRWLockShared(&lock_); }
  // Lets go of the lock while it waits on cv, and holds it again on return.
  void Wait(CONDITION_VARIABLE* cv) REQUIRES(this) { SleepConditionVariableSRW(cv, &lock_, INFINITE, 0); }

 private:
  SRWLOCK lock_ = SRWLOCK_INIT;
};

constinit SrwLock g_lock;
CONDITION_VARIABLE g_ended = CONDITION_VARIABLE_INIT;
uint32_t g_live GUARDED_BY(g_lock) = 0;  // started, body not yet returned
thread_local ThreadHandle* t_self = nullptr;

void Drop(ThreadHandle* t) {
  if (t->refs.fetch_sub(1) != 1) return;
  if (t->handle != nullptr) CloseHandle(t->handle);
  delete t;
}

unsigned __stdcall Trampoline(void* arg) {
  auto* self = static_cast<ThreadHandle*>(arg);
  t_self = self;
  const HMODULE pin = self->pin;
  pool::KeepThreadCache();
  try {
    self->body();
  } catch (...) {
    // The thread ends regardless; its owner still stops and waits for it.
    ReportCurrentException("library thread");
  }
  self->body = nullptr;
  pool::ReleaseThreadCache();  // no thread-exit destructor gives it back here
  g_lock.Lock();
  --g_live;
  g_lock.Unlock();
  WakeAllConditionVariable(&g_ended);
  t_self = nullptr;
  Drop(self);
  // FreeLibrary and a return would run unmapped code when this was the last
  // reference; this call never comes back into the module.
  if (pin != nullptr) FreeLibraryAndExitThread(pin, 0);
  return 0;
}

}  // namespace

ThreadHandle* StartThread(std::function<void()> body, int& error) {
  error = 0;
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
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(&Trampoline),
                          &t->pin)) {
    t->pin = nullptr;
  }
  g_lock.Lock();
  ++g_live;
  g_lock.Unlock();
  unsigned id = 0;
  // Suspended, so that the handle and id are in place before the thread can look.
  const uintptr_t h = _beginthreadex(nullptr, 0, &Trampoline, t, CREATE_SUSPENDED, &id);
  if (h == 0) {
    error = errno != 0 ? errno : EAGAIN;
    g_lock.Lock();
    --g_live;
    g_lock.Unlock();
    if (t->pin != nullptr) FreeLibrary(t->pin);
    delete t;
    return nullptr;
  }
  t->handle = reinterpret_cast<HANDLE>(h);
  t->id = id;
  ResumeThread(t->handle);
  return t;
}

bool WaitThread(ThreadHandle* thread, uint32_t timeoutMs) {
  if (thread == nullptr) return true;
  const DWORD wait = timeoutMs == kWaitForever ? INFINITE : static_cast<DWORD>(timeoutMs);
  if (WaitForSingleObject(thread->handle, wait) != WAIT_OBJECT_0) return false;
  Drop(thread);
  return true;
}

void ReleaseThread(ThreadHandle* thread) {
  if (thread != nullptr) Drop(thread);
}

bool IsCurrentThread(const ThreadHandle* thread) { return thread != nullptr && thread == t_self; }

uint32_t LiveThreadCount() {
  g_lock.LockShared();
  const uint32_t n = g_live;
  g_lock.UnlockShared();
  return n;
}

void WaitForLibraryThreads() {
  g_lock.Lock();
  // Every thread but the caller (the host may unload from inside a callback).
  while (g_live > (t_self != nullptr ? 1u : 0u)) {
    g_lock.Wait(&g_ended);
  }
  g_lock.Unlock();
}

// The C runtime keeps one exit list per module: for the DLL it runs when the
// DLL is unloaded, for a program at its exit.
void RunAtUnload(void (*fn)()) { std::atexit(fn); }

}  // namespace zarv::platform
