// Thread-exit releases on POSIX: a pthread key whose destructor runs a
// thread's list when the thread ends, and a registry of every thread's list
// for the unload. Not a thread_local with a destructor: glibc keeps a library
// loaded while one is pending on any thread (its thread-exit list), so a host
// thread that once called in would keep the library, connected, past dlclose.
#include <pthread.h>

#include <new>

#include "base/record_pool.h"
#include "base/thread_annotations.h"
#include "platform/thread_exit.h"
#include "platform/thread_exit_list.h"

namespace zarv::platform {
namespace {

struct ThreadList : detail::ExitList {
  ThreadList* prev = nullptr;
  ThreadList* next = nullptr;
};

struct Registry {
  Mutex mu;
  pthread_key_t key GUARDED_BY(mu){};
  bool haveKey GUARDED_BY(mu) = false;
  bool ended GUARDED_BY(mu) = false;  // the unload ran every list: nothing registers any more
  ThreadList* head GUARDED_BY(mu) = nullptr;

  void Link(ThreadList* list) REQUIRES(mu) {
    list->next = head;
    if (head != nullptr) head->prev = list;
    head = list;
  }
  void Unlink(ThreadList* list) REQUIRES(mu) {
    if (list->prev != nullptr) list->prev->next = list->next;
    if (list->next != nullptr) list->next->prev = list->prev;
    if (head == list) head = list->next;
    list->prev = list->next = nullptr;
  }
};

// Never destroyed: threads may end while statics are being torn down.
Registry& Lists() {
  alignas(Registry) static unsigned char storage[sizeof(Registry)];
  static Registry* registry = new (storage) Registry;
  return *registry;
}

// The key's destructor, on the ending thread. A list the unload took is the
// unload's to run.
void RunThreadList(void* data) {
  auto* list = static_cast<ThreadList*>(data);
  Registry& r = Lists();
  {
    MutexLock lock(r.mu);
    if (r.ended) return;
    r.Unlink(list);
  }
  // Outside the lock: a release may register another (a new list, run by the
  // key's next round).
  list->RunAll();
  delete list;
}

}  // namespace

// The pool's caches go back the same way on every thread that keeps one. The
// build names this symbol, so that every program with the pool has it.
extern "C" const bool zarv_thread_exit_releases = [] {
  pool::SetThreadExitHook(&ReleaseAtThreadExit);
  return true;
}();

bool ReleaseAtThreadExit(ThreadExitRelease release, void* block) {
  if (release == nullptr) return false;
  Registry& r = Lists();
  MutexLock lock(r.mu);
  if (r.ended) return false;
  if (!r.haveKey) {
    if (pthread_key_create(&r.key, &RunThreadList) != 0) return false;
    r.haveKey = true;
  }
  auto* list = static_cast<ThreadList*>(pthread_getspecific(r.key));
  if (list == nullptr) {
    list = new (std::nothrow) ThreadList;
    if (list == nullptr) return false;
    if (pthread_setspecific(r.key, list) != 0) {
      delete list;
      return false;
    }
    r.Link(list);
  }
  return list->Add(release, block);
}

void EndThreadExitReleases() {
  Registry& r = Lists();
  ThreadList* lists = nullptr;
  {
    MutexLock lock(r.mu);
    if (r.ended) return;
    r.ended = true;
    lists = r.head;
    r.head = nullptr;
    if (r.haveKey) {
      // A thread that ends later calls nothing of the unloaded library.
      pthread_setspecific(r.key, nullptr);
      pthread_key_delete(r.key);
      r.haveKey = false;
    }
  }
  // Every thread's blocks, on this thread: the releases take the block they
  // are given and touch no other thread's state.
  while (lists != nullptr) {
    ThreadList* next = lists->next;
    lists->RunAll();
    delete lists;
    lists = next;
  }
}

}  // namespace zarv::platform
