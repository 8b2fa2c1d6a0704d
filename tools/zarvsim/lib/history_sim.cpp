// The simulated history (see history_sim.h): closes walk back from the live
// market's opening price; every day's minutes run from its open to its close.
#include "lib/history_sim.h"

#include <algorithm>

#include "lib/market.h"

namespace zarvsim {

namespace {

// Recomputes past bars and trends on each call and stores nothing: a request becomes a list of
// trading days, closes are walked back from the last day of history, and each day is spread over
// 240 minutes that the bars then sum up. Randomness is a pure function of a key (seed and code),
// the day and a slot number, so one day comes out alike in day bars, minute bars and trends. The
// walk has to start at the last day of history even for an old range, because each close depends
// on the later ones.
uint64_t Mix64(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// FNV-1a over the code, started from the mixed seed, so both the security and the market seed
// change every later draw.
uint64_t CodeKey(const MarketHistory& h, const std::string& code) {
  uint64_t k = 1469598103934665603ull ^ Mix64(h.seed);
  for (char c : code) k = (k ^ static_cast<uint8_t>(c)) * 1099511628211ull;
  return k;
}

// Stateless, so draws may be made in any order. For one day, slot 0 is the close's move, 1 to 239
// the minute wiggles and 1000 to 1239 the volumes; a new use needs a slot outside these.
uint64_t Draw(uint64_t key, uint64_t a, uint64_t b = 0) { return Mix64(key ^ Mix64(a * 31 + b)); }

constexpr int64_t kFloorPrice = 100;  // 1.00 at two decimals

// The closes of the trading days from `first` to the last day of history,
// oldest first, together with the close of the trading day before `first`.
struct Closes {
  std::vector<uint32_t> days;
  std::vector<int64_t> close;
  int64_t before = 0;
};

// Needs first to be a trading day or 0. An invalid today makes last 0, so the loop ends at once
// with no days.
Closes WalkBack(const MarketHistory& h, uint64_t key, const std::string& code, uint32_t first) {
  Closes out;
  const uint32_t last = PreviousTradingDay(h.today);
  int64_t close = OpeningPrice(h.seed, code);
  for (uint32_t day = last;; day = PreviousTradingDay(day)) {
    if (day == 0 || day < first) {
      out.before = close;
      break;
    }
    out.days.push_back(day);
    out.close.push_back(close);
    // The close of the trading day before: this day moved by -20..+20 ticks.
    const int64_t move = static_cast<int64_t>(Draw(key, day) % 41) - 20;
    // With a close of 1500 and a draw of 25 modulo 41, move is 5 and the day before closed at
    // 1495. The floor keeps long walks from reaching zero.
    close = std::max<int64_t>(close - move, kFloorPrice);
  }
  std::reverse(out.days.begin(), out.days.end());
  std::reverse(out.close.begin(), out.close.end());
  return out;
}

// Skips the lunch break: i = 119 gives 113000 and i = 120 gives 130100.
int64_t MinuteTime(uint32_t i) {
  const uint32_t minute = i < kTradingMinutes / 2 ? 9 * 60 + 31 + i : 13 * 60 + 1 + (i - kTradingMinutes / 2);
  return (minute / 60) * 10000 + (minute % 60) * 100;
}

struct Minute {
  int64_t time, price, volume;
};

// The trading minutes of one day, from its open to its close.
std::vector<Minute> Intraday(uint64_t key, uint32_t day, int64_t open, int64_t close) {
  std::vector<Minute> out(kTradingMinutes);
  for (uint32_t i = 0; i < kTradingMinutes; ++i) {
    // Straight line from open to close: from 1500 to 1520, i = 119 gives 1500 + 20 * 120 / 240 =
    // 1510.
    const int64_t line = open + (close - open) * static_cast<int64_t>(i + 1) / kTradingMinutes;
    // The last minute gets no wiggle, so the day ends exactly on its close.
    const int64_t wiggle = i + 1 == kTradingMinutes ? 0 : static_cast<int64_t>(Draw(key, day, i + 1) % 9) - 4;
    out[i] = {MinuteTime(i), std::max<int64_t>(line + wiggle, 1),
              100 * static_cast<int64_t>(1 + Draw(key, day, 1000 + i) % 20)};
  }
  return out;
}

// Needs n of at least 1. High and low start from the open, which is not among the minutes, so the
// bar's range includes it.
KLineRow Bar(uint32_t day, int64_t open, const Minute* m, size_t n) {
  KLineRow r;
  r.date = day;
  r.time = m[n - 1].time;
  r.open = open;
  r.close = m[n - 1].price;
  r.high = r.low = open;
  for (size_t i = 0; i < n; ++i) {
    r.high = std::max(r.high, m[i].price);
    r.low = std::min(r.low, m[i].price);
    r.volume += m[i].volume;
    // Prices are in hundredths, hence the division: 300 at 1510 adds 4530.
    r.amount += m[i].volume * m[i].price / 100;
  }
  return r;
}

// The trading days of the range, oldest first (see the header for its rules).
std::vector<uint32_t> RangeDays(const MarketHistory& h, uint32_t from, uint32_t to, uint32_t limit) {
  std::vector<uint32_t> days;
  if (!IsValidDate(h.today) || (from != 0 && !IsValidDate(from)) || (to != 0 && !IsValidDate(to)))
    return days;
  const uint32_t last = PreviousTradingDay(h.today);
  // A weekend date moves back to its Friday: 20240107 becomes 20240105.
  uint32_t end = (to == 0 || to > last) ? last : (IsTradingDay(to) ? to : PreviousTradingDay(to));
  for (uint32_t day = end; day != 0 && days.size() < limit; day = PreviousTradingDay(day)) {
    // Reached before the day is added, so from itself is included and a from after the end gives
    // an empty list.
    if (from == 0 ? days.size() >= kDefaultBars : day < from) break;
    days.push_back(day);
  }
  std::reverse(days.begin(), days.end());
  return days;
}

}  // namespace

bool IsValidDate(uint32_t d) {
  if (d < 19000101 || d > 29991231) return false;
  // Only a date that survives the round trip through its day number unchanged is accepted.
  return DateOfDay(DayNumber(d)) == static_cast<int64_t>(d);
}

bool IsTradingDay(uint32_t d) {
  if (!IsValidDate(d)) return false;
  // Day numbers before 1970 are negative and % keeps the sign; adding 7 brings the remainder back
  // to 0..6.
  const int64_t weekday = ((DayNumber(d) % 7) + 7 + 3) % 7;  // 1970-01-01 was a Thursday: 0 = Monday
  return weekday < 5;
}

uint32_t PreviousTradingDay(uint32_t d) {
  if (!IsValidDate(d)) return 0;
  int64_t day = DayNumber(d);
  // A weekend takes at most three steps, so the loop runs out only near the first valid date.
  for (int k = 0; k < 7; ++k) {
    const auto date = static_cast<uint32_t>(DateOfDay(--day));
    if (IsTradingDay(date)) return date;
  }
  return 0;  // before the calendar's start
}

// Each result divides kTradingMinutes, as HistoryMinuteBars requires.
uint32_t MinutesOfPeriodNumber(uint32_t p) {
  switch (p) {
    case 1:
      return 5;
    case 2:
      return 15;
    case 3:
      return 30;
    case 4:
      return 60;
    default:
      return 1;
  }
}

std::vector<KLineRow> HistoryDayBars(const MarketHistory& h, const std::string& code, uint32_t from,
                                     uint32_t to) {
  std::vector<KLineRow> out;
  const std::vector<uint32_t> days = RangeDays(h, from, to, kMaxBars);
  if (days.empty()) return out;
  const uint64_t key = CodeKey(h, code);
  const Closes walk = WalkBack(h, key, code, days.front());
  out.reserve(days.size());
  for (size_t i = 0; i < days.size(); ++i) {
    // Each day opens at the previous close. Both lists start at days.front() and run over
    // consecutive trading days, so index i means the same day in both, even if the walk goes on
    // past the range.
    const int64_t open = i == 0 ? walk.before : walk.close[i - 1];
    const std::vector<Minute> m = Intraday(key, days[i], open, walk.close[i]);
    out.push_back(Bar(days[i], open, m.data(), m.size()));
    out.back().time = 0;
  }
  return out;
}

std::vector<KLineRow> HistoryMinuteBars(const MarketHistory& h, const std::string& code, uint32_t minutes,
                                        uint32_t from, uint32_t to) {
  std::vector<KLineRow> out;
  // Bars must fill a day exactly, or the slices of the minute array below would not cover it.
  if (minutes == 0 || kTradingMinutes % minutes != 0) return out;
  const uint32_t perDay = kTradingMinutes / minutes;
  // Rounded up to whole days: one-minute bars take 5 days, 1200 bars, and the oldest 200 are
  // erased at the end.
  const std::vector<uint32_t> days = RangeDays(h, from, to, (kMaxBars + perDay - 1) / perDay);
  if (days.empty()) return out;
  const uint64_t key = CodeKey(h, code);
  const Closes walk = WalkBack(h, key, code, days.front());
  for (size_t i = 0; i < days.size(); ++i) {
    int64_t open = i == 0 ? walk.before : walk.close[i - 1];
    const std::vector<Minute> m = Intraday(key, days[i], open, walk.close[i]);
    for (uint32_t b = 0; b < perDay; ++b) {
      out.push_back(Bar(days[i], open, m.data() + b * minutes, minutes));
      open = out.back().close;
    }
  }
  if (out.size() > kMaxBars) out.erase(out.begin(), out.end() - kMaxBars);
  return out;
}

uint32_t TrendDay(const MarketHistory& h, uint32_t date) {
  const uint32_t last = PreviousTradingDay(h.today);
  if (last == 0) return 0;
  if (date == 0 || !IsValidDate(date) || date > last) return last;
  return IsTradingDay(date) ? date : PreviousTradingDay(date);
}

TrendMessage HistoryTrend(const MarketHistory& h, const std::string& code, uint32_t date) {
  TrendMessage t;
  t.code = code;
  t.form = TrendForm::A;
  const uint32_t day = TrendDay(h, date);
  const uint64_t key = CodeKey(h, code);
  const Closes walk = WalkBack(h, key, code, day);
  if (day == 0 || walk.days.empty()) return t;
  const std::vector<Minute> minutes = Intraday(key, day, walk.before, walk.close.front());
  int64_t volume = 0, turnover = 0;
  for (const Minute& m : minutes) {
    TrendRow r;
    r.time = m.time;
    r.price = m.price;
    r.volume = m.volume;
    volume += m.volume;
    turnover += m.volume * m.price;
    // Running average, so each row covers the day so far: 100 at 1500 and 300 at 1510 give 603000
    // * 10 / 400 = 15075. Each minute trades at least 100, so volume is not zero.
    r.average = turnover * 10 / volume;  // one decimal more than the price
    t.rows.push_back(r);
  }
  DealsSection deals;
  deals.form = DealForm::A;
  for (uint32_t i = 0; i < 5; ++i) {
    DealRow d;
    // Three seconds apart, ending at the close: i = 0 is 145948 and i = 4 is 150000.
    const int64_t second = 15 * 3600 - static_cast<int64_t>(4 - i) * 3;  // the close's last seconds
    d.time = second / 3600 * 10000 + second / 60 % 60 * 100 + second % 60;
    d.price = minutes.back().price;
    d.volume = 100 * (i + 1);
    d.buy = i % 2;
    d.count = i + 1;
    deals.rows.push_back(d);
  }
  deals.transactions = kTradingMinutes * 37;
  deals.dealCount = static_cast<uint32_t>(deals.rows.size());
  t.deals = deals;
  return t;
}

}  // namespace zarvsim
