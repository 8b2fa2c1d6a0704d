// Snapshot messages on the server side; layouts in the header and next to the
// client's decoders of the same names.
#include "lib/snapshot_msgs.h"

#include <algorithm>

#include "lib/series_trend_kline.h"

namespace zarvsim {
namespace {

// One stream column: its first cell unsigned or signed, then signed deltas.
void PutColumn(Bytes& out, const std::vector<int64_t>& cells, bool signedFirst) {
  if (signedFirst) {
    PutIntArray_Int64_Diff_Int64(out, cells);
  } else {
    PutIntArray_UInt32_Diff_Int64(out, cells);
  }
}

// Writes the row count, then exactly columns columns, whatever the table holds. signedColumn is an
// index; a caller with no signed column passes the column count, an index the loop never reaches.
Bytes PutL2Table(const SimL2Table& t, size_t columns, size_t signedColumn) {
  Bytes b;
  // Column 0 alone sets the row count, so the other columns must have the same length.
  const size_t rows = t.columns.empty() ? 0 : t.columns[0].size();
  PutUInt(b, static_cast<uint32_t>(rows));
  // An empty table is just the count 0: no column follows, and the caller's trailing numbers come
  // right after it.
  if (rows == 0) return b;
  for (size_t c = 0; c < columns; ++c) {
    // A column missing from the table goes out as zeros, because the number of columns is not on
    // the wire. Columns beyond the requested number are ignored.
    const std::vector<int64_t> empty(rows, 0);
    PutColumn(b, c < t.columns.size() ? t.columns[c] : empty, c == signedColumn);
  }
  return b;
}

void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// The packed form of a date: day in bits 0..4, month 5..8, year - 1949 from bit 9.
int64_t PackQEDate(int64_t yyyymmdd) {
  // 20240315 gives 75 << 9 | 3 << 5 | 15 = 38400 + 96 + 15 = 38511. A day fits 5 bits and a month
  // 4, so the parts never overlap.
  return ((yyyymmdd / 10000 - 1949) << 9) | ((yyyymmdd / 100 % 100) << 5) | (yyyymmdd % 100);
}

// The caller writes the count first. A value type not tested below sends its symbol, type and
// factor and no value.
void PutGroupEntries(Bytes& b, const std::vector<SimGroupEntry>& entries) {
  for (const SimGroupEntry& e : entries) {
    PutUInt(b, e.symbol);
    PutUInt(b, e.valueType);
    PutUInt(b, e.factor);
    if (e.valueType == 4 || e.valueType == 7) {
      PutString(b, e.text);
    } else if (e.valueType == 0 || e.valueType == 2 || e.valueType == 3) {
      PutInt(b, e.number);
    }
  }
}

// Numbers below 129 that 64 still sends signed (volumes, amounts and the like).
bool SignedIn64(uint32_t i) {
  // Asked only for plain numbers below 129 in message 64; from 129 on they go signed without this
  // test.
  return i == 8 || i == 9 || i == 10 || i == 59 || i == 78 || i == 80 || i == 81 || i == 82;
}

// A Number or PackedTime entry of a message that sends every number signed.
void PutSignedValue(Bytes& b, const SimEntry& e) {
  switch (e.form) {
    case SimEntry::Form::Text:
      PutString(b, e.text);
      break;
    case SimEntry::Form::Body:
      // A body carries no overall length, so a reader has to know its layout from the indicator
      // number to find the next entry.
      Append(b, e.body);
      break;
    default:
      // PackedTime also lands here and goes out as the plain number HHMMSS; the two-byte form is
      // chosen in EncodeQuoteUpdate before this function is called.
      PutInt(b, e.number);
      break;
  }
}

}  // namespace

bool IsTextIndicator(uint32_t i) {
  return (i >= 130 && i <= 133) || i == 153 || i == 158 || i == 480 || i == 564 || i == 568 || i == 629 ||
         i == 639 || (i >= 901 && i <= 1022);
}

Bytes BodyLadder(const std::vector<uint32_t>& values) {
  Bytes b;
  PutUInt(b, static_cast<uint32_t>(values.size()));
  for (uint32_t v : values) PutUInt(b, v);
  return b;
}

Bytes BodyPriceRows(const std::vector<SimPriceRow>& rows) {
  Bytes b;
  PutUInt(b, static_cast<uint32_t>(rows.size()));
  // Rows are turned into columns first, since each delta runs down a column, from one row's price
  // to the next row's price.
  std::vector<int64_t> price, second, third;
  for (const SimPriceRow& r : rows) {
    price.push_back(r.price);
    second.push_back(r.second);
    third.push_back(r.third);
  }
  PutIntArray_Int64_Diff_Int64(b, price);
  PutIntArray_Int64_Diff_Int64(b, second);
  PutIntArray_Int64_Diff_Int64(b, third);
  return b;
}

Bytes BodyListRows(const std::vector<SimListRow>& rows) {
  Bytes b;
  PutUInt(b, static_cast<uint32_t>(rows.size()));
  for (const SimListRow& r : rows) {
    PutInt(b, r.price);
    PutInt(b, r.second);
    PutInt(b, r.third);
    // This count is signed, unlike the row count above, so 64 numbers already need two bytes.
    // Numbers 100, 103, 101 follow as 100, 3, -2.
    PutInt(b, static_cast<int64_t>(r.numbers.size()));
    for (size_t i = 0; i < r.numbers.size(); ++i)
      PutInt(b, i == 0 ? r.numbers[0] : r.numbers[i] - r.numbers[i - 1]);
  }
  return b;
}

Bytes BodyDividends(const std::vector<SimDividendRow>& rows) {
  Bytes b;
  PutUInt(b, static_cast<uint32_t>(rows.size()));
  for (const SimDividendRow& r : rows) {
    PutUInt(b, r.days);
    // A negative value travels as its 32-bit pattern: -1 becomes 4294967295 and takes five bytes.
    PutUInt(b, static_cast<uint32_t>(r.value));
    PutString(b, r.plan);
  }
  return b;
}

Bytes BodyDatedValues(uint32_t indicator, const std::vector<SimDatedValue>& rows) {
  Bytes b;
  PutUInt(b, static_cast<uint32_t>(rows.size()));
  // With no rows the body ends after the count, and neither array is written.
  if (rows.empty()) return b;
  std::vector<int64_t> dates, values;
  for (const SimDatedValue& r : rows) {
    // For 152 the deltas are taken between packed dates, not days: 20240331 packs to 38527 and
    // 20240401 to 38529, a delta of 2. The array writer chosen below must match this choice.
    dates.push_back(indicator == 152 ? PackQEDate(r.date) : r.date);
    values.push_back(r.value);
  }
  if (indicator == 152) {
    PutIntArray_Int64_Diff_Int64(b, dates);
  } else {
    PutDateArray_UInt32_Diff_UInt32(b, dates);
  }
  PutIntArray_Int64_Diff_Int64(b, values);
  return b;
}

Bytes BodyL2Orders(const SimL2Table& table, uint32_t n) {
  Bytes b = PutL2Table(table, kL2OrderColumns, 6);  // column 80 starts signed
  PutUInt(b, n);
  return b;
}

Bytes BodyL2DealReverts(const SimL2Table& table, uint32_t n) {
  // Passing the column count as signedColumn means every column starts unsigned.
  Bytes b = PutL2Table(table, kL2RevertColumns, kL2RevertColumns);
  PutUInt(b, n);
  return b;
}

Bytes BodyL2Deals(const SimL2Table& table, uint32_t a, int64_t bValue) {
  Bytes b = PutL2Table(table, kL2DealColumns, kL2DealColumns);
  // The two closing numbers differ in form, the first unsigned and the second signed, and both are
  // sent even when the table is empty.
  PutUInt(b, a);
  PutInt(b, bValue);
  return b;
}

Bytes BodyOrderQueue(const SimQueue& q) {
  Bytes b;
  PutUInt(b, q.value1);
  PutUInt(b, q.value2);
  PutUInt(b, q.imageStatus);
  PutUInt(b, static_cast<uint32_t>(q.levels.size()));
  // Only a full image or an update carries levels. For another status the body stops here, with
  // the level count already written.
  if (q.imageStatus != 1 && q.imageStatus != 2) return b;
  for (const SimQueueLevel& l : q.levels) {
    // The level's op is sent in updates only; a full image has none, and its orders are plain
    // volumes without deltas.
    if (q.imageStatus == 2) PutUInt(b, l.op);
    PutUInt(b, l.price);
    PutUInt(b, l.levelValue);
    PutUInt(b, static_cast<uint32_t>(l.orders.size()));
    if (q.imageStatus == 1) {
      for (const SimQueueOrder& o : l.orders) PutUInt(b, o.volume);
      continue;
    }
    for (size_t j = 0; j < l.orders.size(); ++j) {
      const SimQueueOrder& o = l.orders[j];
      if (l.op == 1 || l.op == 3) {
        // Ops 1 and 3 send one number per order, the first unsigned and the rest as signed deltas:
        // volumes 500, 300, 800 go out as 500, -200, 500.
        const uint32_t v = l.op == 1 ? o.volume : o.position;
        if (j == 0) {
          PutUInt(b, v);
        } else {
          const uint32_t prev = l.op == 1 ? l.orders[j - 1].volume : l.orders[j - 1].position;
          // Both sides are widened before subtracting, because 300 - 500 in uint32_t would wrap to
          // a huge positive number.
          PutInt(b, static_cast<int64_t>(v) - static_cast<int64_t>(prev));
        }
      } else if (l.op == 2) {
        // Here each order names its own op, which decides the fields after it. Position comes
        // before volume when both are sent, and nothing is delta-coded.
        PutUInt(b, o.op);
        if (o.op == 1) PutUInt(b, o.volume);
        if (o.op == 3) PutUInt(b, o.position);
        if (o.op == 2) {
          PutUInt(b, o.position);
          PutUInt(b, o.volume);
        }
      }
    }
  }
  return b;
}

Bytes BodyEvents(int64_t factor, const std::vector<SimEvent>& events) {
  Bytes b;
  // The factor comes before the count and is sent even without events, whereas BodyNeeq puts it
  // after the count and drops it when there are no rows.
  PutInt(b, factor);
  PutUInt(b, static_cast<uint32_t>(events.size()));
  for (const SimEvent& e : events) {
    PutUInt(b, e.type);
    PutUInt(b, e.id);
    PutUInt(b, e.data);
    PutUInt(b, e.extra);
    PutString(b, e.code);
    PutUInt(b, static_cast<uint32_t>(e.fields.size()));
    for (const SimEventField& f : e.fields) {
      PutUInt(b, f.index);
      // The raw value is written as given; the factor is not applied to it here.
      PutInt(b, f.raw);
    }
    PutString(b, e.comments);
  }
  return b;
}

Bytes BodyOtcOptions(const std::vector<SimOtcRow>& rows) {
  Bytes b;
  PutUInt(b, static_cast<uint32_t>(rows.size()));
  for (const SimOtcRow& r : rows) {
    PutString(b, r.code);
    PutInt(b, r.factor);
    // No count precedes the values, so changing kOtcValues changes the wire layout of each row.
    for (int64_t v : r.values) PutInt(b, v);
  }
  return b;
}

// Taking the array by reference fixes its length at compile time: an array of another size does
// not compile.
Bytes BodyUserDefOptions(int64_t factor, const int64_t (&values)[kUserDefValues]) {
  Bytes b;
  PutInt(b, factor);
  for (int64_t v : values) PutInt(b, v);
  return b;
}

Bytes BodyNeeq(int64_t factor, const std::vector<SimNeeqRow>& rows) {
  Bytes b;
  PutUInt(b, static_cast<uint32_t>(rows.size()));
  if (rows.empty()) return b;
  PutInt(b, factor);
  for (const SimNeeqRow& r : rows)
    for (int64_t v : r.values) PutInt(b, v);
  return b;
}

Bytes BodyGroup(const std::vector<SimGroupEntry>& entries) {
  Bytes b;
  PutUInt(b, static_cast<uint32_t>(entries.size()));
  PutGroupEntries(b, entries);
  return b;
}

SimEntry NumberEntry(uint32_t indicator, int64_t value) {
  SimEntry e;
  e.indicator = indicator;
  e.number = value;
  return e;
}

SimEntry TextEntry(uint32_t indicator, const std::string& text) {
  SimEntry e;
  e.indicator = indicator;
  e.form = SimEntry::Form::Text;
  e.text = text;
  return e;
}

SimEntry BodyEntry(uint32_t indicator, Bytes body) {
  SimEntry e;
  e.indicator = indicator;
  e.form = SimEntry::Form::Body;
  e.body = std::move(body);
  return e;
}

Bytes PackedTimeBytes(int64_t hhmmss) {
  // Hours are stored less 8 so that 8 to 23 fit four bits. An hour outside that range is clamped
  // while its minutes and seconds stay: 73000 is sent as 08:30:00.
  const int64_t h = std::clamp<int64_t>(hhmmss / 10000, 8, 23) - 8;
  const uint32_t u = static_cast<uint32_t>((h << 12) | ((hhmmss / 100 % 100) << 6) | (hhmmss % 100));
  // The high byte goes first and there are no stop bits. 93015 gives 1 << 12 | 30 << 6 | 15 =
  // 0x178F, sent as 0x17, 0x8F.
  return {static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u)};
}

