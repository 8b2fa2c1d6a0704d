// The session's table on its own: every (state, event) pair, with the reconnect
// option off and on, against the rows written out below; then whole stories
// (a refused connect, a close right after accept, a disconnect during the
// wait) run through the table with the timers on a fake clock. No sockets.
#include "transport/session/session.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "fake_env.h"
#include "transport/options.h"
#include "transport/timers/backoff.h"
#include "transport/timers/timers.h"

namespace zarv {
void PrintTo(SessionState state, std::ostream* os) { *os << SessionStateName(state); }
}  // namespace zarv

namespace {

using zarv::SessionEvent;
using zarv::SessionState;
using zarv::SessionStep;
using namespace zarv::session;
using S = SessionState;
using E = SessionEvent;

enum class When { kAlways, kOff, kOn };

struct Row {
  S state;
  E event;
  When when;
  S next;
  uint32_t actions;
};

constexpr uint32_t kStop = kLogCancel | kWake | kWaitDone;

// Every row that changes the state or does something. A pair not listed
// keeps its state and does nothing.
const Row kRows[] = {
    // No link.
    {S::kDisconnected, E::kHostConnect, When::kAlways, S::kConnecting, kRunConnect},
    {S::kDisconnected, E::kHostConnectWith, When::kAlways, S::kConnecting, kRunConnect},
    {S::kDisconnected, E::kUnload, When::kAlways, S::kShutDown, kNone},
    {S::kDisconnected, E::kSilence, When::kAlways, S::kDisconnected, kTell505},

    // The host's connect.
    {S::kConnecting, E::kHostConnect, When::kAlways, S::kConnecting, kReplyBusy},
    {S::kConnecting, E::kHostConnectWith, When::kAlways, S::kConnecting, kReplyBusy},
    {S::kConnecting, E::kHostDisconnect, When::kAlways, S::kConnectCancelled, kStop},
    {S::kConnecting, E::kUnload, When::kAlways, S::kConnectCancelled, kStop},
    {S::kConnecting, E::kLinkLost, When::kOff, S::kConnectLost, kTell505},
    {S::kConnecting, E::kLinkLost, When::kOn, S::kConnectLost, kLogReconnects | kTell520},
    {S::kConnecting, E::kSilence, When::kAlways, S::kConnecting, kTell505},
    {S::kConnecting, E::kLoginAnswered, When::kAlways, S::kConnecting, kRequestRules},
    {S::kConnecting, E::kLinkMade, When::kAlways, S::kConnected, kPublish},
    {S::kConnecting, E::kAttemptFailed, When::kAlways, S::kDisconnected, kNone},
    {S::kConnecting, E::kNoServer, When::kOff, S::kDisconnected, kArmWatchdog},
    {S::kConnecting, E::kNoServer, When::kOn, S::kRefused, kTearDownLater},

    {S::kConnectCancelled, E::kHostConnect, When::kAlways, S::kConnectCancelled, kReplyBusy},
    {S::kConnectCancelled, E::kHostConnectWith, When::kAlways, S::kConnectCancelled, kReplyBusy},
    {S::kConnectCancelled, E::kHostDisconnect, When::kAlways, S::kConnectCancelled, kWake | kWaitDone},
    {S::kConnectCancelled, E::kUnload, When::kAlways, S::kConnectCancelled, kWake | kWaitDone},
    {S::kConnectCancelled, E::kLinkLost, When::kOff, S::kConnectCancelled, kTell505},
    {S::kConnectCancelled, E::kSilence, When::kAlways, S::kConnectCancelled, kTell505},
    {S::kConnectCancelled, E::kLinkMade, When::kAlways, S::kDisconnecting, kTearDown | kLogConnectCancelled},
    {S::kConnectCancelled, E::kAttemptFailed, When::kAlways, S::kDisconnected,
     kDeleteTimers | kLogConnectCancelled},
    {S::kConnectCancelled, E::kNoServer, When::kAlways, S::kDisconnected,
     kDeleteTimers | kLogConnectCancelled},

    {S::kConnectLost, E::kHostConnect, When::kAlways, S::kConnectLost, kReplyBusy},
    {S::kConnectLost, E::kHostConnectWith, When::kAlways, S::kConnectLost, kReplyBusy},
    {S::kConnectLost, E::kHostDisconnect, When::kAlways, S::kConnectCancelled, kStop},
    {S::kConnectLost, E::kUnload, When::kAlways, S::kConnectCancelled, kStop},
    {S::kConnectLost, E::kSilence, When::kAlways, S::kConnectLost, kTell505},
    {S::kConnectLost, E::kLinkMade, When::kOff, S::kDead, kPublish},
    {S::kConnectLost, E::kLinkMade, When::kOn, S::kTearingDown, kPublish | kTearDown},
    {S::kConnectLost, E::kAttemptFailed, When::kOff, S::kDisconnected, kNone},
    {S::kConnectLost, E::kAttemptFailed, When::kOn, S::kBackoff, kArmBackoff},
    {S::kConnectLost, E::kNoServer, When::kOff, S::kDisconnected, kNone},
    {S::kConnectLost, E::kNoServer, When::kOn, S::kBackoff, kArmBackoff},

    // A link up.
    {S::kConnected, E::kHostConnect, When::kAlways, S::kConnected, kReplyAlready},
    {S::kConnected, E::kHostConnectWith, When::kAlways, S::kConnecting, kRunConnect | kReplaceLink},
    {S::kConnected, E::kHostDisconnect, When::kAlways, S::kDisconnecting, kTearDown},
    {S::kConnected, E::kUnload, When::kAlways, S::kDisconnecting, kTearDown},
    {S::kConnected, E::kLinkLost, When::kOff, S::kDead, kTell505},
    {S::kConnected, E::kLinkLost, When::kOn, S::kLost, kTearDownLater | kLogReconnects | kTell520},
    {S::kConnected, E::kSilence, When::kOff, S::kConnected, kTell505},
    {S::kConnected, E::kSilence, When::kOn, S::kTearingDown, kLogReconnects | kTell520 | kTearDown},
    {S::kConnected, E::kLoginAnswered, When::kAlways, S::kConnected, kRequestRules},

    {S::kRestoring, E::kHostConnect, When::kAlways, S::kRestoring, kReplyAlready},
    {S::kRestoring, E::kHostConnectWith, When::kAlways, S::kConnecting, kRunConnect | kReplaceLink},
    {S::kRestoring, E::kHostDisconnect, When::kAlways, S::kDisconnecting, kTearDown},
    {S::kRestoring, E::kUnload, When::kAlways, S::kDisconnecting, kTearDown},
    {S::kRestoring, E::kLinkLost, When::kOff, S::kDead, kTell505},
    {S::kRestoring, E::kLinkLost, When::kOn, S::kLost, kTearDownLater},  // 520 was told
    {S::kRestoring, E::kSilence, When::kOff, S::kRestoring, kTell505},
    {S::kRestoring, E::kSilence, When::kOn, S::kTearingDown, kTearDown},
    {S::kRestoring, E::kLoginAnswered, When::kAlways, S::kConnected, kRestore | kRequestRules},

    {S::kDead, E::kHostConnect, When::kAlways, S::kConnecting, kRunConnect | kReplaceLink},
    {S::kDead, E::kHostConnectWith, When::kAlways, S::kConnecting, kRunConnect | kReplaceLink},
    {S::kDead, E::kHostDisconnect, When::kAlways, S::kDisconnecting, kTearDown},
    {S::kDead, E::kUnload, When::kAlways, S::kDisconnecting, kTearDown},
    {S::kDead, E::kSilence, When::kAlways, S::kDead, kTell505},

    {S::kDisconnecting, E::kHostConnect, When::kAlways, S::kDisconnecting, kReplyBusy},
    {S::kDisconnecting, E::kHostConnectWith, When::kAlways, S::kDisconnecting, kReplyBusy},
    {S::kDisconnecting, E::kHostDisconnect, When::kAlways, S::kDisconnecting, kWaitDone},
    {S::kDisconnecting, E::kUnload, When::kAlways, S::kDisconnecting, kWaitDone},
    {S::kDisconnecting, E::kTornDown, When::kAlways, S::kDisconnected, kNone},
    {S::kDisconnecting, E::kAttemptFailed, When::kAlways, S::kDisconnected, kNone},

    // The reconnect, between a loss and the next attempt.
    {S::kLost, E::kHostConnect, When::kAlways, S::kLost, kReplyBusy},
    {S::kLost, E::kHostConnectWith, When::kAlways, S::kLost, kReplyBusy},
    {S::kLost, E::kHostDisconnect, When::kAlways, S::kDisconnecting, kCancelBackoff | kTearDown},
    {S::kLost, E::kUnload, When::kAlways, S::kDisconnecting, kCancelBackoff | kTearDown},
    {S::kLost, E::kBackoffDue, When::kAlways, S::kTearingDown, kTearDown},
    {S::kLost, E::kGiveUp, When::kAlways, S::kDead, kTell505},

    {S::kRefused, E::kHostConnect, When::kAlways, S::kRefused, kReplyBusy},
    {S::kRefused, E::kHostConnectWith, When::kAlways, S::kRefused, kReplyBusy},
    {S::kRefused, E::kHostDisconnect, When::kAlways, S::kDisconnected, kCancelBackoff},
    {S::kRefused, E::kUnload, When::kAlways, S::kDisconnected, kCancelBackoff},
    {S::kRefused, E::kBackoffDue, When::kAlways, S::kBackoff, kArmBackoff | kTell520},
    {S::kRefused, E::kGiveUp, When::kAlways, S::kDisconnected, kNone},

    {S::kTearingDown, E::kHostConnect, When::kAlways, S::kTearingDown, kReplyBusy},
    {S::kTearingDown, E::kHostConnectWith, When::kAlways, S::kTearingDown, kReplyBusy},
    {S::kTearingDown, E::kHostDisconnect, When::kAlways, S::kDisconnecting, kLogCancel | kWaitDone},
    {S::kTearingDown, E::kUnload, When::kAlways, S::kDisconnecting, kLogCancel | kWaitDone},
    {S::kTearingDown, E::kTornDown, When::kAlways, S::kBackoff, kArmBackoff},
    {S::kTearingDown, E::kAttemptFailed, When::kAlways, S::kBackoff, kArmBackoff},

    {S::kBackoff, E::kHostConnect, When::kAlways, S::kBackoff, kReplyBusy},
    {S::kBackoff, E::kHostConnectWith, When::kAlways, S::kBackoff, kReplyBusy},
    {S::kBackoff, E::kHostDisconnect, When::kAlways, S::kDisconnected, kLogWaitEnded | kCancelBackoff},
    {S::kBackoff, E::kUnload, When::kAlways, S::kDisconnected, kLogWaitEnded | kCancelBackoff},
    {S::kBackoff, E::kBackoffDue, When::kAlways, S::kAttempting, kRunAttempt},
    {S::kBackoff, E::kGiveUp, When::kAlways, S::kDisconnected, kTellGaveUp},

    // An attempt runs.
    {S::kAttempting, E::kHostConnect, When::kAlways, S::kAttempting, kReplyBusy},
    {S::kAttempting, E::kHostConnectWith, When::kAlways, S::kAttempting, kReplyBusy},
    {S::kAttempting, E::kHostDisconnect, When::kAlways, S::kAttemptCancelled, kStop},
    {S::kAttempting, E::kUnload, When::kAlways, S::kAttemptCancelled, kStop},
    {S::kAttempting, E::kLinkLost, When::kAlways, S::kAttemptLost, kNone},
    {S::kAttempting, E::kLoginAnswered, When::kAlways, S::kAttemptLoggedIn, kRequestRules},
    {S::kAttempting, E::kLinkMade, When::kAlways, S::kRestoring, kPublish},
    {S::kAttempting, E::kAttemptFailed, When::kAlways, S::kBackoff, kArmBackoff},
    {S::kAttempting, E::kNoServer, When::kAlways, S::kBackoff, kArmBackoff},

    {S::kAttemptLost, E::kHostConnect, When::kAlways, S::kAttemptLost, kReplyBusy},
    {S::kAttemptLost, E::kHostConnectWith, When::kAlways, S::kAttemptLost, kReplyBusy},
    {S::kAttemptLost, E::kHostDisconnect, When::kAlways, S::kAttemptCancelled, kStop},
    {S::kAttemptLost, E::kUnload, When::kAlways, S::kAttemptCancelled, kStop},
    {S::kAttemptLost, E::kLinkMade, When::kAlways, S::kTearingDown, kTearDown},
    {S::kAttemptLost, E::kAttemptFailed, When::kAlways, S::kBackoff, kArmBackoff},
    {S::kAttemptLost, E::kNoServer, When::kAlways, S::kBackoff, kArmBackoff},

    {S::kAttemptLoggedIn, E::kHostConnect, When::kAlways, S::kAttemptLoggedIn, kReplyBusy},
    {S::kAttemptLoggedIn, E::kHostConnectWith, When::kAlways, S::kAttemptLoggedIn, kReplyBusy},
    {S::kAttemptLoggedIn, E::kHostDisconnect, When::kAlways, S::kAttemptCancelled, kStop},
    {S::kAttemptLoggedIn, E::kUnload, When::kAlways, S::kAttemptCancelled, kStop},
    {S::kAttemptLoggedIn, E::kLinkLost, When::kAlways, S::kAttemptLost, kNone},
    {S::kAttemptLoggedIn, E::kLoginAnswered, When::kAlways, S::kAttemptLoggedIn, kRequestRules},
    {S::kAttemptLoggedIn, E::kLinkMade, When::kAlways, S::kConnected, kPublish | kRestore},
    {S::kAttemptLoggedIn, E::kAttemptFailed, When::kAlways, S::kBackoff, kArmBackoff},
    {S::kAttemptLoggedIn, E::kNoServer, When::kAlways, S::kBackoff, kArmBackoff},

    {S::kAttemptCancelled, E::kHostConnect, When::kAlways, S::kAttemptCancelled, kReplyBusy},
    {S::kAttemptCancelled, E::kHostConnectWith, When::kAlways, S::kAttemptCancelled, kReplyBusy},
    {S::kAttemptCancelled, E::kHostDisconnect, When::kAlways, S::kAttemptCancelled, kWake | kWaitDone},
    {S::kAttemptCancelled, E::kUnload, When::kAlways, S::kAttemptCancelled, kWake | kWaitDone},
    {S::kAttemptCancelled, E::kLinkMade, When::kAlways, S::kDisconnecting, kTearDown | kLogAttemptCancelled},
    {S::kAttemptCancelled, E::kAttemptFailed, When::kAlways, S::kDisconnected, kLogAttemptCancelled},
    {S::kAttemptCancelled, E::kNoServer, When::kAlways, S::kDisconnected, kLogAttemptCancelled},

    // The object goes.
    {S::kShutDown, E::kHostConnect, When::kAlways, S::kShutDown, kReplyClosed},
    {S::kShutDown, E::kHostConnectWith, When::kAlways, S::kShutDown, kReplyClosed},
    {S::kShutDown, E::kLinkMade, When::kAlways, S::kShutDown, kTearDown},
};

std::string Name(S s) { return zarv::SessionStateName(s); }
std::string Name(E e) { return zarv::SessionEventName(e); }

std::string Actions(uint32_t a) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%07x", a);
  return text;
}

