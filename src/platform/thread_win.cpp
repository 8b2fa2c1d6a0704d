// Thread id, sleeping, the counting semaphore and the per-thread library pin on Windows.
#include <windows.h>

#include <cstdint>

#include "platform/thread.h"

namespace zarv::platform {

namespace {
constexpr LONG kMaxCount = 0x7FFFFFFF;

// The module holding this code, with its reference count raised by one.
HMODULE PinOwnModule() {
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(&PinOwnModule),
                          &module)) {
    return nullptr;
  }
  return module;
}
}  // namespace

uint32_t CurrentThreadId() { return static_cast<uint32_t>(GetCurrentThreadId()); }

void SleepMs(uint32_t ms) { Sleep(ms); }

void* PinLibrary() { return PinOwnModule(); }

void UnpinLibrary(void* pin) {
  if (pin != nullptr) FreeLibrary(static_cast<HMODULE>(pin));
}

void EndLibraryThread(void* pin) {
  // FreeLibrary followed by a return would run unmapped code when this was the
  // last reference; this call never comes back into the module.
  if (pin != nullptr) FreeLibraryAndExitThread(static_cast<HMODULE>(pin), 0);
}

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
