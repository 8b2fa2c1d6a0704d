// The simulated market's answers to the client's data requests: every value
// is derived from the requested codes, so the same request gets the same answer.
#include <algorithm>

#include "lib/history_sim.h"
#include "lib/market.h"
#include "lib/series_rank_history.h"
#include "lib/series_trend_kline.h"
#include "lib/server.h"

namespace zarvsim {

namespace {

constexpr uint32_t kPriceFactor = 2;  // two decimals, as SimValue prices
constexpr uint32_t kDayKLineFlags = 0x35;
constexpr uint32_t kQERows = 3;
constexpr uint32_t kHistoryTypeWithQueues = 11;
constexpr uint32_t kQueueLevels = 5;
constexpr size_t kRawEchoBytes = 64;       // bytes of a raw request shown in its answer
constexpr uint32_t kSectorChartCount = 9;  // the fixed chart count of message 9

// The members of a sector answer: the request's own code list, or a fixed sector.
std::vector<std::string> Members(const DecodedRequest& r) {
  if (!r.codes.empty()) return r.codes;
  return {"600000.SH", "600036.SH", "000001.SZ", "000002.SZ"};
}

int64_t Num(const DecodedRequest& r, size_t i) { return i < r.numbers.size() ? r.numbers[i] : 0; }

SimSectorChart Chart(uint32_t indicator, const std::vector<std::string>& members) {
  SimSectorChart chart{indicator, {}};
  for (const auto& code : members) {
    int64_t price = SimValue(code, 3, 0);
    chart.entries.push_back({code, 2, price, SimValue(code, 12, 0), SimValue(code, indicator, 0)});
  }
  return chart;
}

// Members ordered by the sort indicator, highest first.
std::vector<std::string> Ranked(const DecodedRequest& r, uint32_t sortItem) {
  std::vector<std::string> members = Members(r);
  std::stable_sort(members.begin(), members.end(), [&](const std::string& a, const std::string& b) {
    return SimValue(a, sortItem, 0) > SimValue(b, sortItem, 0);
  });
  return members;
}

// History type 11: the bid queue below and the ask queue above the price at
// which the live book opens, in thousandths; volumes in lots of 100.
Bytes QueueAnswer(const DecodedRequest& r, const MarketHistory& h) {
  QEData qe;
  qe.form = static_cast<uint32_t>(Num(r, 0));
  qe.code = r.code;
  qe.p1 = static_cast<uint32_t>(Num(r, 2));
  qe.p2 = static_cast<uint32_t>(Num(r, 3));
  qe.x1 = static_cast<uint32_t>(Num(r, 4));
  qe.x2 = static_cast<uint32_t>(Num(r, 5));
  qe.rows = 1;
  const int64_t price = OpeningPrice(h.seed, r.code) * 10;  // two decimals to thousandths
  QEQueue bid, ask;
  bid.value1 = ask.value1 = 1;
  bid.value2 = 0;
  ask.value2 = 1;
  for (uint32_t i = 0; i < kQueueLevels; ++i) {
    QEQueueLevel b{price - 10 * (i + 1), i + 1, {}}, a{price + 10 * i, i + 1, {}};
    for (uint32_t k = 0; k <= i; ++k) {
      b.volumes.push_back(100 * (k + 1 + i));
      a.volumes.push_back(100 * (k + 2));
    }
    bid.levels.push_back(b);
    ask.levels.push_back(a);
  }
  return EncodeQEDataQueues21(qe, bid, ask, r.packetID);
}

// Raw data: one 48 text naming what arrived ("raw N bytes: HEX", at most
// kRawEchoBytes shown). Text messages carry no packet ID.
Bytes RawAnswer(const DecodedRequest& r) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string text = "raw " + std::to_string(r.payload.size()) + " bytes:";
  for (size_t i = 0; i < r.payload.size() && i < kRawEchoBytes; ++i) {
    text += ' ';
    text += kHex[r.payload[i] >> 4];
    text += kHex[r.payload[i] & 15];
  }
  if (r.payload.size() > kRawEchoBytes) text += " ...";
  return EncodeType48(text);
}

// The K-line form of 21 (history type 2, form 2: a, b = period code, c = from,
// d = to): bars of the requested trading days; period codes 4 to 11 are the
// one-minute K-line periods 2 to 9, any other code gives day bars.
void KLineSeries(const DecodedRequest& r, const MarketHistory& h, QEData& qe) {
  const uint32_t periodCode = static_cast<uint32_t>(Num(r, 3)) & 0xFFFF;
  static const uint32_t kPeriodNumber[] = {0, 1, 2, 3,
                                           4, 5, 1, 6};  // periods 2..9, as the short form sends them
  const std::vector<KLineRow> bars =
      periodCode >= 4 && periodCode <= 11
          ? HistoryMinuteBars(h, r.code, MinutesOfPeriodNumber(kPeriodNumber[periodCode - 4]),
                              static_cast<uint32_t>(Num(r, 4)), static_cast<uint32_t>(Num(r, 5)))
          : HistoryDayBars(h, r.code, static_cast<uint32_t>(Num(r, 4)), static_cast<uint32_t>(Num(r, 5)));
  qe.rows = static_cast<uint32_t>(bars.size());
  QESeries date{1, 2, 0, {}, {}}, time{2, 0, 0, {}, {}}, open{3, 0, kPriceFactor, {}, {}},
      high{6, 0, kPriceFactor, {}, {}}, low{7, 0, kPriceFactor, {}, {}}, close{5, 0, kPriceFactor, {}, {}},
      volume{8, 0, 0, {}, {}};
  for (const KLineRow& b : bars) {
    date.values.push_back(b.date);
    time.values.push_back(b.time);
    open.values.push_back(b.open);
    high.values.push_back(b.high);
    low.values.push_back(b.low);
    close.values.push_back(b.close);
    volume.values.push_back(b.volume);
  }
  qe.series = {date, open, high, low, close, volume};
  if (periodCode >= 4 && periodCode <= 11) qe.series.insert(qe.series.begin() + 1, time);
}

Bytes QEAnswer(const DecodedRequest& r, const MarketHistory& h) {
  QEData qe;
  qe.form = static_cast<uint32_t>(Num(r, 0));
  qe.code = r.code;
  qe.hisType = static_cast<uint32_t>(Num(r, 1));
  qe.p1 = static_cast<uint32_t>(Num(r, 2));
  qe.p2 = static_cast<uint32_t>(Num(r, 3));
  qe.x1 = static_cast<uint32_t>(Num(r, 4));
  qe.x2 = static_cast<uint32_t>(Num(r, 5));
  if (qe.hisType == 2 && qe.form == 2) {
    KLineSeries(r, h, qe);
    return EncodeQEDataPlus21(qe, r.packetID);
  }
  qe.rows = kQERows;
  int64_t base = SimValue(r.code, 3, 0);
  qe.series = {{1, 2, 0, {20240102, 20240103, 20240104}, {}},
               {3, 0, kPriceFactor, {base, base + 5, base - 3}, {}}};
  return EncodeQEDataPlus21(qe, r.packetID);
}

Bytes PlaybackAnswer(const DecodedRequest& r) {
  HisPlayData play;
  play.packetID = r.packetID.value_or(0);
  play.code = r.code;
  play.playType = Num(r, 2);
  int64_t price = SimValue(r.code, 3, 0);
  switch (play.playType) {
    case 0:
      play.snapshots = {{{3, price, ""}, {8, SimValue(r.code, 8, 0), ""}}};
      break;
    case 1:
    case 4:
      play.rows = 2;
      play.columns = {{3, {price, price + 1}, {}}};
      break;
    case 2:
      play.queues = {{1, 2, {{price * 100, {3, 5}}}}};
      break;
    case 3: {
      PlayRecord rec;
      rec.text1 = r.code;
      rec.a = {price, price + 1, price + 2};
      play.records = {rec};
      break;
    }
    default:
      break;
  }
  return EncodeHisPlayData44(play);
}

}  // namespace

