// The serve thread: accept, cut the client's frames, answer, keep alive.
#include "lib/server.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>

#include "lib/history_sim.h"
#include "lib/market.h"
#include "lib/sock_shim.h"
#include "platform/clock.h"

namespace zarvsim {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxInput = 8u << 20;   // a client sending more unframed bytes is dropped
constexpr size_t kMaxRecorded = 100000;  // frames kept for Received()
constexpr int kSendTimeoutMs = 1000;     // bounds every blocking send
// Longest wait of the serve loop when no timer is due earlier.
constexpr int kIdlePollMs = 50;

// Text such as "01 AF" for event lines, cut after limit bytes and then marked with dots.
std::string Hex(const Bytes& b, size_t limit = 24) {
  std::string s;
  char buf[4];
  for (size_t i = 0; i < b.size() && i < limit; ++i) {
    std::snprintf(buf, sizeof buf, "%02X", b[i]);
    if (i) s += ' ';
    s += buf;
  }
  if (b.size() > limit) s += " ...";
  return s;
}

// Gives lines such as "600000.SH:3,8 000001.SZ:3".
std::string Describe(const std::vector<DecodedWatchItem>& items) {
  std::string s;
  for (const auto& item : items) {
    if (!s.empty()) s += ' ';
    s += item.code + ":";
    for (size_t i = 0; i < item.indicators.size(); ++i) {
      if (i) s += ',';
      s += std::to_string(item.indicators[i]);
    }
  }
  return s;
}

// Today as YYYYMMDD in local time.
uint32_t LocalDate() {
  const zarv::platform::LocalTime t = zarv::platform::NowLocal();
  return static_cast<uint32_t>(t.year * 10000 + t.month * 100 + t.day);
}

}  // namespace

struct Server::Impl {
  ServerOptions opt;
  std::string rules;

  // Socket of the current client. Written only by the serve thread, under
  // sendMu; read by senders under sendMu.
  std::mutex sendMu;
  int clientFd = -1;
  // Follows clientFd for threads that do not hold sendMu, so that asking for a client does not
  // wait for a running send.
  std::atomic<bool> hasClient{false};

  int listenFd = -1;
  int startError = 0;  // zsock::LastError() of the Start() that failed
  int wakeRd = -1;
  int wakeWr = -1;
  std::thread thread;
  std::atomic<bool> stopFlag{false};
  std::atomic<bool> running{false};
  std::atomic<uint16_t> port{0};

  // Counts since the last Start. They stay readable after Stop.
  std::atomic<uint32_t> connections{0}, logins{0}, loginAnswers{0}, heartbeats{0}, codeRules{0},
      subscribes{0}, verifies{0}, peeks{0}, keepAlives{0}, clientClosed{0}, badChecksums{0};

  // Recorded requests and the pending close command, under mu.
  mutable std::mutex mu;
  // Signals progress of cmdDone to the callers waiting in Command.
  std::condition_variable cv;
  std::vector<DecodedWatchList> subs;
  std::vector<DecodedWatchList> peekList;
  std::vector<DecodedLogin> loginList;
  std::vector<DecodedRequest> requestList;
  std::vector<ReceivedFrame> received;
  enum class Cmd { None, Close, Reset };
  // A single slot: a newer command replaces one that has not been taken yet.
  Cmd cmd = Cmd::None;
  // Each command takes the next number here, and its caller waits until cmdDone has reached it.
  uint64_t cmdIssued = 0;
  uint64_t cmdDone = 0;

  // Connection state, serve thread only.
  Bytes input;
  // Opens the market ticks, and lets a repeated login in Delayed mode be answered at once.
  bool loginAnswered = false;
  // Set only while a delayed login answer is outstanding.
  std::optional<Clock::time_point> loginDue;
  std::optional<uint32_t> loginPid;
  Clock::time_point nextKeepAlive;
  Clock::time_point nextTick;
  uint32_t tick = 0;
  // Replay state of the current connection.
  bool replaying = false;
  // Index of the next recorded frame. It stays at the end after a replay, so a further login on
  // the connection does not start it again.
  size_t replayNext = 0;
  Clock::time_point replayStart;
  // What the client subscribes to: code to indicators, kept in code order.
  std::map<std::string, std::vector<uint32_t>> watch;
  MarketSim market;
  MarketHistory history;

