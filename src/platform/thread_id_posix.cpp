// The calling thread's kernel id, for log lines.
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

#include "platform/thread.h"

namespace zarv::platform {

uint32_t CurrentThreadId() {
  // One system call per thread; every log line asks.
  thread_local const uint32_t id = static_cast<uint32_t>(syscall(SYS_gettid));
  return id;
}

}  // namespace zarv::platform
