// zarvcomm.hpp - the C++ interface of the ZarvComm market-data client library.
//
// Header-only, over the C interface of zarvcomm.h (the nine exports stay the
// ABI); C++17, with std::span where the compiler has C++20.
//
//   zarv::Session session([](const zarv::Delivery& d) {
//     for (const zarv::Snapshot& s : d.Snapshots())
//       if (auto price = s.Number(zarv::indicator::kPrice))
//         std::printf("%s %.2f\n", std::string(s.Code()).c_str(), *price);
//   });
//   session.Connect(zarv::Settings().Servers("127.0.0.1:17709").User("me"));
//   // ... once the login answer (msgType 80) has arrived:
//   session.Subscribe({{"600000.SH", {zarv::indicator::kPrice, zarv::indicator::kVolume}}});
//   session.Send(zarv::DayKLines("600000.SH", 20240101, 20240131));
//
// Sessions
//  - The library is one per process, and so is a live Session: constructing a
//    second one while another lives throws zarv::Error with
//    errc::already_initialized. A moved-from Session is empty and may be
//    destroyed or assigned to.
//  - A Session owns the library's callback: a host uses either the Session or
//    its own C callback, not both (the library takes one callback per process).
//  - Destroying a Session disconnects, stops deliveries and waits for handler
//    calls still running on other threads. It may be destroyed from within its
//    own handler.
//
// Deliveries
//  - The handler is called on the library's threads (receive, timer) and on
//    the caller's thread for Decode, possibly at the same time: it must be safe
//    for concurrent calls, and should return quickly.
//  - A Delivery and every view it hands out (Snapshot, Series, Queue, text,
//    string_views) point into the library's record and are valid only until
//    the handler returns. Keep data with Delivery::Copy() or the Copy() of a
//    view, which return owning values.
//  - An exception thrown by the handler never reaches the library: the error
//    handler gets the delivery and the exception (by default a line on stderr).
//
// Errors
//  - The library's result codes are std::error_code values of zarv::category()
//    (message() is ZarvErrorText). Calls that can fail throw zarv::Error, a
//    std::system_error; each also has a noexcept overload taking a
//    std::error_code&.
#ifndef ZARVCOMM_HPP
#define ZARVCOMM_HPP

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#if __cplusplus >= 202002L && defined(__has_include)
#if __has_include(<span>)
#include <span>
#define ZARV_HPP_STD_SPAN 1
#endif
#endif

#include "zarvcomm.h"

namespace zarv {

// ---- Errors -----------------------------------------------------------------

enum class errc : int {
  already_initialized = ZARV_E_ALREADY_INITIALIZED,
  busy = ZARV_E_BUSY,
  queue_memory = ZARV_E_QUEUE_MEMORY,
  not_ready = ZARV_E_NOT_READY,
  no_object = ZARV_E_NO_OBJECT,
  socket = ZARV_E_SOCKET,
  recv_thread = ZARV_E_RECV_THREAD,
  unresolvable = ZARV_E_UNRESOLVABLE,
  no_connection = ZARV_E_NO_CONNECTION,
  proxy_401 = ZARV_E_PROXY_401,
  proxy = ZARV_E_PROXY,
  proxy_auth = ZARV_E_PROXY_AUTH,
  bad_options = ZARV_E_BAD_OPTIONS,
};

namespace detail {
class Category final : public std::error_category {
 public:
  const char* name() const noexcept override { return "zarv"; }
  std::string message(int code) const override { return ZarvErrorText(code); }
};
}  // namespace detail

// The category of the library's result codes.
inline const std::error_category& category() noexcept {
  static const detail::Category instance;
  return instance;
}

inline std::error_code make_error_code(errc e) noexcept { return {static_cast<int>(e), category()}; }

// A result of an export as an error_code: 0 is success, anything else an error.
inline std::error_code ResultCode(int result) noexcept {
  return result == ZARV_OK ? std::error_code() : std::error_code(result, category());
}

// What the throwing calls throw.
class Error : public std::system_error {
 public:
  Error(std::error_code code, const std::string& what) : std::system_error(code, what) {}
};

namespace detail {
inline void ThrowIf(std::error_code ec, const char* what) {
  if (ec) throw Error(ec, what);
}
}  // namespace detail

}  // namespace zarv

namespace std {
template <>
struct is_error_code_enum<zarv::errc> : true_type {};
}  // namespace std

namespace zarv {

// ---- Spans and lists --------------------------------------------------------

#if defined(ZARV_HPP_STD_SPAN)
template <class T>
using Span = std::span<T>;
#else
// The part of std::span this header uses, for C++17.
template <class T>
class Span {
 public:
  using element_type = T;
  using iterator = T*;
  constexpr Span() noexcept = default;
  constexpr Span(T* data, std::size_t size) noexcept : data_(data), size_(size) {}
  constexpr T* data() const noexcept { return data_; }
  constexpr std::size_t size() const noexcept { return size_; }
  constexpr bool empty() const noexcept { return size_ == 0; }
  constexpr T& operator[](std::size_t i) const noexcept { return data_[i]; }
  constexpr T& front() const noexcept { return data_[0]; }
  constexpr T* begin() const noexcept { return data_; }
  constexpr T* end() const noexcept { return data_ + size_; }

 private:
  T* data_ = nullptr;
  std::size_t size_ = 0;
};
#endif

namespace detail {
// A span over a C array with a signed count; a null array or a count below 1 is empty.
template <class T, class N>
Span<const T> MakeSpan(const T* data, N count) noexcept {
  if (data == nullptr || count <= 0) return Span<const T>();
  return Span<const T>(data, static_cast<std::size_t>(count));
}

// The text of a fixed field, up to its terminator or its size.
template <std::size_t N>
std::string_view FieldView(const char (&field)[N]) noexcept {
  const void* end = std::memchr(field, '\0', N);
  return std::string_view(field, end ? static_cast<std::size_t>(static_cast<const char*>(end) - field) : N);
}

inline std::string_view TextView(const char* text) noexcept {
  return text ? std::string_view(text) : std::string_view();
}
}  // namespace detail

// A list of records linked by next, seen as views of type View.
template <class View, class Record>
class List {
 public:
  class iterator {
   public:
    using value_type = View;
    using difference_type = std::ptrdiff_t;
    using iterator_category = std::forward_iterator_tag;
    using pointer = void;
    using reference = View;
    iterator() = default;
    explicit iterator(const Record* r) : r_(r) {}
    View operator*() const { return View(*r_); }
    iterator& operator++() {
      r_ = r_->next;
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      r_ = r_->next;
      return old;
    }
    bool operator==(const iterator& o) const { return r_ == o.r_; }
    bool operator!=(const iterator& o) const { return r_ != o.r_; }

