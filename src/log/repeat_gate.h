// The error log's repeat limit: a message is written at most so many times a
// window, and the lines past that are counted for one summary line.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zarv::log::detail {

// A server can make the error log repeat one line as fast as frames arrive, so
// each message is written at most a number of times per window; the rest are
// counted and summed up in one line once the window is over.
inline constexpr uint64_t kRepeatWindowMs = 1000;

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
        emit(static_cast<const char*>(slot.label), slot.suppressed);
        slot.suppressed = 0;
      } else {
        m_pending[kept++] = m_pending[i];
      }
    }
    m_nPending = kept;
  }

  bool HasPending() const { return m_nPending > 0; }

  void Clear();

 private:
  struct Slot {
    uint64_t key = 0;  // 0: free
    uint64_t windowStart = 0;
    uint32_t written = 0;     // lines written in this window
    uint32_t suppressed = 0;  // lines dropped in this window, not yet summed up
    char label[kLabelChars] = {};
  };

  // The slot of key, or a free one for it; null when the table is full.
  Slot* Find(uint64_t key);

  Slot m_slots[kSlots] = {};
  uint32_t m_pending[kSlots] = {};  // slots with suppressed lines, in the order they began
  size_t m_nPending = 0;
};

}  // namespace zarv::log::detail
