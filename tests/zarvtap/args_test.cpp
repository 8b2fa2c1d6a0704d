// zarvtap's command line: what runs, what is help, and what is a usage error
// that names the option or value at fault, before anything connects.
#include "args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "relay.h"

namespace zarvtap {
namespace {

// Feeds hand-written command lines to ParseArgs and compares the result code, the parsed settings
// and the error text. Parse turns a list of words into one Parsed value, and the tests look at the
// parts of it that their case is about. The last test goes past Parse and calls ParseServerList
// directly, reusing one list and one error string for its good and bad inputs.
struct Parsed {
  ArgsResult result;
  TapArgs args;
  std::string error;
};

// The words are taken by value because ParseArgs gets writable char pointers, which data() of
// these local strings provides. The strings are gone after the return, so settings that a test
// reads later must not point into argv.
Parsed Parse(std::vector<std::string> words) {
  // The program name fills slot 0 as in a real main, so tests list only what a user would type. It
  // has to go in before the pointers are taken, because inserting moves the strings.
  words.insert(words.begin(), "zarvtap");
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  // argv ends in a null pointer that argc does not count: for the single word -h, argc is 2 and
  // argv has 3 entries.
  argv.push_back(nullptr);
  Parsed p;
  p.result = ParseArgs(static_cast<int>(words.size()), argv.data(), p.args, p.error);
  return p;
}

TEST(ZarvtapArgs, UsageErrorsNameTheOptionOrValue) {
  const std::string longCode(40, 'A');
  struct Case {
    std::vector<std::string> args;
    std::string error;  // the whole message, or its start when it ends in "..."
  } cases[] = {
      {{}, "--servers is required (or --decode FILE)"},
      {{"--servers", "h", "--frob"}, "unknown option: --frob"},
      {{"--servers", "h", "-x"}, "unknown option: -x"},
      {{"--servers", "h", "stray"}, "unexpected argument: stray"},
      {{"--servers"}, "--servers needs a value"},
      {{"--servers", "h", "--seconds"}, "--seconds needs a value"},
      {{"--servers", "h", "--seconds", "abc"}, "bad value for --seconds: abc ..."},
      {{"--servers", "h", "--seconds", "5s"}, "bad value for --seconds: 5s ..."},
      {{"--servers", "h", "--seconds", "-1"}, "bad value for --seconds: -1 ..."},
      {{"--servers", "h", "--seconds", "nan"}, "bad value for --seconds: nan ..."},
      {{"--servers", "h", "--seconds", ""}, "bad value for --seconds:  ..."},
      {{"--servers", "h", "--login-value", "x1"}, "bad value for --login-value: x1"},
      {{"--servers", "h", "--login-value", "4294967296"}, "bad value for --login-value: 4294967296"},
      {{"--servers", "h", "--login-ids", "1,,2"}, "bad value for --login-ids: 1,,2 ..."},
      {{"--servers", "h", "--login-ids", "70000"}, "bad value for --login-ids: 70000 ..."},
      {{"--servers", "h", "--subscribe", ":3"}, "bad value for --subscribe: :3 ..."},
      {{"--servers", "h", "--subscribe", "600000.SH:3,x"}, "bad value for --subscribe: 600000.SH:3,x ..."},
      {{"--servers", "h", "--subscribe", longCode}, "bad value for --subscribe: " + longCode + " ..."},
      {{"--servers", "h", "--proxy", "ftp"}, "bad value for --proxy: ftp ..."},
      {{"--servers", "h", "--proxy-port", "http"}, "bad value for --proxy-port: http"},
      {{"--servers", "h", "--proxy-port", "65536"}, "bad value for --proxy-port: 65536"},
      {{"--servers", "h", "--user", std::string(32, 'u')}, "--user is too long (at most 31 bytes)"},
      {{"--servers", std::string(1000, 'h')}, "--servers is too long (at most 999 bytes)"},
      {{"--servers", "h", "--request", "klines"}, "bad value for --request: klines"},
      {{"--servers", "h", "--request", "kline", "--from", "2024-01-01"}, "bad value for --from: 2024-01-01"},
      {{"--servers", "h", "--request", "history"}, "--request history needs --data-type"},
      {{"--servers", "h", "--request", "raw"}, "--request raw needs --hex"},
      {{"--servers", "h", "--record"}, "--record needs a value"},
      {{"--servers", "h", "--record", ""}, "--record needs a file name"},
      {{"--servers", "h", "--record", "f", "--proxy", "http"}, "--record cannot be used with --proxy ..."},
      {{"--decode", "f", "--servers", "h"}, "--decode reads a recording offline: ..."},
      {{"--decode", "f", "--request", "probe"}, "--decode reads a recording offline: ..."},
      {{"--servers", "h", "--board"}, "--board needs at least one --subscribe"},
      {{"--decode", "f", "--board"}, "--board shows a live session: not with --decode"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += " [" + a.substr(0, 20) + "]";
    SCOPED_TRACE(line);
    const Parsed p = Parse(c.args);
    EXPECT_EQ(p.result, ArgsResult::kUsage);
    std::string want = c.error;
    if (want.size() > 3 && want.compare(want.size() - 3, 3, "...") == 0) {
      want.resize(want.size() - 3);
      EXPECT_EQ(p.error.substr(0, want.size()), want) << p.error;
    } else {
      EXPECT_EQ(p.error, want);
    }
  }
}

TEST(ZarvtapArgs, HelpWinsWhereverItStands) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"-h"},
                                             {"--help"},
                                             {"--servers", "h", "--help"},
                                             {"--frob", "-h"},
                                             {"--servers", "h", "-h", "--seconds", "x"}}) {
    EXPECT_EQ(Parse(args).result, args[0] == "--frob" ? ArgsResult::kUsage : ArgsResult::kHelp);
  }
  EXPECT_NE(UsageText().find("--record FILE"), std::string::npos);
  EXPECT_NE(UsageText().find("--decode FILE"), std::string::npos);
  for (const char* text :
       {"--board", "--names", "exit codes: 0 ran to the end, 2 bad command line, 3 no connection",
        "4 connection lost", "5 initialisation failed", "6 recording unreadable", "130 interrupted"})
    EXPECT_NE(UsageText().find(text), std::string::npos) << text;
}