   private:
    const Record* r_ = nullptr;
  };
  List() = default;
  explicit List(const Record* head) : head_(head) {}
  iterator begin() const { return iterator(head_); }
  iterator end() const { return iterator(); }
  bool empty() const { return head_ == nullptr; }
  std::size_t size() const {
    std::size_t n = 0;
    for (const Record* r = head_; r; r = r->next) ++n;
    return n;
  }

 private:
  const Record* head_ = nullptr;
};

// ---- Indicator numbers (docs/host-guide.md, section 7) ---------------------

// The meanings of the quote feed (snapshots). K-line tables number their
// price columns otherwise: read those through zarv::kline.
namespace indicator {
constexpr uint16_t kDate = 1;
constexpr uint16_t kTime = 2;
constexpr uint16_t kPrice = 3;
constexpr uint16_t kOpen = 4;
constexpr uint16_t kHigh = 5;
constexpr uint16_t kLow = 6;
constexpr uint16_t kPreviousClose = 7;
constexpr uint16_t kVolume = 8;
constexpr uint16_t kAmount = 10;
constexpr uint16_t kBidPrice1 = 11;   // 11..15: bid prices 1..5
constexpr uint16_t kAskPrice1 = 16;   // 16..20: ask prices 1..5
constexpr uint16_t kBidVolume1 = 31;  // 31..35
constexpr uint16_t kAskVolume1 = 36;  // 36..40
constexpr uint16_t kOrderQueue = 91;  // arrives as an L2OrderQueue
}  // namespace indicator

// The columns of a K-line table (msgTypes 3 and 5). 3, 5, 6 and 7 are the open,
// close, high and low here, not the quote feed's price, high, low and previous
// close: zarv::indicator::kHigh (5) read in a K-line table gives the close.
namespace kline {
constexpr uint16_t kDate = 1;
constexpr uint16_t kTime = 2;  // HHMMSS, one-minute bars
constexpr uint16_t kOpen = 3;
constexpr uint16_t kClose = 5;
constexpr uint16_t kHigh = 6;
constexpr uint16_t kLow = 7;  // the base the other three prices are sent above
constexpr uint16_t kVolume = 8;
constexpr uint16_t kAmount = 59;
}  // namespace kline

// ---- Values -----------------------------------------------------------------

// The value of one indicator item or series cell, read by its kind.
// Numbers: a double for kind 2, the integer widened for kinds 1 and 3.
inline std::optional<double> Number(const IndicatorItem& item) noexcept {
  switch (item.kind) {
    case ZARV_KIND_DOUBLE:
      return item.value.d;
    case ZARV_KIND_INT64:
      return static_cast<double>(item.value.i64);
    case ZARV_KIND_INT32:
      return static_cast<double>(item.value.i32);
    default:
      return std::nullopt;
  }
}
// Integers: kinds 1 and 3 only.
inline std::optional<int64_t> Integer(const IndicatorItem& item) noexcept {
  if (item.kind == ZARV_KIND_INT64) return item.value.i64;
  if (item.kind == ZARV_KIND_INT32) return item.value.i32;
  return std::nullopt;
}
// Texts: kind 4 only.
inline std::optional<std::string_view> Text(const IndicatorItem& item) noexcept {
  if (item.kind != ZARV_KIND_TEXT) return std::nullopt;
  return detail::TextView(item.value.text);
}

// An owning copy of one indicator item or series cell.
struct Value {
  uint16_t id = 0;
  uint16_t kind = ZARV_KIND_EMPTY;
  double d = 0;      // kind 2
  int64_t i = 0;     // kinds 1 and 3
  std::string text;  // kind 4
  bool operator==(const Value& o) const {
    return id == o.id && kind == o.kind && d == o.d && i == o.i && text == o.text;
  }
};

namespace detail {
inline Value CopyCell(uint16_t id, uint16_t kind, const SeriesCell& cell) {
  Value v;
  v.id = id;
  v.kind = kind;
  switch (kind) {
    case ZARV_KIND_DOUBLE:
      v.d = cell.d;
      break;
    case ZARV_KIND_INT64:
      v.i = cell.i64;
      break;
    case ZARV_KIND_INT32:
      v.i = cell.i32;
      break;
    case ZARV_KIND_TEXT:
      v.text = cell.text ? cell.text : "";
      break;
    default:
      break;
  }
  return v;
}
}  // namespace detail

inline Value Copy(const IndicatorItem& item) {
  Value v;
  v.id = item.id;
  v.kind = item.kind;
  if (item.kind == ZARV_KIND_DOUBLE) v.d = item.value.d;
  if (auto n = Integer(item)) v.i = *n;
  if (auto t = Text(item)) v.text = std::string(*t);
  return v;
}

// ---- Snapshots --------------------------------------------------------------

struct SnapshotCopy {
  std::string code;
  uint16_t groupIndex = 0;
  std::vector<Value> items;
};

// The indicator values of one security (quote updates, peeks, subscription answers).
class Snapshot {
 public:
  explicit Snapshot(const SnapshotRecord& r) noexcept : r_(&r) {}
  std::string_view Code() const noexcept { return detail::FieldView(r_->code); }
  uint16_t GroupIndex() const noexcept { return r_->groupIndex; }
  Span<const IndicatorItem> Items() const noexcept { return detail::MakeSpan(r_->items, r_->itemCount); }
  // The item of indicator id, or null.
  const IndicatorItem* Find(uint16_t id) const noexcept {
    for (const IndicatorItem& item : Items())
      if (item.id == id) return &item;
    return nullptr;
  }
  std::optional<double> Number(uint16_t id) const noexcept {
    const IndicatorItem* item = Find(id);
    return item ? zarv::Number(*item) : std::nullopt;
  }
  std::optional<int64_t> Integer(uint16_t id) const noexcept {
    const IndicatorItem* item = Find(id);
    return item ? zarv::Integer(*item) : std::nullopt;
  }
  std::optional<std::string_view> Text(uint16_t id) const noexcept {
    const IndicatorItem* item = Find(id);
    return item ? zarv::Text(*item) : std::nullopt;
  }
  const SnapshotRecord& Raw() const noexcept { return *r_; }
  SnapshotCopy Copy() const {
    SnapshotCopy c;
    c.code = std::string(Code());
    c.groupIndex = GroupIndex();
    for (const IndicatorItem& item : Items()) c.items.push_back(zarv::Copy(item));
    return c;
  }

