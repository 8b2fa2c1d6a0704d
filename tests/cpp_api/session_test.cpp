// zarv::Session against an in-process zarvsim on loopback: one live session,
// moves, typed deliveries of a real feed, errors as error codes, and handler
// exceptions kept on the host's side.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "lib/series_trend_kline.h"
#include "lib/server.h"
#include "zarvcomm.hpp"

namespace {

// What the handler saw, for the test thread to wait on.
struct Seen {
  // Guards both vectors below: handlers append on the library's thread while the test thread
  // reads.
  std::mutex m;
  std::condition_variable changed;
  std::vector<zarv::DeliveryCopy> all;
  std::vector<std::string> failures;

  // The copy is made before the lock is taken, which keeps the locked part short. A copy is needed
  // because the views point into records that do not outlast the handler call.
  void Add(const zarv::Delivery& d) {
    zarv::DeliveryCopy c = d.Copy();
    std::lock_guard<std::mutex> lock(m);
    all.push_back(std::move(c));
    changed.notify_all();
  }
  size_t Count(int msgType) {
    std::lock_guard<std::mutex> lock(m);
    size_t n = 0;
    for (const auto& c : all) n += c.msgType == msgType;
    return n;
  }
  // Waits up to 3 s for the first delivery of msgType that pred accepts.
  template <class Pred>
  std::optional<zarv::DeliveryCopy> WaitFor(int msgType, Pred pred) {
    // The lock is held while pred runs, so pred must not call back into this object: the mutex is
    // not recursive.
    std::unique_lock<std::mutex> lock(m);
    std::optional<zarv::DeliveryCopy> found;
    // Every wake-up scans from the beginning, so a delivery that came before the wait counts too.
    // The comma expression stores the match and then yields true; on a timeout found stays empty.
    changed.wait_for(lock, std::chrono::seconds(3), [&] {
      for (const auto& c : all)
        if (c.msgType == msgType && pred(c)) return found = c, true;
      return false;
    });
    return found;
  }
  std::optional<zarv::DeliveryCopy> WaitFor(int msgType) {
    return WaitFor(msgType, [](const zarv::DeliveryCopy&) { return true; });
  }
};

zarvsim::ServerOptions Market() {
  zarvsim::ServerOptions o;
  o.marketFeed = true;
  // A short interval lets many feed rounds fit into the 3 s that WaitFor allows.
  o.marketIntervalMs = 20;
  o.keepAliveMs = 50;
  return o;
}

// The port is read from the server object, so the tests call this only after Start() has
// succeeded.
zarv::Settings To(const zarvsim::Server& server) {
  return zarv::Settings().Servers("127.0.0.1:" + std::to_string(server.Port())).User("cpp");
}

TEST(Session, OneLiveSessionPerProcessAndMovesKeepIt) {
  Seen seen;
  // The handler keeps a reference to seen, which is therefore declared first and destroyed last.
  auto first = std::make_unique<zarv::Session>([&](const zarv::Delivery& d) { seen.Add(d); });
  try {
    zarv::Session second([](const zarv::Delivery&) {});
    FAIL() << "a second live Session was made";
  } catch (const zarv::Error& e) {
    EXPECT_EQ(e.code(), zarv::errc::already_initialized);
  }
  // The moved-to session is the live one: it gets the deliveries.
  zarv::Session moved = std::move(*first);
  // A moved-from session tests false, and the one it was moved into tests true.
  EXPECT_FALSE(*first);
  EXPECT_TRUE(moved);
  first.reset();  // an empty session's end changes nothing
  zarvsim::Server server(Market());
  ASSERT_TRUE(server.Start());
  moved.Connect(To(server));
  EXPECT_TRUE(moved.Connected());
  ASSERT_TRUE(seen.WaitFor(ZARV_MSG_SERVER_INFO));
  // The move did not free the slot: a further session is still refused while the moved-to one
  // lives.
  EXPECT_THROW(zarv::Session([](const zarv::Delivery&) {}), zarv::Error);

  // Moving it on and back keeps the one live session.
  zarv::Session empty = std::move(moved);
  // The target is empty at this point, having just been moved from, so this covers assignment into
  // an emptied session; the connection has to survive both steps.
  moved = std::move(empty);
  EXPECT_TRUE(moved);
  EXPECT_TRUE(moved.Connected());
  // The temporary takes the session out of moved and is then assigned back into it, so source and
  // target are the same variable without being a plain self-assignment.
  moved = zarv::Session(std::move(moved));
  EXPECT_TRUE(moved);
}

// Locals end in reverse order: the session first, then the server, then seen. The session's end
// must free the slot, or the constructor in round 1 would throw.
TEST(Session, ANewSessionAfterTheLastEnded) {
  for (int round = 0; round < 2; ++round) {
    Seen seen;
    zarvsim::Server server(Market());
    ASSERT_TRUE(server.Start());
    zarv::Session s([&](const zarv::Delivery& d) { seen.Add(d); });
    s.Connect(To(server));
    ASSERT_TRUE(seen.WaitFor(ZARV_MSG_SERVER_INFO)) << round;
  }
  // Building this temporary without an exception shows the slot is free after the loop, and a
  // session that was never connected reports so.
  EXPECT_FALSE(zarv::Session([](const zarv::Delivery&) {}).Connected());
}

TEST(Session, QuotesAndDayKLinesAsTypedValues) {
  Seen seen;
  zarvsim::Server server(Market());
  ASSERT_TRUE(server.Start());
  zarv::Session s([&](const zarv::Delivery& d) { seen.Add(d); });
  s.Connect(To(server));
  ASSERT_TRUE(seen.WaitFor(ZARV_MSG_SERVER_INFO));
  EXPECT_EQ(s.ServerName(), "127.0.0.1:" + std::to_string(server.Port()));

  s.Subscribe({{"600000.SH", {zarv::indicator::kVolume, zarv::indicator::kPrice}}});
  // Updates without a snapshot or without items are passed over, so the code below may read
  // snapshots[0] and its items.
  const auto quote = seen.WaitFor(ZARV_MSG_QUOTE_UPDATE, [](const zarv::DeliveryCopy& c) {
    return !c.snapshots.empty() && !c.snapshots[0].items.empty();
  });
  ASSERT_TRUE(quote);
  EXPECT_EQ(quote->snapshots[0].code, "600000.SH");
  // Values are matched by id, not position, so the test does not depend on the order in which the
  // feed sends them.
  for (const zarv::Value& v : quote->snapshots[0].items) {
    if (v.id == zarv::indicator::kPrice) {
      EXPECT_EQ(v.kind, ZARV_KIND_DOUBLE);
      EXPECT_GT(v.d, 0);
    }
    if (v.id == zarv::indicator::kVolume) {
      EXPECT_EQ(v.kind, ZARV_KIND_INT64);
    }
  }
  // Looks at the same subscription from the server's side: one call to Subscribe must arrive as
  // one subscription.
  ASSERT_EQ(server.Subscriptions().size(), 1u);
  EXPECT_EQ(server.Subscriptions()[0].items.at(0).code, "600000.SH");

  // The returned packet ID ties the answer to this request; the wait below accepts only a K-line
  // delivery carrying it.
  const uint32_t id = s.Send(zarv::DayKLines("600000.SH", 20240101, 20240131));
  EXPECT_NE(id, 0u);
  const auto kline =
      seen.WaitFor(ZARV_MSG_DAY_KLINE, [&](const zarv::DeliveryCopy& c) { return c.packetID == id; });
  ASSERT_TRUE(kline);
  ASSERT_EQ(kline->series.size(), 1u);
  const zarv::SeriesCopy& t = kline->series[0];
  EXPECT_EQ(t.code, "600000.SH");
  // Period 10 is the value the day K-line builder writes into the request.
  EXPECT_EQ(t.period, 10u);
  ASSERT_FALSE(t.rows.empty());
  // The loop below reads the date as row[0], which holds only while the date is the first column.
  ASSERT_EQ(t.ids.at(0), zarv::indicator::kDate);
  // Starting at 0 lets the first bar pass, and the strict comparison then rejects a repeated day
  // as well as one out of order.
  int64_t last = 0;
  for (const auto& row : t.rows) {
    ASSERT_EQ(row.size(), t.ids.size());
    EXPECT_GT(row[0].i, last);  // one bar per day, in order, inside the range asked for
    EXPECT_GE(row[0].i, 20240101);
    EXPECT_LE(row[0].i, 20240131);
    last = row[0].i;
  }
  // The request reached the server as the recipe describes it.
  bool found = false;
  // Other requests may have reached the server too, so the loop looks for one with this ID rather
  // than expecting a fixed count.
  for (const auto& r : server.Requests()) found |= r.packetID == id;
  EXPECT_TRUE(found);
}

TEST(Session, TextsAndTheLostConnection) {
  Seen seen;
  zarvsim::Server server(Market());
  ASSERT_TRUE(server.Start());
  zarv::Session s([&](const zarv::Delivery& d) { seen.Add(d); });
  s.Connect(To(server));
  ASSERT_TRUE(seen.WaitFor(ZARV_MSG_SERVER_INFO));
  ASSERT_TRUE(server.SendType48("market closes early"));
  const auto text = seen.WaitFor(ZARV_MSG_TEXT);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->text, std::string("market closes early"));
  // The server closes the link, and the client must turn that into a connection-lost delivery
  // whose copy also carries the matching control value.
  ASSERT_TRUE(server.CloseClient());
  const auto lost = seen.WaitFor(ZARV_MSG_CONNECTION_LOST);
  ASSERT_TRUE(lost);
  EXPECT_EQ(lost->control, zarv::Control::kConnectionLost);
}

