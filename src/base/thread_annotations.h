// Clang's thread-safety analysis (-Wthread-safety). Other compilers see
// nothing. Every lock is a zarv::Mutex, taken through zarv::MutexLock, or
// zarv::UniqueMutexLock where the scope lets go of it for a while or waits on
// a std::condition_variable, so the analysis can follow it.
//
// The analysis does not see into a lambda: a wait predicate that reads guarded
// members says so with REQUIRES(mu) (the condition variable calls it under the
// lock).
#pragma once

#include <mutex>

#if defined(__clang__)
#define ZARV_TSA(x) __attribute__((x))
#else
#define ZARV_TSA(x)
#endif

#define CAPABILITY(x) ZARV_TSA(capability(x))
#define SCOPED_CAPABILITY ZARV_TSA(scoped_lockable)
#define GUARDED_BY(x) ZARV_TSA(guarded_by(x))
#define PT_GUARDED_BY(x) ZARV_TSA(pt_guarded_by(x))
#define ACQUIRED_AFTER(...) ZARV_TSA(acquired_after(__VA_ARGS__))
#define REQUIRES(...) ZARV_TSA(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) ZARV_TSA(acquire_capability(__VA_ARGS__))
#define RELEASE(...) ZARV_TSA(release_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) ZARV_TSA(acquire_shared_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) ZARV_TSA(release_shared_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) ZARV_TSA(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) ZARV_TSA(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) ZARV_TSA(assert_capability(x))
#define NO_THREAD_SAFETY_ANALYSIS ZARV_TSA(no_thread_safety_analysis)

namespace zarv {

// std::mutex with the capability attribute, so members can be GUARDED_BY it.
class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { m_.lock(); }
  void unlock() RELEASE() { m_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return m_.try_lock(); }
  // Tells the analysis that the caller holds it, where it cannot see so itself
  // (a callback that a template calls under the lock). Checks nothing.
  void AssertHeld() const ASSERT_CAPABILITY(this) {}
  // For condition variables: std::condition_variable_any waits on the Mutex
  // itself; a std::condition_variable waits on a UniqueMutexLock's native().
  std::mutex& native() { return m_; }

 private:
  std::mutex m_;
};

class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& m) ACQUIRE(m) : m_(m) { m_.lock(); }
  ~MutexLock() RELEASE() { m_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& m_;
};

// A MutexLock that can let go of the mutex and take it again inside its scope,
// and whose native() a std::condition_variable waits on (the wait lets go and
// takes it again, so to the analysis the mutex stays held).
class SCOPED_CAPABILITY UniqueMutexLock {
 public:
  explicit UniqueMutexLock(Mutex& m) ACQUIRE(m) : lock_(m.native()) {}
  // Not taken yet: lock() or try_lock() takes it.
  UniqueMutexLock(Mutex& m, std::defer_lock_t) EXCLUDES(m) : lock_(m.native(), std::defer_lock) {}
  ~UniqueMutexLock() RELEASE() {}
  UniqueMutexLock(const UniqueMutexLock&) = delete;
  UniqueMutexLock& operator=(const UniqueMutexLock&) = delete;

  void lock() ACQUIRE() { lock_.lock(); }
  void unlock() RELEASE() { lock_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return lock_.try_lock(); }
  std::unique_lock<std::mutex>& native() { return lock_; }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace zarv
