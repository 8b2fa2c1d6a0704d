// Loopback sessions against the in-process server, driven with plain
// sockets. Every wait is bounded; cadences are counted loosely.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "lib/server.h"
#include "lib/sock_shim.h"
#include "platform/socket.h"
#include "sim_test_bytes.h"

namespace zarvsim {
namespace {

using simtest::B;

const Bytes kLogin = B({0x8C, 0xD0, 0x85, 0x80, 0x80, 0x82, 0x61, 0x62, 0x01, 0x01, 0x00, 0x00, 0x00, 0xA8});
const Bytes kHeartbeat = B({0x81, 0xBA, 0xBA});

// A bare client: connect, write, read whole frames with a deadline.
class Client {
 public:
  explicit Client(uint16_t port) {
    fd_ = zsock::OpenTcp();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Client() {
    if (fd_ >= 0) zsock::CloseFd(fd_);
  }
  bool connected() const { return connected_; }

  bool Send(const Bytes& b) {
    return zsock::SendSome(fd_, b.data(), b.size()) == static_cast<long>(b.size());
  }

  // Reads until timeoutMs passes or the peer ends; returns false on end.
  bool Fill(int timeoutMs) {
    pollfd p{};
    p.fd = fd_;
    p.events = POLLIN;
    if (zsock::PollFds(&p, 1, timeoutMs) <= 0) return true;
    uint8_t buf[65536];
    long n = zsock::RecvSome(fd_, buf, sizeof buf);
    if (n <= 0) {
      lastErrno_ = n < 0 ? zsock::LastError() : 0;
      ended_ = true;
      return false;
    }
    in_.insert(in_.end(), buf, buf + n);
    return true;
  }

  // The next whole frame, or an empty one after timeoutMs.
  Bytes Next(int timeoutMs = 2000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      int64_t size = FrameSize(in_.data(), in_.size());
      if (size > 0) {
        Bytes f(in_.begin(), in_.begin() + size);
        in_.erase(in_.begin(), in_.begin() + size);
        return f;
      }
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now())
              .count();
      if (left <= 0 || ended_ || !Fill(static_cast<int>(left))) return {};
    }
  }

  // The next frame that is not a keep-alive.
  Bytes NextMessage(int timeoutMs = 2000) {
    for (int i = 0; i < 1000; ++i) {
      Bytes f = Next(timeoutMs);
      if (f != kHeartbeat) return f;
    }
    return {};
  }

  // Waits for the peer to end the connection; the errno of the failed read.
  bool WaitEnd(int timeoutMs, int* err = nullptr) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!ended_ && std::chrono::steady_clock::now() < until) Fill(20);
    if (err) *err = lastErrno_;
    return ended_;
  }

  const Bytes& pending() const { return in_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool ended_ = false;
  int lastErrno_ = 0;
  Bytes in_;
};

// The one-byte msgType after the length prefix.
uint32_t TypeOf(const Bytes& f) {
  size_t p = 0;
  while (p < f.size() && !(f[p] & 0x80)) ++p;
  return p + 1 < f.size() ? f[p + 1] & 0x7Fu : 0;
}

TEST(ZarvsimSession, ImmediateLoginAndCodeRules) {
  Server server;
  ASSERT_TRUE(server.Start());
  ASSERT_NE(server.Port(), 0);
  Client c(server.Port());
  ASSERT_TRUE(c.connected());
  ASSERT_TRUE(c.Send(kLogin));
  Bytes answer = c.NextMessage();
  ASSERT_EQ(TypeOf(answer), 80u);
  // The answer echoes the login's packet ID 1 in its trailer.
  ASSERT_GE(answer.size(), 7u);
  EXPECT_EQ(Bytes(answer.end() - 6, answer.end() - 1), B({0x01, 0x01, 0x00, 0x00, 0x00}));
  EXPECT_EQ(answer, EncodeServerInfo80(DefaultServerInfo("zarvsim"), 1u));

  // The code-rule request: 87 E9 81 01 + ID + checksum.
  ASSERT_TRUE(c.Send(EncodeFrame(105, B({0x81}), 2u)));
  Bytes rules = c.NextMessage();
  ASSERT_EQ(TypeOf(rules), 105u);
  // Two length bytes, 105, version 1, a two-byte size, then the zlib stream.
  ASSERT_GT(rules.size(), 8u);
  EXPECT_EQ(Bytes(rules.begin() + 2, rules.begin() + 4), B({0xE9, 0x81}));
  auto text = Inflate(rules.data() + 6, rules.size() - 7, BuiltinRules().size());
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(std::string(text->begin(), text->end()), BuiltinRules());

  EXPECT_TRUE(server.WaitFor([&] { return server.CodeRuleRequestCount() == 1; }, 2000));
  EXPECT_EQ(server.LoginCount(), 1u);
  EXPECT_EQ(server.LoginAnswerCount(), 1u);
  EXPECT_EQ(server.ConnectionCount(), 1u);
  ASSERT_EQ(server.Logins().size(), 1u);
  EXPECT_EQ(server.Logins()[0].userName, "ab");
}