Bytes EncodeQuoteUpdate(uint32_t msgType, const SimSecurity& s, std::optional<uint32_t> packetID) {
  Bytes b;
  // The leading number tells the three shapes of a quote message apart: 0 a single number, 1 one
  // security, 2 a group.
  PutUInt(b, 1);
  PutCode(b, s.code);
  PutUInt(b, static_cast<uint32_t>(s.entries.size()));
  for (const SimEntry& e : s.entries) {
    PutUInt(b, e.indicator);
    // Only message 64 has unsigned and packed-time forms; for other types each plain number goes
    // signed.
    if (msgType != 64) {
      PutSignedValue(b, e);
    } else if (e.form == SimEntry::Form::PackedTime) {
      Append(b, PackedTimeBytes(e.number));
    } else if (e.form == SimEntry::Form::Number && e.indicator < 129 && !SignedIn64(e.indicator)) {
      // The cast keeps 32 bits, so the number must lie between 0 and 4294967295 here. The form
      // matters to the reader: 100 takes one byte unsigned but two signed.
      PutUInt(b, static_cast<uint32_t>(e.number));
    } else {
      PutSignedValue(b, e);
    }
  }
  return EncodeFrame(msgType, b, packetID);
}

Bytes EncodeQuoteNumber(uint32_t msgType, uint32_t number, std::optional<uint32_t> packetID) {
  Bytes b;
  PutUInt(b, 0);
  PutUInt(b, number);
  return EncodeFrame(msgType, b, packetID);
}

