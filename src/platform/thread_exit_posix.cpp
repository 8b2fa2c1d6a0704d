// Thread-exit releases on POSIX: a thread_local list. glibc runs thread_local
// destructors while the thread's storage is intact and keeps a library with
// pending destructors loaded past dlclose.
#include "platform/thread_exit.h"
#include "platform/thread_exit_list.h"

namespace zarv::platform {
namespace {

struct ThreadExitList : detail::ExitList {
  ~ThreadExitList() { RunAll(); }
};

thread_local ThreadExitList t_exitList;

}  // namespace

bool ReleaseAtThreadExit(ThreadExitRelease release, void* block) { return t_exitList.Add(release, block); }

void EndThreadExitReleases() {}

}  // namespace zarv::platform
