// A C++ host on the Session wrapper: log in, subscribe one security, ask for
// its day K-lines, print what arrives, and stop by itself.
//
//   cpp_host HOST:PORT [SECONDS]
//
// Exit code 0 when at least one quote update and the K-line answer arrived
// within SECONDS (default 15), 1 otherwise, 2 on a bad command line.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "zarv_session.h"

namespace {

// What the handler learned, for main() to wait on.
struct Progress {
  // This mutex guards the fields below. OnDelivery changes them on whichever thread delivers,
  // while main() reads them inside waitFor and for the final line, so both sides must hold it.
  std::mutex m;
  std::condition_variable changed;
  bool loggedIn = false;
  bool lost = false;
  int quotes = 0;
  int klines = 0;
};

// The item's kind says which member of the value union is set, so the switch must pick the format
// and the member together. Item 3 holding the double 10.5 becomes "3=10.50".
std::string ItemText(const IndicatorItem& item) {
  char buf[96];
  switch (item.kind) {
    case ZARV_KIND_DOUBLE:
      std::snprintf(buf, sizeof buf, "%u=%.2f", item.id, item.value.d);
      break;
    case ZARV_KIND_INT64:
      std::snprintf(buf, sizeof buf, "%u=%lld", item.id, static_cast<long long>(item.value.i64));
      break;
    case ZARV_KIND_INT32:
      std::snprintf(buf, sizeof buf, "%u=%d", item.id, item.value.i32);
      break;
    case ZARV_KIND_TEXT:
      // The precision caps the text at 60 bytes. With a ten-digit id, the equals sign, two quotes
      // and the terminator that makes 74, which fits the 96-byte buffer.
      std::snprintf(buf, sizeof buf, "%u=\"%.60s\"", item.id, item.value.text ? item.value.text : "");
      break;
    default:
      std::snprintf(buf, sizeof buf, "%u=(empty)", item.id);
      break;
  }
  return buf;
}

// Cells carry no kind of their own: the kind belongs to the column, and cells are addressed column
// first, then row. Both indexes must lie within the table's counts.
std::string CellText(const SeriesTable& t, int column, int row) {
  const SeriesCell& cell = t.columns[column][row];
  char buf[64];
  switch (t.valueKinds[column]) {
    case ZARV_KIND_DOUBLE:
      std::snprintf(buf, sizeof buf, "%u=%.2f", t.indicatorIds[column], cell.d);
      break;
    case ZARV_KIND_INT64:
      std::snprintf(buf, sizeof buf, "%u=%lld", t.indicatorIds[column], static_cast<long long>(cell.i64));
      break;
    case ZARV_KIND_INT32:
      std::snprintf(buf, sizeof buf, "%u=%d", t.indicatorIds[column], cell.i32);
      break;
    default:
      std::snprintf(buf, sizeof buf, "%u=?", t.indicatorIds[column]);
      break;
  }
  return buf;
}

// Printing is done before the lock is taken, so main() is not held up by output. The local flags
// carry the outcome down to the short locked part at the end.
void OnDelivery(Progress& p, const zarvexample::Delivery& d) {
  const auto* packet = static_cast<const ZarvPacket*>(d.record);
  bool quote = false, kline = false;
  switch (d.msgType) {
    case ZARV_MSG_CONNECTION_LOST:
      std::printf("connection lost\n");
      break;
    case 80:
      std::printf("login answered\n");
      break;
    case 64:  // quote updates, also those sent as 72
      // A null packet skips the loop and leaves quote false, so a delivery without a decoded
      // record does not satisfy the wait in main().
      for (const SnapshotRecord* r = packet ? packet->snapshotHead : nullptr; r; r = r->next) {
        std::string line = std::string("quote update ") + r->code + ":";
        for (int i = 0; i < r->itemCount; ++i) line.append(" ").append(ItemText(r->items[i]));
        std::printf("%s\n", line.c_str());
        quote = true;
      }
      break;
    case 3:  // day K-lines
      for (const SeriesTable* t = packet ? packet->seriesHead : nullptr; t; t = t->next) {
        std::printf("K-line answer %s: period %u, %d rows, %d columns\n", t->code, t->period, t->rowCount,
                    t->columnCount);
        for (int row = 0; row < t->rowCount && row < 3; ++row) {
          std::string line = "  row " + std::to_string(row) + ":";
          for (int c = 0; c < t->columnCount; ++c) line.append(" ").append(CellText(*t, c, row));
          std::printf("%s\n", line.c_str());
        }
        kline = true;
      }
      break;
    default:
      std::printf("msgType %d, packet ID %u%s\n", d.msgType, d.packetID,
                  d.record ? "" : " (nothing decoded)");
      break;
  }
  std::fflush(stdout);
  std::lock_guard<std::mutex> lock(p.m);
  if (d.msgType == 80) p.loggedIn = true;
  if (d.msgType == ZARV_MSG_CONNECTION_LOST) p.lost = true;
  // This counts deliveries, not records: one packet with three snapshot records adds 1.
  if (quote) ++p.quotes;
  if (kline) ++p.klines;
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
    // An empty argument needs its own test, because strtol then stops at the terminator just as it
    // does after a clean number. "15x" fails on the leftover x.
    if (*argv[2] == '\0' || *end != '\0' || seconds < 1 || seconds > 600) {
      std::fprintf(stderr, "cpp_host: SECONDS must be 1..600, not \"%s\"\n", argv[2]);
      return 2;
    }
  }
  // One deadline covers login and both answers. If login takes 10 of 15 seconds, the later waits
  // share the remaining 5.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);

  // Declared before the Session so that it is destroyed after it: the handler keeps a reference to
  // p.
  Progress p;
  try {
    zarvexample::Session session(argv[1], "example",
                                 [&p](const zarvexample::Delivery& d) { OnDelivery(p, d); });
    std::printf("connected\n");

    auto waitFor = [&](auto done) {
      std::unique_lock<std::mutex> lock(p.m);
      // A lost connection ends the wait early, but the result still comes from done(), so an
      // answer that arrived before the loss counts.
      return p.changed.wait_until(lock, deadline, [&] { return done() || p.lost; }) && done();
    };
    if (!waitFor([&] { return p.loggedIn; })) return 1;

    std::vector<uint16_t> indicators = {8, 3, 2};  // volume, price, time; sorted in place by the library
    std::vector<WatchItem> items(1);
    std::snprintf(items[0].code, sizeof items[0].code, "%s", "600000.SH");
    items[0].indicatorIds = indicators.data();
    items[0].indicatorCount = static_cast<int32_t>(indicators.size());
    session.Subscribe(items);

    InitRequestRecord kline{};
    std::snprintf(kline.code, sizeof kline.code, "%s", "600000.SH");
    kline.dataType = 2;  // K-lines
    kline.mode = 100;    // short form
    kline.period = 10;   // day bars: answered as msgType 3
    kline.from = 20240101;
    kline.to = 20240131;
    std::printf("K-line request, packet ID %u\n", session.Request(ZARV_REQ_INIT, &kline));

    // The order of the two waits does not matter for the result: a quote that arrives during the
    // first wait is already counted when the second begins.
    const bool ok = waitFor([&] { return p.klines > 0; }) && waitFor([&] { return p.quotes > 0; });
    // This lock is released before the Session is destroyed, as it was declared later. Otherwise a
    // handler waiting for p.m inside Dispatch would keep the mutex that Detach needs.
    std::lock_guard<std::mutex> lock(p.m);
    std::printf("done: %d quote updates, %d K-line answers\n", p.quotes, p.klines);
    return ok ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cpp_host: %s\n", e.what());
    return 1;
  }
}