namespace {

// Shared by the flagged quote message and message 29, which sends the same bytes without a leading
// flag.
Bytes GroupBody(const SimGroup& g) {
  Bytes b;
  PutCode(b, g.code);
  PutUInt(b, g.groupIndex);
  Append(b, BodyGroup(g.entries));
  return b;
}

}  // namespace

Bytes EncodeGroupedQuote(uint32_t msgType, const SimGroup& group, std::optional<uint32_t> packetID) {
  Bytes b;
  PutUInt(b, 2);
  Append(b, GroupBody(group));
  return EncodeFrame(msgType, b, packetID);
}

Bytes EncodeGroupedSymbols29(const SimGroup& group, std::optional<uint32_t> packetID) {
  return EncodeFrame(29, GroupBody(group), packetID);
}

Bytes EncodeSimpleIndicatorsMsg(uint32_t msgType, const std::vector<SimSecurity>& securities,
                                std::optional<uint32_t> packetID) {
  Bytes b;
  PutUInt(b, static_cast<uint32_t>(securities.size()));
  for (const SimSecurity& s : securities) {
    PutCode(b, s.code);
    // The entries are picked before any is written because their count goes first. The pointers
    // stay valid since s.entries is not changed meanwhile.
    std::vector<const SimEntry*> kept;
    // Bodies are dropped, and so is an entry whose form disagrees with IsTextIndicator, such as a
    // number under 153. A PackedTime counts as a number.
    for (const SimEntry& e : s.entries)
      if (e.form != SimEntry::Form::Body && (e.form == SimEntry::Form::Text) == IsTextIndicator(e.indicator))
        kept.push_back(&e);
    PutUInt(b, static_cast<uint32_t>(kept.size()));
    for (const SimEntry* e : kept) {
      PutUInt(b, e->indicator);
      PutSignedValue(b, *e);
    }
  }
  return EncodeFrame(msgType, b, packetID);
}