// A quote update for 600000.SH (code bytes BC 80) carrying indicator 5 with raw value 65.
const uint8_t kQuote600000[] = {0x87, 0xC0, 0x81, 0xBC, 0x80, 0x81, 0x85, 0xC1, 0x00};

// No server is involved: Decode runs the handler before it returns, on the same thread, so the
// locals it writes need no lock.
TEST(Session, DecodeDeliversOnTheCallersThread) {
  std::thread::id on;
  std::optional<zarv::DeliveryCopy> seen;
  // The value tells the failures apart: -1 means indicator 5 was never found, -2 that it was found
  // without its raw value kept.
  int64_t raw = -1;
  zarv::Session s([&](const zarv::Delivery& d) {
    on = std::this_thread::get_id();
    seen = d.Copy();
    for (const zarv::Snapshot& snap : d.Snapshots())
      if (const IndicatorItem* item = snap.Find(5)) raw = item->keepsRaw ? item->raw : -2;
  });
  // Decode returns an error code, which tests false on success.
  EXPECT_FALSE(s.Decode(kQuote600000));
  EXPECT_EQ(on, std::this_thread::get_id());
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->msgType, ZARV_MSG_QUOTE_UPDATE);
  ASSERT_EQ(seen->snapshots.size(), 1u);
  EXPECT_EQ(seen->snapshots[0].code, "600000.SH");
  EXPECT_EQ(raw, 65);
  EXPECT_EQ(s.Decode(nullptr), zarv::errc::no_object);
}

