// Load and unload on POSIX: the loader runs these around the shared library's life.
#include "api/zarv_comm.h"
#include "coderules/rule_set.h"
#include "platform/thread_exit.h"

namespace {

__attribute__((constructor)) void ZarvLibraryLoad() {
  try {
    zarv::LibraryLoad(true);
  } catch (...) {
    // A failed build is retried by the first export.
  }
}

__attribute__((destructor)) void ZarvLibraryUnload() {
  try {
    zarv::LibraryUnload(false, false);
    // A reload builds them again: kept, they would be lost with each unload.
    zarv::ReleaseProcessRules();
  } catch (...) {
  }
  // Last: what threads still alive hold goes back now, and none of them calls
  // into the unmapped library when it ends.
  zarv::platform::EndThreadExitReleases();
}

}  // namespace
