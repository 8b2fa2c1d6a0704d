// zarvgate's settings, subjects, shards, interest counts, outbox and request
// bodies, without the library or a bus.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "gate_core.h"

namespace zarvgate {
namespace {

// Puts a program name in front, as main would receive it, and hands ParseSettings pointers into
// the strings. args is taken by value, so those strings stay alive and writable for the whole
// call.
ParseResult Parse(std::vector<std::string> args, GateSettings& s, std::string& error) {
  // This must come before the pointers are taken: the insert moves the strings, and a short string
  // keeps its characters inside the object, so an earlier pointer would go stale.
  args.insert(args.begin(), "zarvgate");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  return ParseSettings(static_cast<int>(argv.size()), argv.data(), s, error);
}

// Runs one table of command lines through Parse. ok stands for kRun, so a usage error and any
// other result both count as a refusal, and errorHas is a fragment the message must then hold.
TEST(GateSettings, FlagsFileAndErrors) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
    std::string errorHas;
  };
  // A value may follow its flag or be joined with an equals sign. Several rows sit right at a
  // limit: shard 1/2 is taken but 2/2 is not, since the index must stay below the count, and 65536
  // is one more than a 16-bit indicator id can hold. The nats-password row ends the line with no
  // value behind the flag.
  const Case cases[] = {
      {{"--servers", "h:1"}, true, ""},
      {{"--servers=h:1", "--shard", "1/2"}, true, ""},
      {{"--servers", "h:1", "--shard", "2/2"}, false, "--shard"},
      {{"--servers", "h:1", "--shard", "0/0"}, false, "--shard"},
      {{"--servers", "h:1", "--replicas", "9"}, false, "--replicas"},
      {{"--servers", "h:1", "--watch", "600000.SH:3,x"}, false, "--watch"},
      {{"--servers", "h:1", "--prefix", "a.b"}, false, "--prefix"},
      {{"--servers", "h:1", "--bogus", "1"}, false, "--bogus"},
      {{"--watch", "600000.SH"}, false, "--servers is required"},
      {{"--servers", "h:1", "--nats-password"}, false, "missing value for --nats-password"},
      {{"--servers", "h:1", "--nats-creds", "c", "--nats-user", "u"}, false, "exclude"},
      {{"--servers", "h:1", "--proxy", "ftp:h:1"}, false, "--proxy"},
      {{"--servers", "h:1", "--delivery-queue", "off", "--nats-buffer", "8192", "--nats-send-asap"},
       true,
       ""},
      {{"--servers", "h:1", "--delivery-queue", "no"}, false, "--delivery-queue"},
      {{"--servers", "h:1", "--nats-buffer", "512"}, false, "--nats-buffer"},
      {{"--servers", "h:1", "--probe-indicator", "65536"}, false, "--probe-indicator"},
  };
  for (const Case& c : cases) {
    // Fresh settings for each row, so that a field set by one command line can't make the next one
    // pass.
    GateSettings s;
    std::string error;
    const ParseResult r = Parse(c.args, s, error);
    EXPECT_EQ(r == ParseResult::kRun, c.ok) << c.args.back() << ": " << error;
    if (!c.ok) {
      EXPECT_NE(error.find(c.errorHas), std::string::npos) << error;
    }
  }
}