TEST(SessionTable, EveryPairWithTheOptionOffAndOnHasItsRow) {
  std::vector<int> used(std::size(kRows), 0);
  for (int s = 0; s < zarv::kSessionStates; ++s) {
    for (int e = 0; e < zarv::kSessionEvents; ++e) {
      for (bool reconnect : {false, true}) {
        const auto state = static_cast<S>(s);
        const auto event = static_cast<E>(e);
        S next = state;
        uint32_t actions = kNone;
        for (size_t i = 0; i < std::size(kRows); ++i) {
          const Row& r = kRows[i];
          if (r.state != state || r.event != event) continue;
          if (r.when == When::kOff && reconnect) continue;
          if (r.when == When::kOn && !reconnect) continue;
          next = r.next;
          actions = r.actions;
          ++used[i];
          break;
        }
        const zarv::SessionTransition t = SessionStep(state, event, reconnect);
        const std::string where = Name(state) + " + " + Name(event) + (reconnect ? " (reconnect)" : "");
        EXPECT_EQ(Name(t.next), Name(next)) << where;
        EXPECT_EQ(Actions(t.actions), Actions(actions)) << where;
      }
    }
  }
  // Each written row matched a pair (a duplicate or misplaced row would not).
  for (size_t i = 0; i < std::size(kRows); ++i) {
    EXPECT_EQ(used[i], kRows[i].when == When::kAlways ? 2 : 1)
        << Name(kRows[i].state) << " + " << Name(kRows[i].event);
  }
}

