// zarvtap --board (see board.h).
#include "board.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "records_json.h"

namespace zarvtap {

namespace {

// Holds the latest numbers per code and turns them into table text. The enumerators index
// kBoardIds as well as each row's has and value arrays, so all of them must keep the same order
// and length. Update stores what a quote packet brings, Lines formats the rows, and BoardFrame
// wraps the lines in the text that draws them. Nothing here locks: main holds g_boardMu around
// both Update and Lines.
enum Cell { kTime, kLast, kPrev, kVolume, kBid, kAsk };

// Returns the position in kBoardIds, or -1 for an indicator the table does not show: id 7 is found
// at position 2, which is kPrev.
int CellOf(uint16_t id) {
  for (int c = 0; c < 6; ++c)
    if (kBoardIds[c] == id) return c;
  return -1;
}

// Refuses infinities and NaN along with non-numeric kinds, so a stored cell is always finite.
bool NumberOf(const IndicatorItem& item, double& out) {
  switch (item.kind) {
    case ZARV_KIND_DOUBLE:
      out = item.value.d;
      return std::isfinite(out);
    case ZARV_KIND_INT64:
      out = static_cast<double>(item.value.i64);
      return true;
    case ZARV_KIND_INT32:
      out = item.value.i32;
      return true;
    default:
      return false;
  }
}

// Digits after the point in a price's printed form (at most 6).
int Decimals(double v) {
  // "12.35" has its point at position 2 of 5 characters, so 5 - 2 - 1 gives 2 digits. Exponent
  // forms count as 0.
  const std::string text = JsonDouble(v);
  const size_t dot = text.find('.');
  if (dot == std::string::npos || text.find('e') != std::string::npos) return 0;
  const size_t n = text.size() - dot - 1;
  return n > 6 ? 6 : static_cast<int>(n);
}

std::string Fixed(double v, int decimals, bool sign) {
  char buf[400];  // room for the largest double in full
  std::snprintf(buf, sizeof buf, sign ? "%+.*f" : "%.*f", decimals, v);
  return buf;
}

// 93005 splits into 9, 30 and 5 and prints as 09:30:05. Numbers outside 0 to 235959 are printed
// unsplit.
std::string Time(double v) {
  const int64_t t = static_cast<int64_t>(v);
  if (t < 0 || t > 235959) return std::to_string(t);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", static_cast<int>(t / 10000),
                static_cast<int>(t / 100 % 100), static_cast<int>(t % 100));
  return buf;
}

std::string Line(const std::string& code, const std::string& last, const std::string& change,
                 const std::string& percent, const std::string& volume, const std::string& bid,
                 const std::string& ask, const std::string& time) {
  char buf[256];
  std::snprintf(buf, sizeof buf, "%-12s %10s %10s %8s %12s %10s %10s %8s", code.c_str(), last.c_str(),
                change.c_str(), percent.c_str(), volume.c_str(), bid.c_str(), ask.c_str(), time.c_str());
  std::string line = buf;
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

}  // namespace

// A code given twice gets one row, at its first place.
Board::Board(const std::vector<std::string>& codes) {
  for (const std::string& code : codes) {
    bool seen = false;
    for (const Row& r : rows_) seen = seen || r.code == code;
    if (!seen) rows_.push_back(Row{code});
  }
}

// The length limit covers a code that fills its field without a terminator. The reference holds
// only until the next new row, since push_back may move the rows; Update fetches it anew for each
// snapshot.
Board::Row& Board::RowOf(const char* code, size_t maxLen) {
  const std::string key(code, strnlen(code, maxLen));
  for (Row& r : rows_)
    if (r.code == key) return r;
  rows_.push_back(Row{key});
  return rows_.back();
}

bool Board::Update(const ZarvPacket& packet) {
  bool changed = false;
  const SnapshotRecord* s = packet.snapshotHead;
  // Bounded by the count and never past a null link, as the JSON lines are.
  for (int32_t k = 0; s != nullptr && k < packet.snapshotCount; ++k, s = s->next) {
    if (s->items == nullptr) continue;
    Row& row = RowOf(s->code, sizeof s->code);
    for (int32_t i = 0; i < s->itemCount; ++i) {
      const int c = CellOf(s->items[i].id);
      double v = 0;
      if (c < 0 || !NumberOf(s->items[i], v)) continue;
      // A first value counts as a change even when it is 0, because the cell showed "-" until
      // then.
      if (!row.has[c] || row.value[c] != v) changed = true;
      row.has[c] = true;
      row.value[c] = v;
      // Decimals only grow: after 10.5 and 10.25 the row stays at 2 and shows 10.50. Time and
      // volume are not prices and have no say.
      if (c != kTime && c != kVolume) row.decimals = std::max(row.decimals, Decimals(v));
    }
  }
  ++updates_;
  return changed;
}

std::vector<std::string> Board::Lines() const {
  std::vector<std::string> lines;
  lines.push_back(Line("CODE", "LAST", "CHANGE", "CHG%", "VOLUME", "BID", "ASK", "TIME"));
  for (const Row& r : rows_) {
    auto price = [&](int c) { return r.has[c] ? Fixed(r.value[c], r.decimals, false) : std::string("-"); };
    std::string change = "-", percent = "-";
    // With last 10.50 and previous close 10.00 at two decimals this gives +0.50 and +5.00%. A
    // previous close of 0 leaves the percentage at "-" instead of dividing by it.
    if (r.has[kLast] && r.has[kPrev]) {
      change = Fixed(r.value[kLast] - r.value[kPrev], r.decimals, true);
      if (r.value[kPrev] != 0)
        percent = Fixed((r.value[kLast] - r.value[kPrev]) / r.value[kPrev] * 100, 2, true) + "%";
    }
    const std::string volume = r.has[kVolume] ? Fixed(r.value[kVolume], 0, false) : "-";
    const std::string time = r.has[kTime] ? Time(r.value[kTime]) : "-";
    lines.push_back(Line(r.code, price(kLast), change, percent, volume, price(kBid), price(kAsk), time));
  }
  return lines;
}

// In-place drawing relies on the cursor standing just below the last table, where the final
// newline leaves it, so previousLines must be the line count of that table. Zero is skipped
// because terminals take a move of 0 as 1.
std::string BoardFrame(const std::vector<std::string>& lines, size_t previousLines, bool inPlace) {
  std::string out;
  if (inPlace) {
    if (previousLines > 0) out += "\x1b[" + std::to_string(previousLines) + "A\r";
    for (const std::string& line : lines) out += line + "\x1b[K\n";
    // A table that shrank leaves no old rows below it.
    if (previousLines > lines.size()) out += "\x1b[J";
    return out;
  }
  if (previousLines > 0) out += '\n';
  for (const std::string& line : lines) out += line + '\n';
  return out;
}

}  // namespace zarvtap
