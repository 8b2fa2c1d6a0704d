// The host's net watch list: what every subscribe and unsubscribe it made adds
// up to, per security the set of indicator numbers still subscribed. A restored
// link replays it as one masked subscribe request.
//
// The list is read from the request frames themselves, as the server reads
// them: a security is the code text the code reader gives back for its wire
// form (so "600000.sh" and "600000.SH", "0600004.SH" and "600004.SH", or two
// codes cut to the same 29 characters are one security), and each security is
// resent in the wire form of the call that subscribed it.
//
// Any thread: the list has its own lock.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/thread_annotations.h"
#include "requests/encoders.h"
#include "zarvcomm.h"

namespace zarv {

class WatchList {
 public:
  // Applies one masked subscribe request (msgType 24) as encoded for the host's
  // call: unsubscribes first, as the frame carries them first; a list sent
  // empty changes nothing, and an item whose mask is all zero adds or removes
  // no number. Any other frame, or one that does not parse, changes nothing.
  void Apply(const PacketBuffer& request) EXCLUDES(m_cs);
  void Clear() EXCLUDES(m_cs);
  bool Empty() EXCLUDES(m_cs);

  // The current list as one masked subscribe request (nothing to unsubscribe),
  // securities in the order they were first subscribed; null when empty.
  PacketPtr EncodeReplay() EXCLUDES(m_cs);

  struct Entry {
    std::string code;                  // as the server reads it back
    std::vector<uint8_t> wire;         // the compressed code the subscribing call sent
    std::vector<uint16_t> indicators;  // ascending, distinct
  };
  std::vector<Entry> Snapshot() EXCLUDES(m_cs);

 private:
  Mutex m_cs;
  std::list<Entry> m_entries GUARDED_BY(m_cs);  // in first-subscribed order
  std::unordered_map<std::string, std::list<Entry>::iterator> m_index GUARDED_BY(m_cs);  // by code
};

}  // namespace zarv