TEST(ZarvsimSession, DelayedLoginAnswersOnce) {
  ServerOptions o;
  o.login = LoginAnswer::Delayed;
  o.loginDelayMs = 300;
  Server server(o);
  ASSERT_TRUE(server.Start());
  Client c(server.Port());
  ASSERT_TRUE(c.Send(kLogin));
  ASSERT_TRUE(c.Send(kLogin));  // a repeat before the answer is not answered again
  EXPECT_TRUE(server.WaitFor([&] { return server.LoginCount() == 2; }, 2000));
  EXPECT_EQ(server.LoginAnswerCount(), 0u);
  EXPECT_EQ(TypeOf(c.NextMessage(3000)), 80u);
  EXPECT_TRUE(c.NextMessage(100).empty());
  EXPECT_EQ(server.LoginAnswerCount(), 1u);
  // Once answered, further logins are answered at once.
  ASSERT_TRUE(c.Send(kLogin));
  EXPECT_EQ(TypeOf(c.NextMessage()), 80u);
}

TEST(ZarvsimSession, NeverAnswersButCounts) {
  ServerOptions o;
  o.login = LoginAnswer::Never;
  Server server(o);
  ASSERT_TRUE(server.Start());
  Client c(server.Port());
  ASSERT_TRUE(c.Send(kLogin));
  EXPECT_TRUE(server.WaitFor([&] { return server.LoginCount() == 1; }, 2000));
  EXPECT_TRUE(c.NextMessage(100).empty());
  EXPECT_EQ(server.LoginAnswerCount(), 0u);
  // The test can still answer by hand.
  ASSERT_TRUE(server.SendServerInfo(DefaultServerInfo("manual")));
  EXPECT_EQ(TypeOf(c.NextMessage()), 80u);
}

TEST(ZarvsimSession, KeepAlivesAndHeartbeats) {
  ServerOptions o;
  o.keepAliveMs = 10;
  Server server(o);
  ASSERT_TRUE(server.Start());
  Client c(server.Port());
  int seen = 0;
  for (int i = 0; i < 3 && c.Next(2000) == kHeartbeat; ++i) ++seen;
  EXPECT_EQ(seen, 3);
  // Two heartbeats in one write, a third split over two writes.
  ASSERT_TRUE(c.Send(B({0x81, 0xBA, 0xBA, 0x81, 0xBA, 0xBA, 0x81})));
  EXPECT_TRUE(server.WaitFor([&] { return server.HeartbeatCount() == 2; }, 2000));
  ASSERT_TRUE(c.Send(B({0xBA, 0xBA})));
  EXPECT_TRUE(server.WaitFor([&] { return server.HeartbeatCount() == 3; }, 2000));
  EXPECT_GE(server.KeepAliveSentCount(), 3u);

  ServerOptions silent;
  Server quiet(silent);
  ASSERT_TRUE(quiet.Start());
  Client q(quiet.Port());
  EXPECT_TRUE(q.Next(100).empty());
  EXPECT_EQ(quiet.KeepAliveSentCount(), 0u);
}

