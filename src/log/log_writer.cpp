/*
 * Moves error lines from the threads that log to the file, through a ring of strings guarded by
 * m_lock. QueueMessageAt formats a line into the ring, StartWriter makes sure a thread runs, and
 * RunWriter swaps the lines out with TakeBatch and writes them with the lock released. m_bWriting
 * marks a batch in flight, and whoever wants the file to itself waits on m_drained until it
 * clears. Without a writer, the calling thread takes and writes the batch itself.
 */
#include "log/log_writer.h"

#include <utility>

namespace zarv::log::detail {

int64_t CErrorWriter::QueueMessageAt(const platform::LocalTime& t, const char* fmt, va_list args) {
  // The note and this line need two free slots: with 4096 slots the note is tried only while at
  // most 4094 are queued, so it cannot push this line out.
  if (m_nDropped != 0 && m_nQueued + 2 <= m_nQueueCapacity) QueueDropNote(t);
  if (m_nQueued >= m_nQueueCapacity) {
    ++m_nDropped;
    return 0;
  }
  if (m_queue.size() < kErrorQueueLines) m_queue.resize(kErrorQueueLines);
  std::string& line = m_queue[(m_nHead + m_nQueued) % m_nQueueCapacity];
  line.clear();
  char head[160];
  int n = std::snprintf(head, sizeof(head), "%s [%d] ", FormatTime(t),
                        static_cast<int>(platform::CurrentThreadId()));
  if (n > 0)
    line.append(head, static_cast<size_t>(n) < sizeof(head) ? static_cast<size_t>(n) : sizeof(head) - 1);
  if (fmt != nullptr) AppendFormatted(line, fmt, args);
  line.push_back('\n');
  // The string holds one '\n', which the file may store as two bytes: 50 characters and '\n' make
  // 51 - 1 + 2 = 52 with CRLF.
  const int64_t bytes = static_cast<int64_t>(line.size()) - 1 + kLineEndBytes;
  ++m_nQueued;
  if (StartWriter()) {
    m_wake.notify_one();
  } else {
    // No writer (none could start, or the unload ended it): write from here,
    // as the log always did. No batch is in flight: a writer that ended
    // finished its last one first.
    std::FILE* f = TakeBatch();
    WriteBatch(f);
    m_bWriting = false;
    m_drained.notify_all();
  }
  return bytes;
}

int64_t CErrorWriter::QueueLineAt(const platform::LocalTime& t, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  int64_t bytes = QueueMessageAt(t, fmt, args);
  va_end(args);
  return bytes;
}

void CErrorWriter::AppendFormatted(std::string& out, const char* fmt, va_list args) {
  char small[512];
  va_list again;
  // The first vsnprintf uses up args, so a message of 512 characters or more is formatted a second
  // time from this copy.
  va_copy(again, args);
  int n = std::vsnprintf(small, sizeof(small), fmt, args);
  if (n > 0 && static_cast<size_t>(n) < sizeof(small)) {
    out.append(small, static_cast<size_t>(n));
  } else if (n > 0) {
    const size_t at = out.size();
    // The extra byte is for vsnprintf's terminator and is cut off again below.
    out.resize(at + static_cast<size_t>(n) + 1);
    std::vsnprintf(&out[at], static_cast<size_t>(n) + 1, fmt, again);
    out.resize(at + static_cast<size_t>(n));
  }
  va_end(again);
}

bool CErrorWriter::StartWriter() {
  if (m_bWriterRunning) return true;
  if (m_bStopWriter || m_bNoWriterThread) return false;
  // The last writer left its loop: reaped now when it has ended, else by
  // the thread registry (never waited for here, under the log's lock).
  if (m_writer != nullptr) {
    platform::ThreadHandle* last = std::exchange(m_writer, nullptr);
    if (!platform::WaitThread(last, 0)) platform::ReleaseThread(last);
  }
  if (!m_bReapRegistered) {
    m_bReapRegistered = true;
    platform::RunAtUnload(m_atUnload);
  }
  int error = 0;
  // The new thread first waits for m_lock, which the caller holds, so m_bWriterRunning is set
  // before RunWriter can clear it.
  m_writer = platform::StartThread([this] { RunWriter(); }, error);
  m_bWriterRunning = m_writer != nullptr;
  return m_bWriterRunning;
}

void CErrorWriter::RunWriter() {
  UniqueMutexLock lock(m_lock);
  for (;;) {
    const bool work = m_wake.wait_for(lock.native(), kWriterIdle, [this]() REQUIRES(m_lock) {
      return m_bStopWriter || (m_nQueued != 0 && !m_bHoldWriter);
    });
    // Stopping comes after a drain, so nothing is left to take then.
    if (m_bStopWriter || (!work && m_nQueued == 0)) {
      // Cleared under the same lock hold that found the queue empty, so a line queued afterwards
      // sees no writer and StartWriter starts one.
      m_bWriterRunning = false;
      m_drained.notify_all();
      return;
    }
    if (!work) continue;  // held by the test hook with lines queued
    std::FILE* f = TakeBatch();
    lock.unlock();
    WriteBatch(f);
    lock.lock();
    m_bWriting = false;
    m_drained.notify_all();
  }
}

std::FILE* CErrorWriter::TakeBatch() {
  m_batch.resize(m_nQueued);
  // Swapping hands the text over without copying and leaves the batch's earlier strings in the
  // ring, where QueueMessageAt clears and refills them.
  for (size_t i = 0; i < m_nQueued; ++i) std::swap(m_batch[i], m_queue[(m_nHead + i) % m_nQueueCapacity]);
  m_nHead = 0;
  m_nQueued = 0;
  m_bWriting = true;
  return m_pFile;
}

void CErrorWriter::WriteBatch(std::FILE* f) {
  for (const std::string& line : m_batch) {
    if (f != nullptr) std::fwrite(line.data(), 1, line.size(), f);
  }
  if (f != nullptr) std::fflush(f);
}

void CErrorWriter::Drain(UniqueMutexLock& lock, const platform::LocalTime* noteTime) {
  for (;;) {
    // The batch in flight holds older lines, so it must finish before any later ones are written
    // from here.
    m_drained.wait(lock.native(), [this]() REQUIRES(m_lock) { return !m_bWriting; });
    if (m_nQueued == 0 && noteTime != nullptr && m_nDropped != 0 && m_pFile != nullptr)
      QueueDropNote(*noteTime);
    if (m_nQueued == 0) return;
    if (m_bWriterRunning && !m_bStopWriter && !m_bHoldWriter) {
      m_wake.notify_one();
      m_drained.wait(lock.native(), [this]() REQUIRES(m_lock) {
        // Also wakes when the writer ends; the loop then looks again and writes what is left
        // itself.
        return (m_nQueued == 0 && !m_bWriting) || !m_bWriterRunning;
      });
      continue;
    }
    std::FILE* f = TakeBatch();
    WriteBatch(f);
    // The lock was held since TakeBatch, so no other thread saw m_bWriting set and none needs
    // waking.
    m_bWriting = false;
  }
}

void CErrorWriter::StopWriter(UniqueMutexLock& lock, bool join) {
  // Must come before the stop flag, since RunWriter returns on that flag without taking queued
  // lines.
  Drain(lock, nullptr);
  m_bStopWriter = true;
  m_bHoldWriter = false;
  m_wake.notify_all();
  platform::ThreadHandle* writer = std::exchange(m_writer, nullptr);
  if (writer == nullptr) return;
  // The writer needs m_lock to see the flag and leave, so waiting for it with the lock held would
  // never end.
  m_lock.unlock();
  if (!join || platform::IsCurrentThread(writer) || !platform::WaitThread(writer, platform::kWaitForever)) {
    platform::ReleaseThread(writer);
  }
  m_lock.lock();
}

bool CErrorWriter::TryLockIdle() {
  if (!m_lock.try_lock()) return false;
  if (!m_bWriting) return true;
  m_lock.unlock();
  return false;
}

void CErrorWriter::WriteQueuedLocked() {
  if (m_pFile == nullptr) return;
  // Straight from the ring: the heap's lock may be held by an ended thread too.
  for (size_t i = 0; i < m_nQueued; ++i) {
    const std::string& line = m_queue[(m_nHead + i) % m_nQueueCapacity];
    std::fwrite(line.data(), 1, line.size(), m_pFile);
  }
  std::fflush(m_pFile);
  m_nHead = 0;
  m_nQueued = 0;
  // With these two flags StartWriter returns false, so QueueMessageAt writes each later line
  // itself.
  m_bStopWriter = true;
  m_bWriterRunning = false;
}

void CErrorWriter::FreeQueue() {
  // Swapping with an empty vector frees the storage, which clear() would keep; QueueMessageAt
  // sizes the ring again at the next line.
  std::vector<std::string>().swap(m_queue);
  std::vector<std::string>().swap(m_batch);
  m_nHead = 0;
}

}  // namespace zarv::log::detail
