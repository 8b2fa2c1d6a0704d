// zarvsim: a test quote server for developing against the client library
// without a live server. Prints one line per event to stdout.
//
// Exit codes: 0 normal end (duration reached or SIGINT/SIGTERM), 2 bad
// command line, 3 rules file or recording unreadable, 4 cannot listen.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "lib/history_sim.h"
#include "lib/server.h"
#include "lib/sock_shim.h"

namespace {

// Turns the command line into ServerOptions, runs one zarvsim::Server with them and maps the
// outcome to an exit code. main parses every option before it opens a file or a socket, so a bad
// command line ends with nothing started. Rules text and recorded frames are then loaded into the
// options, the event printer is attached, and the server starts. From there the main thread only
// polls: it ends the run on gStop or the duration, and drops clients when a drop time was given.
// gStop is the one thing the signal handler shares with that loop.
std::atomic<bool> gStop{false};

void OnSignal(int) { gStop = true; }

void Usage(FILE* out) {
  std::fputs(
      "usage: zarvsim [options]\n"
      "  --port N                listen on 127.0.0.1:N (default 7709; 0 = any free port)\n"
      "  --login=MODE            immediate (default), delay:MS or never\n"
      "  --keepalive MS          send the keep-alive 81 BA BA every MS ms (default: silent)\n"
      "  --rules FILE            serve FILE as the price factor rules (default: built-in)\n"
      "  --no-rules              do not answer code-rule requests\n"
      "  --wrap54                wrap every sent frame in a compressed 54 envelope\n"
      "  --market                answer subscriptions, peeks and every data request with\n"
      "                          simulated data (K-lines and trends over the requested\n"
      "                          trading days, order queues for history type 11, a 48\n"
      "                          text for raw data); push a periodic feed\n"
      "  --market-interval MS    period of the feed (default 1000)\n"
      "  --market-seed N         seed of the simulated prices (default 1)\n"
      "  --market-quotes TYPE    quote updates pushed: 64 (default), 72 or both in turn\n"
      "  --market-texts          also push a 48 text every tick (the client logs each one)\n"
      "  --market-date YYYYMMDD  the live market's day (default: today); K-lines and trends\n"
      "                          cover the trading days (Mon-Fri) before it\n"
      "  --replay FILE           play a recording of zarvtap --record to each client, starting\n"
      "                          at its login request; nothing is answered (the recording\n"
      "                          holds the login answer, the rules and every answer)\n"
      "  --speed N               replay N times as fast (default 1; fractions allowed)\n"
      "  --refuse                accept connections and close them at once\n"
      "  --close-after MS        end each connection MS ms after it was accepted (FIN)\n"
      "  --reset-after MS        the same with a reset (RST)\n"
      "  --duration S            stop after S seconds (default: until SIGINT/SIGTERM)\n"
      "  --help                  this text\n"
      "exit codes:\n"
      "  0  normal end (--duration reached, SIGINT or SIGTERM)\n"
      "  2  bad command line (the message names the option and the reason)\n"
      "  3  rules file or recording unreadable\n"
      "  4  cannot listen (the message gives the system's reason)\n",
      out);
}

// Accepts a decimal number only when the whole text is used up. errno is cleared first because
// strtoul reports overflow only through it. A leading minus is refused by hand, since strtoul
// would turn "-1" into a huge positive number. value is left alone on failure.
bool ParseNumber(const char* text, unsigned long max, unsigned long& value) {
  if (!text || !*text) return false;
  char* end = nullptr;
  errno = 0;
  unsigned long v = std::strtoul(text, &end, 10);
  if (errno != 0 || *end != '\0' || v > max || text[0] == '-') return false;
  value = v;
  return true;
}

// Returns false for an unknown mode and then leaves o as it was. For "delay:250" the six
// characters of the prefix are skipped and "250" is parsed; "delay:" leaves an empty text, which
// ParseNumber refuses.
bool ParseLogin(const std::string& mode, zarvsim::ServerOptions& o) {
  if (mode == "immediate") {
    o.login = zarvsim::LoginAnswer::Immediate;
  } else if (mode == "never") {
    o.login = zarvsim::LoginAnswer::Never;
  } else if (mode.rfind("delay:", 0) == 0) {
    unsigned long ms = 0;
    if (!ParseNumber(mode.c_str() + 6, 3600000, ms)) return false;
    o.login = zarvsim::LoginAnswer::Delayed;
    o.loginDelayMs = static_cast<uint32_t>(ms);
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  zarvsim::ServerOptions o;
  o.port = 7709;
  unsigned long durationS = 0;
  unsigned long dropAfterMs = 0;
  bool dropWithReset = false;
  std::string rulesFile;
  std::string replayFile;

  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    bool inlineValue = false;
    // The split is at the first '=', so "--rules=a=b" gives the option --rules and the value
    // "a=b". Arguments that do not start with "--" are never split.
    size_t eq = arg.find('=');
    if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      inlineValue = true;
    }
    // Every refusal names the option and says why: "--port: 70000 is not a port (0-65535)".
    std::string why;
    // Fetches the option's value, either the part after '=' or the next argument. The second case
    // advances i, so the loop does not read the value again as an option. An inline value may be
    // empty ("--rules="), which still counts as taken; callers that need text test for that
    // themselves.
    auto take = [&](std::string& out) {
      if (inlineValue) {
        out = value;
        return true;
      }
      if (i + 1 >= argc) {
        why = "needs a value";
        return false;
      }
      out = argv[++i];
      return true;
    };
    // A whole number from lo to hi; what names the kind of value for the message.
    auto number = [&](unsigned long lo, unsigned long hi, unsigned long& out, const char* what) {
      std::string text;
      if (!take(text)) return false;
      // ParseNumber checks only the upper bound, so the lower one is tested here.
      // "--market-interval 0" parses well and then fails against the minimum of 1.
      if (ParseNumber(text.c_str(), hi, out) && out >= lo) return true;
      why = "'" + text + "' is not " + what + " (" + std::to_string(lo) + "-" + std::to_string(hi) + ")";
      return false;
    };
    unsigned long n = 0;
    std::string v;
    bool ok = true;
    if (arg == "--help" || arg == "-h") {
      Usage(stdout);
      return 0;
    } else if (arg == "--port") {
      ok = number(0, 65535, n, "a port");
      // The store happens even when ok is false, which does no harm: the check at the end of the
      // loop body returns before the server sees o.
      o.port = static_cast<uint16_t>(n);
    } else if (arg == "--login") {
      ok = take(v) && ParseLogin(v, o);
      // why is already set when the value was missing altogether, and that more exact reason must
      // not be overwritten.
      if (!ok && why.empty()) why = "'" + v + "' is not immediate, never or delay:MS (MS 0-3600000)";
    } else if (arg == "--keepalive") {
      ok = number(0, 3600000, n, "a period in ms");
      o.keepAliveMs = static_cast<uint32_t>(n);
    } else if (arg == "--rules") {
      ok = take(rulesFile) && !rulesFile.empty();
      if (!ok && why.empty()) why = "needs a file name";
    } else if (arg == "--no-rules") {
      o.answerCodeRules = false;
    } else if (arg == "--wrap54") {
      o.wrapIn54 = true;
    } else if (arg == "--market") {
      o.marketFeed = true;
    } else if (arg == "--market-interval") {
      ok = number(1, 3600000, n, "a period in ms");
      o.marketIntervalMs = static_cast<uint32_t>(n);
    } else if (arg == "--market-seed") {
      ok = number(0, 4294967295ul, n, "a seed");
      o.marketSeed = n;
    } else if (arg == "--market-quotes") {
      ok = take(v) && (v == "64" || v == "72" || v == "both");
      if (!ok && why.empty()) why = "'" + v + "' is not 64, 72 or both";
      // 0 stands for both quote types in turn.
      o.marketQuoteType = v == "both" ? 0 : v == "72" ? 72 : 64;
    } else if (arg == "--market-texts") {
      o.marketTexts = true;
    } else if (arg == "--market-date") {
      // The bound keeps the cast to 32 bits lossless, but it lets through numbers such as
      // 20240199, so IsValidDate has the last word.
      ok = take(v) && ParseNumber(v.c_str(), 29991231, n) && zarvsim::IsValidDate(static_cast<uint32_t>(n));
      if (!ok && why.empty()) why = "'" + v + "' is not a date YYYYMMDD";
      o.marketDate = static_cast<uint32_t>(n);
    } else if (arg == "--replay") {
      ok = take(replayFile) && !replayFile.empty();
      if (!ok && why.empty()) why = "needs a file name";
    } else if (arg == "--speed") {
      char* end = nullptr;
      ok = take(v) && !v.empty();
      // end stays null when there is no value, so strtod runs, and *end is read, only while ok
      // holds. The isfinite test is needed because strtod also accepts "inf" and "nan".
      const double speed = ok ? std::strtod(v.c_str(), &end) : 0;
      ok = ok && *end == '\0' && std::isfinite(speed) && speed > 0 && speed <= 1e6;
      if (!ok && why.empty()) why = "'" + v + "' is not a speed (above 0, at most 1000000)";
      o.replaySpeed = speed;
    } else if (arg == "--refuse") {
      o.refuse = true;
    } else if (arg == "--close-after" || arg == "--reset-after") {
      ok = number(1, 3600000, dropAfterMs, "a time in ms");
      // Both options write the same two variables, so when both are given the last one decides the
      // time and the kind of drop.
      dropWithReset = arg == "--reset-after";
    } else if (arg == "--duration") {
      ok = number(0, 31536000, durationS, "a number of seconds");
    } else {
      ok = false;
      why = "unknown option";
    }
    if (!ok) {
      std::fprintf(stderr, "zarvsim: %s: %s (see zarvsim --help)\n", arg.c_str(), why.c_str());
      return 2;
    }
  }

