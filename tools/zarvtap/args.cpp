// zarvtap's command line (see args.h).
#include "args.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace zarvtap {

namespace {

// Fills TapArgs from argv in one pass, then checks how the options fit together. Options not
// listed here go to ParseRequestOption, which works on the same argument position. Text for the
// library is copied into the fixed-size fields of ConnectInfo, each copy checked against its
// field. The first fault sets error and returns kUsage, leaving the arguments half filled, so
// callers use them only after kRun. Checks that involve several options wait until the pass is
// over, so the order of options on the command line does not matter to them.
constexpr double kMaxSeconds = 31536000;  // a year

// Parses into 64 bits so that 4294967296 is seen as too large instead of wrapping to 0. Signs are
// refused up front because strtoull would accept "-1" and wrap it. out is written only on success.
bool ParseU32(const std::string& text, uint32_t& out) {
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v > UINT32_MAX) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

// Reads a comma-separated list of 16-bit numbers. The loop runs while start <= size so that a
// trailing comma is caught: for "1," start becomes 2, equal to the size, and the empty last piece
// is refused. For "1,2" start ends at 4, past the size of 3, and the loop stops. On failure ids
// keeps the numbers read so far.
bool ParseIds(const std::string& text, std::vector<uint16_t>& ids) {
  if (text.empty()) return false;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    uint32_t v = 0;
    if (!ParseU32(text.substr(start, end - start), v) || v > 65535) return false;
    ids.push_back(static_cast<uint16_t>(v));
    start = end + 1;
  }
  return true;
}

// Copies text with its terminator, so at most N - 1 bytes fit. A text with a NUL inside is
// refused, since a reader of the field would see only the part before it. dest is unchanged on
// failure.
template <size_t N>
bool CopyText(char (&dest)[N], const std::string& text) {
  if (text.size() >= N || text.find('\0') != std::string::npos) return false;
  std::memcpy(dest, text.c_str(), text.size() + 1);
  return true;
}

// Takes the field only for its size, so the limit in the message follows the declaration of the
// field.
template <size_t N>
std::string TooLong(const char* what, const char (&)[N]) {
  return std::string(what) + " is too long (at most " + std::to_string(N - 1) + " bytes)";
}

}  // namespace

std::string UsageText() {
  std::string text =
      "usage: zarvtap --servers LIST [--user NAME] [--login-value N] [--login-ids A,B,...]\n"
      "               [--subscribe CODE:ID,ID,...]... [--seconds N] [--record FILE] [--stats]\n"
      "               [--board] [--names]\n"
      "               [--proxy http|socks4|socks5 --proxy-host H --proxy-port P\n"
      "                [--proxy-user U] [--proxy-domain D]]\n"
      "               [--request KIND [request options]]\n"
      "       zarvtap --decode FILE\n"
      "       zarvtap -h | --help\n"
      "  LIST is host[:port] items, ',' within a group and ';' between groups\n"
      "  --seconds N     how long to stay connected (default 10; fractions allowed)\n"
      "  --record FILE   write every frame the server sends, with its arrival time, to FILE\n"
      "                  (zarvtap then connects through a relay of its own on 127.0.0.1;\n"
      "                  not with --proxy)\n"
      "  --decode FILE   decode a recording offline through the library and print the same\n"
      "                  JSON lines as the live session did; no connection is made\n"
      "  --stats         print the library's statistics (status 960) as one JSON line at the end\n"
      "  --board         instead of JSON lines, a table of the subscribed codes: last, change\n"
      "                  against the previous close, volume, bid, ask, time (indicators\n"
      "                  2,3,7,8,11,16 are added to each subscription); redrawn in place on\n"
      "                  a terminal, printed anew at most once a second otherwise\n"
      "  --names         each quote item also carries its indicator's name (\"last\", \"bid1\", ...)\n"
      "  the proxy password is read from the environment variable ZARVTAP_PROXY_PASSWORD,\n"
      "  so that it never shows in the process list\n"
      "exit codes: 0 ran to the end, 2 bad command line, 3 no connection, 4 connection lost,\n"
      "  5 initialisation failed, 6 recording unreadable or unwritable, 130 interrupted\n";
  return text + RequestUsage();
}

