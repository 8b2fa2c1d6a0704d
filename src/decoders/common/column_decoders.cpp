// Column runs:
//   first   := one stop-bit integer (the member says unsigned or signed)
//   further := n - 1 deltas, or n - 1 independent values for the NoDiff members
// A member that stops at the end of input leaves the rest of its cells zero;
// the others keep reading zeros, so their cells repeat the last value.
#include "decoders/common/column_decoders.h"

#include <type_traits>

#include "log/log.h"

namespace zarv {
namespace {

// Floor division and the matching non-negative remainder.
int64_t FloorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}
int64_t FloorMod(int64_t a, int64_t b) { return a - FloorDiv(a, b) * b; }

int64_t WrapAdd(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

struct Ratio {
  int64_t mul;
  int64_t div;
};

Ratio RatioOf(int32_t factor) {
  uint32_t mul = 1;
  uint32_t div = 1;
  FactorRatio(factor, mul, div);
  return {static_cast<int64_t>(mul), static_cast<int64_t>(div)};
}

int64_t Scale(int64_t v, Ratio r) {
  const auto product = static_cast<int64_t>(static_cast<uint64_t>(v) * static_cast<uint64_t>(r.mul));
  return r.div > 1 ? product / r.div : product;
}

// Columns are read in runs of this many values at a time (a stack scratch array).
constexpr int32_t kColumnRun = 64;

enum class AtEnd { kStop, kReadZeros };

// n successive ReadInt (ReadUInt) values handed to put(i, value) in order. With
// AtEnd::kStop the values stop with the last read that started before the end
// of the input, as a loop that checks c.AtEnd() before each read stops.
template <typename Value, typename Put>
void ForEachInRun(ReadCursor& c, int32_t n, AtEnd atEnd, Put put) {
  Value run[kColumnRun + kRunSlack];
  for (int32_t done = 0; done < n;) {
    const int32_t m = n - done < kColumnRun ? n - done : kColumnRun;
    int32_t started = 0;
    if constexpr (std::is_same_v<Value, int64_t>) {
      started = ReadInts(c, m, run);
    } else {
      started = ReadUInts(c, m, run);
    }
    const int32_t use = atEnd == AtEnd::kStop ? started : m;
    for (int32_t j = 0; j < use; ++j) put(done + j, run[j]);
    if (use < m) return;
    done += m;
  }
}

// Days since 1970-01-01 of a proleptic Gregorian date (valid for any int64 year
// that keeps the product in range; callers stay far below that).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2 ? 1 : 0;
  const int64_t era = FloorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, int64_t& m, int64_t& d) {
  z += 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = yoe + era * 400 + (m <= 2 ? 1 : 0);
}

// Years beyond this cannot come from a 32-bit YYYYMMDD plus 32-bit day deltas
// (about 11.8 million); the bound keeps the day arithmetic far from overflow.
constexpr int64_t kMaxYear = 100000000;

int64_t DaysInMonth(int64_t y, int64_t m) {
  static constexpr int8_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

int64_t TimeOf(int64_t h, int64_t m, int64_t s) { return (h * 100 + m) * 100 + s; }

}  // namespace

// --- Calendar ----------------------------------------------------------------

int64_t NormalizeDate(int64_t year, int64_t month, int64_t day) {
  if (year < 1 || year > kMaxYear || month < 1 || month > 12) return 0;
  int64_t y = 0;
  int64_t m = 0;
  int64_t d = 0;
  CivilFromDays(DaysFromCivil(year, month, 1) + (day - 1), y, m, d);
  if (y < 1) return 0;
  return y * 10000 + m * 100 + d;
}

int64_t AddDaysToDate(int64_t date, int64_t days) {
  const int64_t year = date / 10000;
  const int64_t month = (date / 100) % 100;
  const int64_t day = date % 100;
  if (month < 1 || month > 12 || day < 1 || day > 32) return 0;
  // Nearly every step of a series stays inside its month: answer those
  // without the day-number round trip (same result as NormalizeDate).
  const int64_t newDay = day + days;
  if (year >= 1 && year <= kMaxYear && newDay >= 1 && newDay <= DaysInMonth(year, month))
    return year * 10000 + month * 100 + newDay;
  return NormalizeDate(year, month, newDay);
}

void AddSecondsToDateTime(int64_t date, int32_t time, int64_t seconds, int64_t& newDate, int32_t& newTime) {
  const int64_t h = time / 10000;
  const int64_t m = (time % 10000) / 100;
  const int64_t s = time % 100;
  if (h < 0 || h > 23 || m < 0 || m > 59) {
    newTime = 0;
    newDate = AddDaysToDate(date, 0);
    return;
  }
  const int64_t totalS = s + seconds;
  const int64_t totalM = m + FloorDiv(totalS, 60);
  const int64_t totalH = h + FloorDiv(totalM, 60);
  newTime = static_cast<int32_t>(TimeOf(FloorMod(totalH, 24), FloorMod(totalM, 60), FloorMod(totalS, 60)));
  newDate = AddDaysToDate(date, FloorDiv(totalH, 24));
}

// --- Integer columns ---------------------------------------------------------------

void DecodeIntArray_Int64_NoDiff(SeriesCell* out, int32_t n, ReadCursor& c) {
  if (out == nullptr) {
    ZLOG_ERROR("DecodeIntArray_Int64_NoDiff: 0x%p, %d", static_cast<void*>(out), n);
    return;
  }
  ForEachInRun<int64_t>(c, n, AtEnd::kReadZeros, [out](int32_t i, int64_t v) { out[i].i64 = v; });
}

void DecodeIntArray_UInt32_NoDiff(SeriesCell* out, int32_t n, ReadCursor& c) {
  if (out == nullptr) {
    ZLOG_ERROR("DecodeIntArray_UInt32_NoDiff: 0x%p, %d", static_cast<void*>(out), n);
    return;
  }
  ForEachInRun<uint32_t>(c, n, AtEnd::kReadZeros,
                         [out](int32_t i, uint32_t v) { out[i].i64 = static_cast<int32_t>(v); });
}

void DecodeIntArray_UInt32_Diff_Int64(SeriesCell* out, int32_t n, ReadCursor& c) {
  if (out == nullptr) {
    ZLOG_ERROR("DecodeIntArray_UInt32_Diff_Int64: 0x%p, %d", static_cast<void*>(out), n);
    return;
  }
  if (n < 1) return;
  int64_t v = ReadUInt(c);
  out[0].i64 = v;
  ForEachInRun<int64_t>(c, n - 1, AtEnd::kStop, [out, &v](int32_t i, int64_t delta) {
    v = WrapAdd(v, delta);
    out[i + 1].i64 = v;
  });
}

void DecodeIntArray_Int64_Diff_Int64(SeriesCell* out, int32_t n, ReadCursor& c, int32_t factor) {
  if (out == nullptr) {
    ZLOG_ERROR("DecodeIntArray_Int64_Diff_Int64: 0x%p, %d", static_cast<void*>(out), n);
    return;
  }
  if (n < 1) return;
  const Ratio r = RatioOf(factor);
  // Volumes and amounts: deltas of six bytes and more, one to a loaded word,
  // which single reads take as fast as a run would and without its copy.
  int64_t v = ReadInt(c);
  out[0].i64 = Scale(v, r);
  for (int32_t i = 1; i < n; ++i) {
    if (c.AtEnd()) return;
    v = WrapAdd(v, ReadInt(c));
    out[i].i64 = Scale(v, r);
  }
}

// --- Double columns ----------------------------------------------------------

void DecodeDoubleArray_UInt32_Diff_Int64(SeriesCell* out, int32_t n, ReadCursor& c, int32_t factor) {
  if (out == nullptr) {
    ZLOG_ERROR("DecodeDoubleArray_UInt32_Diff_Int64: 0x%p, %d, %d", static_cast<void*>(out), n, factor);
    return;
  }
  if (n < 1) return;
  const double multiplier = FactorMultiplier(factor);
  int64_t v = ReadUInt(c);
  out[0].d = static_cast<double>(v) * multiplier;
  ForEachInRun<int64_t>(c, n - 1, AtEnd::kReadZeros, [out, &v, multiplier](int32_t i, int64_t delta) {
    v = WrapAdd(v, delta);
    out[i + 1].d = static_cast<double>(v) * multiplier;
  });
}

void DecodeDoubleArray_Int64_Diff_Int64(SeriesCell* out, int32_t n, ReadCursor& c, int32_t factor) {
  if (out == nullptr) {
    ZLOG_ERROR("DecodeDoubleArray_Int64_Diff_Int64: 0x%p, %d", static_cast<void*>(out), n);
    return;
  }
  if (n < 1) return;
  const double multiplier = FactorMultiplier(factor);
  int64_t v = ReadInt(c);
  out[0].d = static_cast<double>(v) * multiplier;
  ForEachInRun<int64_t>(c, n - 1, AtEnd::kReadZeros, [out, &v, multiplier](int32_t i, int64_t delta) {
    v = WrapAdd(v, delta);
    out[i + 1].d = static_cast<double>(v) * multiplier;
  });
}

void Decode4PricesArray(SeriesCell* a, SeriesCell* b, SeriesCell* c, SeriesCell* d, int32_t n,
                        ReadCursor& cur, int32_t factor) {
  if (a == nullptr || b == nullptr || c == nullptr || d == nullptr) {
    ZLOG_ERROR("Decode4PricesArray: 0x%p, 0x%p, 0x%p, 0x%p, %d, %d", static_cast<void*>(a),
               static_cast<void*>(b), static_cast<void*>(c), static_cast<void*>(d), n, factor);
    return;
  }
  const double multiplier = FactorMultiplier(factor);
  // The running base is a 32-bit signed sum; it wraps like the sender's.
  uint32_t base = ReadUInt(cur);
  for (int32_t i = 0; i < n; ++i) {
    base += static_cast<uint32_t>(ReadInt(cur));
    a[i].d = static_cast<int32_t>(base) * multiplier;
    b[i].d = static_cast<int32_t>(ReadUInt(cur) + base) * multiplier;
    c[i].d = static_cast<int32_t>(ReadUInt(cur) + base) * multiplier;
    d[i].d = static_cast<int32_t>(ReadUInt(cur) + base) * multiplier;
  }
}

// --- Dates and times ---------------------------------------------------------

void DecodeTimeArray_UInt32_Diff_Int64(SeriesCell* out, int32_t n, ReadCursor& c) {
  if (out == nullptr) {
    ZLOG_ERROR("DecodeTimeArray_UInt32_Diff_Int64: 0x%p, %d", static_cast<void*>(out), n);
    return;
  }
  if (n < 1) return;
  out[0].i64 = ReadUInt(c);
  ForEachInRun<int64_t>(c, n - 1, AtEnd::kStop, [out](int32_t k, int64_t read) {
    const int32_t i = k + 1;
    const auto t = static_cast<int32_t>(static_cast<uint32_t>(out[i - 1].i64));
    const auto delta = static_cast<int32_t>(read);
    const int64_t h = t / 10000;
    const int64_t m = (t % 10000) / 100;
    const int64_t s = t % 100;
    if (h > 23 || m < 0 || m > 59) {
      out[i].i64 = 0;
      return;
    }
    const int64_t totalS = s + delta;
    const int64_t totalM = m + FloorDiv(totalS, 60);
    const int64_t totalH = h + FloorDiv(totalM, 60);
    out[i].i64 = TimeOf(FloorMod(totalH, 24), FloorMod(totalM, 60), FloorMod(totalS, 60));
  });
}

void DecodeDateArray_UInt32_Diff_UInt32(SeriesCell* out, int32_t n, ReadCursor& c) {
  if (out == nullptr) {
    ZLOG_ERROR("DecodeDateArray_UInt32_Diff_UInt32: 0x%p, %d", static_cast<void*>(out), n);
    return;
  }
  if (n < 1) return;
  out[0].i64 = ReadUInt(c);
  ForEachInRun<uint32_t>(c, n - 1, AtEnd::kStop, [out](int32_t k, uint32_t days) {
    const int64_t date = static_cast<uint32_t>(out[k].i64);
    out[k + 1].i64 = AddDaysToDate(date, days);
  });
}

void DecodeDateAndTimeArray_UInt32_Diff_Uint32(SeriesCell* dates, SeriesCell* times, int32_t n,
                                               ReadCursor& c) {
  if (dates == nullptr || times == nullptr) {
    ZLOG_ERROR("DecodeDateAndTimeArray_UInt32_Diff_Uint32: %p, %p, %d", static_cast<void*>(dates),
               static_cast<void*>(times), n);
    return;
  }
  if (n < 1) return;
  dates[0].i64 = ReadUInt(c);
  times[0].i64 = static_cast<int32_t>(ReadUInt(c));
  for (int32_t i = 1; i < n; ++i) {
    if (c.AtEnd()) return;
    int64_t date = 0;
    int32_t time = 0;
    AddSecondsToDateTime(static_cast<uint32_t>(dates[i - 1].i64), static_cast<int32_t>(times[i - 1].i64),
                         ReadUInt(c), date, time);
    dates[i].i64 = static_cast<uint32_t>(date);
    times[i].i64 = time;
  }
}

void DecodeQEDateArray_Int64_Diff_Int64(SeriesCell* out, int32_t n, ReadCursor& c) {
  if (out == nullptr) {
    ZLOG_ERROR("DecodeQEDateArray_Int64_Diff_Int64: 0x%p, %d", static_cast<void*>(out), n);
    return;
  }
  auto unpack = [](int64_t v) {
    return (((v >> 9) & 127) + 1949) * 10000 + ((v >> 5) & 15) * 100 + (v & 31);
  };
  if (n < 1) return;
  int64_t v = ReadInt(c);
  out[0].i64 = unpack(v);
  ForEachInRun<int64_t>(c, n - 1, AtEnd::kStop, [out, &v, unpack](int32_t i, int64_t delta) {
    v = WrapAdd(v, delta);
    out[i + 1].i64 = unpack(v);
  });
}

void DecodeIntArray_56_Index(SeriesCell* out, int32_t n, ReadCursor& c) {
  if (out == nullptr) {
    ZLOG_ERROR("DecodeIntArray_56_Index: 0x%p, %d", static_cast<void*>(out), n);
    return;
  }
  if (n < 1) return;
  const int32_t k = n / 8 + (n % 8 != 0 ? 1 : 0);
  if (k > c.Remaining()) {
    ZLOG_ERROR("DecodeIntArray_56_Index: out of memory: %d", k + 1);
    return;
  }
  // The flag bytes are read in place; no scratch copy is needed.
  const uint8_t* bits = c.data + c.position;
  for (int32_t i = 0; i < n; ++i) out[i].i64 = (bits[i / 8] & (0x80 >> (i % 8))) ? 0 : 1;
  c.position += k;
}

}  // namespace zarv