  // Apart from the line written by Start, events come from the serve thread, with neither mutex
  // held. A handler may send, but must not close or reset the client, since those calls wait for
  // this very thread.
  void Event(const std::string& line) {
    if (opt.onEvent) opt.onEvent(line);
  }

  void Wake() {
    if (wakeWr >= 0) {
      char c = 'w';
      long r = zsock::SendSome(wakeWr, &c, 1);
      (void)r;  // a full pipe already wakes the thread
    }
  }

  // Holds sendMu until the whole buffer is out, so frames from different threads cannot mix. On
  // false a part may already have been sent.
  bool SendBytes(const Bytes& bytes) {
    std::lock_guard<std::mutex> lock(sendMu);
    if (clientFd < 0) return false;
    size_t done = 0;
    while (done < bytes.size()) {
      long n = zsock::SendSome(clientFd, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else if (n < 0 && zsock::Interrupted()) {
        continue;
      } else {
        return false;
      }
    }
    return true;
  }

  // For messages. Keep-alives, replayed frames and SendRaw go through SendBytes and are not
  // wrapped.
  bool SendFrame(const Bytes& frame) { return SendBytes(opt.wrapIn54 ? WrapIn54(frame) : frame); }

  // Serve thread only.
  void DropClient(bool reset, const char* why) {
    int fd;
    {
      // Taking the descriptor out under sendMu waits for a running send and keeps later ones off,
      // so the close below cannot hit a socket in use.
      std::lock_guard<std::mutex> lock(sendMu);
      fd = clientFd;
      clientFd = -1;
      hasClient = false;
    }
    if (fd < 0) return;
    if (reset) {
      // Lingering for zero seconds makes the close discard unsent data and send RST instead of
      // FIN.
      linger lg{1, 0};
      zsock::SetOpt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    } else {
      ::shutdown(fd, zsock::kShutWrite);
      // Bytes left unread at the close could turn the FIN into an RST, so they are read and thrown
      // away first. Non-blocking mode ends the loop once nothing is waiting.
      uint8_t sink[4096];
      zsock::SetNonBlocking(fd, true);
      while (zsock::RecvSome(fd, sink, sizeof sink) > 0) {
      }
    }
    zsock::CloseFd(fd);
    // A half-received frame and the subscriptions belong to the closed connection and must not
    // reach the next one.
    input.clear();
    watch.clear();
    Event(why);
  }

  // Serves one client at a time: a newcomer replaces the present one and starts with fresh
  // connection state.
  void Accept() {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    int fd = static_cast<int>(::accept(listenFd, reinterpret_cast<sockaddr*>(&peer), &len));
    if (fd < 0) return;
    uint32_t n = ++connections;
    // The connection is established, counted and closed at once. A present client is not touched.
    if (opt.refuse) {
      zsock::CloseFd(fd);
      Event("refuse #" + std::to_string(n));
      return;
    }
    // Runs after accept, while the old socket is still open, so the two descriptors differ. Serve
    // relies on this when it compares them.
    if (clientFd >= 0) DropClient(false, "close (replaced by a new connection)");
    int one = 1;
    zsock::SetOpt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    zsock::SetSendTimeout(fd, kSendTimeoutMs);
    {
      std::lock_guard<std::mutex> lock(sendMu);
      clientFd = fd;
      hasClient = true;
    }
    input.clear();
    loginAnswered = false;
    loginDue.reset();
    loginPid.reset();
    watch.clear();
    replaying = false;
    replayNext = 0;
    auto now = Clock::now();
    // The first keep-alive is due one full interval after the accept, not at once.
    nextKeepAlive = now + std::chrono::milliseconds(opt.keepAliveMs);
    nextTick = now + std::chrono::milliseconds(opt.marketIntervalMs);
    char addr[INET_ADDRSTRLEN] = "?";
    ::inet_ntop(AF_INET, &peer.sin_addr, addr, sizeof addr);
    Event("accept #" + std::to_string(n) + " from " + addr + ":" + std::to_string(ntohs(peer.sin_port)));
  }

  // Called directly from the login or later by Timers. Clearing loginDue keeps Timers from
  // answering again, and loginPid returns the packet ID of the login.
  void AnswerLogin() {
    loginAnswered = true;
    loginDue.reset();
    // Only an answer that was fully sent is counted.
    if (SendFrame(EncodeServerInfo80(DefaultServerInfo(opt.serverName), loginPid))) {
      ++loginAnswers;
      Event("answer login (80)");
    }
  }

  // Keeps the frame; false when its checksum byte does not match.
  bool Record(uint32_t type, const Bytes& frame) {
    // The fixed keep-alive frame is accepted by comparison, without looking at a checksum.
    bool ok = frame == EncodeKeepAlive() || ChecksumOk(frame);
    if (!ok) ++badChecksums;
    std::lock_guard<std::mutex> lock(mu);
    // At 100000 frames the oldest 10000 go in one step, so that the costly shift at the front is
    // not repeated for each new frame.
    if (received.size() >= kMaxRecorded)
      received.erase(received.begin(), received.begin() + kMaxRecorded / 10);
    received.push_back({type, frame, ok});
    return ok;
  }

  // Records the request, logs it as one line and then answers it. Requests are recorded and logged
  // even when they get no answer.
  void HandleDataRequest(const Bytes& frame) {
    DecodedRequest req = DecodeDataRequest(frame);
    {
      std::lock_guard<std::mutex> lock(mu);
      if (requestList.size() >= kMaxRecorded)
        requestList.erase(requestList.begin(), requestList.begin() + kMaxRecorded / 10);
      requestList.push_back(req);
    }
    std::string line = "request " + std::to_string(req.msgType);
    if (!req.code.empty()) line += " " + req.code;
    for (const auto& t : req.texts)
      if (!t.empty()) line += " '" + t + "'";
    if (!req.codes.empty()) line += " codes=" + std::to_string(req.codes.size());
    // At most 12 numbers are shown: three give " [1,2,3]", and a longer list ends in ",...]".
    for (size_t i = 0; i < req.numbers.size() && i < 12; ++i)
      line += (i ? "," : " [") + std::to_string(req.numbers[i]);
    if (!req.numbers.empty()) line += req.numbers.size() > 12 ? ",...]" : "]";
    if (req.msgType == 48) line += " " + std::to_string(req.payload.size()) + " bytes";
    if (req.packetID) line += " id=" + std::to_string(*req.packetID);
    if (!req.wellFormed) line += " (malformed)";
    if (!req.checksumOk) line += " (bad checksum, not answered)";
    Event(line);
    // During a replay configuration the recording is the only source of answers.
    if (!req.wellFormed || !req.checksumOk || !opt.replay.empty()) return;
    // A handler given in the options replaces all the built-in answers below, even if it returns
    // none.
    if (opt.answerRequest) {
      for (const Bytes& answer : opt.answerRequest(req)) SendFrame(answer);
    } else if (req.msgType == 26) {
      // Reports the subscriptions as the server holds them for this connection.
      SendFrame(EncodeServerSubInfo26(WatchItems()));
    } else if (req.msgType == 59) {
      // numbers: field1, the client's clock, field3, field4.
      const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count();
      // Returns the first three numbers of the request and adds the server's monotonic clock in
      // milliseconds, which does not jump with the wall clock.
      SendFrame(EncodeType59(static_cast<uint32_t>(req.numbers[0]), req.numbers[1], now,
                             static_cast<uint32_t>(req.numbers[2]), {}, req.packetID));
    } else if (opt.marketFeed) {
      for (const Bytes& answer : SimulatedAnswers(req, history)) SendFrame(answer);
    }
  }

  void ApplyWatch(const DecodedWatchList& list) {
    // Removals come first, so a code in both lists stays watched. An item replaces the indicators
    // of its code; it does not add to them.
    for (const auto& item : list.unsubscribe) watch.erase(item.code);
    for (const auto& item : list.items) watch[item.code] = item.indicators;
  }

  std::vector<DecodedWatchItem> WatchItems() const {
    std::vector<DecodedWatchItem> items;
    for (const auto& [code, ids] : watch) items.push_back({code, ids});
    return items;
  }

  // Reads the type, records the frame and passes it to its branch. Data requests have their own
  // path.
  void Handle(const Bytes& frame) {
    uint32_t type = 0;
    {
      // msgType: the stop-bit integer after the length prefix.
      size_t pos = 0;
      while (pos < frame.size() && !(frame[pos] & 0x80)) ++pos;
      // Steps over the last byte of the length prefix, the one with its high bit set.
      ++pos;
      // Seven bits per byte, highest first, and a set high bit ends the number: E9 is 105, and 01
      // C8 is 128 + 72 = 200. Five bytes are enough for 32 bits.
      for (int i = 0; i < 5 && pos < frame.size(); ++i) {
        type = (type << 7) | (frame[pos] & 0x7F);
        if (frame[pos++] & 0x80) break;
      }
    }
    // The mismatch is only counted and reported here. HandleDataRequest makes its own check before
    // it answers.
    if (!Record(type, frame)) Event("bad checksum on type " + std::to_string(type) + ": " + Hex(frame));
    if (IsDataRequestType(type)) {
      HandleDataRequest(frame);
      return;
    }
    switch (type) {
      case 58:
        ++heartbeats;
        Event("heartbeat");
        break;
      case 80: {
        DecodedLogin login = DecodeLoginRequest(frame);
        ++logins;
        {
          std::lock_guard<std::mutex> lock(mu);
          loginList.push_back(login);
        }
        Event("login user=" + login.userName + " value=" + std::to_string(login.loginValue) +
              " ids=" + std::to_string(login.loginIds.size()) + (login.wellFormed ? "" : " (malformed)"));
        if (!opt.replay.empty()) {
          // Only the first login of a connection starts the replay, and its time becomes the zero
          // point for all frames.
          if (!replaying && replayNext == 0) {
            replaying = true;
            replayStart = Clock::now();
            Event("replay: " + std::to_string(opt.replay.size()) + " frames");
          }
        } else if (opt.login == LoginAnswer::Immediate ||
                   (opt.login == LoginAnswer::Delayed && loginAnswered)) {
          // Also reached in Delayed mode when the client logs in again after its first answer.
          loginPid = login.packetID;
          AnswerLogin();
        } else if (opt.login == LoginAnswer::Delayed && !loginDue) {
          // The first login fixes the due time and the packet ID. Repeats that arrive while it
          // waits change neither.
          loginPid = login.packetID;
          loginDue = Clock::now() + std::chrono::milliseconds(opt.loginDelayMs);
        }
        break;
      }
      case 105:
        ++codeRules;
        Event("code rule request (105)");
        // The event is written only if the rules were really sent.
        if (opt.replay.empty() && opt.answerCodeRules && SendFrame(EncodeCodeRuleStream105(rules))) {
          Event("answer code rules (105, " + std::to_string(rules.size()) + " bytes of rules)");
        }
        break;
      // The three types share one decoder and one answer path and differ in what they change: only
      // 24 alters the watch map.
      case 24:
      case 25:
      case 50: {
        DecodedWatchList list = DecodeWatchRequest(frame);
        std::string what = type == 24 ? "subscribe" : type == 25 ? "verify" : "peek";
        if (type == 24) {
          ++subscribes;
          ApplyWatch(list);
        } else if (type == 25) {
          ++verifies;
        } else {
          ++peeks;
        }
        {
          // Subscribe and verify lists go into the same record, peeks into their own.
          std::lock_guard<std::mutex> lock(mu);
          (type == 50 ? peekList : subs).push_back(list);
        }
        std::string line = what + " (" + std::to_string(type) + ") " + Describe(list.items);
        if (!list.unsubscribe.empty()) line += " unsubscribe " + Describe(list.unsubscribe);
        if (!list.wellFormed) line += " (malformed)";
        Event(line);
        if (opt.marketFeed && opt.replay.empty() && list.wellFormed) {
          Bytes answer = market.Answer(list);
          // An empty result means that there is nothing to say to this list.
          if (!answer.empty()) SendFrame(answer);
        }
        break;
      }
      default:
        Event("request type " + std::to_string(type) + ": " + Hex(frame));
        break;
    }
  }

  // Does one read, then handles every complete frame in the buffer. The rest waits for later
  // bytes.
  void ReadClient() {
    uint8_t buf[65536];
    long n = zsock::RecvSome(clientFd, buf, sizeof buf);
    // Zero bytes mean that the client closed its side. Interrupted and would-block results are no
    // errors and leave the connection open.
    if (n == 0 || (n < 0 && !zsock::Interrupted() && !zsock::WouldBlock())) {
      ++clientClosed;
      DropClient(false, n == 0 ? "client closed" : "client connection error");
      return;
    }
    if (n < 0) return;
    input.insert(input.end(), buf, buf + n);
    size_t start = 0;
    while (clientFd >= 0) {
      // Negative for bytes that cannot be a frame, 0 for a frame not yet complete, otherwise its
      // length.
      int64_t size = FrameSize(input.data() + start, input.size() - start);
      if (size < 0) {
        DropClient(false, "bad frame from client, connection closed");
        return;
      }
      if (size == 0) break;
      Bytes frame(input.begin() + static_cast<std::ptrdiff_t>(start),
                  input.begin() + static_cast<std::ptrdiff_t>(start + static_cast<size_t>(size)));
      start += static_cast<size_t>(size);
      Handle(frame);
    }
    if (clientFd < 0) return;
    // Handled bytes are removed once, after the loop: with 250 bytes holding two frames of 100,
    // start is 200 and 50 bytes remain.
    input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(start));
    if (input.size() > kMaxInput) DropClient(false, "client frame too large, connection closed");
  }