// Follows one file through Parse and SettingsJson. It carries two secrets by different routes, one
// inside a bus URL and one under its own key, and the shown settings must drop both while still
// naming the host n1:4222.
TEST(GateSettings, FileUnderFlagsAndSecretsNeverShown) {
  const std::string path = ::testing::TempDir() + "/zarvgate_settings.conf";
  {
    // The inner scope closes the stream, and so flushes it, before Parse opens the same path.
    std::ofstream f(path);
    // Covers the forms a file may use: a comment line, key = value, a bare key as a switch,
    // semicolons between watch entries and commas between the ids of one entry.
    f << "# gateway\nservers = 10.0.0.1:7709\nwatch = 600000.SH:3,8; 000001.SZ\n"
         "nats = nats://u:hidden1@n1:4222, nats://n2:4222\nnats-user = me\nnats-password = hidden2\n"
         "prefix = desk\nshard = 1/3\nreplicas = 3\nno-jetstream\n";
  }
  GateSettings s;
  std::string error;
  ASSERT_EQ(Parse({"--config", path, "--prefix", "floor"}, s, error), ParseResult::kRun) << error;
  EXPECT_EQ(s.servers, "10.0.0.1:7709");
  // An assert and not an expect, because the next lines index into the list.
  ASSERT_EQ(s.watch.size(), 2u);
  EXPECT_EQ(s.watch[0].code, "600000.SH");
  EXPECT_EQ(s.watch[0].ids, (std::vector<uint16_t>{3, 8}));
  // An entry without a colon leaves its id list empty.
  EXPECT_TRUE(s.watch[1].ids.empty());
  EXPECT_EQ(s.natsUrls.size(), 2u);
  EXPECT_EQ(s.prefix, "floor");  // the flag wins over the file
  // The text 1/3 splits into index 1 and count 3.
  EXPECT_EQ(s.shardIndex, 1u);
  EXPECT_EQ(s.shardCount, 3u);
  EXPECT_EQ(s.replicas, 3);
  EXPECT_FALSE(s.jetstream);
  const std::string shown = SettingsJson(s);
  EXPECT_EQ(shown.find("hidden1"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("hidden2"), std::string::npos) << shown;
  EXPECT_NE(shown.find("n1:4222"), std::string::npos) << shown;

  // A bad password value is named without being quoted.
  std::string error2;
  GateSettings s2;
  // Calls the single-setting step directly, without a command line or file. The message holds the
  // setting's name followed by the rejected value.
  EXPECT_FALSE(ApplySetting(s2, "replicas", "0", error2));
  EXPECT_NE(error2.find("replicas: 0"), std::string::npos);
  {
    // Opening the stream again truncates the file, so only these two lines are left for the next
    // Parse.
    std::ofstream f(path);
    f << "servers = h:1\nbroken line\n";
  }
  GateSettings s3;
  EXPECT_EQ(Parse({"--config", path}, s3, error), ParseResult::kUsage);
  // The second line is neither a key with a value nor a known switch, and the message carries its
  // line number between colons.
  EXPECT_NE(error.find(":2:"), std::string::npos) << error;
  std::remove(path.c_str());
}

// The part after the last dot becomes the market token and moves in front of the rest. Dots,
// wildcards, blanks and bytes outside printable ASCII in the code turn into underscores, because
// NATS splits subjects at dots and gives * and > a meaning of their own.
TEST(GateSubjects, CodesBecomeTokens) {
  struct Case {
    std::string code, quote, series;
  };
  // A.B.C splits at its last dot into A.B and C, and the dot left over becomes an underscore,
  // which gives C.A_B. A missing market or an empty code becomes a lone underscore, so that no
  // token of the subject is empty.
  const Case cases[] = {
      {"600000.SH", "zarv.quote.SH.600000", "zarv.series.kline-day.SH.600000"},
      {"AB*C>.SZ", "zarv.quote.SZ.AB_C_", "zarv.series.kline-day.SZ.AB_C_"},
      {"NOMARKET", "zarv.quote._.NOMARKET", "zarv.series.kline-day._.NOMARKET"},
      {"A.B.C", "zarv.quote.C.A_B", "zarv.series.kline-day.C.A_B"},
      {"x y\x01\xff.HK", "zarv.quote.HK.x_y__", "zarv.series.kline-day.HK.x_y__"},
      {".SH", "zarv.quote.SH._", "zarv.series.kline-day.SH._"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QuoteSubject("zarv", c.code), c.quote);
    // Starts with old text to show that the call replaces the string and doesn't append to it.
    std::string into = "left over";
    QuoteSubjectInto(into, "zarv", c.code);
    EXPECT_EQ(into, c.quote);
    EXPECT_EQ(SeriesSubject("zarv", SeriesKind(3), c.code), c.series);
  }
  EXPECT_EQ(L2Subject("p", "1.SH"), "p.l2.SH.1");
  EXPECT_EQ(EventSubject("p", "1.SH"), "p.event.SH.1");
  // A number without a known kind still yields a usable name, built from the number itself.
  EXPECT_EQ(SeriesKind(99), "type99");
  // The prefix is put in capitals and its dash becomes an underscore before the two parts are
  // joined.
  EXPECT_EQ(StreamName("desk-a", "QUOTES"), "DESK_A_QUOTES");
}

TEST(GateJson, DoublesAsTheGeneralFormWithFifteenDigits) {
  struct Case {
    double v;
    const char* text;
  };
  // Fifteen digits hide the noise of binary fractions: 0.1 + 0.2 is 0.30000000000000004 at
  // seventeen digits and 0.3 here. The general form turns to an exponent below 0.0001 and from
  // 1e15 on. Infinity and NaN become null, since JSON has no number for them.
  const Case cases[] = {
      {10.52, "10.52"},
      {-10.52, "-10.52"},
      {0.0012, "0.0012"},
      {0.001, "0.001"},
      {7, "7"},
      {-3, "-3"},
      {0.5, "0.5"},
      {99999999999.9999, "99999999999.9999"},
      {123456789012.5, "123456789012.5"},
      {0.00001, "1e-05"},
      {1e15, "1e+15"},
      {0.1 + 0.2, "0.3"},
      {1.0 / 3, "0.333333333333333"},
      {0.0, "0"},
      {-0.0, "-0"},
      {std::numeric_limits<double>::infinity(), "null"},
      {std::nan(""), "null"},
  };
  for (const Case& c : cases) {
    // The x in front proves that the text is appended and what was there is kept.
    std::string out = "x";
    AppendJsonDouble(out, c.v);
    EXPECT_EQ(out, std::string("x") + c.text) << c.v;
  }
  // Against the general formatter over prices of every scale and plain fractions.
  auto general = [](double v) {
    // 32 bytes hold the longest result with room to spare: a sign, fifteen digits, a point,
    // leading zeros or an exponent. to_chars writes no terminating null, so the end comes from
    // r.ptr.
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
    return std::string(buf, r.ptr);
  };
  for (int64_t i = -20000; i <= 300000; i += 7)
    for (double scale : {1.0, 10.0, 100.0, 1000.0, 10000.0, 100000.0, 3.0}) {
      // The powers of ten give decimals that look like prices, while the divisor 3 gives fractions
      // that use all fifteen digits.
      const double v = static_cast<double>(i) / scale;
      if (v == 0) continue;
      std::string out;
      AppendJsonDouble(out, v);
      // Asserts, so that a formatting mistake stops at its first value and doesn't print many
      // thousands of failures.
      ASSERT_EQ(out, general(v)) << i << "/" << scale;
      out.clear();
      // The reciprocal is rounded once and the product again, so the result can sit beside the
      // double a decimal text would give: 3 * (1 / 10.0) is 0.30000000000000004, not 0.3.
      AppendJsonDouble(out, static_cast<double>(i) * (1 / scale));  // a product: not always the nearest
      ASSERT_EQ(out, general(static_cast<double>(i) * (1 / scale))) << i << "*1/" << scale;
    }
}

// Checks that a code maps to one shard below the count, that its normal form maps to the same one,
// and that the shards fill evenly enough.
TEST(GateShards, EveryCodeInExactlyOneShard) {
  for (uint32_t n : {1u, 2u, 3u, 7u}) {
    std::vector<int> per(n);
    for (int k = 0; k < 2000; ++k) {
      const std::string code = std::to_string(600000 + k) + ".SH";
      const uint32_t shard = ShardOf(code, n);
      // Must hold before the shard is used as an index into per.
      ASSERT_LT(shard, n);
      ++per[shard];
      EXPECT_EQ(ShardOf(NormalCode(code), n), ShardOf(code, n));
    }
    // The floor is half of a fair share in integer steps: for 7 shards 2000 / 7 is 285 and half of
    // that is 142, so each shard needs at least 143 codes.
    for (int c : per) EXPECT_GT(c, 2000 / static_cast<int>(n) / 2) << n;  // no shard left nearly empty
  }
  EXPECT_EQ(ShardOf("600000.sh", 5), ShardOf("600000.SH", 5));
}

TEST(GateInterest, CountedAddsAndPinnedCodes) {
  using C = Interest::Change;
  // Shard 0 of 1 owns every code, so kOtherShard can't turn up in this part.
  Interest in(0, 1);
  struct Step {
    char op;  // a add, r remove, p pin
    const char* code;
    C want;
    uint32_t count;
  };
  // The steps build on each other and can't be reordered. Only the first hold reports kSubscribe
  // and only the last release kUnsubscribe. A pin counts as a hold that Remove can't take: 2.SH
  // goes 1, 2, 1, and the next remove is refused with the count still at 1.
  const Step steps[] = {
      {'a', "1.SH", C::kSubscribe, 1},   {'a', "1.sh", C::kNone, 2},       {'r', "1.SH", C::kNone, 1},
      {'r', "1.SH", C::kUnsubscribe, 0}, {'r', "1.SH", C::kNotWatched, 0}, {'p', "2.SH", C::kSubscribe, 1},
      {'a', "2.SH", C::kNone, 2},        {'r', "2.SH", C::kNone, 1},       {'r', "2.SH", C::kNotWatched, 1},
  };
  for (const Step& s : steps) {
    WatchEntry e{s.code, {3}};
    const C got = s.op == 'a' ? in.Add(e) : s.op == 'p' ? in.Pin(e) : in.Remove(s.code);
    EXPECT_EQ(got, s.want) << s.op << " " << s.code;
    EXPECT_EQ(in.Count(s.code), s.count) << s.op << " " << s.code;
  }
  ASSERT_EQ(in.Watched().size(), 1u);
  EXPECT_EQ(in.Watched()[0].code, "2.SH");

  // A code of another shard is neither watched nor counted.
  Interest half(0, 2);
  int other = 0;
  for (int k = 0; k < 20; ++k) {
    const std::string code = std::to_string(k) + ".SH";
    const C got = half.Add({code, {}});
    if (got == C::kOtherShard) {
      ++other;
      EXPECT_EQ(half.Count(code), 0u);
      EXPECT_EQ(half.Remove(code), C::kOtherShard);
    } else {
      EXPECT_EQ(got, C::kSubscribe);
    }
  }
  // Both branches of the loop must have run, or its checks would have proved nothing.
  EXPECT_GT(other, 0);
  EXPECT_LT(other, 20);
}

// Walks one code through named holds with an end time and an anonymous hold without one. The test
// passes the current time in itself, so no clock is involved and each end can be worked out by
// hand.
TEST(GateInterest, LeasedHoldsEndWithTheirLease) {
  using C = Interest::Change;
  Interest in(0, 1);
  const WatchEntry e{"7.SH", {3, 8}};
  EXPECT_EQ(in.AddFor(e, "a", 0, 1000), C::kSubscribe);
  EXPECT_EQ(in.AddFor(e, "a", 100, 1000), C::kNone);  // again: a renewal, not a second count
  EXPECT_EQ(in.Count("7.SH"), 1u);
  EXPECT_EQ(in.AddFor(e, "b", 100, 5000), C::kNone);
  EXPECT_EQ(in.Add(e), C::kNone);
  // Three holds: client a, client b and the anonymous add.
  EXPECT_EQ(in.Count("7.SH"), 3u);
  // An anonymous remove takes the anonymous add only, never a client's hold.
  EXPECT_EQ(in.Remove("7.SH"), C::kNone);
  EXPECT_EQ(in.Remove("7.SH"), C::kNotWatched);
  EXPECT_EQ(in.RemoveFor("7.SH", "nobody"), C::kNotWatched);
  EXPECT_EQ(in.Count("7.SH"), 2u);

  EXPECT_TRUE(in.Expire(1099).empty());  // a's lease runs to 1100
  // Moves the end of a's lease to 1000 + 1000 = 2000 and returns how many codes the client holds.
  EXPECT_EQ(in.Renew("a", 1000, 1000), 1u);
  EXPECT_EQ(in.Renew("stranger", 1000, 1000), 0u);
  // A lease is over once the time equals its end, so a goes at exactly 2000.
  std::vector<Interest::Expired> x = in.Expire(2000);
  ASSERT_EQ(x.size(), 1u);
  EXPECT_EQ(x[0].client, "a");
  EXPECT_EQ(x[0].holds, 1u);
  EXPECT_TRUE(x[0].unsubscribe.empty());  // b still holds it
  EXPECT_EQ(in.Count("7.SH"), 1u);
  EXPECT_EQ(in.Clients(), 1u);

  // The lease of b was set at 100 for 5000. It was the last hold, so the code now comes back with
  // its ids for the upstream unsubscribe.
  x = in.Expire(5100);
  ASSERT_EQ(x.size(), 1u);
  ASSERT_EQ(x[0].unsubscribe.size(), 1u);
  EXPECT_EQ(x[0].unsubscribe[0].code, "7.SH");
  EXPECT_EQ(x[0].unsubscribe[0].ids, (std::vector<uint16_t>{3, 8}));
  EXPECT_EQ(in.Count("7.SH"), 0u);
  EXPECT_EQ(in.Clients(), 0u);
  EXPECT_TRUE(in.Watched().empty());

  // A removed hold is not released again by the lease; a pinned code never goes.
  in.Pin({"9.SH", {}});
  EXPECT_EQ(in.AddFor({"8.SH", {}}, "c", 0, 100), C::kSubscribe);
  EXPECT_EQ(in.AddFor({"9.SH", {}}, "c", 0, 100), C::kNone);
  EXPECT_EQ(in.RemoveFor("8.sh", "c"), C::kUnsubscribe);
  x = in.Expire(200);
  ASSERT_EQ(x.size(), 1u);
  // Only 9.SH is counted, as 8.SH was removed by hand before. The pin still holds 9.SH, so there
  // is nothing to unsubscribe.
  EXPECT_EQ(x[0].holds, 1u);
  EXPECT_TRUE(x[0].unsubscribe.empty());
  EXPECT_EQ(in.Count("9.SH"), 1u);
}

// The outbox keeps one waiting value per quote subject within a byte bound and a plain queue for
// other messages. The steps share one box, and each starts from what the one before left in it.
TEST(GateOutbox, QuotesConflateWithinTheBoundOthersKeepOrder) {
  Outbox box(1000);
  for (int round = 0; round < 5; ++round)
    for (int k = 0; k < 4; ++k)
      box.PutLatest("zarv.quote.SH." + std::to_string(k), std::string(50, char('a' + round)));
  box.PutOrdered("zarv.status", "one");
  box.PutOrdered("zarv.status", "two");
  Outbox::Counts c = box.Snapshot();
  // Twenty puts on four subjects: the first four are new and the other sixteen replace a waiting
  // value.
  EXPECT_EQ(c.conflated, 16u);
  EXPECT_EQ(c.latestCount, 4u);
  EXPECT_EQ(c.droppedQuotes, 0u);
  std::vector<OutMessage> got = box.Take(100, 0);
  ASSERT_EQ(got.size(), 6u);
  // The ordered messages come out first although they were put in after the quotes.
  EXPECT_EQ(got[0].payload, "one");
  EXPECT_EQ(got[1].payload, "two");
  for (size_t k = 2; k < 6; ++k) {
    EXPECT_EQ(got[k].subject, "zarv.quote.SH." + std::to_string(k - 2));
    EXPECT_EQ(got[k].payload, std::string(50, 'e'));  // the newest value
  }
  EXPECT_EQ(box.Snapshot().latestBytes, 0u);

  // Past the bound the oldest waiting securities go, the bytes held never pass it.
  for (int k = 0; k < 40; ++k) box.PutLatest("zarv.quote.SZ." + std::to_string(k), std::string(80, 'x'));
  c = box.Snapshot();
  EXPECT_LE(c.latestBytes, 1000u);
  EXPECT_LE(c.latestHighBytes, 1000u);
  EXPECT_GT(c.droppedQuotes, 0u);
  // The forty subjects differ, so none can conflate: each is either still waiting or was dropped.
  EXPECT_EQ(c.latestCount + c.droppedQuotes, 40u);
  got = box.Take(100, 0);
  EXPECT_EQ(got.back().subject, "zarv.quote.SZ.39");

  // Messages the bus refused go back in front; a quote with a newer value waiting gives way.
  box.PutLatest("zarv.quote.SH.1", "new");
  box.PutOrdered("zarv.series.x.SH.1", "s2");
  // Five messages are in play and four come out. The returned s1 goes ahead of s2, the returned
  // old value gives way to the newer one waiting, and keep goes ahead of new.
  box.Return({{"zarv.series.x.SH.1", "s1"}, {"zarv.quote.SH.1", "old"}, {"zarv.quote.SH.2", "keep"}});
  got = box.Take(100, 0);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].payload, "s1");
  EXPECT_EQ(got[1].payload, "s2");
  EXPECT_EQ(got[2].payload, "keep");
  EXPECT_EQ(got[3].payload, "new");

  // The parts apart: a waiting quote is seen without the lock until it is taken.
  EXPECT_TRUE(box.LatestEmpty());
  box.PutLatest("zarv.quote.SH.1", "q1");
  box.PutOrdered("zarv.status", "st");
  EXPECT_FALSE(box.LatestEmpty());
  got = box.TakeOrdered(10);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].payload, "st");
  EXPECT_FALSE(box.LatestEmpty());
  got = box.TakeLatest(10);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].payload, "q1");
  EXPECT_TRUE(box.LatestEmpty());
  box.Return(std::move(got));
  EXPECT_FALSE(box.LatestEmpty());
}

