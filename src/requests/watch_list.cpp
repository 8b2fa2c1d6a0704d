/*
 * Folds each subscribe and unsubscribe call into one entry per security and turns the sum back
 * into a single request. Apply edits the entries under the lock, keeping the numbers sorted for
 * its binary searches. EncodeReplay works on the copy Snapshot takes, so the lock is not held
 * while encoding.
 */
#include "requests/watch_list.h"

#include <algorithm>
#include <cstring>

namespace zarv {

namespace {

// The encoder's emptiness rule: the whole list goes out empty.
bool ListIsEmpty(const WatchItem* items, int64_t count) {
  // The 64-bit count holds both the unsigned subscribe count and a negative unsubscribe count
  // unchanged.
  if (items == nullptr || count < 1) return true;
  return items[0].indicatorIds == nullptr || items[0].indicatorCount < 1 || items[0].code[0] == '\0';
}

// A code may fill the field without a terminator, so its length is bounded by the field size.
std::string CodeOf(const WatchItem& item) {
  return std::string(item.code, strnlen(item.code, sizeof(item.code)));
}

}  // namespace

void WatchList::Apply(const WatchItem* subscribeItems, uint32_t subscribeCount,
                      const WatchItem* unsubscribeItems, int32_t unsubscribeCount) {
  MutexLock lock(m_cs);
  if (!ListIsEmpty(unsubscribeItems, unsubscribeCount)) {
    for (int32_t i = 0; i < unsubscribeCount; ++i) {
      const WatchItem& item = unsubscribeItems[i];
      if (item.indicatorIds == nullptr || item.indicatorCount < 1) continue;
      const std::string code = CodeOf(item);
      auto at =
          std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.code == code; });
      if (at == m_entries.end()) continue;
      for (int32_t k = 0; k < item.indicatorCount; ++k) {
        auto id = std::lower_bound(at->indicators.begin(), at->indicators.end(), item.indicatorIds[k]);
        if (id != at->indicators.end() && *id == item.indicatorIds[k]) at->indicators.erase(id);
      }
      // Every kept entry has at least one number; an empty first entry would make the encoder send
      // the whole replay empty. A security subscribed again later moves to the end.
      if (at->indicators.empty()) m_entries.erase(at);
    }
  }
  if (!ListIsEmpty(subscribeItems, subscribeCount)) {
    for (uint32_t i = 0; i < subscribeCount; ++i) {
      const WatchItem& item = subscribeItems[i];
      if (item.indicatorIds == nullptr || item.indicatorCount < 1) continue;
      const std::string code = CodeOf(item);
      auto at =
          std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.code == code; });
      if (at == m_entries.end()) {
        m_entries.push_back(Entry{code, {}});
        at = m_entries.end() - 1;
      }
      // Inserting at the lower bound keeps order and drops duplicates: {5, 9} plus 7 gives {5, 7,
      // 9}, and another 7 changes nothing.
      for (int32_t k = 0; k < item.indicatorCount; ++k) {
        auto id = std::lower_bound(at->indicators.begin(), at->indicators.end(), item.indicatorIds[k]);
        if (id == at->indicators.end() || *id != item.indicatorIds[k])
          at->indicators.insert(id, item.indicatorIds[k]);
      }
    }
  }
}

void WatchList::Clear() {
  MutexLock lock(m_cs);
  m_entries.clear();
}

bool WatchList::Empty() {
  MutexLock lock(m_cs);
  return m_entries.empty();
}

std::vector<WatchList::Entry> WatchList::Snapshot() {
  MutexLock lock(m_cs);
  return m_entries;
}

PacketPtr WatchList::EncodeReplay() {
  std::vector<Entry> entries = Snapshot();
  if (entries.empty()) return nullptr;
  std::vector<WatchItem> items(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    WatchItem& item = items[i];
    std::memset(&item, 0, sizeof(item));
    std::memcpy(item.code, entries[i].code.data(), std::min(entries[i].code.size(), sizeof(item.code)));
    // Points into the local copy, which must outlive the encode call; the encoder sorts this array
    // in place.
    item.indicatorIds = entries[i].indicators.data();
    item.indicatorCount = static_cast<int32_t>(entries[i].indicators.size());
  }
  return PacketPtr(CZarvEncoder::EncodeMaskedSubscribeRequest(
      items.data(), static_cast<uint32_t>(items.size()), nullptr, 0));
}

}  // namespace zarv