// What the rows have to agree on, whatever their detail.
TEST(SessionTable, RowsKeepTheRules) {
  for (int s = 0; s < zarv::kSessionStates; ++s) {
    for (int e = 0; e < zarv::kSessionEvents; ++e) {
      for (bool reconnect : {false, true}) {
        const auto state = static_cast<S>(s);
        const auto event = static_cast<E>(e);
        const zarv::SessionTransition t = SessionStep(state, event, reconnect);
        const std::string where = Name(state) + " + " + Name(event);
        const bool hostConnect = event == E::kHostConnect || event == E::kHostConnectWith;
        const uint32_t replies = t.actions & (kReplyBusy | kReplyAlready | kReplyClosed | kRunConnect);
        // A host connect gets exactly one answer; nothing else gets one.
        if (hostConnect) {
          EXPECT_TRUE(replies == kReplyBusy || replies == kReplyAlready || replies == kReplyClosed ||
                      replies == kRunConnect)
              << where;
        } else {
          EXPECT_EQ(replies, 0u) << where;
        }
        // Nothing leaves the end, and nothing but the unload reaches it.
        if (state == S::kShutDown) {
          EXPECT_EQ(t.next, S::kShutDown) << where;
        } else if (t.next == S::kShutDown) {
          EXPECT_EQ(event, E::kUnload) << where;
        }
        // The unload does what a disconnect does, but ends where nothing starts.
        if (event == E::kUnload && state != S::kDisconnected) {
          const zarv::SessionTransition d = SessionStep(state, E::kHostDisconnect, reconnect);
          EXPECT_EQ(t.next, d.next) << where;
          EXPECT_EQ(t.actions, d.actions) << where;
        }
        // Only a running connect or attempt is waited for, and only after it was told to stop.
        if (t.actions & kWaitDone) {
          EXPECT_TRUE(zarv::CancelAsked(t.next) || t.next == S::kDisconnecting) << where;
        }
        // With the reconnect on, a lost link is never a classic 505.
        if (reconnect && event == E::kLinkLost) {
          EXPECT_EQ(t.actions & kTell505, 0u) << where;
        }
      }
    }
  }
}