  // Takes the command under mu but drops the client without it, because DropClient takes sendMu
  // and calls the event handler.
  void RunCommand() {
    Cmd c;
    {
      std::lock_guard<std::mutex> lock(mu);
      c = cmd;
      cmd = Cmd::None;
    }
    if (c == Cmd::Close) DropClient(false, "close (FIN)");
    if (c == Cmd::Reset) DropClient(true, "reset (RST)");
    if (c != Cmd::None) {
      std::lock_guard<std::mutex> lock(mu);
      // Finishes all numbers issued so far, so a Close replaced in the slot by a Reset is reported
      // as done together with it.
      cmdDone = cmdIssued;
      cv.notify_all();
    }
  }

  // When the recorded frame i is due.
  Clock::time_point ReplayDue(size_t i) const {
    // Time since the first recorded frame, held at 0 for a frame stamped earlier. A gap of 2000000
    // at speed 4 is due after half a second.
    const double gapUs =
        static_cast<double>(opt.replay[i].micros - std::min(opt.replay[i].micros, opt.replay[0].micros));
    // A speed of 0 or less counts as 1, which also avoids a division by zero.
    const double speed = opt.replaySpeed > 0 ? opt.replaySpeed : 1;
    return replayStart + std::chrono::microseconds(static_cast<int64_t>(gapUs / speed));
  }

