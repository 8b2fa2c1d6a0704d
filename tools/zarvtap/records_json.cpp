#include "records_json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string_view>

#include "zarvcomm.h"

namespace zarvtap {
namespace {

void AppendEscapedByte(std::string& out, unsigned char ch) {
  switch (ch) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      break;
  }
  if (ch < 0x20 || ch >= 0x7F) {
    // Six characters and the closing zero need 7 bytes.
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(ch));
    out += buf;
  } else {
    out += static_cast<char>(ch);
  }
}

// Callers pass at most 0xFFFF, so four hex digits are enough; a larger code point must be split
// into two units first.
void AppendUnit(std::string& out, uint32_t unit) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(unit));
  out += buf;
}

template <class T>
void AppendInt(std::string& out, T v) {
  // The longest 64-bit value takes 20 characters, so to_chars cannot run out of room and its error
  // code is not looked at. It writes no closing zero, hence the append by range.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

// A negative count becomes 0 and so prints as an empty array: with a limit of 10, the counts -3, 7
// and 25 give 0, 7 and 10.
int64_t Clamp(int64_t count, int64_t limit) { return count < 0 ? 0 : (count < limit ? count : limit); }

// One JSON object being written; fields are separated as they are added.
class Obj {
 public:
  // The brace goes out at once, so the parent's key or array comma must already be written when an
  // Obj is made.
  explicit Obj(std::string& out) : out_(out) { out_ += '{'; }
  Obj(const Obj&) = delete;
  Obj& operator=(const Obj&) = delete;

  // Returns the shared string, to which the caller must append exactly one value before the next
  // key. The key itself is not escaped and must be plain text without quotes or backslashes.
  std::string& Key(std::string_view key) {
    if (!first_) out_ += ',';
    first_ = false;
    out_ += '"';
    out_.append(key.data(), key.size());
    out_ += "\":";
    return out_;
  }
  void Int(std::string_view key, int64_t v) { AppendInt(Key(key), v); }
  void UInt(std::string_view key, uint64_t v) { AppendInt(Key(key), v); }
  void Dbl(std::string_view key, double v) { Key(key) += JsonDouble(v); }
  // For fixed buffers: maxLen is the buffer's size, so a text that fills it without a closing zero
  // ends with the buffer.
  void Text(std::string_view key, const char* text, size_t maxLen) { Key(key) += JsonQuote(text, maxLen); }
  // Keeps a missing text apart from an empty one; Text would print both as "". With the default
  // maxLen the text must end in a zero.
  void TextOrNull(std::string_view key, const char* text, size_t maxLen = SIZE_MAX) {
    Key(key) += text ? JsonQuote(text, maxLen) : "null";
  }
  // No destructor does this: a writer that leaves without calling it produces broken JSON.
  void Close() { out_ += '}'; }

 private:
  std::string& out_;
  // Kept per object, so members written by a nested Obj do not disturb the parent's commas.
  bool first_ = true;
};

// Raises only a first letter in a to z: "orders" gives "truncatedOrders".
std::string TruncatedKey(std::string_view name) {
  std::string key = "truncated";
  if (!name.empty()) {
    char first = name[0];
    if (first >= 'a' && first <= 'z') first = static_cast<char>(first - 'a' + 'A');
    key += first;
    key.append(name.substr(1));
  }
  return key;
}

// "name": the first count elements of array (at most limit, each written by
// each(out, element)), null when a non-empty array is missing; a cut array is
// followed by "truncated<Name>".
template <class T, class Each>
void Array(Obj& obj, std::string_view name, const T* array, int64_t count, int64_t limit, Each&& each) {
  std::string& out = obj.Key(name);
  // A null array with a count of zero or less goes on and prints [], since the loop then never
  // reads an element.
  if (array == nullptr && count > 0) {
    out += "null";
    return;
  }
  const int64_t shown = Clamp(count, limit);
  out += '[';
  for (int64_t i = 0; i < shown; ++i) {
    if (i) out += ',';
    each(out, array[i]);
  }
  out += ']';
  // Comes after the closing bracket because it adds a sibling member: 10003 elements with a limit
  // of 10000 add the value 3.
  if (count > shown) obj.Int(TruncatedKey(name), count - shown);
}

// "name": a list linked through next, walked for at most count elements and
// never past a null link.
template <class T, class Each>
void List(Obj& obj, std::string_view name, const T* head, int64_t count, Each&& each) {
  std::string& out = obj.Key(name);
  out += '[';
  const T* node = head;
  int64_t i = 0;
  // The count and the limit also end the walk on a list whose links form a ring.
  for (; node != nullptr && i < count && i < kMaxJsonElements; ++i, node = node->next) {
    if (i) out += ',';
    each(out, *node);
  }
  out += ']';
  // Only a cut by the limit is reported: a count of 12000 on a list that goes on adds 2000. A list
  // that ends before its count is printed as it is, and a null head gives [] where Array would
  // give null.
  if (node != nullptr && count > i) obj.Int(TruncatedKey(name), count - i);
}

void Ids(Obj& obj, std::string_view name, const uint16_t* ids, int64_t count) {
  Array(obj, name, ids, count, kMaxJsonElements, [](std::string& out, uint16_t id) { AppendInt(out, id); });
}

// A value by its kind; V is an indicator value or a series cell, both with
// the members i32, d, i64 and text.
template <class V>
void KindValueJson(std::string& out, uint16_t kind, const V& v) {
  // The kind tells which member holds the value, and no other member is read.
  switch (kind) {
    case ZARV_KIND_INT32:
      AppendInt(out, v.i32);
      break;
    case ZARV_KIND_DOUBLE:
      out += JsonDouble(v.d);
      break;
    case ZARV_KIND_INT64:
      AppendInt(out, v.i64);
      break;
    case ZARV_KIND_TEXT:
      // No length is known here, so the text is read up to its zero.
      out += v.text ? JsonQuote(v.text) : "null";
      break;
    default:
      out += "null";
      break;  // ZARV_KIND_EMPTY and kinds without a member
  }
}

// JsonOptions::names of the RecordJson call under way on this thread.
thread_local bool t_names = false;

struct NamesScope {
  explicit NamesScope(bool on) : saved(t_names) { t_names = on; }
  ~NamesScope() { t_names = saved; }
  NamesScope(const NamesScope&) = delete;
  NamesScope& operator=(const NamesScope&) = delete;
  bool saved;
};

void ItemJson(std::string& out, const IndicatorItem& item) {
  Obj obj(out);
  obj.UInt("id", item.id);
  if (t_names) {
    if (const char* name = IndicatorName(item.id)) obj.Key("name") += JsonQuote(name);
  }
  obj.UInt("kind", item.kind);
  KindValueJson(obj.Key("value"), item.kind, item.value);
  if (item.keepsRaw) obj.Int("raw", item.raw);
  obj.Close();
}

void Items(Obj& obj, std::string_view name, const IndicatorItem* items, int64_t count) {
  Array(obj, name, items, count, kMaxJsonElements, ItemJson);
}

// Serves both the snapshots of a packet and the entries of a ranged ranking list.
void SnapshotJson(std::string& out, const SnapshotRecord& r) {
  Obj obj(out);
  // sizeof gives the text's room only while code is an array member. If such a member became a
  // pointer, the text would be cut at the size of a pointer; the same holds for the other sizeof
  // bounds below.
  obj.Text("code", r.code, sizeof r.code);
  obj.UInt("groupIndex", r.groupIndex);
  Items(obj, "items", r.items, r.itemCount);
  obj.Close();
}

// The position lists of the order-list tables (indicators 1089 and 1090) keep
// heap texts in a column whose value kind is numeric.
bool TextColumn(uint16_t id, uint16_t kind) { return kind == ZARV_KIND_TEXT || id == 10010 || id == 10014; }

// Reads the cell as text when the column's id calls for it, whatever the column's kind says.
// "valueKinds" still prints the kind as held, so a reader may see texts under a numeric kind.
void CellJson(std::string& out, const SeriesCell& cell, uint16_t id, uint16_t kind) {
  KindValueJson(out, TextColumn(id, kind) ? static_cast<uint16_t>(ZARV_KIND_TEXT) : kind, cell);
}

// The fields that name a series, shared by its table and its profile item.
template <class T>
void SeriesKeyJson(Obj& obj, const T& s) {
  obj.Text("code", s.code, sizeof s.code);
  obj.UInt("dataKind", s.dataKind);
  obj.UInt("period", s.period);
  obj.UInt("param1", s.param1);
  obj.UInt("param2", s.param2);
  obj.UInt("param3", s.param3);
  obj.UInt("param4", s.param4);
}

// The table is stored by column and printed by row: cell c of printed row r comes from
// columns[c][r]. The counts are printed as held, so the full size stays visible when the rows are
// cut.
void SeriesJson(std::string& out, const SeriesTable& t) {
  Obj obj(out);
  SeriesKeyJson(obj, t);
  obj.Int("columnCount", t.columnCount);
  obj.Int("rowCount", t.rowCount);
  Ids(obj, "indicatorIds", t.indicatorIds, t.columnCount);
  Ids(obj, "valueKinds", t.valueKinds, t.columnCount);
  const int64_t columns = Clamp(t.columnCount, kMaxJsonColumns);
  // Shares the cell limit among the columns: 250 columns leave 400 rows, while 20 columns would
  // allow 5000 and are then held to kMaxJsonRows. The test for zero columns prevents a division by
  // zero.
  const int64_t rowBudget = columns > 0 ? std::max<int64_t>(1, kMaxJsonCells / columns) : kMaxJsonRows;
  const int64_t rows = Clamp(t.rowCount, std::min<int64_t>(kMaxJsonRows, rowBudget));
  std::string& cells = obj.Key("rows");
  // Mirrors Array: null stands for cells that should exist but have no storage. A table with 3
  // rows and no columns takes the other branch and prints [[],[],[]].
  if (t.columns == nullptr && t.rowCount > 0 && t.columnCount > 0) {
    cells += "null";
  } else {
    cells += '[';
    for (int64_t r = 0; r < rows; ++r) {
      if (r) cells += ',';
      cells += '[';
      for (int64_t c = 0; c < columns; ++c) {
        if (c) cells += ',';
        // One missing column prints null in each row and leaves its neighbours in their places.
        const SeriesCell* column = t.columns != nullptr ? t.columns[c] : nullptr;
        // Without ids the id is 0, which is no text column's id, so the kind alone decides.
        const uint16_t id = t.indicatorIds != nullptr ? t.indicatorIds[c] : 0;
        // Without its kind a cell cannot be read.
        if (column == nullptr || t.valueKinds == nullptr) {
          cells += "null";
        } else {
          CellJson(cells, column[r], id, t.valueKinds[c]);
        }
      }
      cells += ']';
    }
    cells += ']';
  }
  // The rows are not written through Array, so their cuts are reported here: 1500 rows of 250
  // columns print 400 and give a truncatedRows of 1100.
  if (t.rowCount > rows) obj.Int("truncatedRows", t.rowCount - rows);
  if (t.columnCount > columns) obj.Int("truncatedColumns", t.columnCount - columns);
  Items(obj, "items", t.items, t.itemCount);
  obj.Close();
}

void QueueJson(std::string& out, const L2OrderQueue& q) {
  Obj obj(out);
  obj.Text("code", q.code, sizeof q.code);
  obj.UInt("value1", q.value1);
  obj.UInt("value2", q.value2);
  obj.UInt("imageStatus", q.imageStatus);
  Array(obj, "levels", q.levels, q.levelCount, kMaxJsonElements,
        [](std::string& o, const L2QueueLevel& level) {
          // o is the same string that obj writes to, so lv must be closed before the next level or
          // the next member of obj begins.
          Obj lv(o);
          lv.UInt("op", level.op);
          lv.Dbl("price", level.price);
          lv.UInt("levelValue", level.levelValue);
          // The limit holds for the orders of each level separately, not for the queue as a whole.
          Array(lv, "orders", level.orders, level.orderCount, kMaxJsonElements,
                [](std::string& oo, const L2QueueOrder& order) {
                  Obj ord(oo);
                  ord.UInt("op", order.op);
                  ord.UInt("position", order.position);
                  ord.UInt("volume", order.volume);
                  ord.Close();
                });
          lv.Close();
        });
  obj.Close();
}

void EventJson(std::string& out, const CZarvMarketEventData& e) {
  Obj obj(out);
  obj.UInt("eventType", e.eventType);
  obj.UInt("eventId", e.eventId);
  obj.UInt("eventData", e.eventData);
  obj.UInt("eventExtra", e.eventExtra);
  obj.Text("code", e.code, sizeof e.code);
  obj.Text("comments", e.comments, sizeof e.comments);
  Array(obj, "fields", e.fields, e.fieldCount, kMaxJsonElements,
        [](std::string& o, const MarketEventField& f) {
          Obj field(o);
          field.UInt("index", f.index);
          field.Dbl("value", f.value);
          field.Close();
        });
  obj.Close();
}

// The points of a playback record up to its last non-zero point: the
// unfilled rest of the fixed array is left out.
void PlaybackJson(std::string& out, const PlaybackRecord& r) {
  Obj obj(out);
  obj.Int("value0", r.value0);
  obj.Text("text1", r.text1, sizeof r.text1);
  obj.Text("text2", r.text2, sizeof r.text2);
  // Count and limit are both the fixed 8, so this array is never cut.
  Array(obj, "values", r.values, 8, 8, [](std::string& o, int64_t v) { AppendInt(o, v); });
  int64_t used = ZARV_PLAYBACK_POINTS;
  // Searches from the end, so a zero point between filled ones stays and the later points keep
  // their positions. With only points 0 and 2 filled, used ends at 3; with none filled it ends at
  // 0 and prints [].
  while (used > 0) {
    const PlaybackPoint& p = r.points[used - 1];
    if (p.a != 0 || p.b != 0 || p.c != 0 || p.d != 0) break;
    --used;
  }
  // A point is written as a bare [a,b,c,d] array, so the order of these appends is the only thing
  // that tells the values apart.
  Array(obj, "points", r.points, used, ZARV_PLAYBACK_POINTS, [](std::string& o, const PlaybackPoint& p) {
    o += '[';
    AppendInt(o, p.a);
    o += ',';
    AppendInt(o, p.b);
    o += ',';
    AppendInt(o, p.c);
    o += ',';
    AppendInt(o, p.d);
    o += ']';
  });
  obj.Close();
}

// Membership fixes two things: RecordJson treats the packet as a ZarvPacket, and ProfileJson reads
// the profile's items as SeriesProfileItem. A type listed here by mistake would have its memory
// read in the wrong layout.
bool SeriesProfileType(int msgType) {
  switch (msgType) {
    case ZARV_MSG_DAY_KLINE:
    case ZARV_MSG_MINUTE_KLINE:
    case ZARV_MSG_HIS_TREND:
    case ZARV_MSG_FORMALIZED_TREND:
    case ZARV_MSG_LAST24_DEALS:
    case ZARV_MSG_QE_DATA:
      return true;
    default:
      return false;
  }
}

// The packet types whose profile holds WatchItem entries. Keep a type out of both lists at once,
// because ProfileJson tests only the series list and would take it for a series type.
bool SnapshotProfileType(int msgType) {
  switch (msgType) {
    case ZARV_MSG_MASKED_SUBSCRIBE:
    case ZARV_MSG_MASKED_VERIFY:
    case ZARV_MSG_GROUPED_SYMBOLS:
    case ZARV_MSG_SIMPLE_INDICATORS:
    case ZARV_MSG_QUOTE_UPDATE:
      return true;
    default:
      return false;
  }
}

void WatchItemJson(std::string& out, const WatchItem& item) {
  Obj obj(out);
  obj.Text("code", item.code, sizeof item.code);
  Ids(obj, "indicatorIds", item.indicatorIds, item.indicatorCount);
  obj.Close();
}

void SeriesItemJson(std::string& out, const SeriesProfileItem& item) {
  Obj obj(out);
  SeriesKeyJson(obj, item);
  // The count is limited before Ids sees it, so an indicatorCount of 40 prints 32 ids and no
  // truncatedIndicatorIds.
  Ids(obj, "indicatorIds", item.indicatorIds, Clamp(item.indicatorCount, 32));
  obj.Close();
}

// A profile of watch items: a snapshot subscription's, and the subscription report (26).
void WatchProfileJson(std::string& out, const DataProfile& p) {
  Obj obj(out);
  obj.UInt("packetID", p.packetID);
  // The cast is not checked at run time: the message type must already have shown that the items
  // are WatchItem.
  Array(obj, "items", static_cast<const WatchItem*>(p.items), p.itemCount, kMaxJsonElements, WatchItemJson);
  obj.Close();
}

void ProfileJson(std::string& out, int msgType, const DataProfile& p) {
  if (!SeriesProfileType(msgType)) {
    WatchProfileJson(out, p);
    return;
  }
  Obj obj(out);
  obj.UInt("packetID", p.packetID);
  Array(obj, "items", static_cast<const SeriesProfileItem*>(p.items), p.itemCount, kMaxJsonElements,
        SeriesItemJson);
  obj.Close();
}

// The packet's own counts and heads decide which lists appear; msgType matters only for the
// profile.
void PacketJson(std::string& out, int msgType, const DataProfile* profile, const ZarvPacket& p) {
  Obj obj(out);
  obj.UInt("number", p.number);
  // A missing key means no such records came, while a positive count with a null head still shows
  // up as []. The lists below follow the same rule.
  if (p.snapshotCount > 0 || p.snapshotHead)
    List(obj, "snapshots", p.snapshotHead, p.snapshotCount, SnapshotJson);
  if (p.seriesCount > 0 || p.seriesHead) List(obj, "series", p.seriesHead, p.seriesCount, SeriesJson);
  if (p.queueCount > 0 || p.queueHead) List(obj, "queues", p.queueHead, p.queueCount, QueueJson);
  if (p.eventCount > 0 || p.eventHead) List(obj, "events", p.eventHead, p.eventCount, EventJson);
  // The value -1 stands for no play type and is left out.
  if (p.playType != -1) obj.Int("playType", p.playType);
  if (p.playCount > 0 || p.playHead) List(obj, "playback", p.playHead, p.playCount, PlaybackJson);
  // The playback message also comes through here but is in neither list, so a profile passed with
  // it is not printed.
  if (profile != nullptr && (SeriesProfileType(msgType) || SnapshotProfileType(msgType))) {
    ProfileJson(obj.Key("profile"), msgType, *profile);
  }
  obj.Close();
}

void HoloJson(std::string& out, const HoloLevelItem& h) {
  Obj obj(out);
  obj.Text("code", h.code, sizeof h.code);
  obj.UInt("value1", h.value1);
  obj.Dbl("price", h.price);
  obj.Int("value2", h.value2);
  obj.Int("value3", h.value3);
  // The volumes are given by a begin and an end pointer. Both null means an empty array; one null,
  // or an end before the begin, has no usable length and prints null.
  const bool sound = (h.volumes == nullptr && h.volumesEnd == nullptr) ||
                     (h.volumes != nullptr && h.volumesEnd != nullptr && h.volumesEnd >= h.volumes);
  if (sound) {
    // The pointer difference counts elements, not bytes.
    const int64_t n = h.volumes ? static_cast<int64_t>(h.volumesEnd - h.volumes) : 0;
    Array(obj, "volumes", h.volumes, n, kMaxJsonElements, [](std::string& o, int32_t v) { AppendInt(o, v); });
  } else {
    obj.Key("volumes") += "null";
  }
  obj.Close();
}

// Every code text of the ranking and sector lists is a 30-byte buffer.
constexpr size_t kListTextBytes = 30;

// A null entry keeps its place as null, so entry i of "codes" and entry i of "names" in a paged
// list still belong together.
void Texts(Obj& obj, std::string_view name, char* const* texts, int64_t count) {
  Array(obj, name, texts, count, kMaxJsonElements,
        [](std::string& o, const char* text) { o += text ? JsonQuote(text, kListTextBytes) : "null"; });
}

void CodeListJson(std::string& out, const CodeList& l) {
  Obj obj(out);
  obj.UInt("listType", l.listType);
  // Printed as held, even when it is negative or larger than the number of codes shown.
  obj.Int("count", l.count);
  Texts(obj, "codes", l.codes, l.count);
  obj.Close();
}

void PagedJson(std::string& out, const PagedRankingList& l) {
  Obj obj(out);
  obj.UInt("listType", l.listType);
  obj.Int("count", l.count);
  obj.Int("total", l.total);
  obj.UInt("value1", l.value1);
  obj.UInt("value2", l.value2);
  obj.Int("from", l.from);
  obj.Int("to", l.to);
  Texts(obj, "codes", l.codes, l.count);
  Texts(obj, "names", l.names, l.count);
  obj.Close();
}

void RangedJson(std::string& out, const RangedRankingList& l) {
  Obj obj(out);
  obj.UInt("reqType", l.reqType);
  obj.Text("sectorName", l.sectorName, sizeof l.sectorName);
  obj.Int("value1", l.value1);
  obj.UInt("value2", l.value2);
  obj.UInt("value3", l.value3);
  obj.Text("text", l.text, sizeof l.text);
  obj.UInt("extra1", l.extra1);
  obj.UInt("extra2", l.extra2);
  // List stops silently at an early null link, so comparing this number with the length of
  // "entries" reveals a list shorter than announced.
  obj.Int("entryCount", l.entryCount);
  List(obj, "entries", l.entries, l.entryCount, SnapshotJson);
  obj.Close();
}

void ChartsJson(std::string& out, const SectorCharts& s) {
  Obj obj(out);
  obj.UInt("listType", s.listType);
  // A pointer and not a buffer: it may be null, and otherwise it must end in a zero.
  obj.TextOrNull("name", s.name);
  obj.UInt("chartCount", s.chartCount);
  Array(obj, "charts", s.charts, s.chartCount, kMaxJsonElements,
        [](std::string& o, const SectorChart& chart) {
          Obj ch(o);
          ch.UInt("indicatorId", chart.indicatorId);
          Array(ch, "entries", chart.entries, chart.entryCount, kMaxJsonElements,
                [](std::string& oo, const ChartEntry& e) {
                  Obj entry(oo);
                  entry.Text("code", e.code, sizeof e.code);
                  entry.Dbl("value", e.value);
                  entry.Dbl("change", e.change);
                  entry.Dbl("indicatorValue", e.indicatorValue);
                  entry.Close();
                });
          ch.Close();
        });
  obj.Close();
}

void ServerInfoJson(std::string& out, const ServerInfoRecord& r) {
  Obj obj(out);
  obj.Int("value1", r.value1);
  obj.Int("value2", r.value2);
  obj.TextOrNull("text", r.text);
  obj.TextOrNull("serverIP", r.serverIP);
  obj.TextOrNull("serverName", r.serverName);
  obj.Close();
}

void ErrorJson(std::string& out, const ErrorRecord& r) {
  Obj obj(out);
  obj.UInt("requestID", r.requestID);
  obj.UInt("errorCode", r.errorCode);
  obj.Text("code", r.code, sizeof r.code);
  obj.Close();
}

void ConfigEntryJson(std::string& out, const ConfigEntry& e) {
  Obj obj(out);
  obj.UInt("fileID", e.fileID);
  obj.UInt("present", e.present);
  obj.UInt("value3", e.value3);
  obj.UInt("value4", e.value4);
  obj.UInt("value5", e.value5);
  obj.UInt("contentLength", e.contentLength);
  // The limit is in wide characters, so the byte size is divided by the size of one; the plain
  // byte size would allow reads past the array.
  obj.Key("name") += JsonQuoteWide(e.name, sizeof e.name / sizeof e.name[0]);
  obj.Key("label") += JsonQuoteWide(e.label, sizeof e.label / sizeof e.label[0]);
  obj.Int("stamp", e.stamp);
  obj.Close();
}

void ConfigJson(std::string& out, const ConfigFileRecord& r) {
  Obj obj(out);
  obj.Int("flag", r.flag);
  obj.Int("count", r.count);
  // The flag picks one of two shapes: zero gives the list "entries", anything else gives a single
  // "entry" with its "content".
  if (r.flag == 0) {
    Array(obj, "entries", r.entries, r.count, kMaxJsonElements, ConfigEntryJson);
  } else {
    ConfigEntryJson(obj.Key("entry"), r.entry);
    std::string& content = obj.Key("content");
    if (r.content == nullptr) {
      content += "null";
    } else {
      // The content may hold zeros: its length is the entry's.
      const size_t n =
          r.entry.contentLength < kMaxJsonContentBytes ? r.entry.contentLength : kMaxJsonContentBytes;
      content += JsonQuoteBytes(r.content, n);
      // A contentLength of 70000 prints 65536 bytes and reports the other 4464. This must follow
      // the quoted content, since both go to the same string.
      if (r.entry.contentLength > n) obj.UInt("truncatedContent", r.entry.contentLength - n);
    }
  }
  obj.Close();
}

void Type59Json(std::string& out, const ZarvType59Record& r) {
  Obj obj(out);
  obj.UInt("field1", r.field1);
  obj.Int("value1", r.value1);
  obj.Int("value2", r.value2);
  obj.UInt("field2", r.field2);
  obj.UInt("dataLength", r.dataLength);
  obj.Close();
}

// Nothing checks the type or a null pointer here; RecordJson has ruled out null and matched the
// type before it calls this.
template <class T>
const T& As(const void* p) {
  return *static_cast<const T*>(p);
}

}  // namespace