// --- Stories --------------------------------------------------------------------

// Runs the table as the façade does, with what it tells the host written down
// instead of delivered, the link's steps answered by the test, and the
// reconnect timer on the real timers over a fake clock.
class Story : public zarv::TimerEvents {
 public:
  explicit Story(bool reconnect, uint32_t firstMs = 100, uint32_t maxMs = 400, uint32_t maxAttempts = 0)
      : reconnect_(reconnect), timers_(env_, *this) {
    options_.reconnect = reconnect;
    options_.reconnectFirstDelayMs = firstMs;
    options_.reconnectMaxDelayMs = maxMs;
    options_.reconnectJitterPercent = 0;
    options_.reconnectMaxAttempts = maxAttempts;
    EXPECT_TRUE(timers_.StartQueue());
  }
  ~Story() { timers_.DeleteQueue(true); }

  void Post(E e) {
    const zarv::SessionTransition t = SessionStep(state_, e, reconnect_);
    state_ = t.next;
    if (!zarv::KeepsAttemptCount(state_)) attempt_ = 0;
    Run(t.actions);
  }
  // The host's connect: claimed, then its outcome.
  void Connect(E outcome, bool lostOnTheWay = false) {
    Post(E::kHostConnect);
    if (lostOnTheWay) Post(E::kLinkLost);
    Post(outcome);
  }
  void Advance(uint64_t ms) { env_.Advance(ms); }

