// The server entries zarvtap names as refused: exactly those the library gives -20 for.
#include "server_check.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace {

TEST(RefusedEntries, WalksTheListAsTheLibraryDoes) {
  using Entry = std::tuple<int, std::string, std::string>;
  const struct {
    const char* list;
    std::vector<Entry> refused;
  } cases[] = {
      {"10.0.0.1:8000;[::1]:4250,hostA", {}},
      {"a;", {}},  // a separator at the end makes no entry
      {"", {{1, "", "no host"}}},
      {"a,,b", {{2, "", "no host"}}},
      {" h : 7 0 0 0 0 ", {{1, "h:70000", "the port is above 65535 (\"70000\")"}}},
      // Ports are cut to 7 characters before they are read, as in the library's list.
      {"h:00000080", {}},
      {"h:000000001", {{1, "h:000000001", "port 0 is not a port (1 to 65535) (\"0000000\")"}}},
      {"h:-1;h:abc",
       {{1, "h:-1", "the port is not a decimal number (\"-1\")"},
        {2, "h:abc", "the port is not a decimal number (\"abc\")"}}},
  };
  for (const auto& c : cases) {
    std::vector<Entry> got;
    for (const zarvtap::RefusedEntry& e : zarvtap::RefusedEntries(c.list))
      got.emplace_back(e.index, e.text, e.reason);
    EXPECT_EQ(got, c.refused) << '"' << c.list << '"';
  }
}

}  // namespace