std::string JsonQuote(const char* text, size_t maxLen) {
  std::string out = "\"";
  // The limit is tested before the byte is read, so text[maxLen] is never touched. A null text
  // gives "".
  for (size_t i = 0; text != nullptr && i < maxLen && text[i]; ++i) {
    AppendEscapedByte(out, static_cast<unsigned char>(text[i]));
  }
  return out + "\"";
}

std::string JsonQuoteBytes(const char* bytes, size_t len) {
  std::string out = "\"";
  for (size_t i = 0; bytes != nullptr && i < len; ++i)
    AppendEscapedByte(out, static_cast<unsigned char>(bytes[i]));
  return out + "\"";
}

// Handles both 16-bit and 32-bit wchar_t: the output is always UTF-16 escapes, as JSON requires,
// with plain ASCII left readable.
std::string JsonQuoteWide(const wchar_t* text, size_t maxLen) {
  std::string out = "\"";
  for (size_t i = 0; text != nullptr && i < maxLen && text[i]; ++i) {
    const auto w = static_cast<uint32_t>(text[i]);
    if (w < 0x80) {
      AppendEscapedByte(out, static_cast<unsigned char>(w));
    } else if (w >= 0xD800 && w <= 0xDBFF && i + 1 < maxLen && static_cast<uint32_t>(text[i + 1]) >= 0xDC00 &&
               static_cast<uint32_t>(text[i + 1]) <= 0xDFFF) {
      // A UTF-16 pair (16-bit wchar_t) stays a pair.
      AppendUnit(out, w);
      // The increment consumes the second half, which the loop would otherwise meet again as a
      // lone half.
      AppendUnit(out, static_cast<uint32_t>(text[++i]));
    } else if (w >= 0xD800 && w <= 0xDFFF) {
      // Half a pair on its own is no character, so the replacement character U+FFFD stands in for
      // it.
      AppendUnit(out, 0xFFFD);
    } else if (w <= 0xFFFF) {
      AppendUnit(out, w);
    } else if (w <= 0x10FFFF) {
      // Splits a code point above 0xFFFF into a pair: 0x1F600 leaves 0xF600, whose upper bits give
      // D83D and whose lower ten bits give DE00.
      const uint32_t v = w - 0x10000;
      AppendUnit(out, 0xD800 + (v >> 10));
      AppendUnit(out, 0xDC00 + (v & 0x3FF));
    } else {
      // Above the last Unicode code point; a negative 32-bit wchar_t also ends here after the cast
      // to unsigned.
      AppendUnit(out, 0xFFFD);
    }
  }
  return out + "\"";
}