  // What each attempt does, in turn (kAttemptFailed once they run out).
  std::vector<E> attempts;
  std::vector<std::string> told;  // "520", "521/n", "522", "523", "505", "teardown"
  std::vector<uint64_t> attemptTimes;
  S state() const { return state_; }

 private:
  zarv::Result QueuePacket(const uint8_t*, int64_t) override { return zarv::Result::kOk; }
  void ReportConnectionLost() override { Post(E::kSilence); }
  void OnReconnectDue() override { Post(E::kBackoffDue); }

  void Run(uint32_t a) {
    if (a & kCancelBackoff) timers_.CancelReconnect();
    if (a & kTearDownLater) {
      ASSERT_TRUE(timers_.ArmReconnect(0));
    }
    if (a & kArmBackoff) {
      ++attempt_;
      if (options_.reconnectMaxAttempts != 0 && attempt_ > options_.reconnectMaxAttempts) {
        Post(E::kGiveUp);
      } else {
        ASSERT_TRUE(timers_.ArmReconnect(zarv::BackoffDelayMs(options_, attempt_, 0)));
      }
    }
    if (a & kTell520) told.push_back("520");
    if (a & kTell505) told.push_back("505");
    if (a & kTearDown) {
      told.push_back("teardown");
      Post(E::kTornDown);
    }
    if (a & kRestore) told.push_back("522");
    if (a & kTellGaveUp) {
      told.push_back("523");
      told.push_back("505");
    }
    if (a & kArmWatchdog) timers_.ArmWatchdogAlone();
    if (a & kRunAttempt) {
      told.push_back("521/" + std::to_string(attempt_));
      attemptTimes.push_back(env_.NowMs());
      const E outcome = next_ < attempts.size() ? attempts[next_++] : E::kAttemptFailed;
      if (outcome == E::kLinkLost) {  // made, then closed at once
        Post(E::kLinkMade);
        Post(E::kLinkLost);
      } else if (outcome == E::kLoginAnswered) {
        Post(E::kLinkMade);
        Post(E::kLoginAnswered);
      } else {
        Post(outcome);
      }
    }
  }

