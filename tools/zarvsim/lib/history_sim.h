// The simulated market's past: day bars, one-minute bars and minute trends of
// earlier trading days, continuous with the live feed.
//
// Calendar: trading days are Monday to Friday (no holidays). "today" is the
// live market's day; history covers the trading days before it only, so the
// last bar is the previous trading day, and it closes at the price at which the
// live book of the same seed opens (OpeningPrice, lib/market.h). Each earlier
// close steps back from there by a small deterministic move, so the same
// security, seed and today always give the same bars, whatever range is asked.
//
// Ranges: from and to are YYYYMMDD dates, both included. to = 0 (or a date on
// or after today) means up to the previous trading day; from = 0 means the
// kDefaultBars trading days that end at to. At most kMaxBars bars are given:
// the latest of the range. An invalid date or from > to gives no bars.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/series_trend_kline.h"

namespace zarvsim {

struct MarketHistory {
  uint64_t seed = 1;          // the live market's seed (ServerOptions::marketSeed)
  uint32_t today = 20240108;  // YYYYMMDD; the server takes its local date
};

inline constexpr uint32_t kDefaultBars = 20;
inline constexpr uint32_t kMaxBars = 1000;
inline constexpr uint32_t kTradingMinutes = 240;  // 09:31-11:30 and 13:01-15:00

bool IsValidDate(uint32_t yyyymmdd);
bool IsTradingDay(uint32_t yyyymmdd);  // Monday to Friday
// The latest trading day strictly before date.
uint32_t PreviousTradingDay(uint32_t yyyymmdd);

// Day bars (date, open, high, low, close, volume, amount) of the trading days
// in [from, to], oldest first.
std::vector<KLineRow> HistoryDayBars(const MarketHistory& h, const std::string& code, uint32_t from,
                                     uint32_t to);
// Bars of `minutes` trading minutes (date and HHMMSS end time) over the same
// trading days; the first bar of a day opens at the day's open and the last
// closes at its close. At most kMaxBars bars, the latest.
std::vector<KLineRow> HistoryMinuteBars(const MarketHistory& h, const std::string& code, uint32_t minutes,
                                        uint32_t from, uint32_t to);
// The minute trend (A-share layout, 240 rows, with its deals section) of one
// trading day: date itself when it is a trading day before today, otherwise
// the latest trading day before it (date 0 or today and later: the previous
// trading day). Its last price is that day's close.
TrendMessage HistoryTrend(const MarketHistory& h, const std::string& code, uint32_t date);
// The day HistoryTrend answers for date.
uint32_t TrendDay(const MarketHistory& h, uint32_t date);

// Minutes of one bar for the period number of a one-minute K-line request
// (0: 1, 1: 5, 2: 15, 3: 30, 4: 60; any other: 1).
uint32_t MinutesOfPeriodNumber(uint32_t periodNumber);

}  // namespace zarvsim