std::string ResultJson(int result) {
  std::string json = "\"result\":" + std::to_string(result);
  if (result != ZARV_OK) json += ",\"error\":" + JsonQuote(ZarvErrorText(result));
  return json;
}

std::string JsonDouble(double v) {
  if (!std::isfinite(v)) return "null";
  char buf[32];
  // 15 significant digits, the shortest form within them: a double holds 15 decimal
  // digits for certain, and the 16th and 17th of a scaled price are the scaling's
  // rounding, not data.
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
  return std::string(buf, res.ptr);
}

const char* IndicatorName(uint16_t id) {
  static const char* const kFirst[] = {nullptr,     "date",   "time",  "last",   "open", "high", "low",
                                       "prevClose", "volume", nullptr, "amount", "bid1", "bid2", "bid3",
                                       "bid4",      "bid5",   "ask1",  "ask2",   "ask3", "ask4", "ask5"};
  static const char* const kVolumes[] = {"bidVolume1", "bidVolume2", "bidVolume3", "bidVolume4",
                                         "bidVolume5", "askVolume1", "askVolume2", "askVolume3",
                                         "askVolume4", "askVolume5"};
  if (id < sizeof kFirst / sizeof kFirst[0]) return kFirst[id];
  if (id >= 31 && id <= 40) return kVolumes[id - 31];
  switch (id) {
    case 71:
      return "transactions";
    case 91:
      return "orderQueue";
    case 127:
      return "time";
    case 136:
      return "priceFactor";
    default:
      return nullptr;
  }
}