TEST(ZarvtapArgs, StatsBoardAndNamesAreFlagsWithoutValue) {
  const Parsed none = Parse({"--servers", "127.0.0.1"});
  EXPECT_FALSE(none.args.stats || none.args.board || none.args.names);
  const struct {
    std::vector<std::string> args;
    bool stats, board, names;
  } cases[] = {
      {{"--stats", "--servers", "127.0.0.1", "--stats"}, true, false, false},
      {{"--servers", "127.0.0.1", "--board", "--subscribe", "600000.SH"}, false, true, false},
      {{"--names", "--servers", "127.0.0.1"}, false, false, true},
      {{"--names", "--decode", "f"}, false, false, true},
  };
  for (const auto& c : cases) {
    const Parsed p = Parse(c.args);
    ASSERT_EQ(p.result, ArgsResult::kRun) << p.error;
    EXPECT_EQ(p.args.stats, c.stats);
    EXPECT_EQ(p.args.board, c.board);
    EXPECT_EQ(p.args.names, c.names);
  }
  const Parsed board = Parse({"--servers", "127.0.0.1", "--board", "--subscribe", "600000.SH:3"});
  EXPECT_EQ(board.args.servers, "127.0.0.1");
  ASSERT_EQ(board.args.subs.size(), 1u);
  EXPECT_EQ(board.args.subs[0].ids,
            std::vector<uint16_t>{3});  // the table's ids are added when it subscribes
}

