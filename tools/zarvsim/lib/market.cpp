// The simulated market (MarketSim, see market.h) and the plain answers of
// masked subscribe data (24/25) and simple indicators (33/50) that predate it.
//
// Masked subscribe data:
//   count | count numbers | secTotal | secTotal x (code | mask bytes | n | n values)
// Simple indicators:
//   secTotal | secTotal x (code | n | n x (number | value))
#include "lib/market.h"

#include <algorithm>

#include "lib/server.h"
#include "lib/snapshot_msgs.h"

namespace zarvsim {

// Produces the feed's values in two ways. The free encoders compute them from code, number and
// tick alone and carry only plain numbers, those with neither a text nor a structured body.
// MarketSim instead keeps a book per code: Values and Answer read it, while Push picks a message
// type, has Step move each book and encodes one frame per security. Both paths build their content
// in Entries, which asks Structured whether a number has a body in that message type and then
// takes a body, a text or a number.
bool IsPlainIndicator(uint32_t i) {
  if (IsTextIndicator(i)) return false;
  // Structured bodies (tables, events, nested groups).
  switch (i) {
    case 57:
    case 58:
    case 150:
    case 152:
    case 155:
    case 156:
    case 560:
    case 766:
    case 808:
    case 885:
    case 891:
    case 892:
    case 893:
    case 1089:
    case 1090:
    case 1091:
    case 1092:
      return false;
    default:
      return true;
  }
}

// Stateless stand-alone values, unrelated to the books. With a base of 1500 and tick 2, indicator
// 3 gives 1500 + (14 + 3) % 50 = 1517, and indicator 8 gives 1500 * 9 + 200 = 13700.
int64_t SimValue(const std::string& code, uint32_t indicator, uint32_t tick) {
  uint32_t h = 2166136261u;
  for (char c : code) h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
  int64_t base = 1000 + static_cast<int64_t>(h % 5000);  // 10.00 .. 59.99 at two decimals
  if (indicator == 136) return 2;                        // the message's own price factor
  bool price = (indicator >= 3 && indicator <= 7) || (indicator >= 11 && indicator <= 30);
  if (price) return base + static_cast<int64_t>((tick * 7 + indicator) % 50);
  return (base * (indicator + 1) + tick * 100) % 100000000;
}

namespace {

// Sorted and without duplicates; the binary search in EncodeMaskedSubscribeData relies on the
// order.
std::vector<uint32_t> PlainNumbers(const std::vector<uint32_t>& in) {
  std::vector<uint32_t> out;
  for (uint32_t v : in)
    if (IsPlainIndicator(v)) out.push_back(v);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace

Bytes EncodeMaskedSubscribeData(uint32_t msgType, const std::vector<DecodedWatchItem>& items, uint32_t tick,
                                std::optional<uint32_t> packetID) {
  // With no securities no frame is built at all; the caller gets empty bytes.
  if (items.empty()) return {};
  std::vector<uint32_t> all;
  for (const auto& item : items) all.insert(all.end(), item.indicators.begin(), item.indicators.end());
  std::vector<uint32_t> numbers = PlainNumbers(all);
  // The list is sorted, so the cut drops the highest numbers. 249 numbers need 32 mask bytes.
  if (numbers.size() >= 250) numbers.resize(249);  // the client reads fewer than 250
  size_t maskBytes = (numbers.size() + 7) / 8;
  Bytes b;
  PutUInt(b, static_cast<uint32_t>(numbers.size()));
  for (uint32_t v : numbers) PutUInt(b, v);
  PutUInt(b, static_cast<uint32_t>(items.size()));
  for (const auto& item : items) {
    PutCode(b, item.code);
    std::vector<uint32_t> mine = PlainNumbers(item.indicators);
    Bytes mask(maskBytes, 0);
    std::vector<uint32_t> selected;
    for (size_t p = 0; p < numbers.size(); ++p) {
      if (std::binary_search(mine.begin(), mine.end(), numbers[p])) {
        // The first number is the highest bit of the first byte. With common numbers 3, 4, 8 and
        // an item asking for 3 and 8, the mask is 0x80 | 0x20 = 0xA0.
        mask[p / 8] |= static_cast<uint8_t>(0x80 >> (p % 8));
        selected.push_back(numbers[p]);
      }
    }
    b.insert(b.end(), mask.begin(), mask.end());
    PutUInt(b, static_cast<uint32_t>(selected.size()));
    // Values follow the order of the common list, not of the request, since the mask bits are all
    // that ties a value to its number.
    for (uint32_t v : selected) PutInt(b, SimValue(item.code, v, tick));
  }
  return EncodeFrame(msgType, b, packetID);
}

Bytes EncodeSimpleIndicators(uint32_t msgType, const std::vector<DecodedWatchItem>& items, uint32_t tick,
                             std::optional<uint32_t> packetID) {
  if (items.empty()) return {};
  Bytes b;
  PutUInt(b, static_cast<uint32_t>(items.size()));
  for (const auto& item : items) {
    PutCode(b, item.code);
    std::vector<uint32_t> mine;
    // The request's order and duplicates stay, because here each value travels with its own
    // number. Filtering comes first so that the count written matches what follows.
    for (uint32_t v : item.indicators)
      if (IsPlainIndicator(v)) mine.push_back(v);
    PutUInt(b, static_cast<uint32_t>(mine.size()));
    for (uint32_t v : mine) {
      PutUInt(b, v);
      PutInt(b, SimValue(item.code, v, tick));
    }
  }
  return EncodeFrame(msgType, b, packetID);
}

// --- MarketSim ------------------------------------------------------------------

namespace {

constexpr int64_t kOpenSeconds = 9 * 3600 + 30 * 60;   // 09:30:00
constexpr int64_t kLastSeconds = 23 * 3600 + 59 * 60;  // a PackedTime holds hours 8 to 23
constexpr int64_t kSecondsPerStep = 3;
// Steps between pushed bodies of each kind, tested in Occasional. The order queue body also uses
// kQueueEvery to choose its image status, so changing it affects both.
constexpr uint32_t kQueueEvery = 3;
constexpr uint32_t kEventEvery = 5;
constexpr uint32_t kTableEvery = 4;

// Advances the caller's state, so the number and order of calls on one state determine all later
// results.
uint64_t SplitMix(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Works on a local state and is therefore repeatable: the same salt, step and id give the same
// value however often a book is read. The shift puts c in the upper half, apart from small step
// counts.
uint64_t Hash(uint64_t a, uint64_t b, uint64_t c) {
  uint64_t s = a ^ (b * 0x100000001B3ull) ^ (c << 32);
  return SplitMix(s);
}

uint64_t CodeHash(const std::string& code) {
  uint64_t h = 1469598103934665603ull;
  for (char c : code) h = (h ^ static_cast<uint8_t>(c)) * 1099511628211ull;
  return h;
}

bool EndsWith(const std::string& s, const char* tail) {
  // The size test must come first, or the subtraction would wrap for a code shorter than the tail.
  const std::string t(tail);
  return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

bool IsHK(const std::string& code) { return EndsWith(code, ".HK"); }

// Codes whose times of day travel as a PackedTime in 64.
bool PacksTime(const std::string& code) {
  return EndsWith(code, ".SH") || EndsWith(code, ".SZ") || EndsWith(code, ".HK");
}

// 34200 seconds give 90000 + 3000 + 0 = 93000.
int64_t Hhmmss(int64_t seconds) { return seconds / 3600 * 10000 + seconds / 60 % 60 * 100 + seconds % 60; }

// Step raises the counter before this is asked, so a new book's first update is step 1 and carries
// no structured body.
bool Occasional(uint32_t id, uint32_t steps) {
  const uint32_t every = id == 91 ? kQueueEvery : (id == 155 || id == 885) ? kEventEvery : kTableEvery;
  return steps % every == 0;
}

}  // namespace

// First draw of a generator seeded from seed and code, giving 1000 to 5999. It touches no book, so
// the history can ask for the price without a MarketSim; changing it moves the live opening and
// the history's last close together.
int64_t OpeningPrice(uint64_t seed, const std::string& code) {
  uint64_t s = seed ^ CodeHash(code);
  return 1000 + static_cast<int64_t>(SplitMix(s) % 5000);
}

MarketSim::MarketSim(uint64_t seed, uint32_t quoteType) : m_seed(seed), m_quoteType(quoteType) {}

// Creates the book on first use, also when only reading. References stay valid while other codes
// are added, because std::map does not move its elements.
MarketSim::Book& MarketSim::BookOf(const std::string& code) {
  auto it = m_books.find(code);
  if (it != m_books.end()) return it->second;
  Book b;
  uint64_t s = m_seed ^ CodeHash(code);
  // The salt never changes afterwards and feeds the repeatable values of Hash, while rng starts
  // equal to it and is advanced by Step.
  b.salt = SplitMix(s);
  b.rng = b.salt;
  b.price = OpeningPrice(m_seed, code);  // the same draw as b.salt
  b.open = b.high = b.low = b.prevClose = b.price;
  b.seconds = kOpenSeconds;
  return m_books.emplace(code, b).first->second;
}

// Any setting other than 64 or 72 alternates. It only looks at the push count; Push does the
// counting.
uint32_t MarketSim::NextQuoteType() const {
  if (m_quoteType == 64 || m_quoteType == 72) return m_quoteType;
  return m_pushes % 2 == 0 ? 64 : 72;
}

// Decides whether a number has a body in this message type. On false, Entries goes on to the text
// and number branches, so 89 can be a body in 64 but not in 24, and 57 is a body for .HK codes
// only.
bool MarketSim::Structured(const std::string& code, uint32_t id, uint32_t msgType) const {
  if (msgType == 50 || msgType == 33) return false;
  const bool masked = msgType == 24 || msgType == 25;
  switch (id) {
    case 57:
    case 58:
      return IsHK(code);
    case 89:
    case 90:
    case 91:
    case 93:
      return !masked;
    case 150:
      return msgType != 72;
    case 152:
    case 156:
    case 560:
      return masked;
    case 155:
    case 885:
    case 766:
    case 892:
    case 893:
    case 808:
    case 891:
    case 1089:
    case 1090:
    case 1091:
    case 1092:
      return true;
    default:
      return false;
  }
}

// Known ids come from the book; the rest are hashed from salt, step and id, so they change with
// each step but not between two reads of the same step.
int64_t MarketSim::Number(const std::string& code, const Book& b, uint32_t id) const {
  (void)code;
  if (id == 2 || id == 127) return Hhmmss(b.seconds);
  if (id == 3) return b.price;
  if (id == 4) return b.open;
  if (id == 5) return b.high;
  if (id == 6) return b.low;
  if (id == 7) return b.prevClose;
  if (id == 8) return b.volume;
  if (id == 10) return b.amount;
  // Bids sit one tick apart below the last price and asks above it: at 1500, id 12 gives 1498 and
  // id 18 gives 1503. Bids stop at 1.
  if (id >= 11 && id <= 15) return std::max<int64_t>(1, b.price - static_cast<int64_t>(id - 10));
  if (id >= 16 && id <= 20) return b.price + static_cast<int64_t>(id - 15);
  // Whole hundreds from 100 to 9900.
  if (id >= 31 && id <= 40) return 100 * static_cast<int64_t>(1 + Hash(b.salt, b.steps, id) % 99);
  if (id == 136) return 2;  // the price factor of simple indicators
  return static_cast<int64_t>(Hash(b.salt, b.steps, id) % 100000);
}

// Builds the body from the book without changing it. Entries calls it only after Structured
// returned true, so the two switches have to be kept in step.
SimEntry MarketSim::StructuredEntry(const std::string& code, const Book& b, uint32_t id,
                                    uint32_t msgType) const {
  (void)msgType;
  const uint64_t h = Hash(b.salt, b.steps, id);
  // Level-2 prices are thousandths; HK prices already have three decimals.
  const int64_t milli = IsHK(code) ? b.price : b.price * 10;
  const int64_t now = Hhmmss(b.seconds);
  switch (id) {
    case 57:
    case 58: {
      std::vector<uint32_t> ladder;
      for (uint32_t k = 0; k < 5; ++k) ladder.push_back(static_cast<uint32_t>(b.price + k));
      return BodyEntry(id, BodyLadder(ladder));
    }
    case 89: {
      SimL2Table t;
      for (size_t c = 0; c < kL2RevertColumns; ++c)
        t.columns.push_back({static_cast<int64_t>(c + 1), static_cast<int64_t>(c + 2)});
      // Replaces the filler of the third column with prices; it keeps two values, matching the two
      // rows announced below.
      t.columns[2] = {milli, milli + 10};
      return BodyEntry(id, BodyL2DealReverts(t, 2));
    }
    case 90: {
      // Three numbers per step, so different steps do not overlap: step 4 gives 13, 14, 15 and
      // step 5 gives 16, 17, 18.
      const int64_t first = static_cast<int64_t>(b.steps) * 3 + 1;
      SimL2Table t;
      t.columns = {{first, first + 1, first + 2},
                   {now, now, now},
                   {first * 2, first * 2 + 2, first * 2 + 4},
                   {milli, milli + 10, milli - 10},
                   {static_cast<int64_t>(100 + h % 900), 200, 300}};
      return BodyEntry(id, BodyL2Deals(t, 3, 600 + static_cast<int64_t>(h % 900)));
    }
    case 93: {
      SimL2Table t;
      t.columns = {{11, 12, 13},         {21, 22, 23},    {milli, milli - 10, milli + 10},
                   {100, 200, 300},      {now, now, now}, {1, 2, 1},
                   {milli, milli, milli}};
      return BodyEntry(id, BodyL2Orders(t, 3));
    }
    case 91: {
      SimQueue q;
      q.value1 = static_cast<uint32_t>(b.steps);
      q.value2 = static_cast<uint32_t>(now);
      // Of the steps on which queues are pushed, 3, 9 and 15 get status 2 while 6 and 12 get
      // status 1. Answers can fall on any step and get 1 unless steps % 6 is 3.
      q.imageStatus = b.steps % (2 * kQueueEvery) == kQueueEvery ? 2 : 1;
      if (q.imageStatus == 1) {
        for (uint32_t k = 0; k < 5; ++k) {
          SimQueueLevel l;
          l.price = static_cast<uint32_t>(milli - 10 * static_cast<int64_t>(k));
          l.levelValue = k + 1;
          // The five levels hold 1, 2, 3, 1 and 2 orders.
          for (uint32_t j = 0; j <= k % 3; ++j)
            l.orders.push_back({0, 0, static_cast<uint32_t>(100 * (j + 1) + h % 100)});
          q.levels.push_back(l);
        }
      } else {
        const uint32_t p = static_cast<uint32_t>(milli);
        q.levels.push_back({1, p, 1, {{0, 0, 500}, {0, 0, 600}, {0, 0, 400}}});
        q.levels.push_back({2, p - 10, 2, {{1, 0, 300}, {3, 7, 0}, {2, 4, 900}}});
        q.levels.push_back({3, p - 20, 3, {{0, 1, 0}, {0, 3, 0}}});
      }
      return BodyEntry(id, BodyOrderQueue(q));
    }
    case 150:
      return BodyEntry(id, BodyDividends({{12000, 123456, "#3!1.5YT"}, {12365, 50000, "!2YT"}}));
    case 152:
    case 156:
      return BodyEntry(id, BodyDatedValues(id, {{20240315, 100}, {20240318, 150}, {20240401, 90}}));
    case 155:
    case 885: {
      SimEvent e;
      e.type = 1 + static_cast<uint32_t>(h % 3);
      e.id = b.steps;
      e.data = static_cast<uint32_t>(b.price);
      e.code = code;
      e.fields = {{3, b.price}, {8, b.volume}};
      e.comments = "zarvsim event";
      return BodyEntry(id, BodyEvents(2, {e}));
    }
    case 560:
      return BodyEntry(
          id, BodyGroup({{3, 2, 2, b.price, ""}, {8, 0, 0, b.volume, ""}, {130, 4, 0, 0, "zarvsim"}}));
    case 766:
    case 892: {
      SimOtcRow r;
      r.code = "10000001.SH";
      r.factor = 4;
      // Consecutive values give each position a different number.
      for (size_t k = 0; k < kOtcValues; ++k) r.values[k] = b.price + static_cast<int64_t>(k);
      return BodyEntry(id, BodyOtcOptions({r}));
    }
    case 893: {
      int64_t v[kUserDefValues];
      for (size_t k = 0; k < kUserDefValues; ++k) v[k] = b.price + static_cast<int64_t>(k);
      return BodyEntry(id, BodyUserDefOptions(2, v));
    }
    case 808:
    case 891: {
      SimNeeqRow r;
      for (size_t k = 0; k < kNeeqValues; ++k) r.values[k] = b.price + static_cast<int64_t>(k);
      return BodyEntry(id, BodyNeeq(2, {r, r}));
    }
    case 1089:
    case 1090:
      // The third number of a row equals the length of its list: 3 for the first row and 1 for the
      // second.
      return BodyEntry(id, BodyListRows({{milli, 100, 3, {100, 105, 103}}, {milli - 10, 200, 1, {7}}}));
    // Also catches a number that Structured accepts but that has no case here; it would be sent as
    // price rows.
    default:  // 1091, 1092
      return BodyEntry(id, BodyPriceRows({{milli, 100, 1}, {milli - 10, 200, 2}, {milli - 20, 300, 3}}));
  }
}

// Turns the requested ids into entries in request order. The body test comes before the text and
// number tests because some ids change kind with the message type or the code.
std::vector<SimEntry> MarketSim::Entries(const std::string& code, Book& book,
                                         const std::vector<uint32_t>& ids, uint32_t msgType, bool pushed) {
  std::vector<SimEntry> out;
  if (msgType == 50 && std::find(ids.begin(), ids.end(), 136) != ids.end())
    out.push_back(NumberEntry(136, Number(code, book, 136)));  // scales the prices after it
  for (uint32_t id : ids) {
    // Already placed in front; without this it would appear twice.
    if (msgType == 50 && id == 136) continue;
    if (Structured(code, id, msgType)) {
      // On an off step the entry is left out altogether; it does not fall back to a number.
      if (!pushed || Occasional(id, book.steps)) out.push_back(StructuredEntry(code, book, id, msgType));
    } else if (IsTextIndicator(id)) {
      out.push_back(TextEntry(id, id == 153 ? "#3!1.5YT" : "zarvsim " + code));
    } else if (msgType == 50 && !IsPlainIndicator(id)) {
      continue;  // simple indicators carry no bodies
    } else {
      SimEntry e = NumberEntry(id, Number(code, book, id));
      // Only .SH, .SZ and .HK codes get the packed form; others keep the plain HHMMSS number.
      if ((id == 2 || id == 127) && PacksTime(code)) e.form = SimEntry::Form::PackedTime;
      out.push_back(std::move(e));
    }
  }
  return out;
}

// Passes pushed as false, so structured bodies are included whatever the step. Books are left as
// they are, apart from being created for new codes.
std::vector<SimSecurity> MarketSim::Values(const std::vector<DecodedWatchItem>& items, uint32_t msgType) {
  std::vector<SimSecurity> out;
  for (const DecodedWatchItem& item : items) {
    if (item.code.empty()) continue;
    out.push_back({item.code, Entries(item.code, BookOf(item.code), item.indicators, msgType, false)});
  }
  return out;
}

Bytes MarketSim::Answer(const DecodedWatchList& request) {
  std::vector<SimSecurity> values = Values(request.items, request.msgType);
  // Happens when the list is empty or holds only empty codes.
  if (values.empty()) return {};
  if (request.msgType == 50) return EncodeSimpleIndicatorsMsg(50, values, request.packetID);
  std::vector<uint32_t> numbers;
  for (const DecodedWatchItem& item : request.items)
    numbers.insert(numbers.end(), item.indicators.begin(), item.indicators.end());
  // Unlike EncodeMaskedSubscribeData, the common list keeps text and structured numbers. It must
  // be sorted before unique, and the cut then drops the highest.
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  if (numbers.size() >= 250) numbers.resize(249);  // the client reads fewer than 250
  return EncodeMaskedSubscribe(request.msgType, numbers, values, request.packetID);
}

// The only place where a book moves. A code listed twice moves twice and yields two updates.
std::vector<SimSecurity> MarketSim::Step(const std::vector<DecodedWatchItem>& items, uint32_t msgType) {
  std::vector<SimSecurity> out;
  for (const DecodedWatchItem& item : items) {
    if (item.code.empty()) continue;
    Book& b = BookOf(item.code);
    ++b.steps;
    // From -5 to +5 ticks. Each step takes exactly two draws from the book's generator, price
    // first and then volume; another draw or a swap would change every following update of the
    // same seed.
    const int64_t delta = static_cast<int64_t>(SplitMix(b.rng) % 11) - 5;
    b.price = std::max<int64_t>(1, b.price + delta);
    // High, low and amount use the new price, so they have to follow its update.
    b.high = std::max(b.high, b.price);
    b.low = std::min(b.low, b.price);
    const int64_t traded = 100 * static_cast<int64_t>(1 + SplitMix(b.rng) % 50);
    b.volume += traded;
    b.amount += traded * b.price;
    b.seconds += kSecondsPerStep;
    // The clock starts again at 09:30:00 instead of passing 23:59:00; the 17381st step is the
    // first to wrap. High, low and volume carry on.
    if (b.seconds > kLastSeconds) b.seconds = kOpenSeconds;
    out.push_back({item.code, Entries(item.code, b, item.indicators, msgType, true)});
  }
  return out;
}

std::vector<Bytes> MarketSim::Push(const std::vector<DecodedWatchItem>& items) {
  // Read before the count goes up, or the alternation would start with 72. All frames of one push
  // share this type.
  const uint32_t type = NextQuoteType();
  ++m_pushes;
  std::vector<Bytes> frames;
  for (const SimSecurity& s : Step(items, type)) frames.push_back(EncodeQuoteUpdate(type, s));
  return frames;
}

}  // namespace zarvsim