TEST(ZarvsimSession, SubscriptionsAreDecodedAndCounted) {
  Server server;
  ASSERT_TRUE(server.Start());
  Client c(server.Port());
  ASSERT_TRUE(
      c.Send(EncodeFrame(24, B({0x80, 0x80, 0x80, 0x82, 0x83, 0x88, 0x81, 0xBC, 0x80, 0x81, 0xC0}), 5u)));
  ASSERT_TRUE(c.Send(EncodeFrame(25, B({0x80, 0x80, 0x80, 0x81, 0x83, 0x81, 0x9E, 0x81, 0x81, 0x80}), 6u)));
  ASSERT_TRUE(c.Send(EncodeFrame(50, B({0x81, 0x80}), 7u)));
  EXPECT_TRUE(server.WaitFor([&] { return server.PeekCount() == 1; }, 2000));
  EXPECT_EQ(server.SubscribeCount(), 1u);
  EXPECT_EQ(server.VerifyCount(), 1u);
  auto subs = server.Subscriptions();
  ASSERT_EQ(subs.size(), 2u);
  ASSERT_EQ(subs[0].items.size(), 1u);
  EXPECT_EQ(subs[0].items[0].code, "600000.SH");
  EXPECT_EQ(subs[0].items[0].indicators, (std::vector<uint32_t>{3, 8}));
  EXPECT_EQ(subs[1].msgType, 25u);
  EXPECT_EQ(subs[1].items[0].code, "000001.SZ");
  EXPECT_EQ(server.Received().size(), 3u);
  // Without the market option nothing is answered.
  EXPECT_TRUE(c.NextMessage(100).empty());
}

TEST(ZarvsimSession, MarketAnswersSubscriptions) {
  ServerOptions o;
  o.marketFeed = true;
  o.marketTexts = true;
  o.marketIntervalMs = 10;
  Server server(o);
  ASSERT_TRUE(server.Start());
  Client c(server.Port());
  ASSERT_TRUE(
      c.Send(EncodeFrame(24, B({0x80, 0x80, 0x80, 0x82, 0x83, 0x88, 0x81, 0xBC, 0x80, 0x81, 0xC0}), 5u)));
  Bytes answer = c.NextMessage();
  ASSERT_EQ(TypeOf(answer), 24u);
  // count 2: 3, 8; one security 600000.SH, mask C0, two values; trailer 5.
  ASSERT_GT(answer.size(), 16u);
  EXPECT_EQ(Bytes(answer.begin() + 2, answer.begin() + 10),
            B({0x82, 0x83, 0x88, 0x81, 0xBC, 0x80, 0xC0, 0x82}));
  EXPECT_EQ(Bytes(answer.end() - 6, answer.end() - 1), B({0x01, 0x05, 0x00, 0x00, 0x00}));
  // After the login the feed pushes 48 texts and quote updates (64).
  ASSERT_TRUE(c.Send(kLogin));
  bool text = false, update = false;
  for (int i = 0; i < 50 && !(text && update); ++i) {
    Bytes f = c.NextMessage();
    text |= TypeOf(f) == 48;
    update |= TypeOf(f) == 64;
  }
  EXPECT_TRUE(text);
  EXPECT_TRUE(update);
}

// Without marketTexts the feed sends no 48 text, which the client would log.
TEST(ZarvsimSession, MarketTextsAreOffUnlessAskedFor) {
  ServerOptions o;
  o.marketFeed = true;
  o.marketIntervalMs = 5;
  Server server(o);
  ASSERT_TRUE(server.Start());
  Client c(server.Port());
  ASSERT_TRUE(c.Send(kLogin));
  ASSERT_TRUE(c.Send(EncodeFrame(24, B({0x80, 0x80, 0x80, 0x82, 0x83, 0x88, 0x81, 0xBC, 0x80, 0x81, 0xC0}))));
  int updates = 0;
  for (int i = 0; i < 200 && updates < 5; ++i) {
    Bytes f = c.NextMessage();
    ASSERT_FALSE(f.empty());
    EXPECT_NE(TypeOf(f), 48u);
    updates += TypeOf(f) == 64;
  }
  EXPECT_EQ(updates, 5);
}

