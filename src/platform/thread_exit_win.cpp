// Thread-exit releases on Windows: a fiber-local slot whose callback the
// system runs when the thread ends, and for every thread when the slot is
// freed at unload.
#include <windows.h>

#include <atomic>
#include <new>

#include "platform/thread_exit.h"
#include "platform/thread_exit_list.h"

namespace zarv::platform {
namespace {

using detail::ExitList;

void WINAPI RunExitList(void* data) {
  auto* list = static_cast<ExitList*>(data);
  if (list == nullptr) return;
  list->RunAll();
  delete list;
}

// Set by the unload: the slot is freed, and its index may be handed out again.
std::atomic<bool> g_ended{false};

// Made once, on first use (a function-local static is made under a lock).
DWORD Slot() {
  static const DWORD slot = FlsAlloc(&RunExitList);
  return slot;
}

}  // namespace

bool ReleaseAtThreadExit(ThreadExitRelease release, void* block) {
  if (g_ended.load(std::memory_order_acquire)) return false;
  const DWORD slot = Slot();
  if (release == nullptr || slot == FLS_OUT_OF_INDEXES) return false;
  auto* list = static_cast<ExitList*>(FlsGetValue(slot));
  if (list == nullptr) {
    list = new (std::nothrow) ExitList;
    if (list == nullptr) return false;
    if (!FlsSetValue(slot, list)) {
      delete list;
      return false;
    }
  }
  return list->Add(release, block);
}

void EndThreadExitReleases() {
  if (g_ended.exchange(true, std::memory_order_acq_rel)) return;
  const DWORD slot = Slot();
  if (slot != FLS_OUT_OF_INDEXES) FlsFree(slot);  // runs each thread's list
}

}  // namespace zarv::platform