 private:
  const SnapshotRecord* r_;
};

// ---- Series tables ----------------------------------------------------------

// One column of a series table: the cells of one indicator number.
class Column {
 public:
  Column(const SeriesTable& t, std::size_t index) noexcept : t_(&t), c_(index) {}
  uint16_t Id() const noexcept { return t_->indicatorIds ? t_->indicatorIds[c_] : 0; }
  uint16_t Kind() const noexcept { return t_->valueKinds ? t_->valueKinds[c_] : ZARV_KIND_EMPTY; }
  std::size_t size() const noexcept { return Cells().size(); }
  Span<const SeriesCell> Cells() const noexcept {
    return t_->columns ? detail::MakeSpan(t_->columns[c_], t_->rowCount) : Span<const SeriesCell>();
  }
  std::optional<double> Number(std::size_t row) const noexcept {
    if (row >= size()) return std::nullopt;
    const SeriesCell& cell = Cells()[row];
    switch (Kind()) {
      case ZARV_KIND_DOUBLE:
        return cell.d;
      case ZARV_KIND_INT64:
        return static_cast<double>(cell.i64);
      case ZARV_KIND_INT32:
        return static_cast<double>(cell.i32);
      default:
        return std::nullopt;
    }
  }
  std::optional<int64_t> Integer(std::size_t row) const noexcept {
    if (row >= size()) return std::nullopt;
    if (Kind() == ZARV_KIND_INT64) return Cells()[row].i64;
    if (Kind() == ZARV_KIND_INT32) return Cells()[row].i32;
    return std::nullopt;
  }
  std::optional<std::string_view> Text(std::size_t row) const noexcept {
    if (row >= size() || Kind() != ZARV_KIND_TEXT) return std::nullopt;
    return detail::TextView(Cells()[row].text);
  }

 private:
  const SeriesTable* t_;
  std::size_t c_;
};

struct SeriesCopy {
  std::string code;
  uint32_t dataKind = 0;
  uint32_t period = 0;
  std::vector<uint16_t> ids;             // one per column
  std::vector<std::vector<Value>> rows;  // rows[row][column]
  std::vector<Value> items;              // the table's single values
};

class Series;

// One row of a series table, its cells found by indicator number.
class Row {
 public:
  Row(const SeriesTable& t, std::size_t row) noexcept : t_(&t), row_(row) {}
  std::size_t Index() const noexcept { return row_; }
  std::optional<double> Number(uint16_t id) const noexcept {
    const int c = ColumnOf(id);
    return c < 0 ? std::nullopt : Column(*t_, static_cast<std::size_t>(c)).Number(row_);
  }
  std::optional<int64_t> Integer(uint16_t id) const noexcept {
    const int c = ColumnOf(id);
    return c < 0 ? std::nullopt : Column(*t_, static_cast<std::size_t>(c)).Integer(row_);
  }
  std::optional<std::string_view> Text(uint16_t id) const noexcept {
    const int c = ColumnOf(id);
    return c < 0 ? std::nullopt : Column(*t_, static_cast<std::size_t>(c)).Text(row_);
  }

 private:
  int ColumnOf(uint16_t id) const noexcept {
    if (t_->indicatorIds == nullptr || t_->columns == nullptr) return -1;
    for (int c = 0; c < t_->columnCount; ++c)
      if (t_->indicatorIds[c] == id) return c;
    return -1;
  }
  const SeriesTable* t_;
  std::size_t row_;
};

// One security's series (K-lines, trends, deals, history) as columns.
class Series {
 public:
  explicit Series(const SeriesTable& t) noexcept : t_(&t) {}
  std::string_view Code() const noexcept { return detail::FieldView(t_->code); }
  uint32_t DataKind() const noexcept { return t_->dataKind; }
  uint32_t Period() const noexcept { return t_->period; }
  std::size_t RowCount() const noexcept {
    return t_->rowCount > 0 && t_->columns ? static_cast<std::size_t>(t_->rowCount) : 0;
  }
  std::size_t ColumnCount() const noexcept {
    return t_->columnCount > 0 && t_->columns ? static_cast<std::size_t>(t_->columnCount) : 0;
  }
  zarv::Column ColumnAt(std::size_t index) const noexcept { return zarv::Column(*t_, index); }
  // The column of indicator id.
  std::optional<zarv::Column> Find(uint16_t id) const noexcept {
    for (std::size_t c = 0; c < ColumnCount(); ++c)
      if (t_->indicatorIds && t_->indicatorIds[c] == id) return zarv::Column(*t_, c);
    return std::nullopt;
  }
  zarv::Row RowAt(std::size_t row) const noexcept { return zarv::Row(*t_, row); }
  // Every row in order: for (zarv::Row r : series.Rows()) ...
  std::vector<zarv::Row> Rows() const {
    std::vector<zarv::Row> rows;
    rows.reserve(RowCount());
    for (std::size_t r = 0; r < RowCount(); ++r) rows.emplace_back(*t_, r);
    return rows;
  }
  Span<const IndicatorItem> Items() const noexcept { return detail::MakeSpan(t_->items, t_->itemCount); }
  const SeriesTable& Raw() const noexcept { return *t_; }
  SeriesCopy Copy() const {
    SeriesCopy c;
    c.code = std::string(Code());
    c.dataKind = DataKind();
    c.period = Period();
    for (std::size_t k = 0; k < ColumnCount(); ++k) c.ids.push_back(ColumnAt(k).Id());
    c.rows.resize(RowCount());
    for (std::size_t k = 0; k < ColumnCount(); ++k) {
      const zarv::Column col = ColumnAt(k);
      const Span<const SeriesCell> cells = col.Cells();
      for (std::size_t r = 0; r < RowCount() && r < cells.size(); ++r)
        c.rows[r].push_back(detail::CopyCell(col.Id(), col.Kind(), cells[r]));
    }
    for (const IndicatorItem& item : Items()) c.items.push_back(zarv::Copy(item));
    return c;
  }

