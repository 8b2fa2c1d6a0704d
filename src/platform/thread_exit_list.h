// The releases one thread has registered, shared by the thread_exit twins.
#pragma once

#include <cstddef>

#include "platform/thread_exit.h"

namespace zarv::platform::detail {

struct ExitList {
  static constexpr size_t kMax = 8;
  struct Entry {
    ThreadExitRelease release;
    void* block;
  };
  Entry entries[kMax] = {};
  size_t count = 0;

  bool Add(ThreadExitRelease release, void* block) {
    if (release == nullptr || count == kMax) return false;
    entries[count++] = {release, block};
    return true;
  }

  // Newest first; a release may register another, which then runs too.
  void RunAll() {
    while (count > 0) {
      --count;
      entries[count].release(entries[count].block);
    }
  }
};

}  // namespace zarv::platform::detail
