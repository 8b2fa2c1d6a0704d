// The error log's repeat limit: a message is written at most so many times a
// window, and the lines past that are counted for one summary line.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace zarv::log::detail {

// A server can make the error log repeat one line as fast as frames arrive, so
// each message is written at most a number of times per window; the rest are
// counted and summed up in one line once the window is over.
inline constexpr uint64_t kRepeatWindowMs = 1000;

// The messages already over their cap in a running window, readable without
// the log's lock: a flood's repeats are counted here with one compare-exchange
// and never wait for the lock. Each entry is one message's window; the gate
// (under the lock) opens it once the message is over its cap and closes it,
// taking its count, when the window's summary is written.
class COverCounts {
 public:
  static constexpr size_t kEntries = 64;

  // True when key is over its cap in a window that is still running at nowMs
  // and no other message's summary is due: the line is counted and nothing
  // else is to be done for it. False: the gate decides, under the lock.
  bool Count(uint64_t key, uint64_t nowMs) {
    Entry& e = m_entries[IndexOf(key)];
    uint64_t state = e.state.load(std::memory_order_acquire);
    if ((state & kOpen) == 0 || (state & kCountMask) == kCountMask) return false;
    // Read after the state that published them; the exchange below fails if
    // the entry was closed or opened again since.
    if (e.key.load(std::memory_order_relaxed) != key) return false;
    if (nowMs - e.windowStart.load(std::memory_order_relaxed) >= kRepeatWindowMs) return false;
    if (nowMs - m_earliestPending.load(std::memory_order_relaxed) >= kRepeatWindowMs) return false;
    return e.state.compare_exchange_strong(state, state + 1, std::memory_order_acq_rel,
                                           std::memory_order_relaxed);
  }

 private:
  friend class CRepeatGate;

  static constexpr uint64_t kOpen = 1ULL << 32;  // the low bit of the generation
  static constexpr uint64_t kCountMask = 0xFFFFFFFFULL;

  struct Entry {
    std::atomic<uint64_t> key{0};
    std::atomic<uint64_t> windowStart{0};
    // Generation (high half; odd while open) and the lines counted in it.
    std::atomic<uint64_t> state{0};
  };

  static size_t IndexOf(uint64_t key) { return static_cast<size_t>((key ^ (key >> 23)) % kEntries); }

  // Gate only. False when the entry serves another message's window.
  bool Open(uint64_t key, uint64_t windowStart) {
    Entry& e = m_entries[IndexOf(key)];
    const uint64_t state = e.state.load(std::memory_order_relaxed);
    if ((state & kOpen) != 0) return false;
    e.key.store(key, std::memory_order_relaxed);
    e.windowStart.store(windowStart, std::memory_order_relaxed);
    e.state.store(((state >> 32) + 1) << 32, std::memory_order_release);
    return true;
  }

  // Gate only: ends key's window here; the lines it counted.
  uint32_t Close(uint64_t key) {
    Entry& e = m_entries[IndexOf(key)];
    const uint64_t state = e.state.load(std::memory_order_relaxed);
    if ((state & kOpen) == 0) return 0;
    const uint64_t last = e.state.exchange(((state >> 32) + 1) << 32, std::memory_order_acq_rel);
    return static_cast<uint32_t>(last & kCountMask);
  }

  Entry m_entries[kEntries];
  // The start of the oldest window with lines suppressed; once it has ended a
  // summary is due, and lines go to the gate so that it is written.
  std::atomic<uint64_t> m_earliestPending{0};
};

// Counts the lines of each message per window. A message is its format string:
// a server chooses the values in a line ("Unknown msgType: %u" for every type it
// cares to send) but never its format, so keying by the formatted text would let
// a flood through. A format that is a bare "%s" passes a whole message, and its
// text is the key instead. Formats are literals, so the keys are about as many as
// the error-log call sites; should the table ever fill, the lines of new keys
// pass unlimited (the day bound still holds).
class CRepeatGate {
 public:
  static constexpr size_t kSlots = 1024;
  static constexpr size_t kLabelChars = 96;  // of the message, in its summary line

  // over: where the messages over their cap are counted without the lock.
  explicit CRepeatGate(COverCounts& over) : m_over(over) {}

  // The key of a line: its format, or the text a bare "%s" passes.
  static uint64_t KeyOf(const char* format, const char* text);

  // True when a line with key may be written now; false counts it as suppressed.
  // label names the message in its summary.
  bool Admit(uint64_t key, const char* label, uint64_t nowMs, uint32_t perWindow);

  // Calls emit(label, count) for each message whose suppressed lines are due a
  // summary: those whose window has ended, or all of them when all is set.
  template <typename F>
  void TakeDue(uint64_t nowMs, bool all, F&& emit) {
    size_t kept = 0;
    for (size_t i = 0; i < m_nPending; ++i) {
      Slot& slot = m_slots[m_pending[i]];
      if (all || nowMs - slot.windowStart >= kRepeatWindowMs) {
        if (slot.counted) {
          slot.suppressed += m_over.Close(slot.key);
          slot.counted = false;
        }
        emit(static_cast<const char*>(slot.label), slot.suppressed);
        slot.suppressed = 0;
      } else {
        m_pending[kept++] = m_pending[i];
      }
    }
    m_nPending = kept;
    PublishEarliest();
  }

  bool HasPending() const { return m_nPending > 0; }

  void Clear();

 private:
  struct Slot {
    uint64_t key = 0;  // 0: free
    uint64_t windowStart = 0;
    uint32_t written = 0;     // lines written in this window
    uint32_t suppressed = 0;  // lines dropped in this window, not yet summed up
    bool counted = false;     // its window's further lines are counted in m_over
    char label[kLabelChars] = {};
  };

  // The slot of key, or a free one for it; null when the table is full.
  Slot* Find(uint64_t key);

  // Tells m_over the oldest pending window's start.
  void PublishEarliest();

  COverCounts& m_over;
  Slot m_slots[kSlots] = {};
  uint32_t m_pending[kSlots] = {};  // slots with suppressed lines, in the order they began
  size_t m_nPending = 0;
};

}  // namespace zarv::log::detail