 private:
  const SeriesTable* t_;
};

// ---- Level-2 queues and market events ---------------------------------------

// The order queue of one security (indicator 91, or the QE form).
class Queue {
 public:
  explicit Queue(const L2OrderQueue& q) noexcept : q_(&q) {}
  std::string_view Code() const noexcept { return detail::FieldView(q_->code); }
  bool FullImage() const noexcept { return q_->imageStatus == 1; }
  uint32_t ImageStatus() const noexcept { return q_->imageStatus; }
  Span<const L2QueueLevel> Levels() const noexcept { return detail::MakeSpan(q_->levels, q_->levelCount); }
  static Span<const L2QueueOrder> Orders(const L2QueueLevel& level) noexcept {
    return detail::MakeSpan(level.orders, level.orderCount);
  }
  const L2OrderQueue& Raw() const noexcept { return *q_; }

 private:
  const L2OrderQueue* q_;
};

// A market event; its fields are read from Raw() as zarvcomm.h lays them out.
class Event {
 public:
  explicit Event(const CZarvMarketEventData& e) noexcept : e_(&e) {}
  std::string_view Code() const noexcept { return detail::FieldView(e_->code); }
  uint32_t Type() const noexcept { return e_->eventType; }
  const CZarvMarketEventData& Raw() const noexcept { return *e_; }

 private:
  const CZarvMarketEventData* e_;
};

// ---- Deliveries -------------------------------------------------------------

// The library's own events: connection and delivery-queue state.
enum class Control : int {
  kNone = 0,
  kConnectionLost = ZARV_MSG_CONNECTION_LOST,
  kLinkLost = ZARV_MSG_LINK_LOST,
  kReconnecting = ZARV_MSG_RECONNECTING,
  kLinkRestored = ZARV_MSG_LINK_RESTORED,
  kReconnectGaveUp = ZARV_MSG_RECONNECT_GAVE_UP,
  kQueueHigh = ZARV_MSG_QUEUE_HIGH,
  kQueueLow = ZARV_MSG_QUEUE_LOW,
};

// An owning copy of a delivery: what a host keeps past the handler.
struct DeliveryCopy {
  int msgType = 0;
  uint32_t packetID = 0;
  Control control = Control::kNone;
  std::vector<SnapshotCopy> snapshots;
  std::vector<SeriesCopy> series;
  std::optional<std::string> text;  // msgType 48
};

// One call of the library's callback. Valid only inside the handler.
class Delivery {
 public:
  Delivery(int msgType, uint32_t packetID, const void* profile, const void* packet) noexcept
      : type_(msgType), id_(packetID), profile_(static_cast<const DataProfile*>(profile)), packet_(packet) {}

  int Type() const noexcept { return type_; }
  uint32_t PacketID() const noexcept { return id_; }
  const DataProfile* Profile() const noexcept { return profile_; }
  const void* Raw() const noexcept { return packet_; }

  // The ZarvPacket of the msgTypes that deliver one, else null.
  const ZarvPacket* Packet() const noexcept {
    switch (type_) {
      case ZARV_MSG_DAY_KLINE:
      case ZARV_MSG_MINUTE_KLINE:
      case ZARV_MSG_HIS_TREND:
      case ZARV_MSG_FORMALIZED_TREND:
      case ZARV_MSG_LAST24_DEALS:
      case ZARV_MSG_QE_DATA:
      case ZARV_MSG_MASKED_SUBSCRIBE:
      case ZARV_MSG_MASKED_VERIFY:
      case ZARV_MSG_GROUPED_SYMBOLS:
      case ZARV_MSG_SIMPLE_INDICATORS:
      case ZARV_MSG_HIS_PLAY:
      case ZARV_MSG_QUOTE_UPDATE:
        return static_cast<const ZarvPacket*>(packet_);
      default:
        return nullptr;
    }
  }
  List<Snapshot, SnapshotRecord> Snapshots() const noexcept {
    const ZarvPacket* p = Packet();
    return List<Snapshot, SnapshotRecord>(p ? p->snapshotHead : nullptr);
  }
  List<zarv::Series, SeriesTable> Series() const noexcept {
    const ZarvPacket* p = Packet();
    return List<zarv::Series, SeriesTable>(p ? p->seriesHead : nullptr);
  }
  List<Queue, L2OrderQueue> Queues() const noexcept {
    const ZarvPacket* p = Packet();
    return List<Queue, L2OrderQueue>(p ? p->queueHead : nullptr);
  }
  List<Event, CZarvMarketEventData> Events() const noexcept {
    const ZarvPacket* p = Packet();
    return List<Event, CZarvMarketEventData>(p ? p->eventHead : nullptr);
  }

  // msgType 48: the text without the frame's checksum byte that ends it.
  std::optional<std::string_view> Text() const noexcept {
    if (type_ != ZARV_MSG_TEXT || packet_ == nullptr) return std::nullopt;
    std::string_view t(static_cast<const char*>(packet_));
    if (!t.empty()) t.remove_suffix(1);
    return t;
  }

  // The library's own events (505, 520..523, 530, 531), else kNone.
  zarv::Control Control() const noexcept {
    switch (type_) {
      case ZARV_MSG_CONNECTION_LOST:
      case ZARV_MSG_LINK_LOST:
      case ZARV_MSG_RECONNECTING:
      case ZARV_MSG_LINK_RESTORED:
      case ZARV_MSG_RECONNECT_GAVE_UP:
      case ZARV_MSG_QUEUE_HIGH:
      case ZARV_MSG_QUEUE_LOW:
        return static_cast<zarv::Control>(type_);
      default:
        return zarv::Control::kNone;
    }
  }
  // 521: the attempt number, from 1.
  std::optional<uint32_t> ReconnectAttempt() const noexcept {
    if (type_ != ZARV_MSG_RECONNECTING || packet_ == nullptr) return std::nullopt;
    return *static_cast<const uint32_t*>(packet_);
  }

