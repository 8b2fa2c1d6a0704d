// zarvtap's command line, parsed without side effects so that every error
// can be checked on its own: each names the option or value at fault.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "request_cli.h"
#include "zarvcomm.h"

namespace zarvtap {

struct Subscription {
  std::string code;
  std::vector<uint16_t> ids;
};

struct TapArgs {
  ConnectInfo info{};  // AddressList, userName, login and proxy fields filled in
  std::string servers;
  std::vector<Subscription> subs;
  double seconds = 10;
  RequestCli request;
  std::string recordPath;  // --record FILE
  std::string decodePath;  // --decode FILE
  bool stats = false;      // --stats: the library's statistics as a last line
  bool board = false;      // --board: a table of the subscribed securities instead of JSON lines
  bool names = false;      // --names: quote items carry their indicator's name
};

enum class ArgsResult {
  kRun,    // args filled in
  kHelp,   // -h or --help: print the usage on stdout, exit 0
  kUsage,  // error set: print it and the usage on stderr, exit 2
};

ArgsResult ParseArgs(int argc, char** argv, TapArgs& args, std::string& error);

// The whole usage text.
std::string UsageText();

}  // namespace zarvtap
