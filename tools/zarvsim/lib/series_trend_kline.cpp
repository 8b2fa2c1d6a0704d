// Minute trends, deals and K-lines on the server side; layouts in the header
// and next to the client's decoders.
#include "lib/series_trend_kline.h"

#include <functional>

namespace zarvsim {

// Days since 1970-01-01 of a YYYYMMDD date (proleptic Gregorian).
int64_t DayNumber(int64_t yyyymmdd) {
  int64_t y = yyyymmdd / 10000;
  const int64_t m = yyyymmdd / 100 % 100;
  const int64_t d = yyyymmdd % 100;
  // The year is counted from March, so that a leap day is its last day. January and February
  // become months 10 and 11 of the year before.
  y -= m <= 2 ? 1 : 0;
  // Rounded down for negative years too, where plain division would round towards zero. That keeps
  // yoe in 0..399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Day of the March-based year, from 0. For 20200102: y is 2019, era 5, yoe 19 and doy 306 + 1 =
  // 307, so the result is 730485 + 6935 + 4 + 307 - 719468 = 18263.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
}

// Runs the steps of DayNumber backwards. Day 18263 gives era 5, doe 7246, yoe 19, doy 307 and mp
// 10, which is 2 January, and the last line moves the year on from 2019 to 2020.
int64_t DateOfDay(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // The corrections take the leap days out of doe before the division by 365. Without them the
  // last days of a long run of years would land in the next year.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  return (yoe + era * 400 + (m <= 2 ? 1 : 0)) * 10000 + m * 100 + d;
}

namespace {

// 93000 gives 34200. HHMMSS values cannot be subtracted directly: 93000 and 93100 differ by 100
// but lie 60 seconds apart.
int64_t SecondsOfDay(int64_t hhmmss) {
  return hhmmss / 10000 * 3600 + hhmmss / 100 % 100 * 60 + hhmmss % 100;
}

// Copies one field of all rows into a column, because the wire carries a section column by column
// while callers hold rows.
template <typename Row>
std::vector<int64_t> Pick(const std::vector<Row>& rows, int64_t Row::*field) {
  std::vector<int64_t> out;
  out.reserve(rows.size());
  for (const Row& r : rows) out.push_back(r.*field);
  return out;
}

// Seed of the simulated series; equal codes give equal seeds within a run.
uint64_t Mix(const std::string& code) { return std::hash<std::string>{}(code); }

}  // namespace

// 93000, 93100, 93059 go out as 93000, 60, -1. An empty column writes nothing, so the row count
// has to be sent separately.
void PutTimeArray_UInt32_Diff_Int64(Bytes& out, const std::vector<int64_t>& times) {
  for (size_t i = 0; i < times.size(); ++i) {
    if (i == 0) {
      PutUInt(out, static_cast<uint32_t>(times[0]));
    } else {
      PutInt(out, SecondsOfDay(times[i]) - SecondsOfDay(times[i - 1]));
    }
  }
}

// 20200131, 20200203 go out as 20200131, 3. A date before its predecessor would wrap to a huge
// unsigned delta in the cast.
void PutDateArray_UInt32_Diff_UInt32(Bytes& out, const std::vector<int64_t>& dates) {
  for (size_t i = 0; i < dates.size(); ++i) {
    if (i == 0) {
      PutUInt(out, static_cast<uint32_t>(dates[0]));
    } else {
      PutUInt(out, static_cast<uint32_t>(DayNumber(dates[i]) - DayNumber(dates[i - 1])));
    }
  }
}

void PutDateAndTimeArray_UInt32_Diff_Uint32(Bytes& out, const std::vector<int64_t>& dates,
                                            const std::vector<int64_t>& times) {
  for (size_t i = 0; i < dates.size() && i < times.size(); ++i) {
    if (i == 0) {
      PutUInt(out, static_cast<uint32_t>(dates[0]));
      PutUInt(out, static_cast<uint32_t>(times[0]));
    } else {
      // Both parts are joined before the cast, so a time may be smaller than the one before if the
      // date moves on: 20200102 150000 to 20200103 090000 is 86400 + 32400 - 54000 = 64800.
      const int64_t seconds = (DayNumber(dates[i]) - DayNumber(dates[i - 1])) * 86400 +
                              SecondsOfDay(times[i]) - SecondsOfDay(times[i - 1]);
      PutUInt(out, static_cast<uint32_t>(seconds));
    }
  }
}

// 1000, 998, 1003 go out as 1000, -2, 5. Only the start is narrowed to 32 bits, so it must lie in
// the uint32_t range; the deltas are taken from the full values.
void PutIntArray_UInt32_Diff_Int64(Bytes& out, const std::vector<int64_t>& values) {
  for (size_t i = 0; i < values.size(); ++i) {
    if (i == 0) {
      PutUInt(out, static_cast<uint32_t>(values[0]));
    } else {
      PutInt(out, values[i] - values[i - 1]);
    }
  }
}

void PutIntArray_Int64_Diff_Int64(Bytes& out, const std::vector<int64_t>& values) {
  // The delta wraps like the decoder's sum does, instead of overflowing.
  for (size_t i = 0; i < values.size(); ++i) {
    // Unsigned subtraction wraps by definition: from the largest int64_t to the smallest the delta
    // is 1.
    PutInt(out, i == 0 ? values[0]
                       : static_cast<int64_t>(static_cast<uint64_t>(values[i]) -
                                              static_cast<uint64_t>(values[i - 1])));
  }
}

void PutIntArray_Int64_NoDiff(Bytes& out, const std::vector<int64_t>& values) {
  for (int64_t v : values) PutInt(out, v);
}

// The bytes are added as zeros, then a bit is set for each cell of 0. Ten cells take 2 bytes, and
// a 0 in cell 9 sets 0x40 in the second. The unused bits at the end stay clear and look like cells
// of 1, so a reader must stop at the row count.
void PutIntArray_56_Index(Bytes& out, const std::vector<int64_t>& cells) {
  const size_t k = (cells.size() + 7) / 8;
  const size_t start = out.size();
  out.resize(start + k, 0);
  for (size_t i = 0; i < cells.size(); ++i) {
    if (cells[i] == 0) out[start + i / 8] |= static_cast<uint8_t>(0x80u >> (i % 8));
  }
}

// The other columns must be at least as long as a, and none of their values may be below a in the
// same row, because the distances are sent unsigned.
void Put4PricesArray(Bytes& out, const std::vector<int64_t>& a, const std::vector<int64_t>& b,
                     const std::vector<int64_t>& c, const std::vector<int64_t>& d) {
  int64_t base = a.empty() ? 0 : a[0];
  // The first low goes out here and again as a delta of 0 in the loop: lows 990 and 1005 give 990,
  // 0, then 15, with three distances after each delta. An empty a still writes a base of 0.
  PutUInt(out, static_cast<uint32_t>(base));
  for (size_t i = 0; i < a.size(); ++i) {
    PutInt(out, a[i] - base);
    base = a[i];
    PutUInt(out, static_cast<uint32_t>(b[i] - base));
    PutUInt(out, static_cast<uint32_t>(c[i] - base));
    PutUInt(out, static_cast<uint32_t>(d[i] - base));
  }
}

// Row count, times and prices are common to all forms; the switch adds the columns of the form.
// The sequence of calls is the wire layout, so reordering them changes the message.
void PutDealsSection(Bytes& out, const DealsSection& deals) {
  const auto& r = deals.rows;
  PutUInt(out, static_cast<uint32_t>(r.size()));
  if (r.empty()) {
    PutUInt(out, deals.emptyValue);
    return;
  }
  // These two forms carry a date with the time, so their deltas can cross midnight.
  const bool dated = deals.form == DealForm::OverseaFutures || deals.form == DealForm::FxGold;
  if (dated) {
    PutDateAndTimeArray_UInt32_Diff_Uint32(out, Pick(r, &DealRow::date), Pick(r, &DealRow::time));
  } else {
    PutTimeArray_UInt32_Diff_Int64(out, Pick(r, &DealRow::time));
  }
  PutIntArray_UInt32_Diff_Int64(out, Pick(r, &DealRow::price));
  switch (deals.form) {
    case DealForm::A:
      PutIntArray_Int64_Diff_Int64(out, Pick(r, &DealRow::volume));
      PutIntArray_56_Index(out, Pick(r, &DealRow::buy));
      PutUInt(out, deals.transactions);
      PutUInt(out, deals.dealCount);
      // The test is signed: a value of 2147483648 or more counts as negative and leaves the column
      // out, like 0 does.
      if (static_cast<int32_t>(deals.transactions) >= 1)
        PutIntArray_UInt32_Diff_Int64(out, Pick(r, &DealRow::count));
      break;
    case DealForm::HK:
      PutIntArray_Int64_Diff_Int64(out, Pick(r, &DealRow::volume));
      PutIntArray_56_Index(out, Pick(r, &DealRow::buy));
      break;
    case DealForm::Futures:
      PutIntArray_Int64_Diff_Int64(out, Pick(r, &DealRow::volume));
      PutIntArray_Int64_NoDiff(out, Pick(r, &DealRow::open));
      PutIntArray_56_Index(out, Pick(r, &DealRow::buy));
      break;
    case DealForm::SHSZ_I:
      PutIntArray_Int64_Diff_Int64(out, Pick(r, &DealRow::volume));
      // A given repeatedRows changes only the number sent. The amounts still cover all rows.
      PutUInt(out, deals.repeatedRows.value_or(static_cast<uint32_t>(r.size())));
      PutIntArray_Int64_Diff_Int64(out, Pick(r, &DealRow::amount));
      break;
    case DealForm::I:
      PutIntArray_Int64_Diff_Int64(out, Pick(r, &DealRow::volume));
      PutIntArray_Int64_Diff_Int64(out, Pick(r, &DealRow::amount));
      break;
    case DealForm::HI:
      PutIntArray_Int64_Diff_Int64(out, Pick(r, &DealRow::amount));
      break;
    case DealForm::OverseaFutures:
    case DealForm::FxGold:
      PutIntArray_Int64_Diff_Int64(out, Pick(r, &DealRow::volume));
      break;
  }
}

Bytes EncodeFormalizedTrend17(const TrendMessage& m, std::optional<uint32_t> packetID) {
  Bytes b;
  PutUInt(b, m.securityCount);
  PutCode(b, m.code);
  const auto& r = m.rows;
  PutUInt(b, static_cast<uint32_t>(r.size()));
  // Without rows the trend part ends at its count of 0, but the optional sections below are still
  // written when set.
  if (!r.empty()) {
    if (m.form == TrendForm::OverseaFutures || m.form == TrendForm::FxGold) {
      PutDateAndTimeArray_UInt32_Diff_Uint32(b, Pick(r, &TrendRow::date), Pick(r, &TrendRow::time));
    } else {
      PutTimeArray_UInt32_Diff_Int64(b, Pick(r, &TrendRow::time));
    }
    PutIntArray_UInt32_Diff_Int64(b, Pick(r, &TrendRow::price));
    // IOPV stops at the price, while HK, OverseaFutures and FxGold stop at the volume.
    if (m.form != TrendForm::IOPV) PutIntArray_Int64_Diff_Int64(b, Pick(r, &TrendRow::volume));
    if (m.form == TrendForm::A) PutIntArray_UInt32_Diff_Int64(b, Pick(r, &TrendRow::average));
    if (m.form == TrendForm::I || m.form == TrendForm::Bond)
      PutIntArray_Int64_Diff_Int64(b, Pick(r, &TrendRow::amount));
  }
  // No flag on the wire says which of these sections are present. The caller must set exactly
  // those the receiver expects for this code.
  if (m.deals) PutDealsSection(b, *m.deals);
  if (m.averagePrices) {
    PutUInt(b, static_cast<uint32_t>(m.averagePrices->size()));
    PutIntArray_UInt32_Diff_Int64(b, *m.averagePrices);
  }
  if (m.trailing) PutUInt(b, *m.trailing);
  return EncodeFrame(17, b, packetID);
}

Bytes EncodeLast24Deal18(const std::string& code, const DealsSection& deals,
                         std::optional<uint32_t> packetID) {
  Bytes b;
  // The security count, fixed at 1 as the message carries one code.
  PutUInt(b, 1);
  PutCode(b, code);
  PutDealsSection(b, deals);
  return EncodeFrame(18, b, packetID);
}

namespace {

void PutKLineRows(Bytes& b, KLineForm form, const std::vector<KLineRow>& r) {
  // Only these three forms send a time with each date. The rest are read as whole days.
  const bool minute =
      form == KLineForm::Gold || form == KLineForm::Others || form == KLineForm::MinuteFutures;
  if (minute) {
    PutDateAndTimeArray_UInt32_Diff_Uint32(b, Pick(r, &KLineRow::date), Pick(r, &KLineRow::time));
  } else {
    PutDateArray_UInt32_Diff_UInt32(b, Pick(r, &KLineRow::date));
  }
  // OpenFund rows have one value per date and no prices, so nothing else may follow.
  if (form == KLineForm::OpenFund) {
    PutIntArray_UInt32_Diff_Int64(b, Pick(r, &KLineRow::value230));
    return;
  }
  // The low goes first as the base and must be the lowest of the four prices of its row.
  Put4PricesArray(b, Pick(r, &KLineRow::low), Pick(r, &KLineRow::high), Pick(r, &KLineRow::open),
                  Pick(r, &KLineRow::close));
  PutIntArray_Int64_Diff_Int64(b, Pick(r, &KLineRow::volume));
  PutIntArray_Int64_Diff_Int64(b, Pick(r, &KLineRow::amount));
  if (form == KLineForm::MinuteFutures || form == KLineForm::DayFutures) {
    PutIntArray_UInt32_Diff_Int64(b, Pick(r, &KLineRow::value74));
    PutIntArray_UInt32_Diff_Int64(b, Pick(r, &KLineRow::value76));
  }
}

}  // namespace

Bytes EncodeOneMinuteKLine5(const std::string& code, uint32_t periodNumber, uint32_t factor, KLineForm form,
                            const std::vector<KLineRow>& rows, std::optional<uint32_t> packetID) {
  Bytes b;
  PutCode(b, code);
  PutUInt(b, periodNumber);
  PutUInt(b, factor);
  PutUInt(b, static_cast<uint32_t>(rows.size()));
  // PutKLineRows must not run without rows: Put4PricesArray would write a base even for empty
  // columns.
  if (!rows.empty()) PutKLineRows(b, form, rows);
  return EncodeFrame(5, b, packetID);
}

Bytes EncodeDayKLine3(const std::string& code, uint32_t factor, uint32_t flags, KLineForm form,
                      const std::vector<KLineRow>& rows, std::optional<uint32_t> packetID) {
  Bytes b;
  PutCode(b, code);
  PutUInt(b, factor);
  if (factor != 0) PutUInt(b, flags);
  PutUInt(b, static_cast<uint32_t>(rows.size()));
  if (!rows.empty()) PutKLineRows(b, form, rows);
  return EncodeFrame(3, b, packetID);
}

// Walks a price from a seeded start and sums volume and turnover on the way for the average. The
// rows carry the volume of their own minute, not the sum.
TrendMessage SimTrendA(const std::string& code, uint32_t rows) {
  TrendMessage m;
  m.code = code;
  m.form = TrendForm::A;
  const uint64_t seed = Mix(code);
  int64_t price = 1000 + static_cast<int64_t>(seed % 9000);
  int64_t volume = 0;
  int64_t turnover = 0;
  for (uint32_t i = 0; i < rows; ++i) {
    // 09:30..11:30, then 13:00 onwards.
    int64_t minute = 9 * 60 + 30 + i;
    // Row 120 is 11:30 and stays; row 121 would be 11:31 and becomes 13:01. 241 rows therefore end
    // at 15:00.
    if (minute > 11 * 60 + 30) minute += 90;
    TrendRow r;
    r.time = (minute / 60 % 24) * 10000 + (minute % 60) * 100;
    // A step of -3 to 3 taken from shifted seed bits. The remainder keeps the shift below the 64
    // bits of the seed.
    price += static_cast<int64_t>((seed >> (i % 48)) % 7) - 3;
    if (price < 1) price = 1;
    // At least 100, so volume is not 0 when the average is divided by it.
    const int64_t traded = 100 + static_cast<int64_t>((seed >> (i % 40)) % 900);
    volume += traded;
    turnover += traded * price;
    r.price = price;
    r.volume = traded;
    r.average = turnover * 10 / volume;  // one decimal more than the price
    m.rows.push_back(r);
  }
  DealsSection deals;
  deals.form = DealForm::A;
  for (uint32_t i = 0; i < 5 && i < rows; ++i) {
    DealRow d;
    // Five deals run from 14:59:48 to 15:00:00 in steps of 3 seconds. With fewer than five rows
    // the later ones are missing.
    const int64_t second = 15 * 3600 - static_cast<int64_t>(4 - i) * 3;  // the close's last seconds
    d.time = second / 3600 * 10000 + second / 60 % 60 * 100 + second % 60;
    d.price = price;
    d.volume = 100 * (i + 1);
    d.buy = i % 2;
    d.count = i + 1;
    deals.rows.push_back(d);
  }
  deals.transactions = static_cast<uint32_t>(rows * 37);
  deals.dealCount = static_cast<uint32_t>(deals.rows.size());
  m.deals = deals;
  return m;
}

// Each bar opens at the close of the one before and moves by -10 to 10.
std::vector<KLineRow> SimDayKLines(const std::string& code, uint32_t rows) {
  std::vector<KLineRow> out;
  out.reserve(rows);
  const uint64_t seed = Mix(code);
  int64_t close = 1000 + static_cast<int64_t>(seed % 9000);
  const int64_t first = DayNumber(20200102);
  for (uint32_t i = 0; i < rows; ++i) {
    KLineRow r;
    // Calendar days without gaps, so weekends get bars too.
    r.date = DateOfDay(first + i);
    const int64_t open = close;
    close = open + static_cast<int64_t>((seed >> (i % 50)) % 21) - 10;
    // With closes of at least 10 and at most 4 taken off below, the low stays at 6 or more and
    // fits the unsigned base of Put4PricesArray.
    if (close < 10) close = 10;
    r.open = open;
    r.close = close;
    // The low is at or below both open and close and the high at or above both, as the unsigned
    // distances need.
    r.low = (open < close ? open : close) - static_cast<int64_t>(i % 5);
    r.high = (open > close ? open : close) + static_cast<int64_t>(i % 7);
    r.volume = 10000 + static_cast<int64_t>((seed >> (i % 30)) % 50000);
    r.amount = r.volume * close / 100;
    out.push_back(r);
  }
  return out;
}

}  // namespace zarvsim