std::string RecordJson(int msgType, const void* profile, const void* packet, const JsonOptions& options) {
  if (packet == nullptr) return "false";
  const NamesScope names(options.names);
  std::string out;
  // Every type with a profile, and the playback message, delivers a ZarvPacket.
  if (SeriesProfileType(msgType) || SnapshotProfileType(msgType) || msgType == ZARV_MSG_HIS_PLAY) {
    PacketJson(out, msgType, static_cast<const DataProfile*>(profile), As<ZarvPacket>(packet));
    return out;
  }
  switch (msgType) {
    case ZARV_MSG_SECTOR_CHARTS:
    case ZARV_MSG_SECTOR_CHARTS_EXTENDED:
      ChartsJson(out, As<SectorCharts>(packet));
      break;
    case ZARV_MSG_HOLO_LEVEL:
      HoloJson(out, As<HoloLevelItem>(packet));
      break;
    case ZARV_MSG_SERVER_SUB_INFO:
      WatchProfileJson(out, As<DataProfile>(packet));
      break;
    case ZARV_MSG_SECTOR_QUOTES_ORDER:
    case ZARV_MSG_CONDITION_SECTOR_MEMBER:
      CodeListJson(out, As<CodeList>(packet));
      break;
    case ZARV_MSG_PAGED_RANKING_LIST:
      PagedJson(out, As<PagedRankingList>(packet));
      break;
    case ZARV_MSG_RANGED_RANKING_LIST:
      RangedJson(out, As<RangedRankingList>(packet));
      break;
    case ZARV_MSG_TEXT: {
      Obj obj(out);
      obj.Text("text", static_cast<const char*>(packet), SIZE_MAX);
      obj.Close();
      break;
    }
    case ZARV_MSG_CONFIG_FILE:
      ConfigJson(out, As<ConfigFileRecord>(packet));
      break;
    case ZARV_MSG_TYPE59:
      Type59Json(out, As<ZarvType59Record>(packet));
      break;
    case ZARV_MSG_ERROR_MESSAGES:
      ErrorJson(out, As<ErrorRecord>(packet));
      break;
    case ZARV_MSG_SERVER_INFO:
      ServerInfoJson(out, As<ServerInfoRecord>(packet));
      break;
    default:
      return "false";
  }
  return out;
}

