// zarvtap's JSON lines of hand-built records: valid JSON whatever the record
// holds, the fields a reader expects, and bounds on null pointers and sizes.
#include "records_json.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "zarvcomm.h"

namespace {

using zarvtap::RecordJson;

// A strict little JSON reader: any deviation from the grammar fails the parse.
struct Json {
  // kNull is the starting type, so a Json that nothing has filled in reads as null, and so does
  // one whose parse stopped before a type was set.
  enum Type { kNull, kBool, kNumber, kString, kArray, kObject } type = kNull;
  bool b = false;
  double num = 0;
  std::string str;
  std::vector<Json> arr;
  std::map<std::string, Json> obj;

  const Json& operator[](const std::string& key) const {
    // A missing key gives this shared null instead of inserting one, which keeps lookups const and
    // lets chains of string keys run on without a crash. A check for kNull therefore holds both
    // for a printed null and for an absent key; Has tells the two apart.
    static const Json missing;
    auto it = obj.find(key);
    return it == obj.end() ? missing : it->second;
  }
  // at() throws std::out_of_range on a bad index, and googletest reports that as a failed test.
  // This is why the tests assert the array's size before they loop over it.
  const Json& operator[](size_t i) const { return arr.at(i); }
  bool Has(const std::string& key) const { return obj.count(key) != 0; }
};

// Recursive descent over one string: p_ is the read position shared by all the methods, and each
// one moves it past what it accepts. After a false result neither p_ nor the output is rolled
// back, so a Parser serves for one Parse call into a fresh Json.
class Parser {
 public:
  explicit Parser(const std::string& s) : s_(s) {}
  bool Parse(Json& out) {
    if (!Value(out)) return false;
    // Only white space may follow the top-level value. For {"a":1}x the object parses, p_ stops at
    // the x, and the comparison with the size fails the parse.
    Ws();
    return p_ == s_.size();
  }