// A replaying server plays its frames, byte for byte and in order, once the
// client's login request arrives, and answers nothing itself.
TEST(ZarvsimSession, ReplayStartsAtTheLoginAndAnswersNothing) {
  const Bytes answer = EncodeServerInfo80(DefaultServerInfo("recorded"), 1u);
  const Bytes text = B({0x83, 0xB0, 0x68, 0x69, 0x84});  // a 48 text "hi"
  ServerOptions o;
  o.marketFeed = true;  // even a market answers nothing while replaying
  o.replaySpeed = 1000;
  o.replay = {{1000000, answer}, {1500000, kHeartbeat}, {2000000, text}};
  Server server(o);
  ASSERT_TRUE(server.Start());
  for (int connection = 0; connection < 2; ++connection) {
    SCOPED_TRACE(connection);
    Client c(server.Port());
    ASSERT_TRUE(
        c.Send(EncodeFrame(24, B({0x80, 0x80, 0x80, 0x82, 0x83, 0x88, 0x81, 0xBC, 0x80, 0x81, 0xC0}))));
    EXPECT_TRUE(c.Next(150).empty());  // nothing before the login
    ASSERT_TRUE(c.Send(kLogin));
    EXPECT_EQ(c.Next(), answer);
    EXPECT_EQ(c.Next(), kHeartbeat);
    EXPECT_EQ(c.Next(), text);
    ASSERT_TRUE(c.Send(kLogin));
    ASSERT_TRUE(c.Send(B({0x85, 0x83, 0x81, 0xBC, 0x80, 0x85, 0x86, 0xC3})));  // a day K-line request
    EXPECT_TRUE(c.Next(150).empty());
  }
  EXPECT_EQ(server.LoginAnswerCount(), 0u);
}

TEST(ZarvsimSession, RefusingServerAndFailover) {
  ServerOptions r;
  r.refuse = true;
  Server refusing(r);
  Server good;
  ASSERT_TRUE(refusing.Start());
  ASSERT_TRUE(good.Start());
  Client first(refusing.Port());
  ASSERT_TRUE(first.connected());
  EXPECT_TRUE(first.WaitEnd(2000));
  EXPECT_EQ(refusing.ConnectionCount(), 1u);
  EXPECT_FALSE(refusing.HasClient());
  Client second(good.Port());
  ASSERT_TRUE(second.Send(kLogin));
  EXPECT_EQ(TypeOf(second.NextMessage()), 80u);
}

TEST(ZarvsimSession, CloseAndResetAreSeenByTheClient) {
  Server server;
  ASSERT_TRUE(server.Start());
  EXPECT_FALSE(server.CloseClient());  // no client yet
  {
    Client c(server.Port());
    ASSERT_TRUE(server.WaitFor([&] { return server.HasClient(); }, 2000));
    ASSERT_TRUE(server.CloseClient());
    int err = -1;
    EXPECT_TRUE(c.WaitEnd(2000, &err));
    EXPECT_EQ(err, 0);  // orderly end: recv returned 0
  }
  {
    Client c(server.Port());
    ASSERT_TRUE(server.WaitFor([&] { return server.HasClient(); }, 2000));
    ASSERT_TRUE(server.ResetClient());
    int err = 0;
    EXPECT_TRUE(c.WaitEnd(2000, &err));
    // wine's closesocket ignores a zero linger and ends the connection in order.
    if (!zarv::platform::kWindowsSockets || err != 0) {
      EXPECT_EQ(err, zarv::platform::kSockConnReset);
    }
  }
  EXPECT_EQ(server.ConnectionCount(), 2u);
}

TEST(ZarvsimSession, RawBytesAndEnvelopes) {
  ServerOptions o;
  o.wrapIn54 = true;
  Server server(o);
  ASSERT_TRUE(server.Start());
  Client c(server.Port());
  ASSERT_TRUE(server.WaitFor([&] { return server.HasClient(); }, 2000));
  // Raw bytes arrive as they are, never wrapped, also half a frame.
  ASSERT_TRUE(server.SendRaw(B({0x83, 0xA1})));
  c.Fill(500);
  ASSERT_TRUE(server.SendRaw(B({0x81, 0x80, 0xA5})));
  EXPECT_EQ(c.Next(), B({0x83, 0xA1, 0x81, 0x80, 0xA5}));
  // Frames are wrapped in 54 when the option is set.
  ASSERT_TRUE(server.SendErrorMessages(1, 2, "600000.SH"));
  Bytes env = c.Next();
  ASSERT_EQ(TypeOf(env), 54u);
  auto inner = Inflate(env.data() + 2, env.size() - 3, 64);
  ASSERT_TRUE(inner.has_value());
  EXPECT_EQ(*inner, B({0x85, 0xBD, 0x81, 0x82, 0xBC, 0x80, 0x81}));
}

