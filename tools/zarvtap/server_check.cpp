#include "server_check.h"

#include "base/port.h"

namespace zarvtap {

std::vector<RefusedEntry> RefusedEntries(const std::string& list) {
  std::vector<RefusedEntry> refused;
  size_t pos = 0;
  int index = 0;
  while (true) {
    size_t end = list.find_first_of(";,", pos);
    const bool last = end == std::string::npos;
    if (last) end = list.size();
    // A separator at the very end gives no further entry.
    if (last && pos == list.size() && index > 0) break;
    ++index;
    std::string item;
    for (size_t i = pos; i < end; ++i) {
      const char ch = list[i];
      if (ch != ' ' && ch != '\r' && ch != '\n') item.push_back(ch);
    }
    std::string host;
    std::string port;
    zarv::SplitServerItem(item, host, port);
    host = host.substr(0, zarv::kServerHostField - 1);
    port = port.substr(0, zarv::kServerPortField - 1);
    const char* problem = host.empty() ? "no host" : zarv::PortProblem(port);
    if (problem != nullptr) {
      std::string reason = problem;
      if (!host.empty()) reason += " (\"" + port + "\")";
      refused.push_back({index, item, reason});
    }
    if (last) break;
    pos = end + 1;
  }
  return refused;
}

}  // namespace zarvtap