TEST(GateBody, FlatObjectsOnly) {
  struct Case {
    const char* json;
    bool ok;
  };
  // Numbers must be whole and fit 64 bits, a list may hold only numbers, and nothing may follow
  // the closing brace. An escape is decoded when it stands for an ASCII character, and a raw line
  // break inside a text is refused.
  const Case cases[] = {
      {R"({"code":"600000.SH","from":20240101,"to":20240131})", true},
      {R"( { } )", true},
      {R"({"code":"A\u0042.SH","ids":[3, 8]})", true},
      {R"({"ids":[]})", true},
      {R"({"code":"600000.SH",)", false},
      {R"({"from":1.5})", false},
      {R"({"from":true})", false},
      {R"({"nested":{"a":1}})", false},
      {R"({"ids":[1,"x"]})", false},
      {R"({"code":"\u00e9"})", false},
      {R"({"from":99999999999999999999999})", false},
      {R"([1,2])", false},
      {R"({"a":1} trailing)", false},
      {"", false},
      {"{\"code\":\"a\nb\"}", false},
  };
  for (const Case& c : cases) {
    Body b;
    std::string reason;
    EXPECT_EQ(ParseBody(c.json, b, reason), c.ok) << c.json;
    if (!c.ok) {
      EXPECT_FALSE(reason.empty()) << c.json;
    }
  }
  Body b;
  std::string reason;
  ASSERT_TRUE(ParseBody(R"({"code":"A\u0042.SH","ids":[3, 8],"from":-2})", b, reason));
  EXPECT_EQ(b.texts["code"], "AB.SH");
  EXPECT_EQ(b.arrays["ids"], (std::vector<int64_t>{3, 8}));
  EXPECT_EQ(b.numbers["from"], -2);
  // The quotes inside the reason must come out escaped, or the reply would not be valid JSON.
  EXPECT_EQ(ErrorReply("busy", "a \"b\""), R"({"v":1,"type":"error","error":"busy","reason":"a \"b\""})");
}