 private:
  void Ws() {
    while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\n' || s_[p_] == '\t' || s_[p_] == '\r')) ++p_;
  }
  // Moves p_ only on a full match, so Value can try one word after another from the same place.
  // Near the end of the text compare() sees a shorter piece, which is unequal and not an error.
  bool Lit(const char* word) {
    size_t n = std::strlen(word);
    if (s_.compare(p_, n, word) != 0) return false;
    p_ += n;
    return true;
  }
  // Needs at least one digit, which is what makes "1." and "1e" fail in Number.
  bool Digits() {
    size_t start = p_;
    while (p_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[p_]))) ++p_;
    return p_ > start;
  }
  // Reads s_[p_] without a bounds check, so p_ must be inside the text; Value has checked that
  // before it calls.
  bool Number(Json& out) {
    size_t start = p_;
    if (s_[p_] == '-') ++p_;
    if (p_ < s_.size() && s_[p_] == '0') {
      // A leading zero ends the integer part. In [01] the number is 0, and the array code then
      // meets the 1 where it wants a comma or a bracket, so the text is rejected there.
      ++p_;
    } else if (!Digits()) {
      return false;
    }
    if (p_ < s_.size() && s_[p_] == '.') {
      ++p_;
      if (!Digits()) return false;
    }
    if (p_ < s_.size() && (s_[p_] == 'e' || s_[p_] == 'E')) {
      ++p_;
      if (p_ < s_.size() && (s_[p_] == '+' || s_[p_] == '-')) ++p_;
      if (!Digits()) return false;
    }
    out.type = Json::kNumber;
    // stod would accept more than JSON does, such as "nan" or hexadecimal, so it is given just the
    // range that passed the grammar above. The result is a double: integers beyond 2^53 can lose
    // their last digits, and tests of such values must search the raw text instead.
    out.num = std::stod(s_.substr(start, p_ - start));
    return true;
  }
  // Appends to out without clearing it, so the caller passes an empty string. As in Number, p_
  // must be inside the text on entry. Running out of input before the closing quote is a failure.
  bool String(std::string& out) {
    if (s_[p_] != '"') return false;
    ++p_;
    while (p_ < s_.size()) {
      unsigned char ch = static_cast<unsigned char>(s_[p_++]);
      if (ch == '"') return true;
      if (ch < 0x20 || ch >= 0x80) return false;  // raw control or non-ASCII bytes are not allowed here
      if (ch != '\\') {
        out += static_cast<char>(ch);
        continue;
      }
      if (p_ >= s_.size()) return false;
      char e = s_[p_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'u': {
          if (p_ + 4 > s_.size()) return false;
          for (size_t k = 0; k < 4; ++k) {
            if (!std::isxdigit(static_cast<unsigned char>(s_[p_ + k]))) return false;
          }
          // Kept as the escape text so that tests can compare code units.
          out += "\\u" + s_.substr(p_, 4);
          p_ += 4;
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }
  // The first character after white space picks the branch, and objects and arrays call back into
  // Value for their members. The nesting depth is limited by the stack alone.
  bool Value(Json& out) {
    Ws();
    if (p_ >= s_.size()) return false;
    char ch = s_[p_];
    if (ch == '{') {
      ++p_;
      out.type = Json::kObject;
      Ws();
      // The empty object is handled before the loop because the loop demands a key on every pass.
      // That same demand rejects {"a":1,}: after the comma String finds a brace where a quote must
      // be.
      if (p_ < s_.size() && s_[p_] == '}') return ++p_, true;
      while (true) {
        Ws();
        std::string key;
        if (p_ >= s_.size() || !String(key)) return false;
        // Has to come before out.obj[key] below, which creates the entry. Without it a second
        // value would be parsed into the Json of the first and mix with it.
        if (out.obj.count(key)) return false;  // duplicate key
        Ws();
        if (p_ >= s_.size() || s_[p_++] != ':') return false;
        if (!Value(out.obj[key])) return false;
        Ws();
        if (p_ >= s_.size()) return false;
        if (s_[p_] == ',') {
          ++p_;
          continue;
        }
        // Any character other than the closing brace is consumed as well, but the result is then
        // false and the parse is over.
        return s_[p_++] == '}';
      }
    }
    if (ch == '[') {
      ++p_;
      out.type = Json::kArray;
      Ws();
      if (p_ < s_.size() && s_[p_] == ']') return ++p_, true;
      while (true) {
        // The element is added first and parsed in place. The reference stays valid because the
        // nested call grows the element's own arr, not this one. A trailing comma fails since the
        // bracket after it is no value.
        out.arr.emplace_back();
        if (!Value(out.arr.back())) return false;
        Ws();
        if (p_ >= s_.size()) return false;
        if (s_[p_] == ',') {
          ++p_;
          continue;
        }
        return s_[p_++] == ']';
      }
    }
    if (ch == '"') {
      out.type = Json::kString;
      return String(out.str);
    }
    if (Lit("true")) return out.type = Json::kBool, out.b = true, true;
    // b is left at its default of false, which is right because out is always a fresh Json here.
    if (Lit("false")) return out.type = Json::kBool, true;
    if (Lit("null")) return out.type = Json::kNull, true;
    // Whatever is left must be a number. NaN and Infinity fall through to here and fail, as
    // neither starts with a minus sign or a digit.
    return Number(out);
  }
  const std::string& s_;
  size_t p_ = 0;
};

// Uses EXPECT_TRUE because the fatal ASSERT macros cannot be used in a function that returns a
// value. On a failed parse the test goes on with a partly filled Json, and the text is printed
// with the failure.
Json ParseOrFail(const std::string& text) {
  Json j;
  EXPECT_TRUE(Parser(text).Parse(j)) << text;
  return j;
}

// The value starts zeroed; the caller then sets the member that suits the kind.
IndicatorItem Item(uint16_t id, uint16_t kind) {
  IndicatorItem it{};
  it.id = id;
  it.kind = kind;
  return it;
}

// The other tests trust ParseOrFail to notice bad output, so the reader itself is tested first.
// The list covers a trailing comma, a bare NaN, a raw control byte, raw UTF-8, text after the
// value, a leading zero, an unknown escape, a repeated key and a fraction without digits.
TEST(RecordsJson, ReaderRejectsInvalidJson) {
  for (const char* bad : {"{\"a\":1,}", "[NaN]", "\"\x01\"", "\"\xc3\xa9\"", "{\"a\":1}x", "[01]", "\"\\x\"",
                          "{\"a\":1,\"a\":2}", "[1.]"}) {
    Json j;
    EXPECT_FALSE(Parser(bad).Parse(j)) << bad;
  }
  Json j;
  EXPECT_TRUE(Parser("{\"a\":[1,-2.5e3,null,true,\"\\u00e9\"]}").Parse(j));
}

TEST(RecordsJson, TextsEscapeEveryByte) {
  struct Case {
    const char* in;
    size_t maxLen;
    const char* out;
  } cases[] = {
      {"plain", SIZE_MAX, "\"plain\""},
      {"a\"b\\c", SIZE_MAX, "\"a\\\"b\\\\c\""},
      {"\n\r\t\x01\x1f\x7f", SIZE_MAX, "\"\\n\\r\\t\\u0001\\u001f\\u007f\""},
      {"\xc3\xa9\xff", SIZE_MAX, "\"\\u00c3\\u00a9\\u00ff\""},
      {"abcdef", 3, "\"abc\""},
      {nullptr, SIZE_MAX, "\"\""},
  };
  for (const Case& c : cases) EXPECT_EQ(zarvtap::JsonQuote(c.in, c.maxLen), c.out);
  EXPECT_EQ(zarvtap::JsonQuoteBytes("a\0b", 3), "\"a\\u0000b\"");
  // U+1F600 is one 32-bit wchar_t, or a UTF-16 pair where wchar_t has 16 bits (Windows).
  std::wstring wide = {L'A', wchar_t(0xE9), wchar_t(0x4E2D)};
  if (sizeof(wchar_t) == 2) {
    wide += {wchar_t(0xD83D), wchar_t(0xDE00)};
  } else {
    wide += static_cast<wchar_t>(0x1F600);
  }
  wide += {wchar_t(0xD800), L'"'};  // a lone surrogate
  EXPECT_EQ(zarvtap::JsonQuoteWide(wide.c_str(), 64), "\"A\\u00e9\\u4e2d\\ud83d\\ude00\\ufffd\\\"\"");
}

TEST(RecordsJson, DoublesPrintShortestAndNonFiniteAsNull) {
  // volatile: the products are computed at run time, as the library scales a price.
  volatile double cent = 0.01;
  // The expected texts have at most 15 significant digits, which drops the noise in the 16th and
  // 17th: 0.1 + 0.2 is 0.30000000000000004 and prints as 0.3, and 1.0 / 3 prints fifteen threes.
  // JSON has no NaN or infinity, so those become null.
  const struct {
    double v;
    const char* json;
  } cases[] = {
      {20.79, "20.79"},
      {-0.5, "-0.5"},
      {1e300, "1e+300"},
      {0, "0"},
      {3181 * cent, "31.81"},  // 31.810000000000002 as a double
      {3366 * cent, "33.66"},  // 33.660000000000004
      {0.1 + 0.2, "0.3"},
      {1.0 / 3, "0.333333333333333"},
      {123456789.125, "123456789.125"},
      {2.5e-7, "2.5e-07"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(zarvtap::JsonDouble(c.v), c.json) << c.json;
}

// The ids sit at the edges of the named ranges: 11 and 15, 16 and 20, 31 and 40 have names, while
// 21 and 41 just beyond have none. Ids 2 and 127 share the name "time".
TEST(RecordsJson, NamesAddTheQuoteFeedsIndicatorNames) {
  const struct {
    uint16_t id;
    const char* name;  // null: no name
  } cases[] = {{2, "time"},        {3, "last"},        {7, "prevClose"}, {8, "volume"},
               {11, "bid1"},       {15, "bid5"},       {16, "ask1"},     {20, "ask5"},
               {31, "bidVolume1"}, {40, "askVolume5"}, {127, "time"},    {9, nullptr},
               {21, nullptr},      {41, nullptr},      {999, nullptr},   {65535, nullptr}};
  std::vector<IndicatorItem> items;
  for (const auto& c : cases) {
    items.push_back(Item(c.id, ZARV_KIND_INT64));
    items.back().value.i64 = c.id;
  }
  SnapshotRecord rec{};
  std::strcpy(rec.code, "600000.SH");
  rec.itemCount = static_cast<int32_t>(items.size());
  // The pointer is taken after the last push_back, because a growing vector may move its items and
  // leave an earlier pointer dangling.
  rec.items = items.data();
  ZarvPacket packet{};
  // With -1 the JSON has no playType member, while a value such as 2 is printed. The {} above
  // leaves 0, so the tests set -1 themselves.
  packet.playType = -1;
  packet.snapshotCount = 1;
  packet.snapshotHead = packet.snapshotTail = &rec;

  zarvtap::JsonOptions names;
  // Names are opt-in: the call without options below must print the same items with no name
  // member.
  names.names = true;
  const Json with = ParseOrFail(RecordJson(64, nullptr, &packet, names));
  const Json without = ParseOrFail(RecordJson(64, nullptr, &packet));
  ASSERT_EQ(with["snapshots"][0]["items"].arr.size(), std::size(cases));
  for (size_t k = 0; k < std::size(cases); ++k) {
    const Json& item = with["snapshots"][0]["items"][k];
    EXPECT_EQ(item["id"].num, cases[k].id);
    if (cases[k].name) {
      EXPECT_EQ(item["name"].str, cases[k].name) << cases[k].id;
    } else {
      EXPECT_FALSE(item.Has("name")) << cases[k].id;
    }
    EXPECT_FALSE(without["snapshots"][0]["items"][k].Has("name")) << cases[k].id;
  }
}

// ResultJson returns members without the surrounding braces, so the rows compare text and do not
// go through the parser. A result of 0 carries no error, and a code that is not known still gets a
// text.
TEST(RecordsJson, ResultsCarryTheirErrorText) {
  struct Row {
    int result;
    const char* json;
  } rows[] = {
      {0, "\"result\":0"},
      {-20, "\"result\":-20,\"error\":\"no server could be reached\""},
      {-31, "\"result\":-31,\"error\":\"proxy request or authentication step failed\""},
      {-99, "\"result\":-99,\"error\":\"unknown result code\""},
  };
  for (const Row& r : rows) EXPECT_EQ(zarvtap::ResultJson(r.result), r.json) << r.result;
}

// One item per kind, then the cases that have no value to print: a null text, an empty item, the
// unknown kind 77 and a NaN. These are items 4 to 7, and all must come out as null while keeping
// their place in the array.
TEST(RecordsJson, SnapshotPacketWithEveryValueKind) {
  std::vector<IndicatorItem> items = {Item(1, ZARV_KIND_INT32),
                                      Item(3, ZARV_KIND_DOUBLE),
                                      Item(10, ZARV_KIND_INT64),
                                      Item(130, ZARV_KIND_TEXT),
                                      Item(131, ZARV_KIND_TEXT),
                                      Item(5, ZARV_KIND_EMPTY),
                                      Item(6, 77),
                                      Item(7, ZARV_KIND_DOUBLE)};
  items[0].value.i32 = -7;
  items[1].value.d = 20.79;
  // The raw integer is printed when this flag is set; item 0 leaves it at 0 and must have no raw
  // member.
  items[1].keepsRaw = 1;
  items[1].raw = 2079;
  // This is -(2^53 + 1), which no double can hold: a detour through double would end in 2 or 4
  // instead of 3. The last check of the test searches the output text for it, since the reader's
  // num is a double too.
  items[2].value.i64 = INT64_C(-9007199254740993);
  char text[] = "say \"hi\"\n\x01\xe4";
  items[3].value.text = text;
  items[4].value.text = nullptr;
  items[7].value.d = std::numeric_limits<double>::quiet_NaN();
  SnapshotRecord second{};
  std::strcpy(second.code, "000001.SZ");
  second.itemCount = 3;  // no array: printed as null, never read
  SnapshotRecord first{};
  std::strcpy(first.code, "600000.SH");
  first.groupIndex = 560;
  first.itemCount = static_cast<int32_t>(items.size());
  first.items = items.data();
  first.next = &second;
  ZarvPacket packet{};
  packet.playType = -1;
  packet.number = 9;
  packet.snapshotCount = 2;
  packet.snapshotHead = &first;
  packet.snapshotTail = &second;
  uint16_t ids[] = {1, 3};
  WatchItem watch[2] = {};
  std::strcpy(watch[0].code, "600000.SH");
  watch[0].indicatorIds = ids;
  watch[0].indicatorCount = 2;
  std::strcpy(watch[1].code, "000001.SZ");
  // A count of 4 without an id array must print indicatorIds as null.
  watch[1].indicatorCount = 4;
  DataProfile profile{2, watch, 77};

  Json j = ParseOrFail(RecordJson(64, &profile, &packet));
  EXPECT_EQ(j["number"].num, 9);
  ASSERT_EQ(j["snapshots"].arr.size(), 2u);
  // A group whose count is 0 is left out entirely. That differs from a positive count without
  // records, which gives an empty array.
  EXPECT_FALSE(j.Has("series"));
  EXPECT_FALSE(j.Has("playType"));
  const Json& r = j["snapshots"][0];
  EXPECT_EQ(r["code"].str, "600000.SH");
  EXPECT_EQ(r["groupIndex"].num, 560);
  const Json& it = r["items"];
  ASSERT_EQ(it.arr.size(), items.size());
  EXPECT_EQ(it[0]["value"].num, -7);
  EXPECT_EQ(it[1]["value"].num, 20.79);
  EXPECT_EQ(it[1]["raw"].num, 2079);
  EXPECT_FALSE(it[0].Has("raw"));
  EXPECT_EQ(it[3]["value"].str, "say \"hi\"\n\\u0001\\u00e4");
  for (size_t k : {4, 5, 6, 7}) EXPECT_EQ(it[k]["value"].type, Json::kNull) << k;
  EXPECT_EQ(it[6]["kind"].num, 77);
  EXPECT_EQ(j["snapshots"][1]["items"].type, Json::kNull);
  EXPECT_EQ(j["profile"]["packetID"].num, 77);
  EXPECT_EQ(j["profile"]["items"][0]["indicatorIds"].arr.size(), 2u);
  EXPECT_EQ(j["profile"]["items"][1]["indicatorIds"].type, Json::kNull);
  // The 64-bit integer is printed exactly, not through a double.
  EXPECT_NE(RecordJson(64, nullptr, &packet).find("\"value\":-9007199254740993"), std::string::npos);
}

TEST(RecordsJson, SmallRecordsPrintExactly) {
  IndicatorItem item = Item(3, ZARV_KIND_DOUBLE);
  item.value.d = 1.5;
  SnapshotRecord rec{};
  std::strcpy(rec.code, "A");
  rec.itemCount = 1;
  rec.items = &item;
  ZarvPacket packet{};
  packet.playType = -1;
  packet.snapshotCount = 1;
  packet.snapshotHead = packet.snapshotTail = &rec;
  // Comparing the whole text also fixes the order of the members, the lack of spaces and the
  // printing of zeros, none of which the parsing tests would notice.
  EXPECT_EQ(RecordJson(33, nullptr, &packet),
            "{\"number\":0,\"snapshots\":[{\"code\":\"A\",\"groupIndex\":0,\"items\":[{\"id\":3,\"kind\":2,"
            "\"value\":1.5}]}]}");

  ErrorRecord err{};
  err.requestID = 5;
  err.errorCode = 2;
  std::memset(err.code, 'x', sizeof err.code);  // no terminator: read up to the array's size
  EXPECT_EQ(RecordJson(61, nullptr, &err),
            "{\"requestID\":5,\"errorCode\":2,\"code\":\"" + std::string(sizeof err.code, 'x') + "\"}");

  ZarvType59Record r59{};
  r59.field1 = 1;
  r59.value1 = -2;
  r59.value2 = 3;
  r59.field2 = 4;
  r59.dataLength = 5;
  EXPECT_EQ(RecordJson(59, nullptr, &r59),
            "{\"field1\":1,\"value1\":-2,\"value2\":3,\"field2\":4,\"dataLength\":5}");

  // For type 48 the record pointer is the text itself, not a struct that points to one.
  char text48[] = "tick \xe7";
  EXPECT_EQ(RecordJson(48, nullptr, text48), "{\"text\":\"tick \\u00e7\"}");

  ServerInfoRecord info{};
  info.value1 = 1;
  char ip[] = "127.0.0.1";
  info.serverIP = ip;
  EXPECT_EQ(RecordJson(80, nullptr, &info),
            "{\"value1\":1,\"value2\":0,\"text\":null,\"serverIP\":\"127.0.0.1\",\"serverName\":null}");
}

TEST(RecordsJson, NoRecordIsFalse) {
  // The pointer is not null, so it must be the type number that leads to "false". The last check
  // turns this round: type 64 does have a record, but the pointer is null.
  int dummy = 0;
  for (int type : {0, 4, 58, 60, 105, 505, 50, 72})
    EXPECT_EQ(RecordJson(type, nullptr, &dummy), "false") << type;
  EXPECT_EQ(RecordJson(64, nullptr, nullptr), "false");
}

TEST(RecordsJson, SeriesTableRowsByColumnKind) {
  uint16_t ids[] = {1, 3, 130, 8, 10010, 9};
  uint16_t kinds[] = {ZARV_KIND_INT64, ZARV_KIND_DOUBLE, ZARV_KIND_TEXT,
                      ZARV_KIND_INT32, ZARV_KIND_DOUBLE, ZARV_KIND_INT64};
  // Cells are stored by column and printed by row, so columns[1][0] ends up as rows[0][1]. The
  // arrays start uninitialised, and every cell below rowCount must be set before the call.
  SeriesCell dates[2], prices[2], texts[2], counts[2], positions[2];
  dates[0].i64 = 20240102;
  dates[1].i64 = 20240103;
  prices[0].d = 74.96;
  prices[1].d = std::numeric_limits<double>::infinity();
  char t0[] = "a,\"b\"";
  texts[0].text = t0;
  texts[1].text = nullptr;
  counts[0].i32 = 3;
  counts[1].i32 = -4;
  char pos[] = "1,2,3";
  // Column 4 has the same kind as column 1, yet its cells must print as texts. The kind alone
  // therefore does not decide which member of a cell is read; these two columns differ in their
  // indicator id.
  positions[0].text = pos;  // a text under a numeric kind
  positions[1].text = nullptr;
  SeriesCell* columns[] = {dates, prices, texts, counts, positions, nullptr};
  IndicatorItem single = Item(329, ZARV_KIND_INT64);
  single.value.i64 = 2;
  SeriesTable t{};
  std::strcpy(t.code, "600000.SH");
  t.dataKind = 2;
  t.period = 10;
  t.param3 = 5;
  t.param4 = 3;
  t.columnCount = 6;
  t.indicatorIds = ids;
  t.valueKinds = kinds;
  t.rowCount = 2;
  t.columns = columns;
  t.itemCount = 1;
  t.items = &single;
  ZarvPacket packet{};
  packet.playType = -1;
  packet.seriesCount = 1;
  packet.seriesHead = packet.seriesTail = &t;
  // A DataProfile can point to different item structs: WatchItem in the type 64 test above,
  // SeriesProfileItem here with type 3.
  SeriesProfileItem pi{};
  std::strcpy(pi.code, "600000.SH");
  pi.dataKind = 2;
  pi.indicatorCount = 40;  // more than the array holds: at most 32 are read
  DataProfile profile{1, &pi, 3};

  Json j = ParseOrFail(RecordJson(3, &profile, &packet));
  const Json& s = j["series"][0];
  EXPECT_EQ(s["code"].str, "600000.SH");
  EXPECT_EQ(s["period"].num, 10);
  EXPECT_EQ(s["param3"].num, 5);
  EXPECT_EQ(s["param4"].num, 3);
  EXPECT_EQ(s["indicatorIds"].arr.size(), 6u);
  EXPECT_EQ(s["valueKinds"][2].num, ZARV_KIND_TEXT);
  ASSERT_EQ(s["rows"].arr.size(), 2u);
  const Json& r0 = s["rows"][0];
  const Json& r1 = s["rows"][1];
  EXPECT_EQ(r0[0].num, 20240102);
  EXPECT_EQ(r0[1].num, 74.96);
  EXPECT_EQ(r0[2].str, "a,\"b\"");
  EXPECT_EQ(r0[3].num, 3);
  EXPECT_EQ(r0[4].str, "1,2,3");
  EXPECT_EQ(r0[5].type, Json::kNull);  // missing column
  EXPECT_EQ(r1[1].type, Json::kNull);  // infinity
  EXPECT_EQ(r1[2].type, Json::kNull);
  EXPECT_EQ(r1[3].num, -4);
  EXPECT_EQ(r1[4].type, Json::kNull);
  // The truncated member appears only when something was cut, so a complete table must not have
  // it.
  EXPECT_FALSE(s.Has("truncatedRows"));
  EXPECT_EQ(s["items"][0]["id"].num, 329);
  EXPECT_EQ(j["profile"]["items"][0]["indicatorIds"].arr.size(), 32u);
}

TEST(RecordsJson, LargeContentsAreCut) {
  // 500 rows over the limit: kMaxJsonRows are printed, truncatedRows says 500, and rowCount still
  // gives the full number.
  const int32_t rows = zarvtap::kMaxJsonRows + 500;
  std::vector<SeriesCell> cells(rows);
  for (int32_t r = 0; r < rows; ++r) cells[r].i64 = r;
  SeriesCell* columns[] = {cells.data()};
  uint16_t ids[] = {1}, kinds[] = {ZARV_KIND_INT64};
  SeriesTable t{};
  t.columnCount = 1;
  t.indicatorIds = ids;
  t.valueKinds = kinds;
  t.rowCount = rows;
  t.columns = columns;
  ZarvPacket packet{};
  packet.playType = -1;
  packet.seriesCount = 1;
  packet.seriesHead = &t;
  Json j = ParseOrFail(RecordJson(21, nullptr, &packet));
  EXPECT_EQ(j["series"][0]["rows"].arr.size(), static_cast<size_t>(zarvtap::kMaxJsonRows));
  EXPECT_EQ(j["series"][0]["truncatedRows"].num, 500);
  EXPECT_EQ(j["series"][0]["rowCount"].num, rows);

  // A wide table prints fewer rows.
  const int32_t wide = 200;
  std::vector<SeriesCell> wideCells(zarvtap::kMaxJsonRows);
  // All 200 columns share one cell array, which is enough because the printer just reads it.
  // Parentheses matter in these constructors: braces could make a list of two elements.
  std::vector<SeriesCell*> wideColumns(wide, wideCells.data());
  std::vector<uint16_t> wideIds(wide, 1), wideKinds(wide, ZARV_KIND_INT64);
  t.columnCount = wide;
  t.indicatorIds = wideIds.data();
  t.valueKinds = wideKinds.data();
  // Exactly the row limit, so that limit cuts nothing and any cut comes from kMaxJsonCells. With
  // 200 columns, kMaxJsonCells / 200 rows fit. The packet still points to t, so changing t is
  // enough for the second call.
  t.rowCount = zarvtap::kMaxJsonRows;
  t.columns = wideColumns.data();
  Json w = ParseOrFail(RecordJson(21, nullptr, &packet));
  const size_t wideRows = static_cast<size_t>(zarvtap::kMaxJsonCells / wide);
  ASSERT_EQ(w["series"][0]["rows"].arr.size(), wideRows);
  EXPECT_EQ(w["series"][0]["rows"][0].arr.size(), static_cast<size_t>(wide));
  EXPECT_EQ(w["series"][0]["truncatedRows"].num, zarvtap::kMaxJsonRows - static_cast<double>(wideRows));

  // A linked list is cut too (one record linked to itself stands for a long list).
  SnapshotRecord loop{};
  loop.next = &loop;
  ZarvPacket many{};
  many.playType = -1;
  // The number of records cut is taken from the count: 3 more than kMaxJsonElements must be
  // reported as 3, although the list itself never ends.
  many.snapshotCount = zarvtap::kMaxJsonElements + 3;
  many.snapshotHead = &loop;
  Json m = ParseOrFail(RecordJson(33, nullptr, &many));
  EXPECT_EQ(m["snapshots"].arr.size(), static_cast<size_t>(zarvtap::kMaxJsonElements));
  EXPECT_EQ(m["truncatedSnapshots"].num, 3);

  std::vector<int32_t> volumes(zarvtap::kMaxJsonElements + 5, 1);
  HoloLevelItem holo{};
  holo.volumes = volumes.data();
  // The vector is described by begin and end pointers, so its length is volumesEnd - volumes, here
  // kMaxJsonElements + 5.
  holo.volumesEnd = holo.volumesCapacity = volumes.data() + volumes.size();
  Json h = ParseOrFail(RecordJson(23, nullptr, &holo));
  EXPECT_EQ(h["volumes"].arr.size(), static_cast<size_t>(zarvtap::kMaxJsonElements));
  EXPECT_EQ(h["truncatedVolumes"].num, 5);
}

// Two rules are tested side by side. An array pointer that is null under a positive count prints
// as null. A linked list is walked until its count is reached or a link is null, and prints as an
// array of what was found, which may be empty.
TEST(RecordsJson, NullPointersAndBrokenCountsAreNeverFollowed) {
  // Counts that promise more than the pointers hold.
  SeriesTable t{};
  t.columnCount = 4;
  t.rowCount = 3;
  t.itemCount = 2;
  L2OrderQueue q{};
  q.levelCount = 5;
  CZarvMarketEventData e{};
  e.fieldCount = 7;
  SnapshotRecord only{};
  only.next = &only;  // a cycle: the count bounds the walk
  ZarvPacket packet{};
  packet.playType = 2;
  packet.snapshotCount = 3;
  packet.snapshotHead = &only;
  packet.seriesCount = 1;
  packet.seriesHead = &t;
  packet.queueCount = 2;  // one record only: the walk ends at the null link
  packet.queueHead = &q;
  packet.eventCount = 1;
  packet.eventHead = &e;
  packet.playCount = 4;  // no records at all
  Json j = ParseOrFail(RecordJson(44, nullptr, &packet));
  EXPECT_EQ(j["playType"].num, 2);
  EXPECT_EQ(j["snapshots"].arr.size(), 3u);
  EXPECT_EQ(j["series"][0]["rows"].type, Json::kNull);
  EXPECT_EQ(j["series"][0]["indicatorIds"].type, Json::kNull);
  EXPECT_EQ(j["series"][0]["items"].type, Json::kNull);
  EXPECT_EQ(j["queues"].arr.size(), 1u);
  EXPECT_EQ(j["queues"][0]["levels"].type, Json::kNull);
  EXPECT_EQ(j["events"][0]["fields"].type, Json::kNull);
  EXPECT_EQ(j["playback"].arr.size(), 0u);

  // Rows without kinds or column arrays print as null cells.
  SeriesCell col[1] = {};
  SeriesCell* cols[] = {col, nullptr};
  SeriesTable k{};
  k.columnCount = 2;
  // Without valueKinds nothing tells how to read a cell, so column 0 prints null even though its
  // array exists. Column 1 is null because its array is missing.
  k.rowCount = 1;
  k.columns = cols;
  ZarvPacket p2{};
  p2.playType = -1;
  p2.seriesCount = 1;
  p2.seriesHead = &k;
  Json j2 = ParseOrFail(RecordJson(5, nullptr, &p2));
  EXPECT_EQ(j2["series"][0]["rows"][0][0].type, Json::kNull);
  EXPECT_EQ(j2["series"][0]["rows"][0][1].type, Json::kNull);

  CodeList list{1, 2, nullptr};
  EXPECT_EQ(ParseOrFail(RecordJson(34, nullptr, &list))["codes"].type, Json::kNull);
  char c0[30] = "600000.SH";
  char* codes[] = {c0, nullptr};
  list.codes = codes;
  Json l = ParseOrFail(RecordJson(43, nullptr, &list));
  EXPECT_EQ(l["codes"][0].str, "600000.SH");
  EXPECT_EQ(l["codes"][1].type, Json::kNull);

  PagedRankingList paged{};
  paged.count = 3;
  EXPECT_EQ(ParseOrFail(RecordJson(40, nullptr, &paged))["names"].type, Json::kNull);
  SectorCharts charts{};
  charts.chartCount = 2;
  Json c = ParseOrFail(RecordJson(39, nullptr, &charts));
  EXPECT_EQ(c["name"].type, Json::kNull);
  EXPECT_EQ(c["charts"].type, Json::kNull);
  DataProfile sub{3, nullptr, 0};
  EXPECT_EQ(ParseOrFail(RecordJson(26, nullptr, &sub))["items"].type, Json::kNull);
  // The entries are a linked list, so a missing head gives an empty array here, unlike the names
  // and charts above.
  RangedRankingList ranged{};
  ranged.entryCount = 2;
  EXPECT_EQ(ParseOrFail(RecordJson(46, nullptr, &ranged))["entries"].arr.size(), 0u);

  int32_t v[2] = {1, 2};
  HoloLevelItem holo{};
  // Both pointers stay inside v, so comparing them is well defined. A reversed range prints null,
  // while two null pointers below are a valid empty range and print an empty array.
  holo.volumes = v + 1;
  holo.volumesEnd = v;  // end before begin
  EXPECT_EQ(ParseOrFail(RecordJson(23, nullptr, &holo))["volumes"].type, Json::kNull);
  holo.volumes = nullptr;
  holo.volumesEnd = nullptr;
  EXPECT_EQ(ParseOrFail(RecordJson(23, nullptr, &holo))["volumes"].arr.size(), 0u);

  ConfigFileRecord cfg{};
  // With flag 0 the record is a list in entries; with flag 1, as in ConfigurationFiles, it is a
  // single entry with its content.
  cfg.flag = 0;
  cfg.count = 2;
  EXPECT_EQ(ParseOrFail(RecordJson(57, nullptr, &cfg))["entries"].type, Json::kNull);
}

TEST(RecordsJson, QueuesEventsAndPlayback) {
  L2QueueOrder orders[] = {{1, 2, 300}, {0, 3, 400}};
  L2QueueLevel levels[2] = {};
  levels[0].op = 2;
  levels[0].price = 10.25;
  levels[0].levelValue = 700;
  levels[0].orderCount = 2;
  levels[0].orders = orders;
  levels[1].price = std::nan("");
  L2OrderQueue q{};
  std::strcpy(q.code, "600000.SH");
  q.value1 = 1;
  q.value2 = 2;
  q.imageStatus = 1;
  q.levelCount = 2;
  q.levels = levels;
  MarketEventField fields[] = {{1, 2.5}, {2, -std::numeric_limits<double>::infinity()}};
  CZarvMarketEventData e{};
  e.eventType = 3;
  e.eventId = 4;
  e.eventData = 5;
  e.eventExtra = 6;
  e.fieldCount = 2;
  e.fields = fields;
  std::memset(e.code, 'C', sizeof e.code);  // full, no terminator
  // Ten bytes are the nine characters of the text, ending in 0xB0, plus the terminating zero.
  std::memcpy(e.comments, "up \"5%\"\t\xb0", 10);
  auto play = std::make_unique<PlaybackRecord>();
  // Everything must be zero before the fields are set, because the printed points run up to the
  // last non-zero one and a stray value would lengthen the list.
  std::memset(play.get(), 0, sizeof(PlaybackRecord));
  play->value0 = 7;
  std::strcpy(play->text1, "t1");
  play->values[7] = -8;
  play->points[0] = {1, 2, 3, 4};
  // Only the last number is set, so a point counts as non-zero if any of its four numbers is.
  // Point 1 stays all zero but must still be printed, as it lies before this one.
  play->points[2] = {0, 0, 0, 9};
  ZarvPacket packet{};
  packet.playType = 3;
  packet.queueCount = 1;
  packet.queueHead = &q;
  packet.eventCount = 1;
  packet.eventHead = &e;
  packet.playCount = 1;
  packet.playHead = play.get();

  Json j = ParseOrFail(RecordJson(44, nullptr, &packet));
  const Json& qj = j["queues"][0];
  EXPECT_EQ(qj["imageStatus"].num, 1);
  EXPECT_EQ(qj["levels"][0]["price"].num, 10.25);
  EXPECT_EQ(qj["levels"][0]["orders"][1]["volume"].num, 400);
  EXPECT_EQ(qj["levels"][1]["price"].type, Json::kNull);
  // No orders and a count of 0 is an empty array, not null; null is kept for a count that has no
  // array behind it.
  EXPECT_EQ(qj["levels"][1]["orders"].arr.size(), 0u);
  const Json& ej = j["events"][0];
  EXPECT_EQ(ej["eventExtra"].num, 6);
  EXPECT_EQ(ej["code"].str, std::string(sizeof e.code, 'C'));
  EXPECT_EQ(ej["comments"].str, "up \"5%\"\t\\u00b0");
  EXPECT_EQ(ej["fields"][0]["value"].num, 2.5);
  EXPECT_EQ(ej["fields"][1]["value"].type, Json::kNull);
  const Json& pj = j["playback"][0];
  EXPECT_EQ(pj["value0"].num, 7);
  EXPECT_EQ(pj["text1"].str, "t1");
  EXPECT_EQ(pj["values"][7].num, -8);
  ASSERT_EQ(pj["points"].arr.size(), 3u);  // up to the last non-zero point
  EXPECT_EQ(pj["points"][0][3].num, 4);
  EXPECT_EQ(pj["points"][2][3].num, 9);
}

TEST(RecordsJson, RankingsSectorsAndSubscriptions) {
  IndicatorItem v1 = Item(0, ZARV_KIND_DOUBLE), v2 = Item(0, ZARV_KIND_DOUBLE);
  v1.value.d = 33.42;
  v2.value.d = 26.61;
  SnapshotRecord e2{};
  std::strcpy(e2.code, "000001.SZ");
  e2.itemCount = 1;
  e2.items = &v2;
  SnapshotRecord e1{};
  std::strcpy(e1.code, "000002.SZ");
  e1.itemCount = 1;
  e1.items = &v1;
  // The output follows the links from the head, so e1 comes first although e2 is declared before
  // it.
  e1.next = &e2;
  RangedRankingList ranged{};
  ranged.reqType = 64;
  std::strcpy(ranged.sectorName, "bank");
  std::strcpy(ranged.text, "list");
  ranged.extra2 = 9;
  ranged.entryCount = 2;
  ranged.entries = &e1;
  Json r = ParseOrFail(RecordJson(46, nullptr, &ranged));
  EXPECT_EQ(r["sectorName"].str, "bank");
  EXPECT_EQ(r["text"].str, "list");
  EXPECT_EQ(r["extra2"].num, 9);
  ASSERT_EQ(r["entries"].arr.size(), 2u);
  EXPECT_EQ(r["entries"][1]["code"].str, "000001.SZ");
  EXPECT_EQ(r["entries"][1]["items"][0]["value"].num, 26.61);

  char a[30] = "600000.SH", b[30] = "600036.SH", na[30] = "\xd6\xd0", nb[30] = "B";
  char* codes[] = {a, b};
  char* names[] = {na, nb};
  // The values are filled in by declaration order, so a member added to the struct shifts them: 50
  // must land in total and the 2 before names in to.
  PagedRankingList paged{1, 2, codes, 50, 3, 4, 1, 2, names};
  Json p = ParseOrFail(RecordJson(40, nullptr, &paged));
  EXPECT_EQ(p["total"].num, 50);
  EXPECT_EQ(p["to"].num, 2);
  EXPECT_EQ(p["codes"][1].str, "600036.SH");
  EXPECT_EQ(p["names"][0].str, "\\u00d6\\u00d0");

  ChartEntry entries[1] = {};
  std::strcpy(entries[0].code, "600000.SH");
  entries[0].value = 20.79;
  entries[0].change = -0.09;
  entries[0].indicatorValue = std::nan("");
  SectorChart chart[2] = {{3, 1, entries}, {5, 0, nullptr}};
  char name[] = "sector";
  SectorCharts charts{2, name, 2, chart};
  Json c = ParseOrFail(RecordJson(9, nullptr, &charts));
  EXPECT_EQ(c["name"].str, "sector");
  EXPECT_EQ(c["charts"][0]["entries"][0]["change"].num, -0.09);
  EXPECT_EQ(c["charts"][0]["entries"][0]["indicatorValue"].type, Json::kNull);
  EXPECT_EQ(c["charts"][1]["indicatorId"].num, 5);

  int32_t vols[] = {100, 200};
  HoloLevelItem holo{};
  std::strcpy(holo.code, "600000.SH");
  holo.price = 10.5;
  holo.value2 = -1;
  holo.volumes = vols;
  holo.volumesEnd = holo.volumesCapacity = vols + 2;
  Json h = ParseOrFail(RecordJson(23, nullptr, &holo));
  EXPECT_EQ(h["price"].num, 10.5);
  EXPECT_EQ(h["value2"].num, -1);
  EXPECT_EQ(h["volumes"][1].num, 200);

  uint16_t ids[] = {1, 2, 3};
  WatchItem subs[1] = {};
  std::strcpy(subs[0].code, "600000.SH");
  subs[0].indicatorIds = ids;
  subs[0].indicatorCount = 3;
  // Here the profile is the record itself, so its items appear at the top level and not under
  // "profile".
  DataProfile sub{1, subs, 12};
  Json s = ParseOrFail(RecordJson(26, nullptr, &sub));
  EXPECT_EQ(s["items"][0]["code"].str, "600000.SH");
  EXPECT_EQ(s["items"][0]["indicatorIds"][2].num, 3);
}

TEST(RecordsJson, ConfigurationFiles) {
  ConfigEntry list[2] = {};
  list[0].fileID = 1;
  std::wcscpy(list[0].name, L"caf\u00e9.ini");
  std::wcscpy(list[1].label, L"x");
  list[1].stamp = -5;
  // The flag stays 0, which selects the list form with entries.
  ConfigFileRecord many{};
  many.count = 2;
  many.entries = list;
  Json m = ParseOrFail(RecordJson(57, nullptr, &many));
  EXPECT_EQ(m["entries"][0]["name"].str, "caf\\u00e9.ini");
  EXPECT_EQ(m["entries"][1]["label"].str, "x");
  EXPECT_EQ(m["entries"][1]["stamp"].num, -5);

  char content[] = {'k', '=', '1', '\0', '"', '\0'};
  ConfigFileRecord one{};
  one.flag = 1;
  one.entry.present = 1;
  // The length, not a terminator, ends the content. Five bytes take in the zero after k=1 and the
  // quote, and leave out the final zero.
  one.entry.contentLength = 5;
  one.content = content;
  Json o = ParseOrFail(RecordJson(57, nullptr, &one));
  EXPECT_EQ(o["content"].str, "k=1\\u0000\"");
  EXPECT_EQ(o["entry"]["contentLength"].num, 5);
  // contentLength is still 5, so a null pointer must win over the length.
  one.content = nullptr;
  EXPECT_EQ(ParseOrFail(RecordJson(57, nullptr, &one))["content"].type, Json::kNull);
}

}  // namespace

namespace {

// The --stats line: every counter by its field name, the types seen by number.
TEST(RecordsJson, StatisticsLine) {
  ZarvStatistics s{};
  s.size = sizeof s;
  s.bytesReceived = 1431;
  s.framesReceived = 14;
  s.framesByType[0] = 1;
  s.framesByType[58] = 10;
  s.framesByType[127] = 2;
  s.framesOtherType = 1;
  s.decodeErrors = 3;
  s.framesDropped = 4;
  s.framesConflated = 5;
  s.queueHighWaterBytes = 6;
  s.reconnects = 7;
  // A negative value must be printed as it is, not turned into a large unsigned number.
  s.msSinceLastFrame = -1;
  s.heartbeatRoundTripUs = 9000;
  const Json j = ParseOrFail(zarvtap::StatisticsJson(s));
  ASSERT_EQ(j.type, Json::kObject);
  // obj.at throws if the key is missing. The operator[] used elsewhere would give a silent null
  // whose num is 0.
  EXPECT_EQ(j.obj.at("event").str, "stats");
  const std::pair<const char*, double> fields[] = {
      {"bytesReceived", 1431},    {"framesReceived", 14},
      {"framesOtherType", 1},     {"decodeErrors", 3},
      {"framesDropped", 4},       {"framesConflated", 5},
      {"queueHighWaterBytes", 6}, {"reconnects", 7},
      {"msSinceLastFrame", -1},   {"heartbeatRoundTripUs", 9000},
  };
  for (const auto& [name, value] : fields) EXPECT_EQ(j.obj.at(name).num, value) << name;
  const Json& types = j.obj.at("framesByType");
  // Exactly the three types set above: a type whose counter is 0 is left out.
  ASSERT_EQ(types.obj.size(), 3u);
  EXPECT_EQ(types.obj.at("0").num, 1);
  EXPECT_EQ(types.obj.at("58").num, 10);
  EXPECT_EQ(types.obj.at("127").num, 2);
  s.framesByType[0] = s.framesByType[58] = s.framesByType[127] = 0;
  // With no type counted, framesByType is still present as an empty object; at() would throw if it
  // were gone.
  EXPECT_TRUE(ParseOrFail(zarvtap::StatisticsJson(s)).obj.at("framesByType").obj.empty());
}

}  // namespace
