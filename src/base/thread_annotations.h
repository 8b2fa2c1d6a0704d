// Clang's thread-safety analysis (-Wthread-safety). Other compilers see
// nothing. Use zarv::Mutex / zarv::MutexLock where a lock guards members, so
// the analysis can follow it.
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
#define TRY_ACQUIRE(...) ZARV_TSA(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) ZARV_TSA(locks_excluded(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS ZARV_TSA(no_thread_safety_analysis)

namespace zarv {

// std::mutex with the capability attribute, so members can be GUARDED_BY it.
class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { m_.lock(); }
  void unlock() RELEASE() { m_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return m_.try_lock(); }
  // For condition variables: std::condition_variable_any waits on the Mutex
  // itself; native() is for code that needs the plain std::mutex.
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

}  // namespace zarv