  // The records of the other msgTypes, null when the delivery is of another type.
  const ServerInfoRecord* Login() const noexcept { return As<ServerInfoRecord>(ZARV_MSG_SERVER_INFO); }
  const ErrorRecord* ServerError() const noexcept { return As<ErrorRecord>(ZARV_MSG_ERROR_MESSAGES); }
  const ZarvType59Record* ProbeAnswer() const noexcept { return As<ZarvType59Record>(ZARV_MSG_TYPE59); }
  const HoloLevelItem* HoloLevel() const noexcept { return As<HoloLevelItem>(ZARV_MSG_HOLO_LEVEL); }
  const ConfigFileRecord* ConfigFile() const noexcept { return As<ConfigFileRecord>(ZARV_MSG_CONFIG_FILE); }
  const RangedRankingList* RankingRange() const noexcept {
    return As<RangedRankingList>(ZARV_MSG_RANGED_RANKING_LIST);
  }
  const PagedRankingList* RankingPage() const noexcept {
    return As<PagedRankingList>(ZARV_MSG_PAGED_RANKING_LIST);
  }
  const CodeList* Codes() const noexcept {
    return type_ == ZARV_MSG_SECTOR_QUOTES_ORDER || type_ == ZARV_MSG_CONDITION_SECTOR_MEMBER
               ? static_cast<const CodeList*>(packet_)
               : nullptr;
  }
  const SectorCharts* Charts() const noexcept {
    return type_ == ZARV_MSG_SECTOR_CHARTS || type_ == ZARV_MSG_SECTOR_CHARTS_EXTENDED
               ? static_cast<const SectorCharts*>(packet_)
               : nullptr;
  }
  // 26: the server's record of the subscription.
  Span<const WatchItem> ServerSubscription() const noexcept {
    const auto* p = type_ == ZARV_MSG_SERVER_SUB_INFO ? static_cast<const DataProfile*>(packet_) : nullptr;
    return p ? detail::MakeSpan(static_cast<const WatchItem*>(p->items), p->itemCount)
             : Span<const WatchItem>();
  }

  DeliveryCopy Copy() const {
    DeliveryCopy c;
    c.msgType = type_;
    c.packetID = id_;
    c.control = Control();
    for (Snapshot s : Snapshots()) c.snapshots.push_back(s.Copy());
    for (zarv::Series s : Series()) c.series.push_back(s.Copy());
    if (auto t = Text()) c.text = std::string(*t);
    return c;
  }

 private:
  template <class T>
  const T* As(int type) const noexcept {
    return type_ == type ? static_cast<const T*>(packet_) : nullptr;
  }
  int type_;
  uint32_t id_;
  const DataProfile* profile_;
  const void* packet_;
};

// ---- Settings ---------------------------------------------------------------

// The connection settings (ConnectInfo), filled field by field. A text longer
// than its field throws std::length_error.
class Settings {
 public:
  Settings() : info_() { info_.AddressCount = 1; }
  // "host[:port]" items; ',' within a group, ';' ends a group.
  Settings& Servers(std::string_view list) { return Put(info_.AddressList, list, "server list"); }
  Settings& User(std::string_view name) { return Put(info_.userName, name, "user name"); }
  // proxyType: 1 HTTP CONNECT, 3 or 4 SOCKS4, 5 SOCKS5.
  Settings& Proxy(int32_t proxyType, std::string_view host, std::string_view port) {
    info_.proxyType = proxyType;
    Put(info_.proxyHost, host, "proxy host");
    return Put(info_.proxyPort, port, "proxy port");
  }
  Settings& ProxyLogin(std::string_view user, std::string_view password, std::string_view domain = {}) {
    Put(info_.proxyUser, user, "proxy user");
    Put(info_.proxyPassword, password, "proxy password");
    return Put(info_.proxyDomain, domain, "proxy domain");
  }
  Settings& Login(uint32_t loginValue, const std::vector<uint32_t>& ids) {
    if (ids.size() > sizeof info_.loginIds / sizeof info_.loginIds[0]) throw std::length_error("login ids");
    info_.loginValue = loginValue;
    info_.loginIdCount = static_cast<int32_t>(ids.size());
    for (std::size_t k = 0; k < ids.size(); ++k) info_.loginIds[k] = ids[k];
    return *this;
  }
  ConnectInfo& Raw() noexcept { return info_; }
  const ConnectInfo& Raw() const noexcept { return info_; }

 private:
  template <std::size_t N>
  Settings& Put(char (&field)[N], std::string_view text, const char* what) {
    if (text.size() >= N) throw std::length_error(std::string(what) + " too long");
    std::memset(field, 0, N);
    if (!text.empty()) std::memcpy(field, text.data(), text.size());
    return *this;
  }
  ConnectInfo info_;
};

// ---- Requests ---------------------------------------------------------------

// One security and the indicator numbers wanted.
struct Watch {
  std::string code;
  std::vector<uint16_t> indicators;
};

// A request ready to send: its type and its record, with everything the record
// points to. Move-only; the record stays at one address.
class Request {
 public:
  using Record = std::variant<std::monostate, InitRequestRecord, PeekRequestRecord, SectorRequestRecord,
                              RankRequestRecord, RangedRankRequestRecord, ConditionSectorRequestRecord,
                              HoloLevelRequestRecord, HisPlayRequestRecord>;

  uint32_t Type() const noexcept { return d_->type; }
  // The C record (null for the types without one) for fine adjustment before sending.
  template <class T>
  T& Get() {
    return std::get<T>(d_->record);
  }
  void* RecordPointer() noexcept {
    return std::visit(
        [](auto& r) -> void* {
          if constexpr (std::is_same_v<std::decay_t<decltype(r)>, std::monostate>)
            return nullptr;
          else
            return &r;
        },
        d_->record);
  }
  // Whether the library writes the answer's packet ID back (types 9, 21, 25, 26, 33, 34, 39, 46).
  bool ReportsPacketID() const noexcept {
    switch (d_->type) {
      case ZARV_REQ_TOP8:
      case ZARV_REQ_INIT:
      case ZARV_REQ_MASKED_VERIFY:
      case ZARV_REQ_SERVER_SUB_INFO:
      case ZARV_REQ_PEEK:
      case ZARV_REQ_RANK_LIST:
      case ZARV_REQ_TOP8_EXTENDED:
      case ZARV_REQ_RANGED_RANK_LIST:
        return true;
      default:
        return false;
    }
  }