TEST(ZarvsimSession, MalformedClientStreamIsDropped) {
  Server server;
  ASSERT_TRUE(server.Start());
  Client c(server.Port());
  ASSERT_TRUE(c.Send(B({0x80, 0x01, 0x02})));  // a zero body length
  EXPECT_TRUE(c.WaitEnd(2000));
  EXPECT_TRUE(server.WaitFor([&] { return !server.HasClient(); }, 2000));
}

TEST(ZarvsimSession, StopWithAConnectedClientAndRestart) {
  Server server;
  ASSERT_TRUE(server.Start());
  EXPECT_FALSE(server.Start());  // already running
  Client c(server.Port());
  ASSERT_TRUE(server.WaitFor([&] { return server.HasClient(); }, 2000));
  server.Stop();
  EXPECT_FALSE(server.Running());
  EXPECT_TRUE(c.WaitEnd(2000));
  EXPECT_FALSE(server.SendKeepAlive());
  server.Stop();  // twice is fine
  ASSERT_TRUE(server.Start());
  EXPECT_EQ(server.ConnectionCount(), 0u);
}

// Data requests are decoded and recorded, checksums checked (the keep-alive
// form has none), and the answer hook's frames go back to the client.
TEST(ZarvsimSession, DataRequestsRecordedCheckedAndAnswered) {
  ServerOptions options;
  std::atomic<int> answered{0};  // the hook sees only what is answered
  options.answerRequest = [&answered](const DecodedRequest& r) {
    std::vector<Bytes> out;
    if (r.msgType == 26) {
      ++answered;
      out.push_back(EncodeType48("sub info"));
    }
    return out;
  };
  Server server(options);
  ASSERT_TRUE(server.Start());
  Client c(server.Port());
  const Bytes deals = B({0x8A, 0x92, 0x81, 0x85, 0xBC, 0x80, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00});
  Bytes good = deals;
  unsigned sum = 0;
  for (size_t i = 0; i + 1 < good.size(); ++i) sum += good[i];
  good.back() = static_cast<uint8_t>((sum & 0xFF) | 0x80);
  Bytes bad = good;
  bad.back() ^= 0x01;
  ASSERT_TRUE(c.Send(kHeartbeat));
  ASSERT_TRUE(c.Send(good));
  Bytes badSubInfo = B({0x81, 0x9A, 0x9C});  // not answered
  ASSERT_TRUE(c.Send(badSubInfo));
  ASSERT_TRUE(c.Send(bad));
  ASSERT_TRUE(c.Send(B({0x81, 0x9A, 0x9B})));
  EXPECT_EQ(c.NextMessage(), EncodeType48("sub info"));

  ASSERT_TRUE(server.WaitFor([&] { return server.Requests().size() == 4; }, 2000));
  const auto requests = server.Requests();
  EXPECT_EQ(requests[0].msgType, 18u);
  EXPECT_TRUE(requests[0].wellFormed);
  EXPECT_TRUE(requests[0].checksumOk);
  EXPECT_EQ(requests[0].code, "600000.SH");
  EXPECT_FALSE(requests[1].checksumOk);
  EXPECT_FALSE(requests[2].checksumOk);
  EXPECT_EQ(requests[3].msgType, 26u);
  EXPECT_EQ(server.BadChecksumCount(), 2u);
  EXPECT_EQ(answered.load(), 1);
  const auto frames = server.Received();
  ASSERT_EQ(frames.size(), 5u);
  EXPECT_TRUE(frames[0].checksumOk);  // the keep-alive
  EXPECT_TRUE(frames[1].checksumOk);
  EXPECT_FALSE(frames[2].checksumOk);
  EXPECT_FALSE(frames[3].checksumOk);
  EXPECT_EQ(server.HeartbeatCount(), 1u);
}

}  // namespace
}  // namespace zarvsim