Bytes EncodeMaskedSubscribe(uint32_t msgType, const std::vector<uint32_t>& numbers,
                            const std::vector<SimSecurity>& securities, std::optional<uint32_t> packetID) {
  // One bit per number, rounded up to whole bytes: 8 numbers need one byte, 9 need two.
  const size_t maskBytes = (numbers.size() + 7) / 8;
  Bytes b;
  PutUInt(b, static_cast<uint32_t>(numbers.size()));
  for (uint32_t v : numbers) PutUInt(b, v);
  PutUInt(b, static_cast<uint32_t>(securities.size()));
  for (const SimSecurity& s : securities) {
    PutCode(b, s.code);
    Bytes mask(maskBytes, 0);
    std::vector<const SimEntry*> selected;
    for (size_t p = 0; p < numbers.size(); ++p) {
      // Searching in the order of numbers puts the values in mask order. If a security holds an
      // indicator twice, the first entry is used.
      auto it = std::find_if(s.entries.begin(), s.entries.end(),
                             [&](const SimEntry& e) { return e.indicator == numbers[p]; });
      if (it == s.entries.end()) continue;
      // Bits count from the high end of each byte: position 0 sets 0x80 in byte 0, position 9 sets
      // 0x40 in byte 1.
      mask[p / 8] |= static_cast<uint8_t>(0x80 >> (p % 8));
      selected.push_back(&*it);
    }
    // The mask has no length of its own; its size follows from the count of numbers at the start
    // of the message.
    Append(b, mask);
    PutUInt(b, static_cast<uint32_t>(selected.size()));
    // Values go without their indicator numbers, which the mask bits supply.
    for (const SimEntry* e : selected) PutSignedValue(b, *e);
  }
  return EncodeFrame(msgType, b, packetID);
}

}  // namespace zarvsim