  // Builders; see the free functions below.
  struct Data {
    uint32_t type = 0;
    Record record;
    std::vector<std::string> texts;
    std::vector<char*> textPointers;
    std::vector<WatchItem> items;
    std::vector<std::vector<uint16_t>> itemIds;
    std::vector<uint16_t> ids;
    std::vector<uint8_t> modes;
  };
  explicit Request(uint32_t type) : d_(new Data) { d_->type = type; }
  Data& Storage() noexcept { return *d_; }

 private:
  std::unique_ptr<Data> d_;
};

namespace detail {
template <std::size_t N>
void PutCode(char (&field)[N], std::string_view code) {
  if (code.size() >= N) throw std::length_error("code too long: " + std::string(code));
  std::memset(field, 0, N);
  if (!code.empty()) std::memcpy(field, code.data(), code.size());
}

inline Request Init(std::string_view code, uint8_t dataType, uint8_t mode, int32_t period, uint32_t from,
                    uint32_t to) {
  Request req(ZARV_REQ_INIT);
  InitRequestRecord r{};
  PutCode(r.code, code);
  r.dataType = dataType;
  r.mode = mode;
  r.period = period;
  r.from = from;
  r.to = to;
  req.Storage().record = r;
  return req;
}

// Owned texts and their pointers, for the char** fields.
inline char** Texts(Request::Data& d, const std::vector<std::string>& texts) {
  d.texts = texts;
  d.textPointers.clear();
  for (std::string& t : d.texts) d.textPointers.push_back(&t[0]);
  return d.textPointers.empty() ? nullptr : d.textPointers.data();
}

inline PeekRequestRecord WatchRecord(Request::Data& d, const std::vector<Watch>& watch) {
  for (const Watch& w : watch) {
    WatchItem item{};
    PutCode(item.code, w.code);
    d.itemIds.push_back(w.indicators);
    d.items.push_back(item);
  }
  for (std::size_t k = 0; k < d.items.size(); ++k) {
    d.items[k].indicatorIds = d.itemIds[k].empty() ? nullptr : d.itemIds[k].data();
    d.items[k].indicatorCount = static_cast<int32_t>(d.itemIds[k].size());
  }
  PeekRequestRecord r{};
  r.count = static_cast<uint32_t>(d.items.size());
  r.items = d.items.empty() ? nullptr : d.items.data();
  return r;
}
}  // namespace detail

// Type 21, short forms.
inline Request DayKLines(std::string_view code, uint32_t from, uint32_t to) {
  return detail::Init(code, 2, 100, 10, from, to);  // answer 3
}
// barKind 2..9: the one-minute bar kind; answer 5.
inline Request MinuteKLines(std::string_view code, int32_t barKind, uint32_t from, uint32_t to) {
  return detail::Init(code, 2, 100, barKind, from, to);
}
// The intraday minute trend; answer 17.
inline Request MinuteTrend(std::string_view code, uint32_t day) {
  return detail::Init(code, 1, 100, 0, day, day);
}
// Recent deals; answer 18.
inline Request RecentDeals(std::string_view code, uint32_t from = 0, uint32_t to = 0) {
  return detail::Init(code, 3, 100, 0, from, to);
}
// Type 21, long forms: K-lines as QE data (mode 1..3, period 2..13); answer 21.
inline Request KLineSeries(std::string_view code, uint8_t mode, int32_t period, uint32_t from, uint32_t to) {
  return detail::Init(code, 2, mode, period, from, to);
}
// History series of type dataType (4..127; also 1 and 3 in the long forms); answer 21.
inline Request HistorySeries(std::string_view code, uint8_t dataType, uint8_t mode, uint32_t from,
                             uint32_t to) {
  return detail::Init(code, dataType, mode, 0, from, to);
}

// Type 33: the current values once; answer 33.
inline Request Peek(const std::vector<Watch>& watch) {
  Request req(ZARV_REQ_PEEK);
  req.Storage().record = detail::WatchRecord(req.Storage(), watch);
  return req;
}
// Type 25: the values in the subscription's form; answer 25.
inline Request MaskedVerify(const std::vector<Watch>& watch) {
  Request req(ZARV_REQ_MASKED_VERIFY);
  req.Storage().record = detail::WatchRecord(req.Storage(), watch);
  return req;
}
// Type 26: the server's record of the subscription; answer 26.
inline Request ServerSubscription() { return Request(ZARV_REQ_SERVER_SUB_INFO); }

// Types 9 and 39: the leaders of a sector by name (kind 1); answers 9 and 39.
// For an explicit list use SectorLeadersOf; for a user sector set kind and userID in Get().
inline Request SectorLeaders(uint32_t reqType, std::string_view sector) {
  Request req(ZARV_REQ_TOP8);
  SectorRequestRecord r{};
  r.reqType = reqType;
  r.kind = 1;
  detail::PutCode(r.SectorName, sector);
  req.Storage().record = r;
  return req;
}
inline Request SectorLeadersOf(uint32_t reqType, const std::vector<std::string>& codes) {
  Request req(ZARV_REQ_TOP8);
  SectorRequestRecord r{};
  r.reqType = reqType;
  r.kind = 2;
  r.codeCount = static_cast<uint32_t>(codes.size());
  r.codes = detail::Texts(req.Storage(), codes);
  req.Storage().record = r;
  return req;
}
// Type 39: a type-9 request with chosen indicators, one mode each.
inline Request SectorLeadersWith(Request base, const std::vector<uint16_t>& ids,
                                 const std::vector<uint8_t>& modes, uint16_t extraValue = 0) {
  if (ids.size() != modes.size() || ids.size() > 65535) throw std::invalid_argument("one mode per indicator");
  Request::Data& d = base.Storage();
  d.type = ZARV_REQ_TOP8_EXTENDED;
  d.ids = ids;
  d.modes = modes;
  SectorRequestRecord& r = base.Get<SectorRequestRecord>();
  r.indicatorCount = static_cast<uint16_t>(ids.size());
  r.indicatorIds = d.ids.empty() ? nullptr : d.ids.data();
  r.indicatorModes = d.modes.empty() ? nullptr : d.modes.data();
  r.extraValue = extraValue;
  return base;
}

// Type 34: a sector's whole ranking by sortItemID (answer 34), or ranks from..to (answer 40).
inline Request Ranking(uint32_t reqType, std::string_view sector, uint32_t sortItemID) {
  Request req(ZARV_REQ_RANK_LIST);
  RankRequestRecord r{};
  r.reqType = reqType;
  detail::PutCode(r.SectorName, sector);
  r.SectorNameState = 1;
  r.listKind = 0;
  r.sortItemID = sortItemID;
  req.Storage().record = r;
  return req;
}
inline Request RankingPage(uint32_t reqType, std::string_view sector, uint32_t sortItemID, uint32_t from,
                           int32_t to) {
  Request req = Ranking(reqType, sector, sortItemID);
  RankRequestRecord& r = req.Get<RankRequestRecord>();
  r.listKind = 1;
  r.from = from;
  r.to = to;
  return req;
}
// Type 46: a ranking between two ranks; listText only for reqType 64..80. Answer 46.
inline Request RankingRange(uint32_t reqType, std::string_view sector, int32_t sortItemID, uint32_t from,
                            uint32_t to, std::string_view listText = {}) {
  Request req(ZARV_REQ_RANGED_RANK_LIST);
  RangedRankRequestRecord r{};
  r.reqType = reqType;
  detail::PutCode(r.SectorName, sector);
  r.sortItemID = sortItemID;
  r.from = from;
  r.to = to;
  if (!listText.empty()) r.listText = detail::Texts(req.Storage(), {std::string(listText)})[0];
  req.Storage().record = r;
  return req;
}
// Type 43: the members of a condition sector; answer 43.
inline Request ConditionSector(std::string_view code, int32_t conditionType, int32_t conditionID) {
  Request req(ZARV_REQ_CONDITION_SECTOR);
  ConditionSectorRequestRecord r{};
  detail::PutCode(r.code, code);
  r.ConditionType = conditionType;
  r.ConditionID = conditionID;
  req.Storage().record = r;
  return req;
}
// Type 23: the order book of one security around price; answer 23.
inline Request HoloLevel(std::string_view code, double price) {
  Request req(ZARV_REQ_HOLO_LEVEL);
  HoloLevelRequestRecord r{};
  detail::PutCode(r.code, code);
  r.price = price;
  req.Storage().record = r;
  return req;
}
// Type 44: one trading day replayed; playType 0 snapshots, 1 series, 2 order
// queues, 3 playback records, 4 series. Answer 44.
inline Request Playback(std::string_view code, int32_t date, int32_t playType) {
  Request req(ZARV_REQ_HIS_PLAY);
  HisPlayRequestRecord r{};
  r.code = detail::Texts(req.Storage(), {std::string(code)})[0];
  r.date = date;
  r.playType = playType;
  req.Storage().record = r;
  return req;
}
// Type 720: the timing probe; answer 59.
inline Request Probe() { return Request(ZARV_REQ_PROBE); }

// ---- The session ------------------------------------------------------------

class Session;

namespace detail {
struct SessionState {
  std::function<void(const Delivery&)> handler;
  std::function<void(const Delivery&, std::exception_ptr)> onError;
  std::mutex m;
  std::condition_variable idle;
  int running = 0;  // handler calls in progress
  std::atomic<uint64_t> failures{0};
};

// The one live session of the process, as the trampoline finds it.
struct SessionSlot {
  std::mutex m;
  std::shared_ptr<SessionState> live;
  static SessionSlot& Get() {
    static SessionSlot slot;
    return slot;
  }
};

// Handler calls in progress on this thread, so that a session destroyed from
// its own handler does not wait for itself.
inline int& HandlerDepth() {
  thread_local int depth = 0;
  return depth;
}

inline void ReportFailure(SessionState& s, const Delivery& d, std::exception_ptr e) noexcept {
  s.failures.fetch_add(1, std::memory_order_relaxed);
  try {
    if (s.onError) {
      s.onError(d, e);
      return;
    }
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      std::fprintf(stderr, "zarv::Session: the handler threw on msgType %d: %s\n", d.Type(), x.what());
    } catch (...) {
      std::fprintf(stderr, "zarv::Session: the handler threw on msgType %d\n", d.Type());
    }
  } catch (...) {
    // The error handler threw too: nothing may reach the library.
  }
}

inline int ZARV_CALL Trampoline(int msgType, unsigned int packetID, void* profile, void* packet) {
  std::shared_ptr<SessionState> s;
  try {
    SessionSlot& slot = SessionSlot::Get();
    std::lock_guard<std::mutex> lock(slot.m);
    s = slot.live;
    if (!s) return 0;
    std::lock_guard<std::mutex> inner(s->m);
    ++s->running;
  } catch (...) {
    return 0;
  }
  const Delivery d(msgType, packetID, profile, packet);
  ++HandlerDepth();
  try {
    if (s->handler) s->handler(d);
  } catch (...) {
    ReportFailure(*s, d, std::current_exception());
  }
  --HandlerDepth();
  {
    std::lock_guard<std::mutex> lock(s->m);
    --s->running;
  }
  s->idle.notify_all();
  return 0;
}
}  // namespace detail