TEST(GateSettings, LatencySettingsReachTheirFields) {
  GateSettings s;
  std::string error;
  // The first parse shows the defaults. The second reuses the same settings, so its flags must
  // overwrite them.
  ASSERT_EQ(ParseResult::kRun, Parse({"--servers", "h:1"}, s, error)) << error;
  EXPECT_TRUE(s.deliveryQueue);  // a stalled bus never holds the link unless asked
  EXPECT_EQ(s.natsBufferBytes, 0u);
  EXPECT_FALSE(s.natsSendAsap);
  EXPECT_EQ(s.probeIndicator, 0u);
  ASSERT_EQ(ParseResult::kRun, Parse({"--servers", "h:1", "--delivery-queue", "off", "--nats-buffer", "0",
                                      "--nats-send-asap", "--probe-indicator", "8"},
                                     s, error))
      << error;
  EXPECT_FALSE(s.deliveryQueue);
  EXPECT_TRUE(s.natsSendAsap);
  EXPECT_EQ(s.probeIndicator, 8u);
  EXPECT_NE(SettingsJson(s).find("\"deliveryQueue\":false"), std::string::npos) << SettingsJson(s);
}

TEST(GateProbe, StampsFoundOnlyAsTheirOwnIntegerIndicator) {
  // A text full of near misses: ids 18 and 81 contain the digits of 8 and 1, and id 8 occurs
  // twice, first as a double and then as an integer.
  const std::string q =
      R"({"v":1,"type":"quote","msgType":72,"code":"600000.SH","groupIndex":0,"items":[)"
      R"({"id":18,"kind":3,"value":7},{"id":8,"kind":2,"value":10.5},{"id":81,"kind":3,"value":5},)"
      R"({"id":8,"kind":3,"value":123456789012},{"id":9,"kind":4,"value":"x"}],"ts":1})";
  struct Case {
    uint16_t id;
    std::optional<int64_t> want;
  };
  const Case cases[] = {
      {8, std::nullopt},                              // the first id 8 is a double: no stamp
      {18, 7},           {81, 5}, {1, std::nullopt},  // absent; "id":18 and "id":81 do not match it
      {9, std::nullopt},                              // a text
  };
  for (const Case& c : cases) EXPECT_EQ(FindIndicatorValue(q, c.id), c.want) << c.id;
  EXPECT_EQ(FindIndicatorValue(R"({"items":[{"id":8,"kind":3,"value":-42}]})", 8), -42);
  // The digits run to the end of the text, so the number may be incomplete and is not taken.
  EXPECT_EQ(FindIndicatorValue(R"({"id":8,"kind":3,"value":12)", 8), std::nullopt);  // cut short
}

TEST(GateProbe, ReportsEachStageApart) {
  LatencyProbe p;
  // Takes a start and an end in nanoseconds and reports microseconds. With the values 1 to 1000
  // each percentile is a value of the same rank: the 500th, the 990th and the 999th.
  for (int k = 1; k <= 1000; ++k) p.Note(LatencyProbe::kCallback, 0, k * 1000);  // 1..1000 us
  p.Note(LatencyProbe::kPublished, 5000, 7000);
  const std::string r = p.ReportJson();
  EXPECT_NE(r.find(R"("callback":{"n":1000,"p50":500.0,"p99":990.0,"p999":999.0,"max":1000.0})"),
            std::string::npos)
      << r;
  // From 5000 to 7000 is 2 us, and a single sample is its own percentile at each rank.
  EXPECT_NE(r.find(R"("published":{"n":1,"p50":2.0,"p99":2.0,"p999":2.0,"max":2.0})"), std::string::npos)
      << r;
  // A stage without samples is still reported, with zeros.
  EXPECT_NE(r.find(R"("outbox":{"n":0,"p50":0.0,)"), std::string::npos) << r;
}

}  // namespace
}  // namespace zarvgate