TEST(ZarvtapArgs, ValuesReachTheSettings) {
  const Parsed p = Parse({"--servers",     "127.0.0.1:7709;10.0.0.1",
                          "--user",        "demo",
                          "--login-value", "16",
                          "--login-ids",   "3,65535",
                          "--subscribe",   "600000.SH:1,2",
                          "--subscribe",   "000001.SZ",
                          "--seconds",     "2.5",
                          "--record",      "out.zrec",
                          "--request",     "history",
                          "--data-type",   "11"});
  // A failed parse ends the test here, before the checks below index into lists that might be
  // empty.
  ASSERT_EQ(p.result, ArgsResult::kRun) << p.error;
  EXPECT_STREQ(p.args.info.AddressList, "127.0.0.1:7709;10.0.0.1");
  EXPECT_STREQ(p.args.info.userName, "demo");
  // The expected count is 1 although the text names two addresses: the whole semicolon list stays
  // together in AddressList.
  EXPECT_EQ(p.args.info.AddressCount, 1);
  EXPECT_EQ(p.args.info.loginValue, 16u);
  // 2.5 has an exact binary form, so the comparison needs no tolerance.
  EXPECT_EQ(p.args.seconds, 2.5);
  EXPECT_EQ(p.args.recordPath, "out.zrec");
  EXPECT_EQ(p.args.request.kind, "history");
  EXPECT_EQ(p.args.request.dataType, 11);
  ASSERT_EQ(p.args.info.loginIdCount, 2);
  // 65535 still passes as a login id, while the error table above refuses 70000.
  EXPECT_EQ(p.args.info.loginIds[1], 65535u);
  ASSERT_EQ(p.args.subs.size(), 2u);
  // Repeated --subscribe options add up in the order given instead of replacing each other. A code
  // without a colon is accepted and leaves its id list empty.
  EXPECT_EQ(p.args.subs[0].ids, (std::vector<uint16_t>{1, 2}));
  EXPECT_TRUE(p.args.subs[1].ids.empty());
  // Request numbers: a leading zero is still decimal, 0x is hexadecimal.
  const Parsed r = Parse({"--servers", "h", "--request", "kline-day", "--from", "010", "--to", "0x20"});
  ASSERT_EQ(r.result, ArgsResult::kRun) << r.error;
  // Read as octal, 010 would give 8, so 10 shows the decimal reading; 0x20 is 2 * 16 = 32.
  EXPECT_EQ(r.args.request.from, 10u);
  EXPECT_EQ(r.args.request.to, 32u);
  // Decimal only: "0x10" is not a number of the login value.
  EXPECT_EQ(Parse({"--servers", "h", "--login-value", "0x10"}).result, ArgsResult::kUsage);

  // A recording is decoded without --servers, which a run without --decode must have.
  const Parsed d = Parse({"--decode", "in.zrec"});
  ASSERT_EQ(d.result, ArgsResult::kRun) << d.error;
  EXPECT_EQ(d.args.decodePath, "in.zrec");
  const Parsed proxy =
      Parse({"--servers", "h", "--proxy", "socks5", "--proxy-host", "p", "--proxy-port", "1080"});
  ASSERT_EQ(proxy.result, ArgsResult::kRun) << proxy.error;
  // The proxy word becomes a number, but the port stays text in the settings even though values
  // such as http and 65536 are refused.
  EXPECT_EQ(proxy.args.info.proxyType, 5);
  EXPECT_STREQ(proxy.args.info.proxyPort, "1080");
  EXPECT_EQ(Parse({"--servers", "h", "--seconds", "0"}).args.seconds, 0);
}

// The relay of --record reads the same server list as the library.
TEST(ZarvtapArgs, ServerListForTheRecordingRelay) {
  std::vector<Upstream> list;
  std::string error;
  // Comma and semicolon both separate entries, and the semicolon at the end adds none, so this
  // text gives three servers.
  ASSERT_TRUE(ParseServerList("127.0.0.1:7709,quotes.example;10.0.0.2:80;", list, error)) << error;
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].host, "127.0.0.1");
  EXPECT_EQ(list[0].port, 7709);
  EXPECT_EQ(list[1].host, "quotes.example");
  EXPECT_EQ(list[1].port, 443);  // no port named
  EXPECT_EQ(list[2].port, 80);
  struct Case {
    const char* list;
    const char* error;
  } bad[] = {
      {"h:0", "bad port in the server list: h:0"},   {"h:70000", "bad port in the server list: h:70000"},
      {"h:x", "bad port in the server list: h:x"},   {"h:", "bad port in the server list: h:"},
      {":80", "empty host in the server list: :80"}, {";", "no server in the list: ;"}};
  // list and error still hold what earlier calls left, so a failing call has to replace the
  // message. A lone semicolon fails because no server remains, although a trailing one is accepted
  // above.
  for (const Case& c : bad) {
    SCOPED_TRACE(c.list);
    EXPECT_FALSE(ParseServerList(c.list, list, error));
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
}  // namespace zarvtap