class Session {
 public:
  using Handler = std::function<void(const Delivery&)>;
  using ErrorHandler = std::function<void(const Delivery&, std::exception_ptr)>;

  // Takes the library's callback; connects nothing yet. Throws zarv::Error:
  // already_initialized while another Session lives, or a system error code.
  explicit Session(Handler handler, ErrorHandler onError = {})
      : s_(std::make_shared<detail::SessionState>()) {
    s_->handler = std::move(handler);
    s_->onError = std::move(onError);
    {
      detail::SessionSlot& slot = detail::SessionSlot::Get();
      std::lock_guard<std::mutex> lock(slot.m);
      if (slot.live)
        throw Error(make_error_code(errc::already_initialized), "zarv::Session: another Session is live");
      slot.live = s_;
    }
    // Succeeds once per process; -1 afterwards, when the callback is already this one.
    const int rc = Zarvup_Initialize(&detail::Trampoline, nullptr);
    if (rc != ZARV_OK && rc != ZARV_E_ALREADY_INITIALIZED) {
      Release();
      throw Error(ResultCode(rc), "Zarvup_Initialize");
    }
  }
  ~Session() { Release(); }

  Session(Session&& other) noexcept : s_(std::move(other.s_)) {}
  Session& operator=(Session&& other) noexcept {
    if (this != &other) {
      Release();
      s_ = std::move(other.s_);
    }
    return *this;
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  explicit operator bool() const noexcept { return s_ != nullptr; }

  // Closes any connection, applies the settings and connects; blocks until done.
  void Connect(const Settings& settings) {
    std::error_code ec;
    detail::ThrowIf(Connect(settings, ec), "Zarvup_Connect");
  }
  std::error_code Connect(const Settings& settings, std::error_code& ec) noexcept {
    ConnectInfo info = settings.Raw();
    return ec = ResultCode(Zarvup_Connect(&info));
  }
  void Disconnect() noexcept { Zarvup_DisConnect(); }

  // Subscribes add and unsubscribes remove in one request (sent only while connected).
  void Subscribe(const std::vector<Watch>& add, const std::vector<Watch>& remove = {}) {
    Request a = Peek(add);
    Request r = Peek(remove);
    PeekRequestRecord& ar = a.Get<PeekRequestRecord>();
    PeekRequestRecord& rr = r.Get<PeekRequestRecord>();
    Zarvup_SetWatchList(ar.items, ar.count, rr.items, static_cast<int32_t>(rr.count));
  }

  // Sends a request; returns the packet ID its answer carries. packetID 0
  // draws a fresh one; for the types that do not report it (23, 43, 44) the
  // wrapper draws it itself so that the caller learns it.
  uint32_t Send(Request& request, uint32_t packetID = 0) {
    std::error_code ec;
    const uint32_t id = Send(request, packetID, ec);
    detail::ThrowIf(ec, "Zarvup_SendDataRequest");
    return id;
  }
  uint32_t Send(Request&& request, uint32_t packetID = 0) { return Send(request, packetID); }
  uint32_t Send(Request& request, uint32_t packetID, std::error_code& ec) noexcept {
    if (packetID == 0 && !request.ReportsPacketID() && request.Type() != ZARV_REQ_PROBE)
      packetID = Zarvup_GetPackID();
    ec = ResultCode(Zarvup_SendDataRequest(request.Type(), request.RecordPointer(), &packetID));
    return packetID;
  }
  // flag 0 wraps the bytes in a msgType 48 frame; other flags send them as given.
  std::error_code SendRaw(const void* bytes, std::size_t length, uint8_t flag = 0) noexcept {
    if (length > UINT32_MAX) return make_error_code(errc::already_initialized);
    return ResultCode(
        Zarvup_SendRawData(static_cast<const uint8_t*>(bytes), static_cast<uint32_t>(length), flag));
  }

  // Decodes one whole frame and delivers it to the handler on this thread.
  std::error_code Decode(const void* frame) noexcept {
    intptr_t cell = reinterpret_cast<intptr_t>(frame);
    return ResultCode(Zarvup_GetZarvStatus(ZARV_STATUS_DECODE, &cell));
  }

  bool Connected() const noexcept { return Zarvup_GetZarvStatus(ZARV_STATUS_CONNECTED, nullptr) == 1; }
  // "host:port", or "Not Connected".
  std::string ServerName() const {
    intptr_t cell = 0;
    Zarvup_GetZarvStatus(ZARV_STATUS_SERVER_NAME, &cell);
    return cell ? reinterpret_cast<const char*>(cell) : "";
  }
  static std::string Version() {
    intptr_t cell = 0;
    Zarvup_GetZarvStatus(ZARV_STATUS_VERSION, &cell);
    return cell ? reinterpret_cast<const char*>(cell) : "";
  }
  int ConnectedSeconds() const noexcept { return Zarvup_GetZarvStatus(ZARV_STATUS_CONNECT_SECONDS, nullptr); }
  std::optional<uint64_t> BytesSent() const noexcept { return Counter(ZARV_STATUS_BYTES_SENT); }
  std::optional<uint64_t> BytesReceived() const noexcept { return Counter(ZARV_STATUS_BYTES_RECV); }
  ZarvStatistics Statistics() const {
    ZarvStatistics st{};
    st.size = sizeof st;
    intptr_t cell = reinterpret_cast<intptr_t>(&st);
    detail::ThrowIf(ResultCode(Zarvup_GetZarvStatus(ZARV_STATUS_STATISTICS, &cell)), "statistics");
    return st;
  }
  // Applied from the next connect on.
  void SetOptions(const ZarvOptions& options) {
    ZarvOptions copy = options;
    copy.size = sizeof copy;
    intptr_t cell = reinterpret_cast<intptr_t>(&copy);
    detail::ThrowIf(ResultCode(Zarvup_GetZarvStatus(ZARV_STATUS_SET_OPTIONS, &cell)), "options");
  }
  ZarvOptions Options() const {
    ZarvOptions o{};
    o.size = sizeof o;
    intptr_t cell = reinterpret_cast<intptr_t>(&o);
    detail::ThrowIf(ResultCode(Zarvup_GetZarvStatus(ZARV_STATUS_GET_OPTIONS, &cell)), "options");
    return o;
  }
  // Handler calls that threw.
  uint64_t HandlerFailures() const noexcept { return s_ ? s_->failures.load() : 0; }

 private:
  static std::optional<uint64_t> Counter(int status) noexcept {
    uint64_t value = 0;
    intptr_t* cell = reinterpret_cast<intptr_t*>(&value);
    if (Zarvup_GetZarvStatus(status, cell) != 1) return std::nullopt;
    return value;
  }
  // Disconnects, stops deliveries and waits for the handler calls of other threads.
  void Release() noexcept {
    if (!s_) return;
    {
      detail::SessionSlot& slot = detail::SessionSlot::Get();
      std::lock_guard<std::mutex> lock(slot.m);
      if (slot.live == s_) slot.live.reset();
    }
    Zarvup_DisConnect();
    {
      std::unique_lock<std::mutex> lock(s_->m);
      const int own = detail::HandlerDepth();
      s_->idle.wait(lock, [&] { return s_->running <= own; });
    }
    s_.reset();
  }

  std::shared_ptr<detail::SessionState> s_;
};

}  // namespace zarv

#endif  // ZARVCOMM_HPP
