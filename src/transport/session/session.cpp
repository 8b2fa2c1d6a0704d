/*
 * Decides how a connection moves on: from a state, an event and whether reconnecting is on,
 * SessionStep returns the next state and a set of action bits. It hands the call to one function
 * per state or group of states. None of them stores the state or carries out an action; that is
 * left to the caller, and outcomes come back as further events, a teardown as kTornDown. With
 * reconnecting on, a lost link runs through kLost, kTearingDown, kBackoff, kAttempting and
 * kRestoring back to kConnected. Apart from this, two process-wide atomics limit how often the
 * code rules are requested.
 */
#include "transport/session/session.h"

#include <atomic>

namespace zarv {

namespace {

using S = SessionState;
using E = SessionEvent;
using namespace session;

// To(state) alone ignores an event, while To(S::kAttemptLost) still moves on, with nothing for the
// caller to do.
constexpr SessionTransition To(S next, uint32_t actions = kNone) { return {next, actions}; }

// What a running connect or attempt does on a disconnect: it is told to stop,
// its waits end, and a host thread waits until it has.
constexpr uint32_t kStopRunning = kLogCancel | kWake | kWaitDone;

// Late events from a link or timer that is winding down change nothing here. The switches over
// events list each one and have no default, so a compiler that warns about unhandled enumerators
// points at every function a new event concerns.
SessionTransition Disconnected(E e) {
  switch (e) {
    case E::kHostConnect:
    case E::kHostConnectWith:
      return To(S::kConnecting, kRunConnect);
    case E::kUnload:
      // The only way into kShutDown. In the other states kUnload acts like kHostDisconnect and
      // ends in kDisconnected, so it takes another kUnload from there to shut down.
      return To(S::kShutDown);
    case E::kSilence:  // the watchdog a connect that reached no server left
      return To(S::kDisconnected, kTell505);
    case E::kHostDisconnect:
    case E::kLinkLost:  // a stopped link's thread
    case E::kLoginAnswered:
    case E::kLinkMade:
    case E::kAttemptFailed:
    case E::kNoServer:
    case E::kBackoffDue:  // a wait armed just before a disconnect
    case E::kTornDown:
    case E::kGiveUp:
      break;
  }
  return To(S::kDisconnected);
}

SessionTransition Connecting(E e, bool reconnect) {
  switch (e) {
    case E::kHostConnect:
    case E::kHostConnectWith:
      return To(S::kConnecting, kReplyBusy);
    case E::kHostDisconnect:
    case E::kUnload:
      return To(S::kConnectCancelled, kStopRunning);
    case E::kLinkLost:  // during the start pause: the connect still returns 0
      // The host hears of the loss now, while the connect still runs. ConnectLost therefore
      // reports nothing more when that connect ends.
      return To(S::kConnectLost, reconnect ? kLogReconnects | kTell520 : kTell505);
    case E::kSilence:
      return To(S::kConnecting, kTell505);
    case E::kLoginAnswered:
      return To(S::kConnecting, kRequestRules);
    case E::kLinkMade:
      return To(S::kConnected, kPublish);
    case E::kAttemptFailed:
      return To(S::kDisconnected);
    case E::kNoServer:
      // With reconnecting, kRefused waits for kBackoffDue, which tells 520 and starts the backoff.
      // Without it the armed watchdog outlives the connect, and its kSilence is answered in
      // kDisconnected with 505.
      return reconnect ? To(S::kRefused, kTearDownLater) : To(S::kDisconnected, kArmWatchdog);
    case E::kBackoffDue:
    case E::kTornDown:
    case E::kGiveUp:
      break;
  }
  return To(S::kConnecting);
}

SessionTransition ConnectCancelled(E e, bool reconnect) {
  switch (e) {
    case E::kHostConnect:
    case E::kHostConnectWith:
      return To(S::kConnectCancelled, kReplyBusy);
    case E::kHostDisconnect:
    case E::kUnload:
      // Unlike kStopRunning this leaves out kLogCancel: the cancel was logged on the way into this
      // state.
      return To(S::kConnectCancelled, kWake | kWaitDone);
    case E::kLinkLost:
      return To(S::kConnectCancelled, reconnect ? kNone : kTell505);
    case E::kSilence:
      return To(S::kConnectCancelled, kTell505);
    case E::kLinkMade:
      // The connect succeeded too late to be stopped, so its link has to be torn down before
      // kDisconnected is reached.
      return To(S::kDisconnecting, kTearDown | kLogConnectCancelled);
    case E::kAttemptFailed:
    case E::kNoServer:
      return To(S::kDisconnected, kDeleteTimers | kLogConnectCancelled);
    case E::kLoginAnswered:
    case E::kBackoffDue:
    case E::kTornDown:
    case E::kGiveUp:
      break;
  }
  return To(S::kConnectCancelled);
}

SessionTransition ConnectLost(E e, bool reconnect) {
  switch (e) {
    case E::kHostConnect:
    case E::kHostConnectWith:
      return To(S::kConnectLost, kReplyBusy);
    case E::kHostDisconnect:
    case E::kUnload:
      return To(S::kConnectCancelled, kStopRunning);
    case E::kSilence:
      return To(S::kConnectLost, kTell505);
    case E::kLinkMade:
      // The link that was made is already lost. With reconnecting it is published and torn down at
      // once, and kTornDown then leads to kBackoff; otherwise it stays as kDead until the host
      // disconnects or connects anew.
      return reconnect ? To(S::kTearingDown, kPublish | kTearDown) : To(S::kDead, kPublish);
    case E::kAttemptFailed:
    case E::kNoServer:
      // No link was made, so the reconnect skips kTearingDown and starts with the wait.
      return reconnect ? To(S::kBackoff, kArmBackoff) : To(S::kDisconnected);
    case E::kLinkLost:
    case E::kLoginAnswered:
    case E::kBackoffDue:
    case E::kTornDown:
    case E::kGiveUp:
      break;
  }
  return To(S::kConnectLost);
}

// A link up: the host's (kConnected) or a restored one waiting for its login
// answer (kRestoring, which told the host of the loss already).
SessionTransition LinkUp(S state, E e, bool reconnect) {
  const bool restoring = state == S::kRestoring;
  switch (e) {
    case E::kHostConnect:
      return To(state, kReplyAlready);
    case E::kHostConnectWith:
      return To(S::kConnecting, kRunConnect | kReplaceLink);
    case E::kHostDisconnect:
    case E::kUnload:
      return To(S::kDisconnecting, kTearDown);
    case E::kLinkLost:
      if (!reconnect) return To(S::kDead, kTell505);
      // The teardown waits for kBackoffDue, whereas kSilence below tears down at once. A restoring
      // link adds no second 520: kConnected loses its link (520), recovers as far as kRestoring,
      // loses it again, and the host has still been told once.
      return To(S::kLost, restoring ? kTearDownLater : kTearDownLater | kLogReconnects | kTell520);
    case E::kSilence:
      if (!reconnect) return To(state, kTell505);
      return To(S::kTearingDown, restoring ? kTearDown : kLogReconnects | kTell520 | kTearDown);
    case E::kLoginAnswered:
      // Only the login answer completes a recovery. If it comes before kLinkMade, Attempt
      // remembers it as kAttemptLoggedIn and issues kRestore itself.
      return restoring ? To(S::kConnected, kRestore | kRequestRules) : To(state, kRequestRules);
    case E::kLinkMade:
    case E::kAttemptFailed:
    case E::kNoServer:
    case E::kBackoffDue:
    case E::kTornDown:
    case E::kGiveUp:
      break;
  }
  return To(state);
}

// The link is gone but the host still holds it, so only the host's calls lead out. Even a plain
// kHostConnect replaces the link here, where LinkUp would answer kReplyAlready.
SessionTransition Dead(E e) {
  switch (e) {
    case E::kHostConnect:
    case E::kHostConnectWith:
      return To(S::kConnecting, kRunConnect | kReplaceLink);
    case E::kHostDisconnect:
    case E::kUnload:
      return To(S::kDisconnecting, kTearDown);
    case E::kSilence:  // every watchdog period, as long as the host keeps the link
      return To(S::kDead, kTell505);
    case E::kLinkLost:
    case E::kLoginAnswered:
    case E::kLinkMade:
    case E::kAttemptFailed:
    case E::kNoServer:
    case E::kBackoffDue:
    case E::kTornDown:
    case E::kGiveUp:
      break;
  }
  return To(S::kDead);
}

SessionTransition Disconnecting(E e) {
  switch (e) {
    case E::kHostConnect:
    case E::kHostConnectWith:
      return To(S::kDisconnecting, kReplyBusy);
    case E::kHostDisconnect:
    case E::kUnload:
      // The teardown was ordered on entry; ordering it again would run it twice, so later callers
      // just wait.
      return To(S::kDisconnecting, kWaitDone);
    case E::kTornDown:
    case E::kAttemptFailed:  // a teardown that failed half-way, wound up
      return To(S::kDisconnected);
    case E::kLinkLost:  // the teardown ends the link anyway
    case E::kSilence:
    case E::kLoginAnswered:
    case E::kLinkMade:
    case E::kNoServer:
    case E::kBackoffDue:
    case E::kGiveUp:
      break;
  }
  return To(S::kDisconnecting);
}

// The reconnect between a loss and the next attempt: kLost, kRefused,
// kTearingDown, kBackoff.
SessionTransition Recovering(S state, E e) {
  switch (e) {
    case E::kHostConnect:
    case E::kHostConnectWith:
      return To(state, kReplyBusy);
    case E::kHostDisconnect:
    case E::kUnload:
      // What is left to undo depends on how far the recovery got: kLost still has a link to tear
      // down, kTearingDown is already doing it, and kBackoff and kRefused have just a pending wait
      // to cancel.
      switch (state) {
        case S::kLost:  // the teardown is still to come: the disconnect does it
          return To(S::kDisconnecting, kCancelBackoff | kTearDown);
        case S::kTearingDown:
          return To(S::kDisconnecting, kLogCancel | kWaitDone);
        case S::kBackoff:
          return To(S::kDisconnected, kLogWaitEnded | kCancelBackoff);
        default:
          return To(S::kDisconnected, kCancelBackoff);
      }
    // One event drives three steps: kLost starts its teardown, kRefused its backoff, kBackoff the
    // next attempt. In kTearingDown it is ignored, since kTornDown moves that state on.
    case E::kBackoffDue:
      switch (state) {
        case S::kLost:
          return To(S::kTearingDown, kTearDown);
        case S::kRefused:
          return To(S::kBackoff, kArmBackoff | kTell520);
        case S::kBackoff:
          return To(S::kAttempting, kRunAttempt);
        default:
          return To(state);
      }
    case E::kTornDown:
    case E::kAttemptFailed:  // a teardown that failed half-way, wound up
      return state == S::kTearingDown ? To(S::kBackoff, kArmBackoff) : To(state);
    case E::kGiveUp:
      switch (state) {
        case S::kLost:  // no timer thread to tear down on: the classic loss
          return To(S::kDead, kTell505);
        case S::kBackoff:
          return To(S::kDisconnected, kTellGaveUp);
        case S::kRefused:
          return To(S::kDisconnected);
        default:
          return To(state);
      }
    case E::kLinkLost:  // the lost link's thread, once more
    case E::kSilence:
    case E::kLoginAnswered:
    case E::kLinkMade:
    case E::kNoServer:
      break;
  }
  return To(state);
}

// An attempt runs: kAttempting, kAttemptLost, kAttemptLoggedIn, kAttemptCancelled.
SessionTransition Attempt(S state, E e) {
  const bool cancelled = state == S::kAttemptCancelled;
  switch (e) {
    case E::kHostConnect:
    case E::kHostConnectWith:
      return To(state, kReplyBusy);
    case E::kHostDisconnect:
    case E::kUnload:
      return cancelled ? To(state, kWake | kWaitDone) : To(S::kAttemptCancelled, kStopRunning);
    case E::kLinkLost:
      // The attempt is still running, so the loss is only remembered; a kLinkMade that follows
      // leads to a teardown instead of a published link.
      return cancelled ? To(state) : To(S::kAttemptLost);
    case E::kLoginAnswered:
      if (state == S::kAttempting) return To(S::kAttemptLoggedIn, kRequestRules);
      return To(state, state == S::kAttemptLoggedIn ? kRequestRules : kNone);
    case E::kLinkMade:
      switch (state) {
        case S::kAttemptLost:
          return To(S::kTearingDown, kTearDown);
        case S::kAttemptLoggedIn:
          return To(S::kConnected, kPublish | kRestore);
        case S::kAttemptCancelled:
          return To(S::kDisconnecting, kTearDown | kLogAttemptCancelled);
        default:
          return To(S::kRestoring, kPublish);
      }
    case E::kAttemptFailed:
    case E::kNoServer:
      // A failed attempt goes back to waiting, without a limit in this table; the cycle ends
      // through kGiveUp in kBackoff or a host disconnect.
      return cancelled ? To(S::kDisconnected, kLogAttemptCancelled) : To(S::kBackoff, kArmBackoff);
    case E::kSilence:
    case E::kBackoffDue:
    case E::kTornDown:
    case E::kGiveUp:
      break;
  }
  return To(state);
}

// Final: no event leads out, and a connect is answered with kReplyClosed.
SessionTransition ShutDown(E e) {
  switch (e) {
    case E::kHostConnect:
    case E::kHostConnectWith:
      return To(S::kShutDown, kReplyClosed);
    case E::kLinkMade:  // nothing is kept running
      return To(S::kShutDown, kTearDown);
    case E::kHostDisconnect:
    case E::kUnload:
    case E::kLinkLost:
    case E::kSilence:
    case E::kLoginAnswered:
    case E::kAttemptFailed:
    case E::kNoServer:
    case E::kBackoffDue:
    case E::kTornDown:
    case E::kGiveUp:
      break;
  }
  return To(S::kShutDown);
}

// Separates "never requested" from a request made at tick 0.
std::atomic<bool> g_ruleRequested{false};
std::atomic<uint32_t> g_lastRuleTick{0};

}  // namespace

// The result depends on the arguments alone. Recovering and Attempt do not get the reconnect flag,
// so switching it off does not stop a recovery already under way.
SessionTransition SessionStep(SessionState state, SessionEvent event, bool reconnect) {
  switch (state) {
    case S::kDisconnected:
      return Disconnected(event);
    case S::kConnecting:
      return Connecting(event, reconnect);
    case S::kConnectCancelled:
      return ConnectCancelled(event, reconnect);
    case S::kConnectLost:
      return ConnectLost(event, reconnect);
    case S::kConnected:
    case S::kRestoring:
      return LinkUp(state, event, reconnect);
    case S::kDead:
      return Dead(event);
    case S::kDisconnecting:
      return Disconnecting(event);
    case S::kLost:
    case S::kRefused:
    case S::kTearingDown:
    case S::kBackoff:
      return Recovering(state, event);
    case S::kAttempting:
    case S::kAttemptLost:
    case S::kAttemptLoggedIn:
    case S::kAttemptCancelled:
      return Attempt(state, event);
    case S::kShutDown:
      return ShutDown(event);
  }
  return To(state);
}

// kRestoring still belongs to the recovery, so a link lost again before its login answer goes on
// with the old count; kConnected ends it.
bool KeepsAttemptCount(SessionState state) {
  switch (state) {
    case S::kLost:
    case S::kRefused:
    case S::kTearingDown:
    case S::kBackoff:
    case S::kAttempting:
    case S::kAttemptLost:
    case S::kAttemptLoggedIn:
    case S::kAttemptCancelled:
    case S::kRestoring:
      return true;
    case S::kDisconnected:
    case S::kConnecting:
    case S::kConnectCancelled:
    case S::kConnectLost:
    case S::kConnected:
    case S::kDead:
    case S::kDisconnecting:
    case S::kShutDown:
      return false;
  }
  return false;
}

// Folds the states into the four a host sees. kDead shows as connected because the host still has
// to disconnect or replace that link, and a recovery shows as connecting until kRestoring.
LinkState HostView(SessionState state) {
  switch (state) {
    case S::kDisconnected:
    case S::kShutDown:
      return LinkState::kDisconnected;
    case S::kConnected:
    case S::kRestoring:
    case S::kDead:
      return LinkState::kConnected;
    case S::kDisconnecting:
      return LinkState::kDisconnecting;
    case S::kConnecting:
    case S::kConnectCancelled:
    case S::kConnectLost:
    case S::kLost:
    case S::kRefused:
    case S::kTearingDown:
    case S::kBackoff:
    case S::kAttempting:
    case S::kAttemptLost:
    case S::kAttemptLoggedIn:
    case S::kAttemptCancelled:
      return LinkState::kConnecting;
  }
  return LinkState::kDisconnected;
}

const char* SessionStateName(SessionState state) {
  // Indexed by the enum's value, so the order must match SessionState. A name missing at the end
  // would still compile and leave a null pointer.
  static const char* const kNames[kSessionStates] = {"Disconnected",     "Connecting",
                                                     "ConnectCancelled", "ConnectLost",
                                                     "Connected",        "Dead",
                                                     "Disconnecting",    "Lost",
                                                     "Refused",          "TearingDown",
                                                     "Backoff",          "Attempting",
                                                     "AttemptLost",      "AttemptLoggedIn",
                                                     "AttemptCancelled", "Restoring",
                                                     "ShutDown"};
  const auto i = static_cast<int>(state);
  return i < kSessionStates ? kNames[i] : "?";
}

const char* SessionEventName(SessionEvent event) {
  static const char* const kNames[kSessionEvents] = {
      "HostConnect", "HostConnectWith", "HostDisconnect", "Unload",        "LinkLost",
      "Silence",     "LoginAnswered",   "LinkMade",       "AttemptFailed", "NoServer",
      "BackoffDue",  "TornDown",        "GiveUp"};
  const auto i = static_cast<int>(event);
  return i < kSessionEvents ? kNames[i] : "?";
}

const char* LinkStateName(LinkState state) {
  switch (state) {
    case LinkState::kDisconnected:
      return "Disconnected";
    case LinkState::kConnecting:
      return "Connecting";
    case LinkState::kConnected:
      return "Connected";
    case LinkState::kDisconnecting:
      return "Disconnecting";
  }
  return "?";
}

bool TakeCodeRuleTurn(uint32_t nowTick, uint32_t intervalMs) {
  // Unsigned subtraction survives the tick's wrap: last 4294967000 and now 704 give 1000. With an
  // interval of 1000 that is still refused, and 1001 is the first difference let through.
  if (g_ruleRequested.load() && static_cast<uint32_t>(nowTick - g_lastRuleTick.load()) <= intervalMs)
    return false;
  // The tick goes in before the flag, so a thread that sees the first request's flag does not
  // measure from the initial 0.
  g_lastRuleTick = nowTick;
  g_ruleRequested = true;
  return true;
}

// Lowering the flag is what makes the next TakeCodeRuleTurn succeed at any tick.
void ResetCodeRuleClockForTesting() {
  g_ruleRequested = false;
  g_lastRuleTick = 0;
}

}  // namespace zarv
