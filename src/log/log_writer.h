// The error log's writer: lines made under the log's lock wait in a bounded
// queue, and a library thread of the log's own writes and flushes them, so the
// thread that logs never waits on the file. A full queue drops lines (counted,
// then named in one line) rather than block. The writer ends when idle and the
// next line starts another; once the unload has stopped it, or when no thread
// can be started, each caller writes its own lines.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/thread_annotations.h"
#include "log/log_file.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace zarv::log::detail {

// Error lines the writer may fall behind by; past them lines are dropped.
inline constexpr size_t kErrorQueueLines = 4096;
// The writer ends after this long with nothing to write, and the next line
// starts another: an idle library keeps no thread of its own, and on Windows
// no thread holds the module loaded once the host has freed it.
inline constexpr auto kWriterIdle = std::chrono::milliseconds(200);

class CErrorWriter : public CLog {
 public:
  // atUnload is registered with the first writer: it stops a writer that
  // ended by itself, when the library is unloaded or the process exits.
  explicit CErrorWriter(void (*atUnload)()) : CLog(0), m_atUnload(atUnload) {}

  // The writer's queue: lines made, not yet handed to the writer.
  // Taken at the first line and given back at Shutdown: the log object itself is
  // never destroyed, and an unloaded library must not leave its heap behind.
  std::vector<std::string> m_queue GUARDED_BY(m_lock);
  size_t m_nQueueCapacity GUARDED_BY(m_lock) = kErrorQueueLines;
  size_t m_nHead GUARDED_BY(m_lock) = 0;  // oldest queued line
  size_t m_nQueued GUARDED_BY(m_lock) = 0;
  uint64_t m_nDropped GUARDED_BY(m_lock) = 0;         // lines lost to a full queue, not yet reported
  bool m_bWriting GUARDED_BY(m_lock) = false;         // the writer holds a batch it has not finished
  bool m_bStopWriter GUARDED_BY(m_lock) = false;      // unload: no writer starts again, callers write
  bool m_bHoldWriter GUARDED_BY(m_lock) = false;      // test hook: the writer takes nothing
  bool m_bNoWriterThread GUARDED_BY(m_lock) = false;  // test hook: no writer can be started
  std::condition_variable m_wake;                     // lines queued, or the writer is to stop
  std::condition_variable m_drained;                  // the writer finished a batch, or ended
  // A library thread (on Windows it holds the module until its last instruction).
  // The handle stays until the next writer starts or the unload takes it.
  platform::ThreadHandle* m_writer GUARDED_BY(m_lock) = nullptr;
  // The writer takes lines; false once it has decided to end.
  bool m_bWriterRunning GUARDED_BY(m_lock) = false;
  bool m_bReapRegistered GUARDED_BY(m_lock) = false;
  // The writer's, filled under m_lock and written outside it while m_bWriting
  // keeps everyone else off; empty strings keep their capacity.
  std::vector<std::string> m_batch;

  // Formats "<time> [<thread>] " + message and queues it; the bytes it will take
  // in the file (0 when dropped). m_pFile is open.
  ZARV_PRINTF(3, 0)
  int64_t QueueMessageAt(const platform::LocalTime& t, const char* fmt, va_list args) REQUIRES(m_lock);

  ZARV_PRINTF(3, 4) int64_t QueueLineAt(const platform::LocalTime& t, const char* fmt, ...) REQUIRES(m_lock);

  // The one line that says how many lines a full queue cost (the log decides
  // whether the day's bound lets it through). File open, and there is room for it.
  virtual void QueueDropNote(const platform::LocalTime& t) REQUIRES(m_lock) = 0;

  // True when a writer runs, started now if need be; false when lines are to
  // be written by their callers.
  bool StartWriter() REQUIRES(m_lock);

  // The writer: takes every queued line, writes and flushes them outside the
  // lock; ends when told to, or after kWriterIdle with nothing queued.
  void RunWriter() EXCLUDES(m_lock);

  // Moves the queued lines to m_batch. The file stays open until the batch is
  // written (Drain waits for it).
  std::FILE* TakeBatch() REQUIRES(m_lock);

  void WriteBatch(std::FILE* f);

  // Waits until every queued line is in the file, writing them from the caller
  // when the writer cannot (no thread, held, or stopped). lock holds m_lock.
  void Drain(UniqueMutexLock& lock, const platform::LocalTime* noteTime) REQUIRES(m_lock);

  // Drains, then ends the writer for good; later lines are written by their
  // callers. join false leaves it to end by itself (no waiting allowed, as
  // under the system's loader lock). lock holds m_lock; it is let go of while
  // the writer is waited for, and held again on return.
  void StopWriter(UniqueMutexLock& lock, bool join) REQUIRES(m_lock);

  // Takes m_lock when it is free and no batch is being written (process exit).
  bool TryLockIdle() TRY_ACQUIRE(true, m_lock);

  // Process exit: writes what is queued from here, and whatever follows is
  // written by its caller (the writer is gone with the other threads).
  void WriteQueuedLocked() REQUIRES(m_lock);

  // Gives the queue's storage back (Shutdown, tests). Nothing queued.
  void FreeQueue() REQUIRES(m_lock);

 protected:
  ~CErrorWriter() = default;

 private:
  ZARV_PRINTF(2, 0) static void AppendFormatted(std::string& out, const char* fmt, va_list args);

  void (*const m_atUnload)();
};

}  // namespace zarv::log::detail