  void Replay(Clock::time_point now) {
    // Sends everything already due, so after a delay the replay catches up in one pass.
    while (replaying && clientFd >= 0 && replayNext < opt.replay.size() && ReplayDue(replayNext) <= now) {
      if (!SendBytes(opt.replay[replayNext].bytes)) return;
      ++replayNext;
    }
    if (replaying && replayNext == opt.replay.size()) {
      replaying = false;
      Event("replay done");
    }
  }

  // Runs once per pass of Serve, after the sockets, and does whatever has become due.
  void Timers() {
    if (clientFd < 0) return;
    auto now = Clock::now();
    Replay(now);
    if (loginDue && now >= *loginDue) AnswerLogin();
    if (opt.keepAliveMs && now >= nextKeepAlive) {
      // Counted from now and not from the missed time, so a stall is not followed by a burst.
      nextKeepAlive = now + std::chrono::milliseconds(opt.keepAliveMs);
      if (SendBytes(EncodeKeepAlive())) {
        ++keepAlives;
        Event("keepalive");
      }
    }
    if (opt.marketFeed && opt.replay.empty() && loginAnswered && now >= nextTick) {
      // At least 1 ms, so that an interval of 0 does not make a tick due on every pass.
      nextTick = now + std::chrono::milliseconds(std::max<uint32_t>(opt.marketIntervalMs, 1));
      ++tick;
      if (opt.marketTexts) SendFrame(EncodeType48("zarvsim tick " + std::to_string(tick)));
      auto items = WatchItems();
      for (const Bytes& quote : market.Push(items)) SendFrame(quote);
      // Every fifth tick also sends an error message with code 0, for the first watched security
      // or for 600000.SH when none is watched.
      if (tick % 5 == 0)
        SendFrame(EncodeErrorMessages61(tick, 0, items.empty() ? "600000.SH" : items[0].code));
      Event("market tick " + std::to_string(tick) + " (" + std::to_string(items.size()) + " securities)");
    }
  }

