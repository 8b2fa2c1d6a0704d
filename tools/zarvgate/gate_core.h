// zarvgate's pieces that need neither the library nor NATS: settings,
// subjects, the small JSON reader for request bodies, the outbox that keeps
// publishing from ever stalling the upstream link, and the interest counts.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zarvgate {

struct WatchEntry {
  std::string code;
  std::vector<uint16_t> ids;  // empty: kDefaultIndicators
};

// Price, open, high, low, previous close, volume, amount, date and time.
extern const std::vector<uint16_t> kDefaultIndicators;

struct GateSettings {
  std::string servers;  // upstream server list (the library's AddressList form)
  std::string user;     // upstream login name
  int proxyType = 0;    // 0 none, 1 HTTP CONNECT, 4 SOCKS4, 5 SOCKS5
  std::string proxyHost;
  std::string proxyPort;
  std::string proxyUser;
  std::string proxyPassword;  // secret: never printed
  std::vector<WatchEntry> watch;
  std::vector<std::string> natsUrls;  // none: JSON lines on stdout
  std::string natsUser;
  std::string natsPassword;  // secret: never printed
  std::string natsCreds;     // credentials file path
  std::string prefix = "zarv";
  uint32_t shardIndex = 0;
  uint32_t shardCount = 1;
  bool jetstream = true;
  int replicas = 1;
  // The quotes stream in memory (default) or on disk; the history is always on disk.
  bool quotesInMemory = true;
  // Quotes stored with JetStream wait for the server's acknowledgement; at
  // most this many at once, the rest waits (conflated) in the outbox.
  uint32_t ackWindow = 4096;
  uint64_t historyMaxBytes = 256ull << 20;
  uint32_t historyMaxAgeS = 3600;
  uint32_t statsIntervalMs = 5000;
  uint32_t maxRequests = 64;
  uint32_t requestTimeoutMs = 10000;
  uint64_t outboxBytes = 16ull << 20;
  uint64_t queueBytes = 64ull << 20;  // the library's delivery queue
  // Records handed to a thread of their own before they are published, so
  // that a bus that stops reading never holds the upstream link. Off, the
  // callback runs on the link's reading thread: one hand-off less, but a
  // stalled NATS write then holds the link for up to its write deadline.
  bool deliveryQueue = true;
  // libnats' write buffer (0: its own default, 32 KiB). Buffered publishes
  // go out when it fills or when its flusher wakes (about a millisecond after
  // the first publish into an empty buffer), so a smaller buffer shortens the
  // wait under load at the price of more writes.
  uint32_t natsBufferBytes = 0;
  bool natsSendAsap = false;  // a write per publish, no buffering
  // Diagnostics: this indicator carries the sender's steady-clock stamp in
  // nanoseconds; its age at the callback and after the publish call is
  // reported in the log at the end. 0: off.
  uint16_t probeIndicator = 0;
  std::string queueGroup = "zarvgate";
  double seconds = 0;  // 0: until SIGINT/SIGTERM
};

enum class ParseResult { kRun, kHelp, kUsage };

// Flags over the file given with --config (key = value lines with the flags'
// names, '#' starts a comment). error names the option or line at fault and
// never quotes a password.
ParseResult ParseSettings(int argc, char** argv, GateSettings& s, std::string& error);
// Reads one "key = value" setting (a flag's name without "--").
bool ApplySetting(GateSettings& s, const std::string& key, const std::string& value, std::string& error);
std::string UsageText();
// The settings as one JSON object with every secret replaced by "***".
std::string SettingsJson(const GateSettings& s);

// "CODE[:id,id,...]"
bool ParseWatchEntry(const std::string& text, WatchEntry& out);

// ---- Subjects ----------------------------------------------------------------