// Day and one-minute bars as zarvsim sends them, decoded and read through the
// K-line column names: each gives its own field of the bar, not the quote
// feed's meaning of the same number.
TEST(Session, KLineColumnsByName) {
  struct Bar {
    // The handler fills this by position, so the order of these fields and of the values in
    // push_back must change together. A column that is absent reads as -1.
    int64_t date, time, volume, amount;
    double open, close, high, low, quoteHigh;
  };
  // Gets one entry per decoded series in the order of the Decode calls, so tables[0] holds the day
  // bars and tables[1] the minute bars.
  std::vector<std::vector<Bar>> tables;
  zarv::Session s([&](const zarv::Delivery& d) {
    namespace k = zarv::kline;
    for (const zarv::Series& t : d.Series()) {
      // This reference holds only until the next emplace_back on tables; each series is finished
      // before that happens.
      std::vector<Bar>& bars = tables.emplace_back();
      for (const zarv::Row& r : t.Rows())
        bars.push_back({r.Integer(k::kDate).value_or(-1), r.Integer(k::kTime).value_or(-1),
                        r.Integer(k::kVolume).value_or(-1), r.Integer(k::kAmount).value_or(-1),
                        r.Number(k::kOpen).value_or(-1), r.Number(k::kClose).value_or(-1),
                        r.Number(k::kHigh).value_or(-1), r.Number(k::kLow).value_or(-1),
                        r.Number(zarv::indicator::kHigh).value_or(-1)});
    }
  });
  std::vector<zarvsim::KLineRow> sent(2);
  // Every field gets a different number, so a swapped column cannot go unnoticed. Row 0 has low
  // 1000, high 1100, open 1020 and close 1080; row 1 has one more in each price.
  for (int i = 0; i < 2; ++i) {
    sent[i].date = 20240102 + i;
    sent[i].time = 93100 + 100 * i;
    sent[i].low = 1000 + i;
    sent[i].high = 1100 + i;
    sent[i].open = 1020 + i;
    sent[i].close = 1080 + i;
    sent[i].volume = 30 + i;
    sent[i].amount = 7 + i;
  }
  // Day bars with price factor 2 (x 0.01), one-minute futures bars with 1 (x 0.1).
  const zarvsim::Bytes day =
      zarvsim::EncodeDayKLine3("600000.SH", 2, 0x35, zarvsim::KLineForm::Etf_or_Lof, sent, 3);
  const zarvsim::Bytes minute =
      zarvsim::EncodeOneMinuteKLine5("IF1406.CFE", 6, 1, zarvsim::KLineForm::MinuteFutures, sent, 5);
  ASSERT_FALSE(s.Decode(day.data()));
  ASSERT_FALSE(s.Decode(minute.data()));
  ASSERT_EQ(tables.size(), 2u);
  // The same raw open of 1020 must read as 10.20 in the day table and 102.0 in the minute table.
  // The comparisons allow 1e-9 because 0.01 and 0.1 have no exact binary form.
  const double scale[2] = {0.01, 0.1};
  for (size_t t = 0; t < 2; ++t) {
    ASSERT_EQ(tables[t].size(), 2u) << t;
    for (size_t i = 0; i < 2; ++i) {
      SCOPED_TRACE(testing::Message() << "table " << t << " row " << i);
      const Bar& got = tables[t][i];
      EXPECT_NEAR(got.open, sent[i].open * scale[t], 1e-9);
      EXPECT_NEAR(got.close, sent[i].close * scale[t], 1e-9);
      EXPECT_NEAR(got.high, sent[i].high * scale[t], 1e-9);
      EXPECT_NEAR(got.low, sent[i].low * scale[t], 1e-9);
      EXPECT_NEAR(got.quoteHigh, got.close, 1e-9);  // the quote feed's high (5) is the close here
    }
  }
  // Volume is checked at 100 times and amount at 1000 times what was encoded: row 0 sends 30 and 7
  // and must read 3000 and 7000. Time is compared for the minute table alone.
  const std::vector<Bar>& days = tables[0];
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(days[i].date, sent[i].date) << i;
    EXPECT_EQ(days[i].volume, sent[i].volume * 100) << i;
    EXPECT_EQ(days[i].amount, sent[i].amount * 1000) << i;
    EXPECT_EQ(tables[1][i].time, sent[i].time) << i;
  }
}