  // Time to the nearest deadline, at most kIdlePollMs. The conditions follow those in Timers; a
  // timer missing here would fire late.
  int PollTimeout() const {
    if (clientFd < 0) return kIdlePollMs;
    auto now = Clock::now();
    auto until = now + std::chrono::milliseconds(kIdlePollMs);
    if (loginDue) until = std::min(until, *loginDue);
    if (opt.keepAliveMs) until = std::min(until, nextKeepAlive);
    if (opt.marketFeed && loginAnswered) until = std::min(until, nextTick);
    if (replaying && replayNext < opt.replay.size()) until = std::min(until, ReplayDue(replayNext));
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
    // The cast cuts fractions off, so 12.7 ms becomes 12. The added 1 lets the poll end after the
    // deadline instead of just before it, which would cost an extra pass.
    return ms < 0 ? 0 : static_cast<int>(ms) + 1;
  }

  void Serve() {
    while (!stopFlag) {
      RunCommand();
      // Built anew each pass because the client socket changes. Without a client only the first
      // two entries are polled.
      pollfd fds[3] = {zsock::Watch(wakeRd), zsock::Watch(listenFd), zsock::Watch(clientFd)};
      int count = clientFd >= 0 ? 3 : 2;
      int r = zsock::PollFds(fds, static_cast<size_t>(count), PollTimeout());
      if (stopFlag) break;
      if (r > 0) {
        if (fds[0].revents) {
          char sink[64];
          // Empties the wake pipe; bytes left in it would end the next poll at once.
          while (zsock::RecvSome(wakeRd, sink, sizeof sink) > 0) {
          }
        }
        if (fds[1].revents & POLLIN) Accept();
        // Accept may just have replaced the client. The events in fds[2] belong to the old socket,
        // so they count only if the descriptor is still the same.
        if (count == 3 && clientFd >= 0 && clientFd == static_cast<int>(fds[2].fd) &&
            (fds[2].revents & (POLLIN | POLLHUP | POLLERR)))
          ReadClient();
      }
      Timers();
    }
    DropClient(false, "stop");
    std::lock_guard<std::mutex> lock(mu);
    // Releases callers whose command will not run any more, instead of leaving them to their
    // timeout.
    cmdDone = cmdIssued;
    cv.notify_all();
  }

