// A C++ host on zarvcomm.hpp: log in, subscribe one security, ask for its day
// K-lines, print what arrives as typed values, and stop by itself.
//
//   cpp_host HOST:PORT [SECONDS]
//
// Exit code 0 when at least one quote update and the K-line answer arrived
// within SECONDS (default 15), 1 otherwise, 2 on a bad command line.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>

#include "zarvcomm.hpp"

namespace {

// What the handler learned, for main() to wait on.
struct Progress {
  // Guards the four fields below, which the handler writes and main() reads on different threads.
  std::mutex m;
  std::condition_variable changed;
  bool loggedIn = false;
  // Never set back to false, so after a loss each later wait ends at once.
  bool lost = false;
  int quotes = 0;
  int klines = 0;
};

std::string ItemText(const IndicatorItem& item) {
  std::string text = std::to_string(item.id) + "=";
  // The first reader that yields a value picks the form: an integer 5 prints as 5, a double 5 as
  // 5.00. Text is cut to its first 60 bytes.
  if (auto t = zarv::Text(item)) return text + "\"" + std::string(t->substr(0, 60)) + "\"";
  if (auto i = zarv::Integer(item)) return text + std::to_string(*i);
  if (auto d = zarv::Number(item)) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", *d);
    return text + buf;
  }
  return text + "(empty)";
}

std::string CellText(const zarv::Column& column, size_t row) {
  std::string text = std::to_string(column.Id()) + "=";
  if (auto i = column.Integer(row)) return text + std::to_string(*i);
  if (auto d = column.Number(row)) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", *d);
    return text + buf;
  }
  return text + "?";
}

void OnDelivery(Progress& p, const zarv::Delivery& d) {
  // Gathered while printing without the lock and added to Progress at the end. A delivery counts
  // once however many snapshots or series it holds, and not at all when it holds none.
  bool quote = false, kline = false;
  switch (d.Type()) {
    case ZARV_MSG_CONNECTION_LOST:
      std::printf("connection lost\n");
      break;
    case ZARV_MSG_SERVER_INFO:
      std::printf("login answered\n");
      break;
    case ZARV_MSG_QUOTE_UPDATE:  // also those sent as 72
      for (const zarv::Snapshot& s : d.Snapshots()) {
        std::string line = "quote update " + std::string(s.Code()) + ":";
        for (const IndicatorItem& item : s.Items()) line.append(" ").append(ItemText(item));
        std::printf("%s\n", line.c_str());
        quote = true;
      }
      break;
    case ZARV_MSG_DAY_KLINE:
      for (const zarv::Series& t : d.Series()) {
        // The code is printed with an explicit length, so it need not end in a null byte.
        std::printf("K-line answer %.*s: period %u, %zu rows, %zu columns\n",
                    static_cast<int>(t.Code().size()), t.Code().data(), t.Period(), t.RowCount(),
                    t.ColumnCount());
        for (size_t row = 0; row < t.RowCount() && row < 3; ++row) {
          std::string line = "  row " + std::to_string(row) + ":";
          for (size_t c = 0; c < t.ColumnCount(); ++c) line.append(" ").append(CellText(t.ColumnAt(c), row));
          std::printf("%s\n", line.c_str());
          // A bar's prices by their K-line column numbers, which are not the quote feed's.
          const zarv::Row bar = t.RowAt(row);
          // A column that yields no value prints as 0 or 0.00.
          std::printf("    %lld: open %.2f high %.2f low %.2f close %.2f\n",
                      static_cast<long long>(bar.Integer(zarv::kline::kDate).value_or(0)),
                      bar.Number(zarv::kline::kOpen).value_or(0), bar.Number(zarv::kline::kHigh).value_or(0),
                      bar.Number(zarv::kline::kLow).value_or(0), bar.Number(zarv::kline::kClose).value_or(0));
        }
        kline = true;
      }
      break;
    default:
      std::printf("msgType %d, packet ID %u%s\n", d.Type(), d.PacketID(),
                  d.Raw() ? "" : " (nothing decoded)");
      break;
  }
  std::fflush(stdout);
  std::lock_guard<std::mutex> lock(p.m);
  if (d.Type() == ZARV_MSG_SERVER_INFO) p.loggedIn = true;
  if (d.Control() == zarv::Control::kConnectionLost) p.lost = true;
  if (quote) ++p.quotes;
  if (kline) ++p.klines;
  // Sent for each delivery, whatever its type; a waiter whose condition still fails goes back to
  // sleep.
  p.changed.notify_all();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: cpp_host HOST:PORT [SECONDS]\n");
    return 2;
  }
  long seconds = 15;
  if (argc > 2) {
    char* end = nullptr;
    seconds = std::strtol(argv[2], &end, 10);
    // The test for an empty argument is separate because strtol then leaves end on the terminating
    // null, as it does after a good number. For "15s" end stops at the s.
    if (*argv[2] == '\0' || *end != '\0' || seconds < 1 || seconds > 600) {
      std::fprintf(stderr, "cpp_host: SECONDS must be 1..600, not \"%s\"\n", argv[2]);
      return 2;
    }
  }
  // One deadline for all the waits, fixed before connecting: with 15 seconds and a login answered
  // after 5, the K-lines and quotes share the remaining 10.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);

  // Declared before the session, whose handler holds a reference to it, so that it is destroyed
  // after the session.
  Progress p;
  try {
    zarv::Session session([&p](const zarv::Delivery& d) { OnDelivery(p, d); });
    session.Connect(zarv::Settings().Servers(argv[1]).User("example"));
    std::printf("connected\n");

    auto waitFor = [&](auto done) {
      std::unique_lock<std::mutex> lock(p.m);
      // The wait ends on success, loss or timeout; the second done() call, still under the lock,
      // turns a loss without the result into false.
      return p.changed.wait_until(lock, deadline, [&] { return done() || p.lost; }) && done();
    };
    if (!waitFor([&] { return p.loggedIn; })) return 1;

    using namespace zarv::indicator;
    session.Subscribe({{"600000.SH", {kVolume, kPrice, kTime}}});
    std::printf("K-line request, packet ID %u\n",
                session.Send(zarv::DayKLines("600000.SH", 20240101, 20240131)));

    // The counters only grow, so quotes that arrive during the K-line wait still satisfy the
    // second one.
    const bool ok = waitFor([&] { return p.klines > 0; }) && waitFor([&] { return p.quotes > 0; });
    // Deliveries may still be arriving, so the counts are read under the lock. Being declared
    // after the session, it is released before the session is destroyed.
    std::lock_guard<std::mutex> lock(p.m);
    std::printf("done: %d quote updates, %d K-line answers\n", p.quotes, p.klines);
    return ok ? 0 : 1;
  } catch (const std::exception& e) {
    // The session has already been destroyed by the time this runs, as it belongs to the try
    // block.
    std::fprintf(stderr, "cpp_host: %s\n", e.what());
    return 1;
  }
}
