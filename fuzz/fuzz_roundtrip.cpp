// Round trip: the input chooses a record and its field values, zarvsim encodes
// it as the server would, DecodeMessage decodes it, and the decoded record
// must say what was encoded; any difference aborts with both sides printed.
// Families: quote updates (64, 72), simple indicators (33), day K-lines (3),
// recent deals (18) and level-2 order queues (91 inside 64).
//
// Values are checked after the library's own scaling (SetIndicatorValue with
// the factor the decoder looks up), so what the round trip tests is the wire
// form: stop-bit widths and signs, deltas, code compression, counts and order.
#include <fuzzer/FuzzedDataProvider.h>

#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "codec/stopbit.h"
#include "coderules/factor.h"
#include "decoders/common/snapshot_records.h"
#include "fuzz_support.h"
#include "lib/series_trend_kline.h"
#include "lib/snapshot_msgs.h"

namespace {

using zarvsim::Bytes;

// Prints both sides and traps, so it does not return. The callers rely on that: after a failed
// null or count check, the lines that follow would read through the bad pointer or index.
[[noreturn]] void Mismatch(const char* what, const std::string& code, long long want, long long got) {
  std::fprintf(stderr, "round trip mismatch: %s of %s: encoded %lld, decoded %lld\n", what, code.c_str(),
               want, got);
  __builtin_trap();
}

// The arguments are evaluated before ok is tested. A caller that prints a field of a possibly null
// record therefore has to guard it, as in p ? p->snapshotCount : -1.
void Check(bool ok, const char* what, const std::string& code, long long want = 0, long long got = 0) {
  if (!ok) Mismatch(what, code, want, got);
}

// Compares whole texts and prints them in brackets, which makes a lost or added blank at either
// end visible.
void CheckCode(const std::string& sent, const char* got, const char* what) {
  if (sent == got) return;
  std::fprintf(stderr, "round trip mismatch: %s: encoded [%s], decoded [%s]\n", what, sent.c_str(), got);
  __builtin_trap();
}

// Codes that compress in each of their ways: A-share numbers (six digits, as
// the client shows them), letters with a suffix, and a few fixed ones.
std::string PickCode(FuzzedDataProvider& in) {
  static const char* const kCodes[] = {"600000.SH", "000001.SZ", "399001.SZ", "0700.HK",   "IF2406.CFE",
                                       "HSI.HI",    "AAPL.O",    "510050.SH", "123456.SH", "ABCD.O"};
  static const char* const kSuffixes[] = {"HK", "O", "XX", "CFE", "SHF", "HI", "N", "IB", "L", "UX"};
  switch (in.ConsumeIntegralInRange<int>(0, 2)) {
    case 0:
      return kCodes[in.ConsumeIntegralInRange<size_t>(0, std::size(kCodes) - 1)];
    case 1: {
      char number[16];
      // Six digits with leading zeros: 42 becomes "000042", and with the suffix "000042.SH".
      std::snprintf(number, sizeof(number), "%06u", in.ConsumeIntegralInRange<uint32_t>(0, 999999));
      return std::string(number) + (in.ConsumeBool() ? ".SH" : ".SZ");
    }
    default: {
      // At least two letters: a one-byte text reads as the empty text.
      std::string letters;
      const auto n = in.ConsumeIntegralInRange<size_t>(2, 6);
      for (size_t i = 0; i < n; ++i)
        letters += static_cast<char>('A' + in.ConsumeIntegralInRange<int>(0, 25));
      return letters + "." + kSuffixes[in.ConsumeIntegralInRange<size_t>(0, std::size(kSuffixes) - 1)];
    }
  }
}

// A text as the server sends it: printable, without a terminator inside.
std::string PickText(FuzzedDataProvider& in) {
  std::string s = in.ConsumeRandomLengthString(40);
  // Maps every byte into 0x20 to 0x7E. Byte 0xFF is 255, the remainder by 95 is 65, and 0x20 plus
  // 65 gives "a". The cast to unsigned comes first because a negative char would give a negative
  // remainder.
  for (char& ch : s) ch = static_cast<char>(0x20 + (static_cast<uint8_t>(ch) % 0x5F));
  return s;
}

// The indicators below 129 that a type 64 message carries with a sign: 8, 9, 10, 59, 78, 80, 81
// and 82. PickEntry must agree with the encoder here, or it would choose values the wire form
// cannot hold.
bool SignedIn64(uint32_t id) {
  return id == 8 || id == 9 || id == 10 || id == 59 || (id >= 78 && id <= 82 && id != 79);
}

// A plain or text indicator, no body, no packed time and none that builds a table.
uint32_t PickIndicator(FuzzedDataProvider& in) {
  // Draws until an id fits. This ends even on an empty input: the draw is then 0, which the skip
  // list lets through, so the id is either accepted or replaced by 3.
  for (;;) {
    const uint32_t id = in.ConsumeIntegralInRange<uint32_t>(0, in.ConsumeBool() ? 140 : 1300);
    if (id == 2 || id == 127 || (id >= 89 && id <= 93) || id == 153) continue;
    if (zarvsim::IsPlainIndicator(id) || zarvsim::IsTextIndicator(id)) return id;
    if (in.remaining_bytes() == 0) return 3;
  }
}

// Decodes in the constructor and releases in the destructor, so a check function needs no cleanup
// of its own. The delivered type is kept because the release needs it, and it can differ from the
// type that was sent.
struct Decoded {
  void* record = nullptr;
  uint32_t type = 0;
  uint32_t packetID = 0;
  explicit Decoded(const Bytes& frame) {
    // Callers pass a temporary frame that is gone when the declaration ends. The checks then read
    // the record after the frame's memory has been freed, so the record must not point into it.
    record = zarv::DecodeMessage(frame.data(), frame.size(), type, packetID);
  }
  ~Decoded() { zarv::DeleteZarvPacket(record, static_cast<int32_t>(type)); }
  ZarvPacket* Packet() const { return static_cast<ZarvPacket*>(record); }
};

// An item against what the decoder must have made of (id, raw) or (id, text).
void CheckItem(const IndicatorItem& got, const zarvsim::SimEntry& sent, const IndicatorItem& want,
               const std::string& code) {
  // Id and kind are compared first, since the kind decides whether the value is read as a text or
  // as a number.
  Check(got.id == sent.indicator, "indicator", code, sent.indicator, got.id);
  Check(got.kind == want.kind, "value kind", code, want.kind, got.kind);
  if (want.kind == ZARV_KIND_TEXT) {
    // An empty text must arrive as an empty string and not as null. The two numbers passed along
    // are lengths for the message, with -1 standing for null.
    Check(got.value.text != nullptr && sent.text == got.value.text, "text", code,
          static_cast<long long>(sent.text.size()),
          got.value.text != nullptr ? static_cast<long long>(std::strlen(got.value.text)) : -1);
    return;
  }
  // Compares the whole value union byte by byte, so a double must match to the last bit. That is
  // possible because the expected item was scaled by the library's own functions.
  Check(std::memcmp(&got.value, &want.value, sizeof(want.value)) == 0, "value", code, sent.number,
        static_cast<long long>(got.value.i64));
  Check(got.keepsRaw == want.keepsRaw && got.raw == want.raw, "raw value", code, want.raw, got.raw);
}

// Chooses a value the message can carry. In type 64, most ids below 129 travel unsigned, so a
// negative number there could not come back as it was sent.
zarvsim::SimEntry PickEntry(FuzzedDataProvider& in, uint32_t msgType) {
  const uint32_t id = PickIndicator(in);
  if (zarvsim::IsTextIndicator(id)) return zarvsim::TextEntry(id, PickText(in));
  int64_t v = 0;
  if (msgType == 64 && id < 129 && !SignedIn64(id)) {
    v = in.ConsumeIntegral<uint32_t>();  // sent unsigned
  } else if (in.ConsumeBool()) {
    // Half of the signed values stay within 100 million either way. Drawing from all 64 bits alone
    // would almost never give a short number.
    v = in.ConsumeIntegralInRange<int64_t>(-100000000, 100000000);
  } else {
    v = in.ConsumeIntegral<int64_t>();
  }
  return zarvsim::NumberEntry(id, v);
}

// Encodes one security with 1 to 12 entries and checks the record that comes back: first the
// envelope, then the code and the item count, and last each item in the order sent.
void QuoteUpdate(FuzzedDataProvider& in) {
  const uint32_t msgType = in.ConsumeBool() ? 64 : 72;
  zarvsim::SimSecurity sec;
  sec.code = PickCode(in);
  const auto n = in.ConsumeIntegralInRange<size_t>(1, 12);
  for (size_t i = 0; i < n; ++i) sec.entries.push_back(PickEntry(in, msgType));
  const uint32_t id = in.ConsumeIntegral<uint32_t>();
  Decoded d(zarvsim::EncodeQuoteUpdate(msgType, sec, id));
  // Type 72 is delivered as 64 too, so the expected type does not depend on the one chosen above.
  Check(d.type == 64, "delivered type", sec.code, 64, d.type);
  Check(d.packetID == id, "packet ID", sec.code, id, d.packetID);
  ZarvPacket* p = d.Packet();
  Check(p != nullptr && p->snapshotCount == 1, "record count", sec.code, 1, p ? p->snapshotCount : -1);
  const SnapshotRecord* r = p->snapshotHead;
  CheckCode(sec.code, r->code, "code");
  // Must come before the loop, which indexes the decoded items up to n.
  Check(r->itemCount == static_cast<int32_t>(n), "item count", sec.code, static_cast<long long>(n),
        r->itemCount);
  for (size_t i = 0; i < n; ++i) {
    const zarvsim::SimEntry& e = sec.entries[i];
    IndicatorItem want{};
    zarv::InitIndicatorItem(want);
    if (e.form == zarvsim::SimEntry::Form::Text) {
      // For a text the kind is all that CheckItem takes from the expected item; the text itself is
      // compared with the sent entry.
      want.kind = ZARV_KIND_TEXT;
    } else {
      zarv::SetIndicatorRawValue(&want, sec.code.c_str(), e.indicator, e.number);
    }
    CheckItem(r->items[i], e, want, sec.code);
    zarv::DestroyIndicatorItem(want);
  }
}

// Puts one to three securities into a single message, which tests that the decoder finds where one
// ends and the next begins. Records are expected in the order they were encoded.
void SimpleIndicators(FuzzedDataProvider& in) {
  std::vector<zarvsim::SimSecurity> secs(in.ConsumeIntegralInRange<size_t>(1, 3));
  for (auto& sec : secs) {
    sec.code = PickCode(in);
    const auto n = in.ConsumeIntegralInRange<size_t>(1, 8);
    while (sec.entries.size() < n) {
      // An unwanted entry is drawn again instead of dropped, so the security still reaches n
      // entries. An exhausted input cannot hang the loop, as PickIndicator then gives 0 or 3.
      zarvsim::SimEntry e = PickEntry(in, 33);
      // 136 and 79 rescale the entries after them: the quote tests cover those.
      if (e.indicator != 136 && e.indicator != 79) sec.entries.push_back(e);
    }
  }
  Decoded d(zarvsim::EncodeSimpleIndicatorsMsg(33, secs));
  Check(d.type == 33, "delivered type", secs[0].code, 33, d.type);
  ZarvPacket* p = d.Packet();
  Check(p != nullptr && p->snapshotCount == static_cast<int32_t>(secs.size()), "record count", secs[0].code,
        static_cast<long long>(secs.size()), p ? p->snapshotCount : -1);
  const SnapshotRecord* r = p->snapshotHead;
  for (const auto& sec : secs) {
    CheckCode(sec.code, r->code, "code");
    Check(r->itemCount == static_cast<int32_t>(sec.entries.size()), "item count", sec.code);
    for (size_t i = 0; i < sec.entries.size(); ++i) {
      const zarvsim::SimEntry& e = sec.entries[i];
      IndicatorItem want{};
      zarv::InitIndicatorItem(want);
      if (e.form == zarvsim::SimEntry::Form::Text) {
        want.kind = ZARV_KIND_TEXT;
      } else if (zarv::KeepsRawValue(e.indicator)) {
        zarv::SetIndicatorValue(&want, e.indicator, e.number, 0, false);  // no 136 before it
      } else {
        zarv::SetIndicatorRawValue(&want, sec.code.c_str(), e.indicator, e.number);
      }
      CheckItem(r->items[i], e, want, sec.code);
      zarv::DestroyIndicatorItem(want);
    }
    // The count check above ties the list to secs, so the walk moves on one record per security.
    r = r->next;
  }
}

// Columns are found by indicator id, so the tests do not depend on their order in the table. The
// result is -1 when the id is absent, which callers must rule out before indexing.
int32_t ColumnOf(const SeriesTable* t, uint16_t id) {
  for (int32_t i = 0; i < t->columnCount; ++i) {
    if (t->indicatorIds[i] == id) return i;
  }
  return -1;
}

// Goes through calendar days because the packed form cannot be added to directly: 19900131 plus 1
// day is 19900201, not 19900132.
int64_t AddDays(int64_t yyyymmdd, int days) {
  using namespace std::chrono;
  const year_month_day ymd{year{static_cast<int>(yyyymmdd / 10000)},
                           month{static_cast<unsigned>(yyyymmdd / 100 % 100)},
                           day{static_cast<unsigned>(yyyymmdd % 100)}};
  const year_month_day next{sys_days{ymd} + std::chrono::days{days}};
  return static_cast<int>(next.year()) * 10000 + static_cast<unsigned>(next.month()) * 100 +
         static_cast<unsigned>(next.day());
}

void CheckPrice(double got, int64_t raw, int32_t factor, const char* what, const std::string& code) {
  // The raw price is narrowed to 32 bits before scaling. Prices built in this file stay below that
  // limit: the highest K-line price is 2^30 plus 2^20.
  const double want = static_cast<double>(static_cast<int32_t>(raw)) * zarv::FactorMultiplier(factor);
  // The tolerance grows with the price, and the small constant covers an expected value of 0. For
  // the message the decoded price is divided by the multiplier, so both printed numbers are in raw
  // units.
  Check(std::fabs(got - want) <= 1e-9 * std::fabs(want) + 1e-12, what, code, raw,
        static_cast<long long>(std::llround(got / zarv::FactorMultiplier(factor))));
}

void DayKLine(FuzzedDataProvider& in) {
  const std::string code = in.ConsumeBool() ? "600000.SH" : "000001.SZ";
  const auto factor = in.ConsumeIntegralInRange<uint32_t>(1, 4);
  std::vector<zarvsim::KLineRow> rows(in.ConsumeIntegralInRange<size_t>(1, 20));
  int64_t date = AddDays(19900101, in.ConsumeIntegralInRange<int>(0, 15000));
  for (auto& r : rows) {
    r.date = date;
    // Steps of 0 to 400 days give repeated dates as well as jumps over months and years, so the
    // date differences vary in size. Dates never go backwards.
    date = AddDays(date, in.ConsumeIntegralInRange<int>(0, 400));
    r.low = in.ConsumeIntegralInRange<int64_t>(0, 1 << 30);
    r.high = r.low + in.ConsumeIntegralInRange<int64_t>(0, 1 << 20);
    // Open and close are drawn inside the range from low to high. With low 1000 and high 1050,
    // both lie between 1000 and 1050.
    r.open = r.low + in.ConsumeIntegralInRange<int64_t>(0, r.high - r.low);
    r.close = r.low + in.ConsumeIntegralInRange<int64_t>(0, r.high - r.low);
    r.volume = in.ConsumeIntegralInRange<int64_t>(0, 1LL << 40);
    r.amount = in.ConsumeIntegralInRange<int64_t>(0, 1LL << 40);
  }
  Decoded d(zarvsim::EncodeDayKLine3(code, factor, in.ConsumeIntegralInRange<uint32_t>(0, 127),
                                     zarvsim::KLineForm::Etf_or_Lof, rows));
  ZarvPacket* p = d.Packet();
  Check(d.type == 3 && p != nullptr && p->seriesCount == 1, "table count", code, 1, p ? p->seriesCount : -1);
  const SeriesTable* t = p->seriesHead;
  CheckCode(code, t->code, "code");
  Check(t->rowCount == static_cast<int32_t>(rows.size()), "row count", code,
        static_cast<long long>(rows.size()), t->rowCount);
  // Ids 1, 7, 6, 3 and 5 are the date, low, high, open and close columns. They must all be present
  // before the loop uses them as indexes.
  const int32_t cd = ColumnOf(t, 1), cl = ColumnOf(t, 7), ch = ColumnOf(t, 6), co = ColumnOf(t, 3),
                cc = ColumnOf(t, 5);
  Check(cd >= 0 && cl >= 0 && ch >= 0 && co >= 0 && cc >= 0, "columns", code);
  for (size_t i = 0; i < rows.size(); ++i) {
    Check(t->columns[cd][i].i64 == rows[i].date, "date", code, rows[i].date, t->columns[cd][i].i64);
    const auto f = static_cast<int32_t>(factor);
    CheckPrice(t->columns[cl][i].d, rows[i].low, f, "low", code);
    CheckPrice(t->columns[ch][i].d, rows[i].high, f, "high", code);
    CheckPrice(t->columns[co][i].d, rows[i].open, f, "open", code);
    CheckPrice(t->columns[cc][i].d, rows[i].close, f, "close", code);
  }
}

void Deals(FuzzedDataProvider& in) {
  const std::string code = in.ConsumeBool() ? "600000.SH" : "000001.SZ";
  zarvsim::DealsSection deals;
  deals.form = zarvsim::DealForm::A;
  // The start lies between 9:00 and 11:00. Even 29 steps of 600 seconds after 11:00 reach just
  // 15:50, so the time never passes midnight.
  int64_t seconds = in.ConsumeIntegralInRange<int64_t>(9 * 3600, 11 * 3600);
  int64_t price = in.ConsumeIntegralInRange<int64_t>(0, 1 << 28);
  const auto n = in.ConsumeIntegralInRange<size_t>(1, 30);
  for (size_t i = 0; i < n; ++i) {
    zarvsim::DealRow r;
    // Packs the seconds of the day as hours, minutes and seconds in decimal digits. 34265 seconds
    // are 9 h, 31 min and 5 s, giving 93105.
    r.time = seconds / 3600 * 10000 + seconds / 60 % 60 * 100 + seconds % 60;
    seconds += in.ConsumeIntegralInRange<int64_t>(0, 600);
    r.price = price;
    // Prices move by at most 5000 either way from deal to deal, so both signs of a difference
    // occur. The floor at 0 keeps the price from turning negative.
    price = std::max<int64_t>(0, price + in.ConsumeIntegralInRange<int64_t>(-5000, 5000));
    r.volume = in.ConsumeIntegralInRange<int64_t>(0, 1 << 30);
    r.buy = in.ConsumeBool() ? 1 : 0;
    r.count = in.ConsumeIntegralInRange<int64_t>(0, 1000);
    deals.rows.push_back(r);
  }
  deals.transactions = in.ConsumeIntegralInRange<uint32_t>(0, 3);
  deals.dealCount = in.ConsumeIntegral<uint16_t>();
  Decoded d(zarvsim::EncodeLast24Deal18(code, deals));
  ZarvPacket* p = d.Packet();
  Check(d.type == 18 && p != nullptr && p->seriesCount == 1, "table count", code, 1, p ? p->seriesCount : -1);
  const SeriesTable* t = p->seriesHead;
  Check(t->rowCount == static_cast<int32_t>(n), "row count", code, static_cast<long long>(n), t->rowCount);
  const int32_t ct = ColumnOf(t, 2), cp = ColumnOf(t, 3);
  Check(ct >= 0 && cp >= 0, "columns", code);
  // This encoder takes no factor, unlike the K-line one, so the expected scale is looked up from
  // the code and indicator 3.
  const int32_t factor = zarv::GetFactor(code.c_str(), 3);
  for (size_t i = 0; i < n; ++i) {
    Check(t->columns[ct][i].i64 == deals.rows[i].time, "time", code, deals.rows[i].time,
          t->columns[ct][i].i64);
    CheckPrice(t->columns[cp][i].d, deals.rows[i].price, factor, "price", code);
  }
}

// Sends a level-2 queue as the body of indicator 91 in a type 64 quote update and expects it back
// in the packet's queue list, not among the snapshot records.
void OrderQueue(FuzzedDataProvider& in) {
  const std::string code = PickCode(in);
  zarvsim::SimQueue q;
  q.value1 = in.ConsumeIntegral<uint32_t>();
  q.value2 = in.ConsumeIntegral<uint32_t>();
  q.imageStatus = 1;
  // At least one level, and below at least one order per level, so an empty queue is not part of
  // this test.
  q.levels.resize(in.ConsumeIntegralInRange<size_t>(1, 10));
  for (auto& l : q.levels) {
    l.price = in.ConsumeIntegral<uint32_t>();
    l.levelValue = in.ConsumeIntegral<uint32_t>();
    l.orders.resize(in.ConsumeIntegralInRange<size_t>(1, 12));
    for (auto& o : l.orders) o.volume = in.ConsumeIntegral<uint32_t>();
  }
  zarvsim::SimSecurity sec{code, {zarvsim::BodyEntry(91, zarvsim::BodyOrderQueue(q))}};
  Decoded d(zarvsim::EncodeQuoteUpdate(64, sec));
  ZarvPacket* p = d.Packet();
  Check(d.type == 64 && p != nullptr && p->queueCount == 1, "queue count", code, 1, p ? p->queueCount : -1);
  const L2OrderQueue* got = p->queueHead;
  CheckCode(code, got->code, "queue code");
  Check(got->value1 == q.value1 && got->value2 == q.value2, "queue values", code, q.value1, got->value1);
  // The level count is settled before the loop indexes the decoded levels; the order count inside
  // the loop does the same for the orders.
  Check(got->levelCount == static_cast<int32_t>(q.levels.size()), "level count", code,
        static_cast<long long>(q.levels.size()), got->levelCount);
  for (size_t i = 0; i < q.levels.size(); ++i) {
    const zarvsim::SimQueueLevel& l = q.levels[i];
    const L2QueueLevel& g = got->levels[i];
    // An exact comparison, so the expected price must be formed by the same multiplication. Raw
    // 12345 gives 12.345, while dividing by 1000 could differ in the last bit.
    Check(g.price == static_cast<double>(l.price) * 0.001, "level price", code, l.price,
          static_cast<long long>(std::llround(g.price * 1000)));
    Check(g.levelValue == l.levelValue, "level value", code, l.levelValue, g.levelValue);
    Check(g.orderCount == static_cast<int32_t>(l.orders.size()), "order count", code,
          static_cast<long long>(l.orders.size()), g.orderCount);
    for (size_t j = 0; j < l.orders.size(); ++j) {
      Check(g.orders[j].volume == l.orders[j].volume, "order volume", code, l.orders[j].volume,
            g.orders[j].volume);
    }
  }
}

}  // namespace

// Turns the debug log off once for the whole run; no input in this fuzzer switches it on.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zarvfuzz::SetDebugLog(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // The provider takes integers from the end of the input, so the last byte chooses the family. A
  // last byte of 7 leaves 2 after division by 5 and runs DayKLine; the remaining bytes supply its
  // values.
  switch (in.ConsumeIntegralInRange<int>(0, 4)) {
    case 0:
      QuoteUpdate(in);
      break;
    case 1:
      SimpleIndicators(in);
      break;
    case 2:
      DayKLine(in);
      break;
    case 3:
      Deals(in);
      break;
    case 4:
      OrderQueue(in);
      break;
  }
  return 0;
}