  // Hands a command to the serve thread and waits up to 3 seconds for it. False means no server,
  // no client or no completion in time.
  bool Command(Cmd c) {
    std::unique_lock<std::mutex> lock(mu);
    if (!running || !hasClient) return false;
    cmd = c;
    uint64_t mine = ++cmdIssued;
    // The serve thread may wake at once but blocks on mu until the wait below releases it, so the
    // notification cannot be missed.
    Wake();
    return cv.wait_for(lock, std::chrono::milliseconds(3000), [&] { return cmdDone >= mine; });
  }
};

Server::Server(ServerOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->opt = std::move(options);
  impl_->rules = impl_->opt.ruleText.empty() ? BuiltinRules() : impl_->opt.ruleText;
  // Built once here; Start resets the counters and records but not this object.
  impl_->market = MarketSim(impl_->opt.marketSeed, impl_->opt.marketQuoteType);
}

// The thread must be joined first: it uses Impl, and destroying a running std::thread ends the
// program.
Server::~Server() { Stop(); }

bool Server::Start() {
  Impl& s = *impl_;
  if (s.running) return false;
  int fd = zsock::OpenTcp();
  if (fd < 0) {
    s.startError = zsock::LastError();
    return false;
  }
  int one = 1;
  zsock::SetOpt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(s.opt.port);
  socklen_t len = sizeof addr;
  int pipeFds[2];
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      !zsock::WakePair(pipeFds[0], pipeFds[1])) {
    s.startError = zsock::LastError();
    zsock::CloseFd(fd);
    return false;
  }
  s.listenFd = fd;
  s.wakeRd = pipeFds[0];
  s.wakeWr = pipeFds[1];
  s.port = ntohs(addr.sin_port);
  s.stopFlag = false;
  for (auto* c : {&s.connections, &s.logins, &s.loginAnswers, &s.heartbeats, &s.codeRules, &s.subscribes,
                  &s.verifies, &s.peeks, &s.keepAlives, &s.clientClosed, &s.badChecksums})
    *c = 0;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    s.subs.clear();
    s.peekList.clear();
    s.loginList.clear();
    s.requestList.clear();
    s.received.clear();
    s.running = true;
  }
  s.history.seed = s.opt.marketSeed;
  s.history.today = s.opt.marketDate != 0 ? s.opt.marketDate : LocalDate();
  s.Event("listen 127.0.0.1:" + std::to_string(s.port.load()));
  s.thread = std::thread([&s] { s.Serve(); });
  return true;
}

