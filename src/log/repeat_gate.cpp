#include "log/repeat_gate.h"

#include <cstring>

#include "log/log_file.h"

namespace zarv::log::detail {

uint64_t CRepeatGate::KeyOf(const char* format, const char* text) {
  if (text == nullptr) return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(format));
  uint64_t h = 1469598103934665603ULL;  // FNV-1a
  for (const char* p = text; *p != '\0'; ++p) h = (h ^ static_cast<unsigned char>(*p)) * 1099511628211ULL;
  return h | 1;  // odd: literals are aligned, so a text key never meets a format key
}

bool CRepeatGate::Admit(uint64_t key, const char* label, uint64_t nowMs, uint32_t perWindow) {
  Slot* slot = Find(key);
  if (slot == nullptr) return true;
  if (slot->key == 0) {
    *slot = Slot{};
    slot->key = key;
    slot->windowStart = nowMs;
    CopyText(slot->label, kLabelChars, label, std::strlen(label));
  } else if (nowMs - slot->windowStart >= kRepeatWindowMs) {
    slot->windowStart = nowMs;  // its summary, if any, was written before this line
    slot->written = 0;
  }
  if (slot->written < perWindow) {
    ++slot->written;
    return true;
  }
  if (slot->suppressed++ == 0) {
    m_pending[m_nPending++] = static_cast<uint32_t>(slot - m_slots);
    PublishEarliest();
  }
  // Pending now, so its summary will close the entry; until then its repeats
  // are counted without the lock.
  if (!slot->counted) slot->counted = m_over.Open(key, slot->windowStart);
  return false;
}

void CRepeatGate::Clear() {
  for (Slot& slot : m_slots) {
    if (slot.counted) m_over.Close(slot.key);
    slot = Slot{};
  }
  m_nPending = 0;
}

void CRepeatGate::PublishEarliest() {
  if (m_nPending == 0) return;  // no entry is open
  uint64_t earliest = m_slots[m_pending[0]].windowStart;
  for (size_t i = 1; i < m_nPending; ++i) {
    const uint64_t start = m_slots[m_pending[i]].windowStart;
    if (start < earliest) earliest = start;
  }
  m_over.m_earliestPending.store(earliest, std::memory_order_relaxed);
}

CRepeatGate::Slot* CRepeatGate::Find(uint64_t key) {
  size_t i = static_cast<size_t>((key ^ (key >> 17)) % kSlots);
  for (size_t probes = 0; probes < kSlots; ++probes, i = (i + 1) % kSlots) {
    if (m_slots[i].key == key || m_slots[i].key == 0) return &m_slots[i];
  }
  return nullptr;
}

}  // namespace zarv::log::detail