std::vector<Bytes> SimulatedAnswers(const DecodedRequest& r) { return SimulatedAnswers(r, MarketHistory{}); }

std::vector<Bytes> SimulatedAnswers(const DecodedRequest& r, const MarketHistory& h) {
  if (!r.wellFormed) return {};
  const auto u = [&](size_t i) { return static_cast<uint32_t>(Num(r, i)); };
  switch (r.msgType) {
    case 21:
      // numbers: form, type, a, b [, c, d].
      if (Num(r, 1) == kHistoryTypeWithQueues) return {QueueAnswer(r, h)};
      return {QEAnswer(r, h)};
    case 17:
      // numbers: 1, from (the day of the trend).
      return {EncodeFormalizedTrend17(HistoryTrend(h, r.code, u(1)), r.packetID)};
    case 18:
      return {EncodeLast24Deal18(r.code, HistoryTrend(h, r.code, u(1)).deals.value_or(DealsSection{}),
                                 r.packetID)};
    case 3:
      // numbers: 1, from, to.
      return {EncodeDayKLine3(r.code, kPriceFactor, kDayKLineFlags, KLineForm::Etf_or_Lof,
                              HistoryDayBars(h, r.code, u(1), u(2)), r.packetID)};
    case 5:
      // numbers: 1, period number, from, to.
      return {EncodeOneMinuteKLine5(r.code, u(1), kPriceFactor, KLineForm::Others,
                                    HistoryMinuteBars(h, r.code, MinutesOfPeriodNumber(u(1)), u(2), u(3)),
                                    r.packetID)};
    case 48:
      return {RawAnswer(r)};
    case 9: {
      // numbers: reqType, 1, kind [, count]; every chart over the same members.
      std::vector<SimSectorChart> charts;
      const uint32_t ids[kSectorChartCount] = {3, 5, 6, 7, 8, 10, 12, 19, 59};
      for (uint32_t id : ids) charts.push_back(Chart(id, Members(r)));
      return {EncodeSectorCharts(9, static_cast<uint32_t>(Num(r, 0)), r.texts.empty() ? "" : r.texts[0],
                                 charts, r.packetID)};
    }
    case 52: {
      // numbers: reqType, 1, kind [, count], n, n x (id, mode), extra: one chart per indicator.
      size_t at = Num(r, 2) == 3 ? 4 : 3;
      size_t n = static_cast<size_t>(Num(r, at));
      std::vector<SimSectorChart> charts;
      for (size_t k = 0; k < n; ++k)
        charts.push_back(Chart(static_cast<uint32_t>(Num(r, at + 1 + 2 * k)), Members(r)));
      if (charts.empty()) charts.push_back(Chart(3, Members(r)));
      return {EncodeSectorCharts(52, static_cast<uint32_t>(Num(r, 0)), r.texts.empty() ? "" : r.texts[0],
                                 charts, r.packetID)};
    }
    case 34:
      // numbers: reqType, 1 [, count], sortItemID.
      return {EncodeSectorQuotesOrder34(static_cast<uint32_t>(Num(r, 0)),
                                        Ranked(r, static_cast<uint32_t>(r.numbers.back())), r.packetID)};
    case 40: {
      // numbers: reqType, 1, from, to [, count], sortItemID; ranks count from 1.
      std::vector<std::string> ranked = Ranked(r, static_cast<uint32_t>(r.numbers.back()));
      const auto total = static_cast<uint32_t>(ranked.size());
      const uint32_t from = std::max<uint32_t>(static_cast<uint32_t>(Num(r, 2)), 1);
      const uint32_t to = std::min<uint32_t>(static_cast<uint32_t>(Num(r, 3)), total);
      if (from > to)
        return {EncodePagedRankingList40(static_cast<uint32_t>(Num(r, 0)), 0, 0, 0, 0, 0, {}, r.packetID)};
      std::vector<PagedEntry> entries;
      for (uint32_t k = from; k <= to; ++k) entries.push_back({ranked[k - 1], ranked[k - 1]});
      return {EncodePagedRankingList40(static_cast<uint32_t>(Num(r, 0)), total, 0, 0, from, to, entries,
                                       r.packetID)};
    }
    case 51: {
      // numbers: reqType, sortItemID, from, to.
      RankedListMessage list;
      list.reqType = static_cast<uint32_t>(Num(r, 0));
      list.sectorName = r.texts.empty() ? "" : r.texts[0];
      list.value1 = Num(r, 1);
      list.value2 = static_cast<uint32_t>(Num(r, 2));
      list.value3 = static_cast<uint32_t>(Num(r, 3));
      if (r.texts.size() > 1) list.text = r.texts[1];
      const auto sortItem = static_cast<uint32_t>(Num(r, 1));
      list.ids = {sortItem};
      for (const auto& code : Ranked(r, sortItem))
        list.entries.push_back({code, {SimValue(code, sortItem, 0)}});
      return {EncodeRangedRankingList(51, list, r.packetID)};
    }
    case 43:
      // numbers: 1, ConditionType, ConditionID, 0, 0, 0.
      return {EncodeConditionSectorMember43(static_cast<uint32_t>(Num(r, 1)), Members(r), r.packetID)};
    case 23: {
      // numbers: 1, value1, value2, price x 1000, value3, value4.
      HoloLevel level{r.code, Num(r, 1), Num(r, 3), Num(r, 2), Num(r, 4), {100, 120, 70}};
      return {EncodeHoloLevel23(level, r.packetID)};
    }
    case 44:
      return {PlaybackAnswer(r)};
    default:
      return {};
  }
}

}  // namespace zarvsim