void Server::Stop() {
  Impl& s = *impl_;
  // Makes a second Stop, or one without a Start, do nothing.
  if (!s.thread.joinable()) return;
  // Set before the wake-up; the other way round the thread could wake, see no stop and poll again.
  s.stopFlag = true;
  s.Wake();
  s.thread.join();
  {
    std::lock_guard<std::mutex> lock(s.mu);
    s.running = false;
  }
  // Closed only after the join, because Serve polls these descriptors until it ends.
  zsock::CloseFd(s.listenFd);
  zsock::CloseFd(s.wakeRd);
  zsock::CloseFd(s.wakeWr);
  s.listenFd = s.wakeRd = s.wakeWr = -1;
}

uint16_t Server::Port() const { return impl_->port; }
int Server::StartError() const { return impl_->startError; }
bool Server::Running() const { return impl_->running; }
uint32_t Server::ConnectionCount() const { return impl_->connections; }
uint32_t Server::LoginCount() const { return impl_->logins; }
uint32_t Server::LoginAnswerCount() const { return impl_->loginAnswers; }
uint32_t Server::HeartbeatCount() const { return impl_->heartbeats; }
uint32_t Server::CodeRuleRequestCount() const { return impl_->codeRules; }
uint32_t Server::SubscribeCount() const { return impl_->subscribes; }
uint32_t Server::VerifyCount() const { return impl_->verifies; }
uint32_t Server::PeekCount() const { return impl_->peeks; }
uint32_t Server::KeepAliveSentCount() const { return impl_->keepAlives; }
uint32_t Server::ClientClosedCount() const { return impl_->clientClosed; }
uint32_t Server::BadChecksumCount() const { return impl_->badChecksums; }

// Returns a copy made under the lock, so the caller can read it while the thread records more. It
// holds the verify lists too.
std::vector<DecodedWatchList> Server::Subscriptions() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->subs;
}
std::vector<DecodedWatchList> Server::Peeks() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->peekList;
}
std::vector<DecodedLogin> Server::Logins() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->loginList;
}
std::vector<DecodedRequest> Server::Requests() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->requestList;
}
std::vector<ReceivedFrame> Server::Received() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->received;
}
bool Server::HasClient() const { return impl_->hasClient; }

// May be called from any thread; false when there is no client or the send fails.
bool Server::SendFrame(const Bytes& frame) { return impl_->SendFrame(frame); }
bool Server::SendRaw(const Bytes& bytes) { return impl_->SendBytes(bytes); }
bool Server::SendServerInfo(const ServerInfo& info, std::optional<uint32_t> packetID) {
  return SendFrame(EncodeServerInfo80(info, packetID));
}
bool Server::SendErrorMessages(uint32_t requestID, uint32_t errorCode, const std::string& code) {
  return SendFrame(EncodeErrorMessages61(requestID, errorCode, code));
}
bool Server::SendConfigFile(const ConfigFile& file) { return SendFrame(EncodeConfigFile57(file)); }
bool Server::SendType48(const std::string& text) { return SendFrame(EncodeType48(text)); }
// Sent unwrapped, and not included in KeepAliveSentCount, which counts only the timed ones.
bool Server::SendKeepAlive() { return SendRaw(EncodeKeepAlive()); }
bool Server::SendCodeRules(const std::string& ruleText) {
  return SendFrame(EncodeCodeRuleStream105(ruleText));
}
bool Server::CloseClient() { return impl_->Command(Impl::Cmd::Close); }
bool Server::ResetClient() { return impl_->Command(Impl::Cmd::Reset); }

// Tests pred on the calling thread about every 2 ms. It is asked once more after the deadline,
// since it may have become true during the last sleep.
bool Server::WaitFor(const std::function<bool()>& pred, uint32_t timeoutMs) const {
  auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!pred()) {
    if (Clock::now() >= until) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace zarvsim
