// zarvgate: holds the one upstream connection and publishes its feed onto
// NATS (JetStream streams for late joiners and history), answers requests
// over request/reply and takes the consumers' interest. Without a NATS URL it
// writes zarvtap's JSON lines on stdout.
//
//   zarvgate --servers 127.0.0.1:7709 --watch '600000.SH;000001.SZ' --nats nats://127.0.0.1:4222
//
// Exit codes: 0 ran to the end, 2 bad settings, 3 NATS setup failed,
// 5 initialisation failed, 130 interrupted.
#include <nats/nats.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gate_core.h"
#include "records_json.h"
#include "zarvcomm.hpp"

namespace {

using namespace zarvgate;
using Clock = std::chrono::steady_clock;

// Set by the signals and by Run itself just before it closes NATS. The libnats callbacks test it
// before they touch their closure, and PublishLoop runs until it is set.
std::atomic<bool> g_stop{false};
void OnSignal(int) { g_stop.store(true); }

// Delivery, publisher, main and libnats threads log here; the lock keeps a line and its flush
// together.
std::mutex g_logMu;
void Log(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_logMu);
  std::fprintf(stderr, "zarvgate: %s\n", line.c_str());
  std::fflush(stderr);
}

// A lock apart from the log's, so that a slow reader of stderr does not hold the data lines on
// stdout.
std::mutex g_outMu;
void PrintLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_outMu);
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Leases of the consumers' watch holds.
constexpr int64_t kDefaultLeaseMs = 30000;
// Both bounds are checked in OnWatch and OnRenew. Run looks for expired leases about every 10 ms,
// so even the shortest lease spans many looks.
constexpr int64_t kMinLeaseMs = 200;
constexpr int64_t kMaxLeaseMs = 3600000;

// For the latency probe. A steady clock counts from an arbitrary start, so an age against a
// sender's stamp means something only when both run on the same machine.
int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The clock of the leases: setting the system time neither ends a lease early nor stretches it.
int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Called from ClosedCb and from SetupNats, where the connection can already be closed by the time
// a subscribe fails.
void LogClosedForGood(natsConnection* nc) {
  const char* why = nullptr;
  natsConnection_GetLastError(nc, &why);
  // libnats drops a server that refused the login twice, and then names no
  // server left rather than the refusal.
  Log(std::string("NATS connection closed for good: ") + (why && *why ? why : "no reason given") +
      " (a refused login ends here too: check the NATS user, password or credentials); stopping");
}

// Wall-clock time, for the "ts" fields and the run's name. Deadlines and leases use the steady
// clock instead.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A consumer's request on its way upstream, kept in pending_ under the packet ID it was sent with.
// OnDelivery, Housekeeping and the send failure in OnRequest can each remove it, and whichever
// erases the entry under reqMu_ sends the reply, so a consumer gets one reply at most.
struct Pending {
  std::string reply;
  // Kept because the answer may arrive under a message type alone: the reply and the series
  // subject take the kind from here.
  std::string kind;
  std::string code;
  Clock::time_point deadline;
};

// Faults and traffic, all shown on <prefix>.stats.
struct Counters {
  // Messages handed to libnats from the direct path and the publisher thread; replies are not in
  // it. With JetStream a quote counts here before its acknowledgement, so one the stream refuses
  // shows in quoteAckErrors as well.
  std::atomic<uint64_t> published{0};
  // Includes replies that could not be published. A full window or streams still being set up are
  // not counted, since those messages wait in the outbox.
  std::atomic<uint64_t> publishErrors{0};
  // Also raised once when no server is reachable at the start.
  std::atomic<uint64_t> natsDisconnects{0};
  std::atomic<uint64_t> natsReconnects{0};
  std::atomic<uint64_t> natsAsyncErrors{0};
  std::atomic<uint64_t> streamErrors{0};
  std::atomic<uint64_t> requests{0};
  std::atomic<uint64_t> requestsAnswered{0};
  // Counts the "busy" refusals at the maxRequests bound; malformed requests go to badInput.
  std::atomic<uint64_t> requestsRefused{0};
  std::atomic<uint64_t> requestsFailed{0};
  std::atomic<uint64_t> requestTimeouts{0};
  std::atomic<uint64_t> badInput{0};
  // Raised for a lost link that the library may still restore and for a connection lost for good.
  std::atomic<uint64_t> upstreamLost{0};
  std::atomic<uint64_t> upstreamRestored{0};
  std::atomic<uint64_t> queueHigh{0};
  std::atomic<uint64_t> handlerFailures{0};
  std::atomic<uint64_t> quoteAckErrors{0};
  // One per client lease, however many codes the client held.
  std::atomic<uint64_t> leasesExpired{0};
};

// Four kinds of threads meet here: the library's delivery thread runs OnDelivery, libnats threads
// run the static callbacks, the publisher thread runs PublishLoop, and the main thread runs Run
// with its housekeeping. Upstream data goes from OnDelivery to the bus directly or through
// outbox_; requests and watch changes go the other way through session_. interestMu_ guards the
// watch list, reqMu_ the waiting requests, and quoteMu_ the order of the quotes.
class Gate {
 public:
  explicit Gate(GateSettings s)
      : s_(std::move(s)), outbox_(s_.outboxBytes), interest_(s_.shardIndex, s_.shardCount) {}

  int Run();

 private:
  // Fixed for the whole run. Without a bus there is no publisher thread, and OnDelivery returns
  // after printing, before anything reaches the outbox.
  bool Bus() const { return !s_.natsUrls.empty(); }
  void OnDelivery(const zarv::Delivery& d);
  void PublishStatus(const zarv::Delivery& d);
  void ConnectUpstream();
  void SubscribeWatched();
  bool SetupNats();
  void CloseNats();
  void EnsureStreams();
  void PublishLoop();
  void PublishQuote(const std::string& subject, const std::string& payload, int64_t stampNs);
  natsStatus SendQuote(const std::string& subject, const std::string& payload);
  // Runs on a libnats thread once per asynchronous publish: on its acknowledgement, its refusal or
  // the end of its MaxWait. The message belongs to the handler, so each path destroys it.
  static void AckCb(jsCtx*, natsMsg* msg, jsPubAck*, jsPubAckErr* pae, void* closure) {
    // During shutdown the closure is left alone, and inflight_ no longer falls. The final
    // js_PublishAsyncComplete relies on libnats' own count, not on this one.
    if (g_stop.load()) return natsMsg_Destroy(msg);
    auto* g = static_cast<Gate*>(closure);
    // A quote the stream did not store is counted; its security's next update replaces it.
    if (pae) g->c_.quoteAckErrors++;
    // Gives back the place SendQuote took, for a refused quote as well; otherwise each failure
    // would narrow the window for good.
    g->inflight_.fetch_sub(1, std::memory_order_relaxed);
    natsMsg_Destroy(msg);
    // The publisher waits for room in the window: half of it free lets it go on.
    if (g->windowWait_.load(std::memory_order_acquire) &&
        g->inflight_.load(std::memory_order_relaxed) <= static_cast<int64_t>(g->s_.ackWindow / 2)) {
      // Taking the lock keeps the wake-up from falling between the publisher's check of its
      // condition and its sleep. With the default window of 4096 this is reached at 2048 or fewer
      // in flight.
      std::lock_guard<std::mutex> lock(g->windowMu_);
      g->windowCv_.notify_one();
    }
  }
  void Housekeeping();
  void PublishStats();
  void Reply(const std::string& reply, const std::string& payload);
  void OnRequest(natsMsg* msg);
  void OnWatch(natsMsg* msg, bool add);
  void OnRenew(natsMsg* msg);
  static std::string ReplyTo(natsMsg* msg);
  bool ReadBody(natsMsg* msg, const std::string& reply, Body& body);
  void ExpireLeases();
  // The four subscription callbacks share one shape: the closure is the Gate, the handler only
  // reads the message, and the callback destroys it afterwards. A handler that wants to keep
  // something, such as the reply subject, has to copy it.
  static void WatchRenewCb(natsConnection*, natsSubscription*, natsMsg* msg, void* closure) {
    static_cast<Gate*>(closure)->OnRenew(msg);
    natsMsg_Destroy(msg);
  }
  static void RequestCb(natsConnection*, natsSubscription*, natsMsg* msg, void* closure) {
    static_cast<Gate*>(closure)->OnRequest(msg);
    natsMsg_Destroy(msg);
  }
  static void WatchAddCb(natsConnection*, natsSubscription*, natsMsg* msg, void* closure) {
    static_cast<Gate*>(closure)->OnWatch(msg, true);
    natsMsg_Destroy(msg);
  }
  static void WatchRemoveCb(natsConnection*, natsSubscription*, natsMsg* msg, void* closure) {
    static_cast<Gate*>(closure)->OnWatch(msg, false);
    natsMsg_Destroy(msg);
  }
  static void DisconnectedCb(natsConnection*, void* closure) {
    // libnats runs these on a thread of its own, also after our close: from
    // then on the gateway may be gone.
    if (g_stop.load()) return;
    // Turns PublishQuote to the outbox from the next quote on, instead of filling libnats'
    // reconnect buffer.
    static_cast<Gate*>(closure)->busUp_.store(false);
    static_cast<Gate*>(closure)->c_.natsDisconnects++;
    Log("NATS connection lost; quotes conflate until it is back");
  }
  // The first connection, made in the background after a failed start.
  static void ConnectedCb(natsConnection*, void* closure) {
    if (g_stop.load()) return;
    Log("NATS connection made");
    // streamsReady_ needs no reset here as it does after a reconnect: before the first connection
    // nothing has set it.
    static_cast<Gate*>(closure)->busUp_.store(true);
  }
  static void ReconnectedCb(natsConnection* nc, void* closure) {
    if (g_stop.load()) return;
    auto* g = static_cast<Gate*>(closure);
    g->c_.natsReconnects++;
    // Stays an empty string if the URL cannot be read. The last '@' is searched for, since a
    // password may hold one itself: user:p@ss@host:4222 is logged as host:4222.
    char url[256] = "";
    natsConnection_GetConnectedUrl(nc, url, sizeof url);
    // The URL may carry a user and password: only what follows '@' is logged.
    const char* at = std::strrchr(url, '@');
    Log(std::string("NATS connection restored to ") + (at ? at + 1 : url));
    // Cleared before busUp_ is set: the server reached now may not have the streams, for instance
    // memory streams after a restart. With JetStream the quotes wait in the outbox until
    // EnsureStreams has checked them again.
    g->streamsReady_.store(false);
    g->busUp_.store(true);
  }
  // libnats reconnects without end; it closes only on what retrying cannot
  // mend, such as a refused login.
  static void ClosedCb(natsConnection* nc, void* closure) {
    if (g_stop.load()) return;  // our own close
    LogClosedForGood(nc);
    // Ending() sees this, so Run leaves its loop and returns 3.
    static_cast<Gate*>(closure)->busClosed_.store(true);
  }
  // Errors libnats finds outside a call of ours. They are counted and logged, while busUp_ stays
  // as it is: losing the connection is reported through DisconnectedCb.
  static void ErrorCb(natsConnection*, natsSubscription*, natsStatus err, void* closure) {
    if (g_stop.load()) return;
    static_cast<Gate*>(closure)->c_.natsAsyncErrors++;
    Log(std::string("NATS error: ") + natsStatus_GetText(err));
  }

