// Thread-exit releases on POSIX: a thread_local list. glibc runs thread_local
// destructors while the thread's storage is intact and keeps a library with
// pending destructors loaded past dlclose.
#include <cstddef>

#include "platform/thread_exit.h"

namespace zarv::platform {
namespace {

struct ExitList {
  static constexpr size_t kMax = 8;
  struct Entry {
    ThreadExitRelease release;
    void* block;
  };
  Entry entries[kMax] = {};
  size_t count = 0;

  ~ExitList() {
    while (count > 0) {
      --count;
      entries[count].release(entries[count].block);
    }
  }
};

thread_local ExitList t_exitList;

}  // namespace

bool ReleaseAtThreadExit(ThreadExitRelease release, void* block) {
  ExitList& list = t_exitList;
  if (release == nullptr || list.count == ExitList::kMax) return false;
  list.entries[list.count++] = {release, block};
  return true;
}

void EndThreadExitReleases() {}

}  // namespace zarv::platform