// A subject token: '.', '*', '>', spaces, control and non-ASCII bytes become '_'.
std::string SubjectToken(std::string_view text);
// "600000.SH" -> market "SH", code "600000"; without a dot the market is "_".
void SplitCode(std::string_view full, std::string& market, std::string& code);
// The code as the server reads it: upper case (the library treats case alike).
std::string NormalCode(std::string_view code);
std::string QuoteSubject(const std::string& prefix, std::string_view code);
// The same into out (cleared), for the path of every update.
void QuoteSubjectInto(std::string& out, const std::string& prefix, std::string_view code);
std::string SeriesSubject(const std::string& prefix, std::string_view kind, std::string_view code);
std::string L2Subject(const std::string& prefix, std::string_view code);
std::string EventSubject(const std::string& prefix, std::string_view code);
// The series kind named by an answer's msgType ("kline-day", ...; else "type<N>").
std::string SeriesKind(int msgType);
// Stream names: the prefix in upper case with '_' for any other byte.
std::string StreamName(const std::string& prefix, const char* suffix);

// ---- Shards and interest -----------------------------------------------------

// FNV-1a of the normal code: stable across machines and builds.
uint32_t ShardOf(std::string_view code, uint32_t shardCount);

// The watch list as a union of the configured codes (held for good) and the
// consumers' adds, each add counted so that one remove cuts nothing another
// consumer still wants.
class Interest {
 public:
  Interest(uint32_t shardIndex, uint32_t shardCount) : index_(shardIndex), count_(shardCount) {}
  enum class Change { kNone, kSubscribe, kUnsubscribe, kOtherShard, kNotWatched };
  bool InShard(std::string_view code) const { return ShardOf(code, count_) == index_; }
  // The configured list: held until the end.
  Change Pin(const WatchEntry& e);
  Change Add(const WatchEntry& e);
  // ids: the indicators the code was watched with, for the unsubscribe.
  Change Remove(std::string_view code, std::vector<uint16_t>* ids = nullptr);
  uint32_t Count(std::string_view code) const;
  std::vector<WatchEntry> Watched() const;

  // Holds of a named consumer, tied to a lease it renews: a consumer that goes
  // away without removing its codes loses them when its lease runs out. One
  // client holds a code once (an add again only renews); every add or renew
  // of the client moves its whole lease to nowMs + leaseMs.
  Change AddFor(const WatchEntry& e, const std::string& client, int64_t nowMs, int64_t leaseMs);
  Change RemoveFor(std::string_view code, const std::string& client, std::vector<uint16_t>* ids = nullptr);
  // The number of codes the client holds here (0: none, nothing renewed).
  size_t Renew(const std::string& client, int64_t nowMs, int64_t leaseMs);
  struct Expired {
    std::string client;
    size_t holds = 0;
    std::vector<WatchEntry> unsubscribe;  // codes no one wants any more
  };
  // Ends the leases that ran out by nowMs.
  std::vector<Expired> Expire(int64_t nowMs);
  size_t Clients() const { return leases_.size(); }

 private:
  struct Lease {
    int64_t untilMs = 0;
    std::vector<std::string> codes;  // normal codes
  };
  std::map<std::string, Lease> leases_;
  struct Entry {
    std::vector<uint16_t> ids;
    uint32_t adds = 0;    // anonymous adds
    uint32_t leased = 0;  // clients holding it
    bool pinned = false;
    bool Wanted() const { return pinned || adds > 0 || leased > 0; }
  };
  Change Hold(const WatchEntry& e, bool leased);
  Change Drop(std::string_view code, bool leased, std::vector<uint16_t>* ids);
  uint32_t index_;
  uint32_t count_;
  std::map<std::string, Entry> entries_;
};

// ---- Outbox --------------------------------------------------------------------

struct OutMessage {
  std::string subject;
  std::string payload;
  uint64_t id = 0;  // ordered messages: 1, 2, ... in the order put (the stream's duplicate check)
};