ArgsResult ParseArgs(int argc, char** argv, TapArgs& a, std::string& error) {
  a = TapArgs{};
  // Fields without an option on the command line stay 0 or empty text, and padding is cleared too.
  std::memset(&a.info, 0, sizeof a.info);
  // Held apart until after the loop, so the default name and a given one pass the same length
  // check.
  std::string user = "ZARVTAP";
  bool proxy = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") return ArgsResult::kHelp;
    if (arg == "--stats" || arg == "--board" || arg == "--names") {
      (arg == "--stats" ? a.stats : arg == "--board" ? a.board : a.names) = true;
      continue;
    }
    // Options of this file take one value each, except the ones listed first.
    static const char* const kMine[] = {"--servers",    "--user",         "--login-value", "--login-ids",
                                        "--subscribe",  "--proxy",        "--proxy-host",  "--proxy-port",
                                        "--proxy-user", "--proxy-domain", "--seconds",     "--record",
                                        "--decode"};
    bool mine = false;
    for (const char* o : kMine) mine = mine || arg == o;
    if (!mine) {
      // Only kNotMine gets its message here; for other failures error is left as
      // ParseRequestOption set it.
      const ParseResult r = ParseRequestOption(argc, argv, i, a.request, error);
      if (r == ParseResult::kOk) continue;
      if (r == ParseResult::kNotMine)
        error = arg.rfind("-", 0) == 0 ? "unknown option: " + arg : "unexpected argument: " + arg;
      return ArgsResult::kUsage;
    }
    // Whatever gets this far is in kMine and takes a value, so one check serves all the branches
    // below. The next argument is taken as it stands, even if it begins with '-'.
    if (i + 1 >= argc) {
      error = arg + " needs a value";
      return ArgsResult::kUsage;
    }
    const std::string v = argv[++i];
    const std::string bad = "bad value for " + arg + ": " + v;
    if (arg == "--servers") {
      if (v.empty()) {
        error = bad;
        return ArgsResult::kUsage;
      }
      if (!CopyText(a.info.AddressList, v)) {
        error = TooLong("--servers", a.info.AddressList);
        return ArgsResult::kUsage;
      }
      // Kept besides AddressList because a recording session overwrites that field with the
      // relay's own address and still needs the real list.
      a.servers = v;
    } else if (arg == "--user") {
      user = v;
    } else if (arg == "--login-value") {
      if (!ParseU32(v, a.info.loginValue)) {
        error = bad;
        return ArgsResult::kUsage;
      }
    } else if (arg == "--login-ids") {
      std::vector<uint16_t> ids;
      constexpr size_t kMaxIds = sizeof a.info.loginIds / sizeof a.info.loginIds[0];
      // Parsing into a vector first means that a refused list never reaches the fixed array, whose
      // size sets the limit.
      if (!ParseIds(v, ids) || ids.size() > kMaxIds) {
        error = bad + " (at most " + std::to_string(kMaxIds) + " numbers 0..65535, ',' between)";
        return ArgsResult::kUsage;
      }
      a.info.loginIdCount = static_cast<int32_t>(ids.size());
      for (size_t k = 0; k < ids.size(); ++k) a.info.loginIds[k] = ids[k];
    } else if (arg == "--subscribe") {
      // Without a colon, find gives npos and substr takes the whole text as the code, with ids
      // left empty. "600000.SH:1,2" gives the code and two ids, while "600000.SH:" is refused
      // because ParseIds takes no empty list.
      const size_t colon = v.find(':');
      Subscription s;
      s.code = v.substr(0, colon);
      // main copies the code and its terminator into WatchItem::code without another check, so
      // this limit is what keeps that copy inside the field.
      if (s.code.empty() || s.code.size() >= sizeof(WatchItem::code) ||
          (colon != std::string::npos && !ParseIds(v.substr(colon + 1), s.ids))) {
        error = bad + " (CODE or CODE:ID,ID,...)";
        return ArgsResult::kUsage;
      }
      a.subs.push_back(s);
    } else if (arg == "--proxy") {
      if (v == "http")
        a.info.proxyType = 1;
      else if (v == "socks4")
        a.info.proxyType = 3;
      else if (v == "socks5")
        a.info.proxyType = 5;
      else {
        error = bad + " (http, socks4 or socks5)";
        return ArgsResult::kUsage;
      }
      // Set by --proxy alone; the checks against --decode and --record after the loop rely on it.
      proxy = true;
    } else if (arg == "--proxy-host" || arg == "--proxy-port" || arg == "--proxy-user" ||
               arg == "--proxy-domain") {
      uint32_t port = 0;
      // The port is parsed only to check its range. What is stored is the text as typed, because
      // the field holds characters.
      if (arg == "--proxy-port" && (!ParseU32(v, port) || port == 0 || port > 65535)) {
        error = bad;
        return ArgsResult::kUsage;
      }
      const bool fits = arg == "--proxy-host"   ? CopyText(a.info.proxyHost, v)
                        : arg == "--proxy-port" ? CopyText(a.info.proxyPort, v)
                        : arg == "--proxy-user" ? CopyText(a.info.proxyUser, v)
                                                : CopyText(a.info.proxyDomain, v);
      if (!fits) {
        error = arg + " is too long: " + v;
        return ArgsResult::kUsage;
      }
    } else if (arg == "--seconds") {
      char* end = nullptr;
      errno = 0;
      const double s = std::strtod(v.c_str(), &end);
      // errno catches numbers out of range such as 1e999, and isfinite catches "inf" and "nan",
      // which strtod reads without error. The upper limit also keeps main's conversion to whole
      // milliseconds far from overflow.
      if (v.empty() || *end != '\0' || errno != 0 || !std::isfinite(s) || s < 0 || s > kMaxSeconds) {
        error = bad + " (a number of seconds from 0 to " + std::to_string(static_cast<int64_t>(kMaxSeconds)) +
                ")";
        return ArgsResult::kUsage;
      }
      a.seconds = s;
    } else if (arg == "--record" || arg == "--decode") {
      if (v.empty()) {
        error = arg + " needs a file name";
        return ArgsResult::kUsage;
      }
      (arg == "--record" ? a.recordPath : a.decodePath) = v;
    }
  }

  if (a.board && !a.decodePath.empty()) {
    error = "--board shows a live session: not with --decode";
    return ArgsResult::kUsage;
  }
  if (a.board && a.subs.empty()) {
    error = "--board needs at least one --subscribe";
    return ArgsResult::kUsage;
  }
  // Offline decoding returns here, before the checks that only a connection needs, so neither
  // --servers nor a fitting user name is asked for.
  if (!a.decodePath.empty()) {
    if (!a.servers.empty() || !a.recordPath.empty() || !a.subs.empty() || !a.request.kind.empty() || proxy) {
      error =
          "--decode reads a recording offline: it takes no --servers, --record, --subscribe, --request or "
          "--proxy";
      return ArgsResult::kUsage;
    }
    return ArgsResult::kRun;
  }
  if (a.servers.empty()) {
    error = "--servers is required (or --decode FILE)";
    return ArgsResult::kUsage;
  }
  if (!CopyText(a.info.userName, user)) {
    error = TooLong("--user", a.info.userName);
    return ArgsResult::kUsage;
  }
  if (!a.recordPath.empty() && proxy) {
    error = "--record cannot be used with --proxy (the recording relay connects directly)";
    return ArgsResult::kUsage;
  }
  const std::string& kind = a.request.kind;
  // A negative type means that none was given. The test has to wait until now because --data-type
  // may follow --request.
  if (kind == "history" && a.request.dataType < 0) {
    error = "--request history needs --data-type";
    return ArgsResult::kUsage;
  }
  if (kind == "raw" && a.request.raw.empty()) {
    error = "--request raw needs --hex";
    return ArgsResult::kUsage;
  }
  a.info.AddressCount = 1;
  return ArgsResult::kRun;
}

}  // namespace zarvtap
