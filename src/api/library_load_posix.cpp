// Load and unload on POSIX: the loader runs these around the shared library's life.
#include "api/zarv_comm.h"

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
  } catch (...) {
  }
}

}  // namespace