// What waits for the bus. Quotes conflate: a newer payload of a subject
// replaces the waiting one, so a slow or absent bus costs one value per
// security. Everything else keeps its order. Each part is held within
// maxBytes; past it the oldest waiting message of that part is dropped and
// counted. Thread-safe.
class Outbox {
 public:
  explicit Outbox(uint64_t maxBytes) : max_(maxBytes) {}
  void PutLatest(std::string subject, std::string payload);
  void PutOrdered(std::string subject, std::string payload);
  // Up to max messages, ordered ones first; waits at most waitMs for one.
  std::vector<OutMessage> Take(size_t max, uint32_t waitMs);
  // The two parts apart: the quotes are drained under the lock that orders
  // them against the quotes published straight away.
  void Wait(uint32_t waitMs);
  std::vector<OutMessage> TakeOrdered(size_t max);
  std::vector<OutMessage> TakeLatest(size_t max);
  // No quote waits: a new one may go out straight away without overtaking an
  // older value of its subject. Read without the lock.
  bool LatestEmpty() const { return latestWaiting_.load(std::memory_order_acquire) == 0; }
  // Puts taken messages back in front (the bus refused them).
  void Return(std::vector<OutMessage> msgs);
  struct Counts {
    uint64_t conflated = 0;       // quotes replaced by a newer one while waiting
    uint64_t droppedQuotes = 0;   // quotes dropped past the bound
    uint64_t droppedOrdered = 0;  // other messages dropped past the bound
    uint64_t latestBytes = 0;
    uint64_t orderedBytes = 0;
    uint64_t latestHighBytes = 0;
    size_t latestCount = 0;
    size_t orderedCount = 0;
  };
  Counts Snapshot() const;
  void Wake();

 private:
  void TrimLatest();
  mutable std::mutex mu_;
  std::condition_variable cv_;
  uint64_t max_;
  std::deque<OutMessage> ordered_;
  // Quotes in the order their subject first waited; the map finds a waiting one.
  std::deque<std::string> latestOrder_;
  std::unordered_map<std::string, std::string> latest_;
  Counts counts_;
  uint64_t nextId_ = 0;
  std::atomic<size_t> latestWaiting_{0};
  void Publish() { latestWaiting_.store(latestOrder_.size(), std::memory_order_release); }
};

// ---- Latency probe -------------------------------------------------------------

// The integer value of indicator id in a quote payload as QuoteJson writes it
// ({"id":N,"kind":K,"value":V}); nullopt when absent or not an integer.
std::optional<int64_t> FindIndicatorValue(std::string_view payload, uint16_t id);

// Ages of stamped quotes at the stages of their way through the gateway.
// Thread-safe; holds at most kMaxSamples per stage (the rest are counted).
class LatencyProbe {
 public:
  enum Stage { kCallback, kPublished, kPublishedFromOutbox, kStages };
  static constexpr size_t kMaxSamples = 1u << 21;
  void Note(Stage stage, int64_t stampNs, int64_t nowNs);
  // One line: per stage the count and p50/p99/p99.9/max in microseconds, as
  // {"callback":{"n":..,"p50":..,"p99":..,"p999":..,"max":..},"published":..,"outbox":..}
  std::string ReportJson() const;

 private:
  mutable std::mutex mu_;
  std::vector<int64_t> ages_[kStages];
  uint64_t overflow_[kStages] = {};
};

// ---- Request bodies ------------------------------------------------------------

// A flat JSON object of strings, integers and arrays of integers: the form of
// every request and watch body. Anything else is refused with a reason.
struct Body {
  std::map<std::string, std::string> texts;
  std::map<std::string, int64_t> numbers;
  std::map<std::string, std::vector<int64_t>> arrays;
};
bool ParseBody(std::string_view json, Body& out, std::string& reason);

// A JSON string literal (escaped so that any bytes give valid JSON).
std::string Quote(std::string_view text);
void AppendQuoted(std::string& out, std::string_view text);
// zarvtap's form of a double (15 significant digits, the shortest within
// them; null when not finite), appended. Prices of up to four decimals take a
// path without the general formatter.
void AppendJsonDouble(std::string& out, double v);
// {"v":1,"type":"error","error":code,"reason":...}
std::string ErrorReply(std::string_view code, std::string_view reason);

}  // namespace zarvgate