  bool reconnect_;
  zarvtest::FakeEnv env_;
  zarv::Timers timers_;
  zarv::LibraryOptions options_;
  S state_ = S::kDisconnected;
  uint32_t attempt_ = 0;
  size_t next_ = 0;
};

using Told = std::vector<std::string>;

// No server listens: the connect fails, then 520 and the doubling waits, and
// after the last attempt 523 and the one 505.
TEST(SessionStory, ARefusedConnectGoesOverToTheBackoff) {
  Story story(true, 100, 400, 3);
  story.Connect(E::kNoServer);
  EXPECT_EQ(story.state(), S::kRefused);
  EXPECT_TRUE(story.told.empty());
  story.Advance(0);  // the timer thread takes over
  EXPECT_EQ(story.told, Told({"520"}));
  EXPECT_EQ(story.state(), S::kBackoff);
  story.Advance(10000);
  EXPECT_EQ(story.told, Told({"520", "521/1", "521/2", "521/3", "523", "505"}));
  EXPECT_EQ(story.attemptTimes, std::vector<uint64_t>({1100, 1300, 1700}));  // the fake clock starts at 1000
  EXPECT_EQ(story.state(), S::kDisconnected);
}

// Without the option the refused connect arms the watchdog alone: its 505
// comes every period (30 s), and nothing reconnects.
TEST(SessionStory, WithoutTheOptionARefusedConnectLeavesTheHostToIt) {
  Story story(false);
  story.Connect(E::kNoServer);
  EXPECT_EQ(story.state(), S::kDisconnected);
  story.Advance(29999);
  EXPECT_TRUE(story.told.empty());
  story.Advance(60001);
  EXPECT_EQ(story.told, Told({"505", "505", "505"}));
  EXPECT_EQ(story.state(), S::kDisconnected);
}

// The server closes right after the accept: the connect still made its link,
// the loss is a 520, the waits follow; attempts that are closed the same way
// count as failed without a second 520; a login answer restores.
TEST(SessionStory, ACloseRightAfterTheAcceptIsALossLikeAnyOther) {
  Story story(true, 100, 400);
  story.attempts = {E::kLinkLost, E::kAttemptFailed, E::kLoginAnswered};
  story.Connect(E::kLinkMade, true);
  EXPECT_EQ(story.told, Told({"520", "teardown"}));
  EXPECT_EQ(story.state(), S::kBackoff);
  story.Advance(100);  // attempt 1: made, closed; torn down on the timer thread at once
  EXPECT_EQ(story.state(), S::kBackoff);
  story.Advance(1000);
  EXPECT_EQ(story.told, Told({"520", "teardown", "521/1", "teardown", "521/2", "521/3", "522"}));
  EXPECT_EQ(story.attemptTimes, std::vector<uint64_t>({1100, 1300, 1700}));
  EXPECT_EQ(story.state(), S::kConnected);
}

// The same close without the option: the classic 505, and a link that is not up.
TEST(SessionStory, WithoutTheOptionACloseRightAfterTheAcceptIsDead) {
  Story story(false);
  story.Connect(E::kLinkMade, true);
  EXPECT_EQ(story.told, Told({"505"}));
  EXPECT_EQ(story.state(), S::kDead);
  EXPECT_FALSE(zarv::LinkUp(story.state()));
  story.Post(E::kHostDisconnect);
  EXPECT_EQ(story.told, Told({"505", "teardown"}));
  EXPECT_EQ(story.state(), S::kDisconnected);
}

// A disconnect during the wait: the wait is gone, nothing is attempted later.
TEST(SessionStory, ADisconnectDuringTheWaitEndsTheReconnect) {
  Story story(true, 100, 400);
  story.Connect(E::kLinkMade);
  story.Post(E::kLinkLost);
  story.Advance(0);
  EXPECT_EQ(story.state(), S::kBackoff);
  story.Post(E::kHostDisconnect);
  EXPECT_EQ(story.state(), S::kDisconnected);
  story.Advance(100000);
  EXPECT_EQ(story.told, Told({"520", "teardown"}));
}

}  // namespace