std::string StatisticsJson(const ZarvStatistics& s) {
  std::string types;
  for (int i = 0; i < ZARV_STATS_TYPES; ++i) {
    // Types without frames are left out; counts of 12 for type 3 and 1 for type 7 give
    // "3":12,"7":1.
    if (s.framesByType[i] == 0) continue;
    types += (types.empty() ? "\"" : ",\"") + std::to_string(i) + "\":" + std::to_string(s.framesByType[i]);
  }
  return "{\"event\":\"stats\",\"bytesReceived\":" + std::to_string(s.bytesReceived) +
         ",\"framesReceived\":" + std::to_string(s.framesReceived) + ",\"framesByType\":{" + types +
         "},\"framesOtherType\":" + std::to_string(s.framesOtherType) +
         ",\"decodeErrors\":" + std::to_string(s.decodeErrors) +
         ",\"framesDropped\":" + std::to_string(s.framesDropped) +
         ",\"framesConflated\":" + std::to_string(s.framesConflated) +
         ",\"queueHighWaterBytes\":" + std::to_string(s.queueHighWaterBytes) +
         ",\"reconnects\":" + std::to_string(s.reconnects) +
         ",\"msSinceLastFrame\":" + std::to_string(s.msSinceLastFrame) +
         ",\"heartbeatRoundTripUs\":" + std::to_string(s.heartbeatRoundTripUs) + "}";
}

}  // namespace zarvtap