TEST(Session, FailuresAreErrorCodes) {
  // Starting a server and letting it end yields a port number that was free a moment ago, instead
  // of a fixed one that something else might use.
  uint16_t port = 0;
  {
    zarvsim::Server gone(Market());
    ASSERT_TRUE(gone.Start());
    port = gone.Port();
  }  // nothing listens there now
  zarv::Session s([](const zarv::Delivery&) {});
  const zarv::Settings settings = zarv::Settings().Servers("127.0.0.1:" + std::to_string(port));
  std::error_code ec;
  // This overload reports through ec and does not throw; the one without ec, tried next, must
  // throw the same code.
  s.Connect(settings, ec);
  EXPECT_EQ(ec, zarv::errc::no_connection);
  EXPECT_EQ(ec.message(), ZarvErrorText(ZARV_E_NO_CONNECTION));
  try {
    s.Connect(settings);
    FAIL() << "no exception";
  } catch (const zarv::Error& e) {
    EXPECT_EQ(e.code(), zarv::errc::no_connection);
    // Only a part of what() is matched, since the exception may put its own words around the
    // category's text.
    EXPECT_NE(std::string(e.what()).find("no server could be reached"), std::string::npos) << e.what();
  }
  // Not connected: requests are refused with -4, the probe with -5.
  zarv::Request kline = zarv::DayKLines("600000.SH", 1, 2);
  s.Send(kline, 0, ec);
  EXPECT_EQ(ec, zarv::errc::not_ready);
  zarv::Request probe = zarv::Probe();
  s.Send(probe, 0, ec);
  EXPECT_EQ(ec, zarv::errc::no_object);
  EXPECT_THROW(s.Send(zarv::Probe()), zarv::Error);
}