  // Has to stay ahead of outbox_ and interest_: members are initialised in the order of their
  // declaration, and those two read their bounds and shard from s_ in the constructor.
  GateSettings s_;
  Outbox outbox_;
  Counters c_;
  LatencyProbe probe_;
  // Made in Run before SetupNats, because a request or watch callback can use it as soon as its
  // subscription exists, and released after CloseNats for the same reason.
  std::unique_ptr<zarv::Session> session_;
  // Set on the delivery thread by the login message. Run polls it and sends the watch list from
  // the main thread.
  std::atomic<bool> loggedIn_{false};
  // Set on the delivery thread and taken by Run, so that disconnecting and connecting again happen
  // outside the library's callback.
  std::atomic<bool> lost_{false};

  // Guards interest_ and subscribed_. It stays held across the upstream Subscribe calls, so that
  // they go out in the same order as the changes to interest_; otherwise a remove and an add of
  // one code on two threads could reach upstream swapped.
  std::mutex interestMu_;
  Interest interest_;
  bool subscribed_ = false;  // the watch list went upstream after this link's login

  // Guards pending_. It is not held while a request is sent, since the answer comes in on the
  // delivery thread, which needs this lock.
  std::mutex reqMu_;
  std::map<uint32_t, Pending> pending_;

  // nc_ and js_ are plain pointers: SetupNats sets them before the publisher thread starts and the
  // upstream is connected, and CloseNats clears them after the publisher has been joined.
  natsConnection* nc_ = nullptr;
  jsCtx* js_ = nullptr;
  std::vector<natsSubscription*> subs_;
  // Set by EnsureStreams on the publisher thread; cleared after a reconnect and when a history
  // publish finds no stream answering. While it is false, quotes and history wait in the outbox if
  // JetStream is on.
  std::atomic<bool> streamsReady_{false};
  // Orders the quotes published straight from the delivery thread against the
  // outbox's drain, so that an older value never follows a newer one.
  std::mutex quoteMu_;
  std::atomic<int64_t> inflight_{0};  // quotes awaiting the stream's acknowledgement
  // A full window: the publisher waits for acknowledgements rather than a fixed pause.
  std::atomic<bool> windowWait_{false};
  // Protects no data of its own, just the sleep and wake-up between WaitForWindow and AckCb.
  std::mutex windowMu_;
  std::condition_variable windowCv_;
  void WaitForWindow();
  // The bus connection is up (its callbacks keep this): quotes may go straight out.
  std::atomic<bool> busUp_{false};
  // Keeps the storage note to one log line per run, though the streams are checked again after
  // each reconnect. Touched by the publisher thread alone.
  bool storageNoted_ = false;
  // --seconds: the end of the run, also while the upstream cannot be reached.
  Clock::time_point until_{};
  // The test for 0 has to come first: without a time limit until_ equals the moment Run set it and
  // would already be past.
  bool TimeUp() const { return s_.seconds != 0 && Clock::now() >= until_; }
  // The bus connection closed for good (a refused login): the run ends with 3.
  std::atomic<bool> busClosed_{false};
  // Ends Run's loop and the connect retries. PublishLoop watches g_stop instead, so it goes on
  // publishing while Run drains the outbox at the end.
  bool Ending() const { return g_stop.load() || TimeUp() || busClosed_.load(); }
  // Names this run in the history messages' IDs.
  const std::string instance_ = std::to_string(getpid()) + "-" + std::to_string(NowMs());
  // Has to name the same subjects as the history stream in EnsureStreams. With the default prefix
  // "zarv.status" is history, while "zarv.stats" is not and goes out as a plain publish.
  bool IsHistory(const std::string& subject) const {
    return subject.rfind(s_.prefix + ".series.", 0) == 0 || subject.rfind(s_.prefix + ".event.", 0) == 0 ||
           subject == s_.prefix + ".status";
  }
};