  if (!rulesFile.empty()) {
    std::ifstream in(rulesFile, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // An empty file opens without error and marks only the output stream as failed, so the text
    // itself must be tested as well.
    if (!in || text.str().empty()) {
      std::fprintf(stderr, "zarvsim: cannot read rules file %s\n", rulesFile.c_str());
      return 3;
    }
    o.ruleText = text.str();
  }

  if (!replayFile.empty()) {
    zarvsim::Recording rec;
    // A recording can be damaged part way: ReadRecording then succeeds with rec.error set, and the
    // frames before the damage are still played after a warning. Only a failed read or a recording
    // without frames ends the run.
    if (!zarvsim::ReadRecording(replayFile, rec) || rec.frames.empty()) {
      std::fprintf(stderr, "zarvsim: cannot replay %s: %s\n", replayFile.c_str(),
                   rec.error.empty() ? "no frames" : rec.error.c_str());
      return 3;
    }
    if (!rec.error.empty())
      std::fprintf(stderr, "zarvsim: %s: %s; replaying the %zu frames before it\n", replayFile.c_str(),
                   rec.error.c_str(), rec.frames.size());
    o.replay = std::move(rec.frames);
  }

  // Zero point for both the printed event times and the --duration limit.
  auto start = std::chrono::steady_clock::now();
  std::mutex outMu;
  // The closure refers to start and outMu, which are declared before server and so outlive it. The
  // lock keeps lines whole if events come from several threads, and the flush lets a reader on a
  // pipe see each line at once.
  o.onEvent = [&](const std::string& line) {
    double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::lock_guard<std::mutex> lock(outMu);
    std::printf("[%9.3f] %s\n", t, line.c_str());
    std::fflush(stdout);
  };

  // The main loop polls gStop, so a handler that stays installed is all it needs.
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
#if defined(SIGPIPE)
  std::signal(SIGPIPE, SIG_IGN);  // sends use MSG_NOSIGNAL; this covers anything else
#endif

  zarvsim::Server server(o);
  if (!server.Start()) {
    std::fprintf(stderr, "zarvsim: cannot listen on 127.0.0.1:%u: %s\n", static_cast<unsigned>(o.port),
                 zsock::ErrorText(server.StartError()).c_str());
    return 4;
  }
  // Scripts start the server on port 0 and read the port from this line.
  o.onEvent("listening on 127.0.0.1:" + std::to_string(server.Port()));
  // With a duration of 0 this equals start, which is why the loop tests durationS separately
  // instead of relying on the time alone.
  auto until = start + std::chrono::seconds(durationS);
  uint32_t seenConnections = 0;
  auto connectedAt = start;
  while (!gStop && (durationS == 0 || std::chrono::steady_clock::now() < until)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (dropAfterMs == 0) continue;
    auto now = std::chrono::steady_clock::now();
    // A changed count is how the loop notices a new connection. Its age is measured from the poll
    // that saw it, about 10 ms late at most in normal running, and each new connection restarts
    // the time.
    if (server.ConnectionCount() != seenConnections) {
      seenConnections = server.ConnectionCount();
      connectedAt = now;
    }
    // With --close-after 500, a connection first seen at 3.010 s is closed by the first poll at or
    // after 3.510 s. HasClient keeps the drop from being repeated once the client is gone.
    if (server.HasClient() && now - connectedAt >= std::chrono::milliseconds(dropAfterMs)) {
      if (dropWithReset) {
        server.ResetClient();
      } else {
        server.CloseClient();
      }
    }
  }
  // The summary comes after Stop, so its totals are read from a server that has ended.
  server.Stop();
  o.onEvent("stopped: " + std::to_string(server.ConnectionCount()) + " connections, " +
            std::to_string(server.LoginCount()) + " logins, " + std::to_string(server.HeartbeatCount()) +
            " heartbeats, " + std::to_string(server.SubscribeCount()) + " subscriptions");
  return 0;
}