TEST(Session, HandlerExceptionsGoToTheErrorHandler) {
  Seen seen;
  zarvsim::Server server(Market());
  ASSERT_TRUE(server.Start());
  zarv::Session s(
      [&](const zarv::Delivery& d) {
        // Recording comes before the throws, or the waits below would never see these two
        // deliveries. Add has also released the mutex by then, so the error handler can lock it.
        seen.Add(d);
        if (d.Type() == ZARV_MSG_SERVER_INFO) throw std::runtime_error("host bug");
        // An int is not a std::exception, so this one ends in the catch-all and keeps the word
        // "other".
        if (d.Type() == ZARV_MSG_TEXT) throw 42;
      },
      [&](const zarv::Delivery& d, std::exception_ptr e) {
        std::string what = "other";
        try {
          // Rethrowing is how the content of an exception_ptr is reached.
          std::rethrow_exception(e);
        } catch (const std::exception& x) {
          what = x.what();
        } catch (...) {
        }
        std::lock_guard<std::mutex> lock(seen.m);
        seen.failures.push_back(std::to_string(d.Type()) + " " + what);
      });
  s.Connect(To(server));
  ASSERT_TRUE(seen.WaitFor(ZARV_MSG_SERVER_INFO));
  ASSERT_TRUE(server.SendType48("x"));
  ASSERT_TRUE(seen.WaitFor(ZARV_MSG_TEXT));
  // The library went on delivering after both.
  s.Subscribe({{"600000.SH", {3}}});
  // A wait for the text can end before its throw has been handled, because Add runs first. This
  // later delivery shows that the receive thread got past it, so the failure list can be read.
  ASSERT_TRUE(seen.WaitFor(ZARV_MSG_QUOTE_UPDATE));
  EXPECT_EQ(s.HandlerFailures(), 2u);
  std::lock_guard<std::mutex> lock(seen.m);
  // The numbers are the message types, 80 for the server info and 48 for the text, listed in the
  // order they were delivered.
  EXPECT_EQ(seen.failures, (std::vector<std::string>{"80 host bug", "48 other"}));
}

TEST(Session, EndedFromItsOwnHandler) {
  Seen seen;
  zarvsim::Server server(Market());
  ASSERT_TRUE(server.Start());
  std::mutex m;
  // Declared empty before the session exists, because the handler has to name the pointer that
  // owns its own session.
  std::unique_ptr<zarv::Session> s;
  s = std::make_unique<zarv::Session>([&](const zarv::Delivery& d) {
    seen.Add(d);
    if (d.Type() == ZARV_MSG_TEXT) {
      // Held until reset() has returned, so the test thread, which takes the same mutex below,
      // cannot look at the pointer halfway through.
      std::lock_guard<std::mutex> lock(m);
      s.reset();  // disconnects from the receive thread, which the library allows
    }
  });
  s->Connect(To(server));
  ASSERT_TRUE(seen.WaitFor(ZARV_MSG_SERVER_INFO));
  ASSERT_TRUE(server.SendType48("bye"));
  // The closing is observed at the server, since the test thread has no session left to ask.
  ASSERT_TRUE(server.WaitFor([&] { return server.ClientClosedCount() == 1; }, 3000));
  {
    // The server may see the close while reset() is still running; taking the mutex waits for it
    // to finish.
    std::lock_guard<std::mutex> lock(m);
    EXPECT_EQ(s, nullptr);
  }
  EXPECT_EQ(seen.Count(ZARV_MSG_TEXT), 1u);
  zarv::Session next([](const zarv::Delivery&) {});  // the slot is free again
  EXPECT_FALSE(next.Connected());
}

}  // namespace
