// The entries of a server list that the library will refuse to connect to, and
// why: it answers -20 for them and names them only in its error log.
#pragma once

#include <string>
#include <vector>

namespace zarvtap {

struct RefusedEntry {
  int index = 0;       // 1-based position in the list
  std::string text;    // the entry as the library reads it (blanks removed)
  std::string reason;  // "no host", "the port is above 65535", ...
};

// Walks list as the library does (';' and ',' separate entries, blanks and line
// breaks are dropped, host and port are cut to their fields).
std::vector<RefusedEntry> RefusedEntries(const std::string& list);

}  // namespace zarvtap
