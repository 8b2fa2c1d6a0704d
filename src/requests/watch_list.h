// The host's net watch list: what every subscribe and unsubscribe it made adds
// up to, per security the set of indicator numbers still subscribed. A restored
// link replays it as one masked subscribe request.
//
// Any thread: the list has its own lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/thread_annotations.h"
#include "requests/encoders.h"
#include "zarvcomm.h"

namespace zarv {

class WatchList {
 public:
  // Applies one call's lists as the encoder reads them: a list the encoder
  // sends empty (no items, or an incomplete first item) changes nothing, and
  // an item without numbers adds or removes none. Unsubscribes go first, as
  // the request carries them first.
  void Apply(const WatchItem* subscribeItems, uint32_t subscribeCount, const WatchItem* unsubscribeItems,
             int32_t unsubscribeCount) EXCLUDES(m_cs);
  void Clear() EXCLUDES(m_cs);
  bool Empty() EXCLUDES(m_cs);

  // The current list as one masked subscribe request (nothing to unsubscribe),
  // securities in the order they were first subscribed; null when empty.
  PacketPtr EncodeReplay() EXCLUDES(m_cs);

  struct Entry {
    std::string code;
    std::vector<uint16_t> indicators;  // ascending, distinct
  };
  std::vector<Entry> Snapshot() EXCLUDES(m_cs);

 private:
  Mutex m_cs;
  std::vector<Entry> m_entries GUARDED_BY(m_cs);
};

}  // namespace zarv