// The longest int64_t, -9223372036854775808, takes 20 characters, so 24 bytes always do and the
// result's error code needs no check.
void AppendInt(std::string& out, int64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Into out (cleared): one quote update, written without temporaries since it
// runs for every update.
void QuoteJson(std::string& out, const zarv::Snapshot& snap, int msgType) {
  // assign keeps the string's capacity, so the delivery thread's buffer stops growing after the
  // first few updates. FindIndicatorValue reads the items back in the form written below: their
  // field order and spacing cannot change here alone.
  out.assign("{\"v\":1,\"type\":\"quote\",\"msgType\":");
  AppendInt(out, msgType);
  out += ",\"code\":";
  AppendQuoted(out, snap.Code());
  out += ",\"groupIndex\":";
  AppendInt(out, snap.GroupIndex());
  out += ",\"items\":[";
  bool first = true;
  for (const IndicatorItem& item : snap.Items()) {
    out += first ? "{\"id\":" : ",{\"id\":";
    first = false;
    AppendInt(out, item.id);
    out += ",\"kind\":";
    AppendInt(out, item.kind);
    out += ",\"value\":";
    // Doubles are taken first since they have their own formatter, which writes null for a value
    // that is not finite. A value that is neither double, integer nor text becomes null too, so
    // each item keeps its place.
    if (item.kind == ZARV_KIND_DOUBLE) {
      AppendJsonDouble(out, item.value.d);
    } else if (auto i = zarv::Integer(item)) {
      AppendInt(out, *i);
    } else if (auto t = zarv::Text(item)) {
      AppendQuoted(out, *t);
    } else {
      out += "null";
    }
    out += '}';
  }
  out += "],\"ts\":";
  // The gateway's time of formatting, not a time from the exchange or the sender.
  AppendInt(out, NowMs());
  out += '}';
}

// extra is pasted in as it is: it must be empty or begin with a comma and hold finished JSON
// fields, such as ,"code":"600000.SH" with the text already quoted. type is not escaped either, so
// it has to be a plain literal.
std::string RecordPayload(const char* type, const zarv::Delivery& d, const std::string& extra) {
  return std::string("{\"v\":1,\"type\":\"") + type + "\",\"msgType\":" + std::to_string(d.Type()) +
         ",\"packetID\":" + std::to_string(d.PacketID()) + extra +
         ",\"decoded\":" + zarvtap::RecordJson(d.Type(), d.Profile(), d.Raw()) +
         ",\"ts\":" + std::to_string(NowMs()) + "}";
}

// nullptr is the answer for a message that is no status. OnDelivery tests for it before calling
// PublishStatus, which builds a string from the name and could not take a null.
const char* StatusName(int type) {
  switch (type) {
    case ZARV_MSG_CONNECTION_LOST:
      return "connection_lost";
    case ZARV_MSG_LINK_LOST:
      return "link_lost";
    case ZARV_MSG_RECONNECTING:
      return "reconnecting";
    case ZARV_MSG_LINK_RESTORED:
      return "link_restored";
    case ZARV_MSG_RECONNECT_GAVE_UP:
      return "reconnect_gave_up";
    case ZARV_MSG_QUEUE_HIGH:
      return "queue_high";
    case ZARV_MSG_QUEUE_LOW:
      return "queue_low";
    case ZARV_MSG_SERVER_INFO:
      return "login";
    default:
      return nullptr;
  }
}

void Gate::PublishStatus(const zarv::Delivery& d) {
  std::string line = std::string("{\"v\":1,\"type\":\"status\",\"msgType\":") + std::to_string(d.Type()) +
                     ",\"event\":\"" + StatusName(d.Type()) + "\"";
  if (auto attempt = d.ReconnectAttempt()) line += ",\"attempt\":" + std::to_string(*attempt);
  line += ",\"ts\":" + std::to_string(NowMs()) + "}";
  Log(line);
  // An ordered message, so that lost and restored reach the consumers in the order they happened;
  // with JetStream it is stored in the history stream.
  outbox_.PutOrdered(s_.prefix + ".status", line);
}

// Runs on the library's delivery queue thread or, with deliveryQueue off, on the thread that reads
// the link, so it must not wait. It notes the link's state, then sorts the record: status, answer
// to a request, depth queues, events, series, and last quotes. Each of these but the answer ends
// the call; an answer is sent to its requester and then still goes down the rest.
void Gate::OnDelivery(const zarv::Delivery& d) {
  const int type = d.Type();
  switch (type) {
    case ZARV_MSG_SERVER_INFO:
      // Just a flag: Run subscribes within about 10 ms, outside this callback.
      loggedIn_.store(true);
      break;
    case ZARV_MSG_CONNECTION_LOST:
      c_.upstreamLost++;
      lost_.store(true);
      break;
    case ZARV_MSG_LINK_LOST:
      c_.upstreamLost++;
      break;
    case ZARV_MSG_LINK_RESTORED:
      c_.upstreamRestored++;
      break;
    case ZARV_MSG_QUEUE_HIGH:
      c_.queueHigh++;
      break;
    default:
      break;
  }
  if (!Bus()) {
    // zarvtap's line for every delivery.
    const int items = d.Profile() ? d.Profile()->itemCount : 0;
    PrintLine("{\"event\":\"data\",\"msgType\":" + std::to_string(type) +
              ",\"packetID\":" + std::to_string(d.PacketID()) + ",\"profileItems\":" + std::to_string(items) +
              ",\"decoded\":" + zarvtap::RecordJson(type, d.Profile(), d.Raw()) + "}");
    return;
  }
  if (StatusName(type)) {
    PublishStatus(d);
    if (type == ZARV_MSG_SERVER_INFO) return;
    return;
  }
  // An answer to a consumer's request goes back to it, and to the history too.
  Pending p;
  bool answer = false;
  // Packet ID 0 is taken to belong to no request and skips the lock.
  if (d.PacketID() != 0) {
    std::lock_guard<std::mutex> lock(reqMu_);
    auto it = pending_.find(d.PacketID());
    if (it != pending_.end()) {
      // Moved out before the erase destroys it. The first delivery with the ID uses up the entry,
      // so Housekeeping can no longer time the request out, and a later delivery with the same ID
      // goes to its subject without a second reply.
      p = std::move(it->second);
      pending_.erase(it);
      answer = true;
    }
  }
  if (answer) {
    c_.requestsAnswered++;
    // Sent before the record is sorted, so an answer with no rows still reaches its requester even
    // though nothing is published below.
    Reply(p.reply, RecordPayload("reply", d, ",\"kind\":" + Quote(p.kind) + ",\"code\":" + Quote(p.code)));
  }
  // Each queue's subject gets the record of the whole delivery, and a newer one replaces it while
  // it waits. These share the conflating part of the outbox with the quotes: as long as one waits,
  // LatestEmpty() is false and quotes line up behind it too.
  if (!d.Queues().empty()) {
    for (const zarv::Queue& q : d.Queues())
      outbox_.PutLatest(L2Subject(s_.prefix, q.Code()),
                        RecordPayload("l2", d, ",\"code\":" + Quote(q.Code())));
    return;
  }
  if (!d.Events().empty()) {
    // The subject comes from the first event's code, while the payload holds every event of the
    // delivery.
    const std::string code((*d.Events().begin()).Code());
    outbox_.PutOrdered(EventSubject(s_.prefix, code), RecordPayload("event", d, ",\"code\":" + Quote(code)));
    return;
  }
  if (!d.Series().empty()) {
    const std::string code((*d.Series().begin()).Code());
    // An answer is filed under the kind its requester asked for, so the reply and the history
    // agree; other series are named by their message type.
    const std::string kind = answer ? p.kind : SeriesKind(type);
    outbox_.PutOrdered(SeriesSubject(s_.prefix, kind, code),
                       RecordPayload("series", d, ",\"kind\":" + Quote(kind) + ",\"code\":" + Quote(code)));
    return;
  }
  // Buffers of the delivery thread, kept from one update to the next.
  thread_local std::string subject, payload;
  // Taken once before the loop, so that the callback age of a later snapshot does not include
  // publishing the earlier ones.
  const int64_t calledNs = s_.probeIndicator ? SteadyNs() : 0;
  for (const zarv::Snapshot& snap : d.Snapshots()) {
    QuoteJson(payload, snap, type);
    QuoteSubjectInto(subject, s_.prefix, snap.Code());
    int64_t stamp = 0;
    if (s_.probeIndicator) {
      // Read back from the finished payload. A quote without the indicator gives 0 and is left out
      // of the figures.
      stamp = FindIndicatorValue(payload, s_.probeIndicator).value_or(0);
      if (stamp > 0) probe_.Note(LatencyProbe::kCallback, stamp, calledNs);
    }
    PublishQuote(subject, payload, stamp);
  }
}

// Straight onto the bus from the delivery thread while the bus is up and no
// older quote waits (libnats buffers and flushes on its own thread); else into
// the outbox, where it conflates.
void Gate::PublishQuote(const std::string& subject, const std::string& payload, int64_t stampNs) {
  // The publisher thread holds the lock while it drains, and may be held up
  // there by a server that does not read: then the quote waits in the outbox
  // (after the older values being drained) instead of the delivery thread.
  std::unique_lock<std::mutex> lock(quoteMu_, std::try_to_lock);
  // The lock has to be owned before the outbox is looked at: TakeLatest can leave it empty while
  // the publisher still holds the taken quotes unsent, and a newer one would then overtake them.
  // SendQuote comes last, so any refusal falls through to the outbox with nothing sent.
  if (lock.owns_lock() && busUp_.load(std::memory_order_acquire) && outbox_.LatestEmpty() &&
      SendQuote(subject, payload) == NATS_OK) {
    c_.published.fetch_add(1, std::memory_order_relaxed);
    if (stampNs > 0) probe_.Note(LatencyProbe::kPublished, stampNs, SteadyNs());
    return;
  }
  // The outbox takes its strings by value, so the caller's buffers are free for the next snapshot.
  outbox_.PutLatest(subject, payload);
}

// NATS_OK once the quote is on its way. With JetStream it is stored through
// the acknowledged asynchronous publish, within the window; past the window
// (or before the streams are ready) it waits in the outbox.
natsStatus Gate::SendQuote(const std::string& subject, const std::string& payload) {
  if (!s_.jetstream)
    return natsConnection_Publish(nc_, subject.c_str(), payload.data(), static_cast<int>(payload.size()));
  // This status tells PublishLoop that the quote merely has to wait, so it is not counted as an
  // error.
  if (!streamsReady_.load() || !js_) return NATS_NOT_YET_CONNECTED;
  // PublishLoop reads this status as a full window and waits for acknowledgements. Both callers
  // hold quoteMu_, so no second sender can slip in between this test and the increment; meanwhile
  // acknowledgements can only lower the count.
  if (inflight_.load(std::memory_order_relaxed) >= static_cast<int64_t>(s_.ackWindow))
    return NATS_INSUFFICIENT_BUFFER;
  // Counted before publishing: the acknowledgement may arrive on another thread before
  // js_PublishAsync returns, and its decrement would come first.
  inflight_.fetch_add(1, std::memory_order_relaxed);
  jsPubOptions po;
  jsPubOptions_Init(&po);
  po.MaxWait = 2000;  // an acknowledgement lost with the connection frees its place
  const natsStatus st =
      js_PublishAsync(js_, subject.c_str(), payload.data(), static_cast<int>(payload.size()), &po);
  // A publish that was not accepted gets no acknowledgement callback, so its place is given back
  // here.
  if (st != NATS_OK) inflight_.fetch_sub(1, std::memory_order_relaxed);
  return st;
}

// Goes straight to libnats on the caller's thread, past the outbox. A reply that fails is counted
// and not sent again; the requester runs into its own timeout.
void Gate::Reply(const std::string& reply, const std::string& payload) {
  if (reply.empty() || !nc_) return;
  if (natsConnection_Publish(nc_, reply.c_str(), payload.data(), static_cast<int>(payload.size())) != NATS_OK)
    c_.publishErrors++;
}

namespace {
// Exactly one dot with something on both sides, 29 characters at most, otherwise letters and
// digits. "600000.SH" passes; "600000", ".SH", "600000." and "A.B.C" do not. This also keeps the
// wildcards '*' and '>' out of anything built from the code.
bool GoodCode(const std::string& code) {
  if (code.empty() || code.size() > 29) return false;
  const size_t dot = code.find('.');
  if (dot == 0 || dot == std::string::npos || dot + 1 == code.size() ||
      code.find('.', dot + 1) != std::string::npos)
    return false;
  // The cast matters: isalnum is undefined for the negative values a plain char may hold for
  // non-ASCII bytes.
  for (char c : code)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.') return false;
  return true;
}

// An optional field that is absent leaves out untouched, so the caller's initial value is the
// default. Only integers are looked up: a number sent as a string counts as missing.
bool U32Field(const Body& b, const char* name, bool required, uint32_t& out, std::string& reason) {
  auto it = b.numbers.find(name);
  if (it == b.numbers.end()) {
    if (required) reason = std::string("missing field ") + name;
    return !required;
  }
  // Checked in 64 bits before narrowing: 4294967295 passes, while 4294967296 would otherwise wrap
  // to 0 and -1 to the largest value.
  if (it->second < 0 || it->second > UINT32_MAX) {
    reason = std::string("field ") + name + " out of range";
    return false;
  }
  out = static_cast<uint32_t>(it->second);
  return true;
}
}  // namespace

// Runs on a libnats thread: checks the request, enters it in pending_ and sends it upstream. It
// does not wait for the answer; OnDelivery, or Housekeeping at the deadline, replies later.
void Gate::OnRequest(natsMsg* msg) {
  c_.requests++;
  const std::string subject = natsMsg_GetSubject(msg);
  const std::string reply = ReplyTo(msg);
  // The 5 is the length of ".req.": for "zarv.req.deals" the kind starts at 4 + 5 = 9. The
  // subscription to "<prefix>.req.*" guarantees that the subject is long enough.
  const std::string kind = subject.substr(s_.prefix.size() + 5);  // after "<prefix>.req."
  auto refuse = [&](const char* code, const std::string& reason) {
    c_.badInput++;
    Log(std::string("request ") + kind + " refused: " + code + ": " + reason);
    Reply(reply, ErrorReply(code, reason));
  };
  if (reply.empty()) {
    c_.badInput++;
    Log("request " + kind + " without a reply subject dropped");
    return;
  }
  Body body;
  std::string reason;
  if (!ParseBody(std::string_view(natsMsg_GetData(msg), static_cast<size_t>(natsMsg_GetDataLength(msg))),
                 body, reason))
    return refuse("bad-body", reason);
  if (kind != "kline-day" && kind != "kline-minute" && kind != "deals" && kind != "trend")
    return refuse("unknown-kind", "no request kind " + kind + " (kline-day, kline-minute, trend, deals)");
  const std::string code = body.texts.count("code") ? body.texts["code"] : "";
  if (!GoodCode(code)) return refuse("bad-code", "code must be CODE.MARKET of letters and digits: " + code);
  uint32_t from = 0, to = 0, day = 0, bar = 0;
  std::optional<zarv::Request> req;
  if (kind == "kline-day" || kind == "kline-minute" || kind == "deals") {
    // Recent deals may leave out the range, which then stays 0 and 0; K-lines need both ends.
    const bool required = kind != "deals";
    if (!U32Field(body, "from", required, from, reason) || !U32Field(body, "to", required, to, reason))
      return refuse("bad-field", reason);
    if (kind == "kline-day") req.emplace(zarv::DayKLines(code, from, to));
    if (kind == "deals") req.emplace(zarv::RecentDeals(code, from, to));
    if (kind == "kline-minute") {
      // The default when the body names no bar: U32Field leaves it as it is.
      bar = 1;
      if (!U32Field(body, "bar", false, bar, reason)) return refuse("bad-field", reason);
      req.emplace(zarv::MinuteKLines(code, static_cast<int32_t>(bar), from, to));
    }
  } else {
    if (!U32Field(body, "day", false, day, reason)) return refuse("bad-field", reason);
    req.emplace(zarv::MinuteTrend(code, day));
  }
  // The ID is drawn before sending so that the entry can be in pending_ first. An answer may come
  // on the delivery thread before Send returns, and without the entry it would find no requester.
  const uint32_t id = Zarvup_GetPackID();
  {
    std::lock_guard<std::mutex> lock(reqMu_);
    // The bound is tested under the same lock as the insert, so two requests cannot both take the
    // last place.
    if (pending_.size() >= s_.maxRequests) {
      c_.requestsRefused++;
      Reply(reply,
            ErrorReply("busy", std::to_string(pending_.size()) + " requests wait for their answer (bound " +
                                   std::to_string(s_.maxRequests) + "); send again later"));
      return;
    }
    pending_[id] = {reply, kind, code, Clock::now() + std::chrono::milliseconds(s_.requestTimeoutMs)};
  }
  std::error_code ec;
  // Sent outside reqMu_, which the delivery thread needs for each record with a packet ID.
  session_->Send(*req, id, ec);
  if (ec) {
    bool mine = false;
    {
      std::lock_guard<std::mutex> lock(reqMu_);
      // False when the entry has gone meanwhile, for example timed out by Housekeeping. Its
      // requester has then had a reply, and a second one is held back.
      mine = pending_.erase(id) > 0;
    }
    c_.requestsFailed++;
    if (mine) Reply(reply, ErrorReply("upstream", "the request could not be sent: " + ec.message()));
  }
}

// libnats gives a null pointer for a message without a reply subject, and a std::string must not
// be built from null.
std::string Gate::ReplyTo(natsMsg* msg) {
  const char* replyTo = natsMsg_GetReply(msg);
  return replyTo ? replyTo : "";
}

// A watch or renew body; a malformed one is counted and answered here.
bool Gate::ReadBody(natsMsg* msg, const std::string& reply, Body& body) {
  std::string reason;
  if (ParseBody(std::string_view(natsMsg_GetData(msg), static_cast<size_t>(natsMsg_GetDataLength(msg))), body,
                reason))
    return true;
  c_.badInput++;
  Reply(reply, ErrorReply("bad-body", reason));
  return false;
}

// Checks the whole body first, then changes the watch list and, if that list is already upstream,
// the upstream subscription, both under one lock. The reply names the change and how often the
// code is still held.
void Gate::OnWatch(natsMsg* msg, bool add) {
  const std::string reply = ReplyTo(msg);
  Body body;
  if (!ReadBody(msg, reply, body)) return;
  WatchEntry e;
  e.code = body.texts.count("code") ? body.texts["code"] : "";
  if (!GoodCode(e.code)) {
    c_.badInput++;
    return Reply(reply, ErrorReply("bad-code", "code must be CODE.MARKET of letters and digits: " + e.code));
  }
  // A missing "ids" gives an empty array here, and an empty list stands for kDefaultIndicators.
  // The range is checked before the cast, which would turn 65536 into 0.
  for (int64_t id : body.arrays["ids"]) {
    if (id < 1 || id > 65535) {
      c_.badInput++;
      return Reply(reply, ErrorReply("bad-field", "indicator numbers are 1..65535"));
    }
    e.ids.push_back(static_cast<uint16_t>(id));
  }
  // A named client's holds live as long as its lease (renewed by its adds and
  // by <prefix>.watch.renew); anonymous adds live until removed.
  const std::string client = body.texts.count("client") ? body.texts["client"] : "";
  const int64_t leaseMs = body.numbers.count("lease") ? body.numbers["lease"] : kDefaultLeaseMs;
  // An empty client name is refused rather than read as anonymous: an anonymous add has no lease
  // and would stay until removed.
  if (body.texts.count("client") && (client.empty() || client.size() > 128)) {
    c_.badInput++;
    return Reply(reply, ErrorReply("bad-field", "client must be 1..128 bytes"));
  }
  // A lease without a client is refused, since an anonymous hold has nothing to renew and the
  // lease would be dropped unseen.
  if (leaseMs < kMinLeaseMs || leaseMs > kMaxLeaseMs || (body.numbers.count("lease") && client.empty())) {
    c_.badInput++;
    return Reply(reply, ErrorReply("bad-field", "lease is " + std::to_string(kMinLeaseMs) + ".." +
                                                    std::to_string(kMaxLeaseMs) + " ms, with a client"));
  }
  std::lock_guard<std::mutex> lock(interestMu_);
  std::vector<uint16_t> removedIds;
  Interest::Change ch;
  if (!client.empty())
    ch = add ? interest_.AddFor(e, client, SteadyMs(), leaseMs)
             : interest_.RemoveFor(e.code, client, &removedIds);
  else
    ch = add ? interest_.Add(e) : interest_.Remove(e.code, &removedIds);
  // Only the gateway whose shard holds the code answers.
  if (ch == Interest::Change::kOtherShard) return;
  const char* name = "none";
  if (ch == Interest::Change::kSubscribe) {
    name = "subscribe";
    // Before the login the add is merely recorded, and SubscribeWatched sends it later with the
    // rest. The reply says "subscribe" either way.
    if (subscribed_) session_->Subscribe({{e.code, e.ids.empty() ? kDefaultIndicators : e.ids}});
  } else if (ch == Interest::Change::kUnsubscribe) {
    name = "unsubscribe";
    // The indicators come from the removed entry, not from the request's body, so the unsubscribe
    // matches what was subscribed.
    if (subscribed_)
      session_->Subscribe({}, {{e.code, removedIds.empty() ? kDefaultIndicators : removedIds}});
  } else if (ch == Interest::Change::kNotWatched) {
    name = "not-watched";
  }
  Reply(reply, "{\"v\":1,\"type\":\"watch\",\"code\":" + Quote(NormalCode(e.code)) +
                   ",\"count\":" + std::to_string(interest_.Count(e.code)) + ",\"change\":\"" + name + "\"}");
}

// Extends the whole lease of a client without naming its codes. With a single shard, an answer of
// 0 codes tells the client that nothing is held for it any more and it has to add its codes again.
void Gate::OnRenew(natsMsg* msg) {
  const std::string reply = ReplyTo(msg);
  Body body;
  if (!ReadBody(msg, reply, body)) return;
  const std::string client = body.texts.count("client") ? body.texts["client"] : "";
  const int64_t leaseMs = body.numbers.count("lease") ? body.numbers["lease"] : kDefaultLeaseMs;
  if (client.empty() || client.size() > 128 || leaseMs < kMinLeaseMs || leaseMs > kMaxLeaseMs) {
    c_.badInput++;
    return Reply(reply, ErrorReply("bad-field", "a renew names its client (1..128 bytes) and a lease of " +
                                                    std::to_string(kMinLeaseMs) + ".." +
                                                    std::to_string(kMaxLeaseMs) + " ms"));
  }
  size_t held = 0;
  {
    std::lock_guard<std::mutex> lock(interestMu_);
    held = interest_.Renew(client, SteadyMs(), leaseMs);
  }
  // With shards every gateway hears the renew: the ones holding nothing of the
  // client stay silent unless there is no other gateway to answer.
  if (held == 0 && s_.shardCount > 1) return;
  Reply(reply, "{\"v\":1,\"type\":\"renew\",\"client\":" + Quote(client) +
                   ",\"codes\":" + std::to_string(held) + "}");
}

// Called by Run about every 10 ms when there is a bus. It uses the same clock as AddFor and Renew,
// which the comparison depends on.
void Gate::ExpireLeases() {
  std::lock_guard<std::mutex> lock(interestMu_);
  for (const Interest::Expired& x : interest_.Expire(SteadyMs())) {
    c_.leasesExpired++;
    Log("lease of client " + Quote(x.client) + " ran out: " + std::to_string(x.holds) + " codes released, " +
        std::to_string(x.unsubscribe.size()) + " unsubscribed upstream");
    // With no watch list upstream there is nothing to cancel: the codes are already out of
    // interest_, so the next SubscribeWatched leaves them out.
    if (!subscribed_ || x.unsubscribe.empty()) continue;
    std::vector<zarv::Watch> gone;
    for (const WatchEntry& w : x.unsubscribe)
      gone.push_back({w.code, w.ids.empty() ? kDefaultIndicators : w.ids});
    session_->Subscribe({}, gone);
  }
}

// Sends the complete watch list after a login. subscribed_ is set under the same lock, so an add
// arriving on another thread is either in the list read here or finds the flag set and subscribes
// itself; none falls in between.
void Gate::SubscribeWatched() {
  std::lock_guard<std::mutex> lock(interestMu_);
  std::vector<zarv::Watch> all;
  for (const WatchEntry& e : interest_.Watched())
    all.push_back({e.code, e.ids.empty() ? kDefaultIndicators : e.ids});
  if (!all.empty()) session_->Subscribe(all);
  // Set for an empty list as well; otherwise Run would come back here on every pass, and later
  // adds would not go upstream.
  subscribed_ = true;
  Log("watching " + std::to_string(all.size()) + " codes upstream");
}

// Tries until it is connected or the run is ending. Being connected is not yet being logged in:
// the watch list waits for the login message.
void Gate::ConnectUpstream() {
  zarv::Settings settings;
  settings.Servers(s_.servers).User(s_.user);
  if (s_.proxyType) {
    settings.Proxy(s_.proxyType, s_.proxyHost, s_.proxyPort);
    if (!s_.proxyUser.empty()) settings.ProxyLogin(s_.proxyUser, s_.proxyPassword);
  }
  while (!Ending()) {
    std::error_code ec;
    session_->Connect(settings, ec);
    if (!ec) {
      Log("connected upstream to " + session_->ServerName());
      return;
    }
    Log("upstream connect failed: " + ec.message() + "; again in 1 s");
    // One second in 50 steps of 20 ms, so that a signal or the end of --seconds is noticed
    // promptly.
    for (int k = 0; k < 50 && !Ending(); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The options are set in a chain in which the first failure skips the rest. On false, whatever was
// already made stays in the members, and Run cleans it up with CloseNats.
bool Gate::SetupNats() {
  natsOptions* opts = nullptr;
  if (natsOptions_Create(&opts) != NATS_OK) return false;
  std::vector<const char*> urls;
  for (const std::string& u : s_.natsUrls) urls.push_back(u.c_str());
  natsStatus st = natsOptions_SetServers(opts, urls.data(), static_cast<int>(urls.size()));
  if (st == NATS_OK) st = natsOptions_SetName(opts, "zarvgate");
  if (st == NATS_OK) st = natsOptions_SetMaxReconnect(opts, -1);
  if (st == NATS_OK) st = natsOptions_SetReconnectWait(opts, 200);
  // What libnats keeps while it reconnects (quotes published just before it
  // saw the loss) stays within the outbox's bound too.
  if (st == NATS_OK)
    st =
        natsOptions_SetReconnectBufSize(opts, static_cast<int>(std::min<uint64_t>(s_.outboxBytes, 8u << 20)));
  // Pings every 2 s, so that a connection that died without being closed is noticed within
  // seconds.
  if (st == NATS_OK) st = natsOptions_SetPingInterval(opts, 2000);
  if (st == NATS_OK && s_.natsBufferBytes)
    st = natsOptions_SetIOBufSize(opts, static_cast<int>(s_.natsBufferBytes));
  if (st == NATS_OK && s_.natsSendAsap) st = natsOptions_SetSendAsap(opts, true);
  // A server that stops reading holds a write (on the delivery thread too)
  // for at most this long; after that failure quotes wait in the outbox.
  if (st == NATS_OK) st = natsOptions_SetWriteDeadline(opts, 2000);
  // With this, an unreachable server makes Connect return NATS_NOT_YET_CONNECTED instead of
  // failing, and libnats goes on trying in the background.
  if (st == NATS_OK) st = natsOptions_SetRetryOnFailedConnect(opts, true, ConnectedCb, this);
  if (st == NATS_OK) st = natsOptions_SetDisconnectedCB(opts, DisconnectedCb, this);
  if (st == NATS_OK) st = natsOptions_SetReconnectedCB(opts, ReconnectedCb, this);
  if (st == NATS_OK) st = natsOptions_SetErrorHandler(opts, ErrorCb, this);
  if (st == NATS_OK) st = natsOptions_SetClosedCB(opts, ClosedCb, this);
  if (st == NATS_OK && !s_.natsUser.empty())
    st = natsOptions_SetUserInfo(opts, s_.natsUser.c_str(), s_.natsPassword.c_str());
  if (st == NATS_OK && !s_.natsCreds.empty())
    st = natsOptions_SetUserCredentialsFromFiles(opts, s_.natsCreds.c_str(), nullptr);
  if (st != NATS_OK) {
    Log(std::string("NATS options refused: ") + natsStatus_GetText(st));
    natsOptions_Destroy(opts);
    return false;
  }
  st = natsConnection_Connect(&nc_, opts);
  // The connection works on its own copy of the options, so they can go whether or not it was
  // made.
  natsOptions_Destroy(opts);
  // Set here for a connection made at once; ConnectedCb does it for one made later in the
  // background.
  if (st == NATS_OK) busUp_.store(true);
  if (st == NATS_NOT_YET_CONNECTED) {
    Log("no NATS server reachable yet; retrying in the background");
    c_.natsDisconnects++;
  } else if (st != NATS_OK) {
    Log(std::string("NATS connect failed: ") + natsStatus_GetText(st));
    return false;
  }
  const std::string reqSubject = s_.prefix + ".req.*";
  natsSubscription* sub = nullptr;
  // A queue subscription: NATS gives each request to one member of the group, so several gateways
  // share the requests without answering twice. The watch subjects below are plain subscriptions,
  // because each gateway must hear them to find out whether the code is in its shard.
  st = natsConnection_QueueSubscribe(&sub, nc_, reqSubject.c_str(), s_.queueGroup.c_str(), RequestCb, this);
  if (st == NATS_OK) subs_.push_back(sub);
  if (st == NATS_OK)
    st = natsConnection_Subscribe(&sub, nc_, (s_.prefix + ".watch.add").c_str(), WatchAddCb, this);
  if (st == NATS_OK) subs_.push_back(sub);
  if (st == NATS_OK)
    st = natsConnection_Subscribe(&sub, nc_, (s_.prefix + ".watch.remove").c_str(), WatchRemoveCb, this);
  if (st == NATS_OK) subs_.push_back(sub);
  if (st == NATS_OK)
    st = natsConnection_Subscribe(&sub, nc_, (s_.prefix + ".watch.renew").c_str(), WatchRenewCb, this);
  if (st == NATS_OK) subs_.push_back(sub);
  if (st != NATS_OK) {
    // A refused login closes the connection in the background.
    if (natsConnection_IsClosed(nc_))
      LogClosedForGood(nc_);
    else
      Log(std::string("NATS subscribe failed: ") + natsStatus_GetText(st));
    return false;
  }
  jsOptions jo;
  jsOptions_Init(&jo);
  jo.PublishAsync.AckHandler = AckCb;
  jo.PublishAsync.AckHandlerClosure = this;
  // Our own window keeps below it: libnats never stalls the delivery thread.
  jo.PublishAsync.MaxPending = 2 * static_cast<int64_t>(s_.ackWindow);
  // Without JetStream js_ stays null, and quotes and history go out as plain publishes.
  if (s_.jetstream && natsConnection_JetStream(&js_, nc_, &jo) != NATS_OK) {
    Log("JetStream context failed");
    return false;
  }
  return true;
}

namespace {
// Creates the stream, or checks it and brings its subjects, limits and
// replicas to the configured ones.
// A stream's storage cannot change in place: one kept elsewhere is used as it
// is, and storageDiffers says so.
bool EnsureStream(jsCtx* js, jsStreamConfig& cfg, std::string& error, bool* storageDiffers = nullptr) {
  // Holds the server's reply and is ours to free, whether it came from the lookup, the creation or
  // the update.
  jsStreamInfo* si = nullptr;
  jsErrCode jerr = static_cast<jsErrCode>(0);
  natsStatus st = js_GetStreamInfo(&si, js, cfg.Name, nullptr, &jerr);
  if (st == NATS_NOT_FOUND) {
    st = js_AddStream(&si, js, &cfg, nullptr, &jerr);
  } else if (st == NATS_OK) {
    const jsStreamConfig* have = si->Config;
    if (have->Storage != cfg.Storage) {
      if (storageDiffers) *storageDiffers = true;
      // Asking for another storage would make the update fail, so the existing one is written into
      // cfg before the comparison.
      cfg.Storage = have->Storage;
    }
    // An update is sent only for a difference, so the check after each reconnect is normally one
    // read. The subjects are compared in order: the same ones listed differently count as a
    // change.
    bool same = have->Replicas == cfg.Replicas && have->MaxMsgsPerSubject == cfg.MaxMsgsPerSubject &&
                have->MaxBytes == cfg.MaxBytes && have->MaxAge == cfg.MaxAge &&
                have->SubjectsLen == cfg.SubjectsLen;
    for (int k = 0; same && k < cfg.SubjectsLen; ++k)
      same = std::strcmp(have->Subjects[k], cfg.Subjects[k]) == 0;
    // have points into this object and must not be used from here on; si is then free to receive
    // the update's result.
    jsStreamInfo_Destroy(si);
    si = nullptr;
    if (!same) st = js_UpdateStream(&si, js, &cfg, nullptr, &jerr);
  }
  if (si) jsStreamInfo_Destroy(si);
  if (st != NATS_OK) {
    error = std::string(cfg.Name) + ": " + natsStatus_GetText(st) + " (JetStream error " +
            std::to_string(static_cast<int>(jerr)) + ")";
    return false;
  }
  return true;
}
}  // namespace

// Called from PublishLoop, at most once a second until it succeeds. The configurations hold bare
// pointers into the strings and arrays declared here, which therefore have to live until both
// EnsureStream calls are done.
void Gate::EnsureStreams() {
  if (!js_ || streamsReady_.load()) return;
  const std::string quoteSubjects[] = {s_.prefix + ".quote.>", s_.prefix + ".l2.>"};
  const std::string historySubjects[] = {s_.prefix + ".series.>", s_.prefix + ".event.>",
                                         s_.prefix + ".status"};
  const char* q[] = {quoteSubjects[0].c_str(), quoteSubjects[1].c_str()};
  const char* h[] = {historySubjects[0].c_str(), historySubjects[1].c_str(), historySubjects[2].c_str()};
  const std::string quoteName = StreamName(s_.prefix, "QUOTES");
  const std::string historyName = StreamName(s_.prefix, "HISTORY");
  jsStreamConfig quotes;
  jsStreamConfig_Init(&quotes);
  quotes.Name = quoteName.c_str();
  quotes.Subjects = q;
  quotes.SubjectsLen = 2;
  // One message per subject: the stream holds the latest quote of each security, which is what a
  // late joiner gets.
  quotes.MaxMsgsPerSubject = 1;
  quotes.Replicas = s_.replicas;
  quotes.Storage = s_.quotesInMemory ? js_MemoryStorage : js_FileStorage;
  jsStreamConfig history;
  jsStreamConfig_Init(&history);
  history.Name = historyName.c_str();
  history.Subjects = h;
  history.SubjectsLen = 3;
  history.MaxBytes = static_cast<int64_t>(s_.historyMaxBytes);
  // JetStream takes the age in nanoseconds: the default 3600 s becomes 3,600,000,000,000, hence
  // the cast to 64 bits before multiplying. The oldest messages go when either this or the byte
  // limit is reached.
  history.MaxAge = static_cast<int64_t>(s_.historyMaxAgeS) * 1000000000LL;
  history.Replicas = s_.replicas;
  std::string error;
  bool storageDiffers = false;
  // If the quote stream fails, the history stream is not tried. One flag covers both, so neither
  // kind is published until both are there.
  if (EnsureStream(js_, quotes, error, &storageDiffers) && EnsureStream(js_, history, error)) {
    streamsReady_.store(true);
    if (storageDiffers && !storageNoted_)
      Log(quoteName + " exists with " + (s_.quotesInMemory ? "file" : "memory") +
          " storage and is kept so; delete it for the configured storage");
    storageNoted_ = storageNoted_ || storageDiffers;
    Log("streams " + quoteName + " and " + historyName + " ready, replicas " + std::to_string(s_.replicas));
  } else {
    c_.streamErrors++;
    Log("stream setup failed: " + error + "; trying again");
  }
}

// The publisher thread. Each round sends up to 512 ordered messages and then up to 512 waiting
// quotes; whatever the bus refuses goes back into the outbox. The limits let both parts have their
// turn under load.
void Gate::PublishLoop() {
  auto nextStreamTry = Clock::now();
  while (!g_stop.load()) {
    // Without a connection nothing is taken out, so quotes go on conflating in the outbox instead
    // of piling up in libnats.
    if (natsConnection_Status(nc_) != NATS_CONN_STATUS_CONNECTED) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    if (s_.jetstream && !streamsReady_.load() && Clock::now() >= nextStreamTry) {
      EnsureStreams();
      // Counted from the end of the attempt, which may itself have waited long for the server.
      nextStreamTry = Clock::now() + std::chrono::seconds(1);
    }
    // Returns after 50 ms even when nothing waits, so that g_stop, the connection and the streams
    // are looked at regularly.
    outbox_.Wait(50);
    std::vector<OutMessage> batch = outbox_.TakeOrdered(512);
    bool failed = false, windowFull = false;
    for (size_t k = 0; k < batch.size(); ++k) {
      const OutMessage& m = batch[k];
      natsStatus st = NATS_OK;
      if (s_.jetstream && IsHistory(m.subject)) {
        // History is stored: published with the stream's acknowledgement and an ID
        // that makes a resend after a lost acknowledgement a duplicate the stream drops.
        if (!streamsReady_.load()) {
          st = NATS_NOT_YET_CONNECTED;
        } else {
          // m.id starts at 1 in every run, so the process ID and start time in instance_ keep a
          // new run's messages from being taken for duplicates of the last one's.
          const std::string msgId = instance_ + "-" + std::to_string(m.id);
          jsPubOptions po;
          jsPubOptions_Init(&po);
          po.MsgId = msgId.c_str();
          po.MaxWait = 2000;
          jsPubAck* ack = nullptr;
          jsErrCode jerr = static_cast<jsErrCode>(0);
          // Waits for the acknowledgement before the next message is sent, which keeps the history
          // in order even when one fails.
          st = js_Publish(&ack, js_, m.subject.c_str(), m.payload.data(), static_cast<int>(m.payload.size()),
                          &po, &jerr);
          if (ack) jsPubAck_Destroy(ack);
          // No stream answers: it was deleted or never made here; set it up again.
          if (st == NATS_NO_RESPONDERS) streamsReady_.store(false);
        }
      } else {
        st = natsConnection_Publish(nc_, m.subject.c_str(), m.payload.data(),
                                    static_cast<int>(m.payload.size()));
      }
      if (st != NATS_OK) {
        if (st != NATS_NOT_YET_CONNECTED) c_.publishErrors++;  // not while the streams are being set up
        // Drops what has been sent and returns the rest, beginning with the message that failed:
        // if number 3 of 10 (counted from 0) fails, 0 to 2 go and 3 to 9 wait in front again.
        batch.erase(batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(k));
        outbox_.Return(std::move(batch));
        failed = true;
        break;
      }
      c_.published++;
    }
    // After a failure the quotes are left for a later round, when the bus may be taking messages
    // again.
    if (!failed) {
      // The waiting quotes, in one batch under the lock of the direct path.
      std::lock_guard<std::mutex> lock(quoteMu_);
      std::vector<OutMessage> quotes = outbox_.TakeLatest(512);
      for (size_t k = 0; k < quotes.size(); ++k) {
        const natsStatus st = SendQuote(quotes[k].subject, quotes[k].payload);
        if (st != NATS_OK) {
          // A full window or streams not ready yet are no faults: the quotes wait.
          if (st != NATS_NOT_YET_CONNECTED && st != NATS_INSUFFICIENT_BUFFER) c_.publishErrors++;
          // Decides between the two pauses below: a full window is ended by an acknowledgement,
          // other failures just need a moment.
          windowFull = st == NATS_INSUFFICIENT_BUFFER;
          quotes.erase(quotes.begin(), quotes.begin() + static_cast<std::ptrdiff_t>(k));
          outbox_.Return(std::move(quotes));
          failed = true;
          break;
        }
        c_.published++;
        if (s_.probeIndicator) {
          const int64_t stamp = FindIndicatorValue(quotes[k].payload, s_.probeIndicator).value_or(0);
          if (stamp > 0) probe_.Note(LatencyProbe::kPublishedFromOutbox, stamp, SteadyNs());
        }
      }
    }
    // Some pause is needed after a failure: the returned messages would end the next Wait at once,
    // and the loop would spin.
    if (windowFull)
      WaitForWindow();
    else if (failed)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Until half the window is free (an acknowledgement wakes it), 1 ms at most:
// the quotes waiting in the outbox go out as soon as there is room, not on
// the next tick of a fixed pause.
void Gate::WaitForWindow() {
  // The flag is raised under the lock and before the condition is first tested, so an
  // acknowledgement arriving later sees it and has to take the lock to notify. Waiting for half
  // the window rather than one place lets a batch go out per wake-up.
  std::unique_lock<std::mutex> lock(windowMu_);
  windowWait_.store(true, std::memory_order_release);
  windowCv_.wait_for(lock, std::chrono::milliseconds(1), [&] {
    return g_stop.load() ||
           inflight_.load(std::memory_order_relaxed) <= static_cast<int64_t>(s_.ackWindow / 2);
  });
  // Lowered again so that acknowledgements skip the lock while nobody waits.
  windowWait_.store(false, std::memory_order_relaxed);
}

// Sends the library's statistics and the gateway's counters as one ordered message; without a bus
// it prints the library's part alone.
void Gate::PublishStats() {
  std::string lib = "null";
  ZarvStatistics st{};
  st.size = sizeof st;
  // The library takes the address of the structure through an integer cell. If the call fails, the
  // library's part stays null and the rest is still reported.
  intptr_t cell = reinterpret_cast<intptr_t>(&st);
  if (Zarvup_GetZarvStatus(ZARV_STATUS_STATISTICS, &cell) == 0) lib = zarvtap::StatisticsJson(st);
  if (!Bus()) {
    PrintLine(lib);
    return;
  }
  const Outbox::Counts o = outbox_.Snapshot();
  size_t pending = 0;
  {
    std::lock_guard<std::mutex> lock(reqMu_);
    pending = pending_.size();
  }
  // Writes a leading comma, so the object has to be opened with fields written by hand.
  auto n = [](const char* k, uint64_t v) { return std::string(",\"") + k + "\":" + std::to_string(v); };
  char url[256] = "";
  if (natsConnection_Status(nc_) == NATS_CONN_STATUS_CONNECTED)
    natsConnection_GetConnectedUrl(nc_, url, sizeof url);
  const char* at = std::strrchr(url, '@');  // never a password
  std::string g = "{\"upstreamConnected\":" + std::string(session_->Connected() ? "true" : "false") +
                  ",\"natsServer\":" + Quote(at ? at + 1 : url);
  // The counters are read one after another while other threads raise them, so the figures need
  // not add up exactly. The count in flight is signed and held at 0 or above, since a negative one
  // would appear as a huge unsigned number.
  g += n("published", c_.published) + n("publishErrors", c_.publishErrors) +
       n("natsDisconnects", c_.natsDisconnects) + n("natsReconnects", c_.natsReconnects) +
       n("natsAsyncErrors", c_.natsAsyncErrors) + n("streamErrors", c_.streamErrors) +
       n("requests", c_.requests) + n("requestsAnswered", c_.requestsAnswered) +
       n("requestsRefused", c_.requestsRefused) + n("requestsFailed", c_.requestsFailed) +
       n("requestTimeouts", c_.requestTimeouts) + n("requestsPending", pending) + n("badInput", c_.badInput) +
       n("upstreamLost", c_.upstreamLost) + n("upstreamRestored", c_.upstreamRestored) +
       n("queueHigh", c_.queueHigh) + n("leasesExpired", c_.leasesExpired) +
       n("quoteAckErrors", c_.quoteAckErrors) +
       n("quotesInFlight", static_cast<uint64_t>(std::max<int64_t>(0, inflight_.load()))) +
       n("handlerFailures", session_->HandlerFailures()) + n("quotesConflated", o.conflated) +
       n("quotesDropped", o.droppedQuotes) + n("messagesDropped", o.droppedOrdered) +
       n("outboxQuoteBytes", o.latestBytes) + n("outboxQuoteHighBytes", o.latestHighBytes) +
       n("outboxQuotes", o.latestCount) + n("outboxMessages", o.orderedCount) +
       n("outboxBound", s_.outboxBytes) + "}";
  outbox_.PutOrdered(s_.prefix + ".stats", "{\"v\":1,\"type\":\"stats\",\"library\":" + lib +
                                               ",\"gateway\":" + g + ",\"ts\":" + std::to_string(NowMs()) +
                                               "}");
}

// Collects the overdue requests under the lock and replies after releasing it, so that a slow bus
// does not hold OnDelivery at reqMu_. An answer that comes after its timeout finds no entry and is
// published like any other series.
void Gate::Housekeeping() {
  const auto now = Clock::now();
  std::vector<Pending> expired;
  {
    std::lock_guard<std::mutex> lock(reqMu_);
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->second.deadline <= now) {
        expired.push_back(std::move(it->second));
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const Pending& p : expired) {
    c_.requestTimeouts++;
    Reply(p.reply,
          ErrorReply("timeout", "no answer from upstream within " + std::to_string(s_.requestTimeoutMs) +
                                    " ms to " + p.kind + " " + p.code));
  }
}

// What SetupNats made, also when it failed half way.
void Gate::CloseNats() {
  // g_stop must be set before this, as both callers do: closing sets off the disconnected and
  // closed callbacks, which would otherwise report a lost connection.
  for (natsSubscription* sub : subs_) natsSubscription_Destroy(sub);
  subs_.clear();
  if (js_) jsCtx_Destroy(js_);
  js_ = nullptr;
  if (nc_) {
    natsConnection_Close(nc_);
    natsConnection_Destroy(nc_);
  }
  nc_ = nullptr;
}

// Returns the exit code. The order of the start matters: library session, NATS, publisher thread,
// then upstream, so that each part finds what its callbacks use.
int Gate::Run() {
  // No lock needed: no other thread of the gateway is running yet.
  for (const WatchEntry& e : s_.watch) interest_.Pin(e);
  Log("settings " + SettingsJson(s_));
  try {
    session_ = std::make_unique<zarv::Session>([this](const zarv::Delivery& d) { OnDelivery(d); },
                                               [](const zarv::Delivery& d, std::exception_ptr) {
                                                 Log("handler failed on msgType " + std::to_string(d.Type()));
                                               });
    ZarvOptions opt{};
    // Tells the library which size of the structure the caller was built with.
    opt.size = sizeof opt;
    opt.flags = ZARV_OPT_RECONNECT | (s_.deliveryQueue ? ZARV_OPT_DELIVERY_QUEUE : 0u);
    opt.queueMaxBytes = s_.queueBytes;
    session_->SetOptions(opt);
  } catch (const std::exception& e) {
    Log(std::string("library initialisation failed: ") + e.what());
    return 5;
  }
  until_ = Clock::now() + std::chrono::milliseconds(static_cast<int64_t>(s_.seconds * 1000));
  if (Bus() && !SetupNats()) {
    g_stop.store(true);  // our own close from here on
    CloseNats();
    return 3;
  }
  std::thread publisher;
  // Started before the upstream is connected, which may take any length of time; the streams are
  // set up meanwhile.
  if (Bus()) publisher = std::thread([this] { PublishLoop(); });
  ConnectUpstream();
  auto nextStats = Clock::now() + std::chrono::milliseconds(s_.statsIntervalMs);
  while (!Ending()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (loggedIn_.load()) {
      bool need = false;
      {
        std::lock_guard<std::mutex> lock(interestMu_);
        // SubscribeWatched takes the same lock, which is not recursive, so it is called after this
        // block. Nothing can change in between, as this thread alone writes subscribed_.
        need = !subscribed_;
      }
      if (need) SubscribeWatched();
    }
    // exchange takes the flag and clears it in one step, so a loss reported while reconnecting is
    // seen on the next pass.
    if (lost_.exchange(false)) {
      // The reconnect option gave up (or the first link failed): start over.
      Log("upstream lost for good; connecting again");
      session_->Disconnect();
      loggedIn_.store(false);
      {
        std::lock_guard<std::mutex> lock(interestMu_);
        // Until the new login, adds and removes only change interest_, and the whole list is then
        // sent afresh. This is the one place that clears the flag; a link the library restores by
        // itself does not come through here.
        subscribed_ = false;
      }
      ConnectUpstream();
    }
    Housekeeping();
    if (Bus()) ExpireLeases();
    if (Clock::now() >= nextStats) {
      PublishStats();
      nextStats = Clock::now() + std::chrono::milliseconds(s_.statsIntervalMs);
    }
  }
  // First of all, so that no new records fill the outbox while it is being drained.
  session_->Disconnect();
  if (Bus()) {
    // What waits is published for at most a second more.
    const auto drainUntil = Clock::now() + std::chrono::seconds(1);
    while (Clock::now() < drainUntil) {
      const Outbox::Counts o = outbox_.Snapshot();
      if (o.latestCount == 0 && o.orderedCount == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // After the drain and not before, since PublishLoop stops on it. Wake then ends a wait in the
    // outbox early.
    g_stop.store(true);
    outbox_.Wake();
    // The publisher uses js_ and nc_, so it has to be finished before CloseNats destroys them.
    publisher.join();
    if (js_) {
      jsPubOptions po;
      jsPubOptions_Init(&po);
      po.MaxWait = 1000;
      // Gives quotes already sent up to a second more to be acknowledged; the flush after it
      // pushes out plain publishes and replies still in libnats' buffer.
      js_PublishAsyncComplete(js_, &po);
    }
    natsConnection_FlushTimeout(nc_, 1000);
    CloseNats();
  }
  session_.reset();
  if (s_.probeIndicator) Log("latency probe " + probe_.ReportJson());
  // Comes before the line below because a closed bus also ends with g_stop set, by the drain
  // above.
  if (busClosed_.load()) return 3;
  // With a bus g_stop is set at every end, so it tells an interruption only when there is no time
  // limit; a run with --seconds gives 0.
  return g_stop.load() && s_.seconds == 0 ? 130 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  GateSettings s;
  std::string error;
  switch (ParseSettings(argc, argv, s, error)) {
    case ParseResult::kHelp:
      std::fputs(UsageText().c_str(), stdout);
      return 0;
    case ParseResult::kUsage:
      std::fprintf(stderr, "zarvgate: %s\n%s", error.c_str(), UsageText().c_str());
      return 2;
    case ParseResult::kRun:
      break;
  }
  // A password from the flags or the settings file takes precedence over the environment.
  if (s.natsPassword.empty()) {
    if (const char* p = std::getenv("ZARVGATE_NATS_PASSWORD")) s.natsPassword = p;
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  // A write to a closed socket or pipe then returns an error, which the callers can handle,
  // instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Read before s is moved into the Gate, which leaves its contents unspecified.
  const bool bus = !s.natsUrls.empty();
  int rc = 0;
  {
    // The inner scope destroys the Gate before nats_Close takes down the library it uses.
    Gate gate(std::move(s));
    rc = gate.Run();
  }
  if (bus) nats_Close();
  return rc;
}
