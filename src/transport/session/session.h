// The life of a connection as one state machine: one state, one pure
// transition function from (state, event) to (next state, actions). It decides
// and does nothing itself: the façade holds the state under its lock, and
// carries the actions out with the lock released (start the attempt, tear the
// link down, arm the backoff, tell the host, wake the connect's waits, ...).
//
// Every (state, event) pair has a row; an event a state does not take is a
// row that keeps the state and does nothing. The opt-in reconnect is the one
// input besides the pair: a lost link either waits for the host (classic) or
// goes through the reconnect's states.
#pragma once

#include <cstdint>

namespace zarv {

enum class SessionState : uint8_t {
  kDisconnected,      // no link (a watchdog left by a connect that reached no server may run)
  kConnecting,        // the host's connect runs: TCP connect, proxy handshake, start pause
  kConnectCancelled,  // ... and a disconnect (or the unload) asked it to stop
  kConnectLost,       // ... and the link it made has already ended
  kConnected,         // the link is up (its login may still be unanswered)
  kDead,              // classic: the link ended, 505 told; the host disconnects or connects again
  kDisconnecting,     // a teardown that ends in kDisconnected runs
  kLost,              // reconnect: the link ended on its receive thread; the timer thread tears it down
  kRefused,           // reconnect: the host's connect reached no server; the timer thread starts the waits
  kTearingDown,       // reconnect: the lost link is being torn down
  kBackoff,           // reconnect: waiting before the next attempt
  kAttempting,        // reconnect: an attempt runs
  kAttemptLost,       // ... and the link it made has already ended
  kAttemptLoggedIn,   // ... and that link's login was answered already
  kAttemptCancelled,  // ... and a disconnect (or the unload) asked it to stop
  kRestoring,         // reconnect: the new link is up, its login not yet answered
  kShutDown,          // the object goes: nothing starts any more
};
inline constexpr int kSessionStates = static_cast<int>(SessionState::kShutDown) + 1;

enum class SessionEvent : uint8_t {
  kHostConnect,      // Connect without settings
  kHostConnectWith,  // Connect with new settings
  kHostDisconnect,   // DisConnect, or Initialize's quit
  kUnload,           // the object is being destroyed
  kLinkLost,         // the receive thread: the server closed or reset the link, or a network error
  kSilence,          // the watchdog (timer thread): nothing arrived for its period
  kLoginAnswered,    // the receive thread decoded a login answer
  kLinkMade,         // the connect or attempt made its link and started it
  kAttemptFailed,    // the connect or attempt made no link (or failed half-way)
  kNoServer,         // the host's connect reached no server of the list
  kBackoffDue,       // the reconnect timer fired (timer thread)
  kTornDown,         // a teardown this table asked for is done
  kGiveUp,           // no attempt left, or no timer queue for the next wait
};
inline constexpr int kSessionEvents = static_cast<int>(SessionEvent::kGiveUp) + 1;

// What the façade does after a transition (bits of a uint32_t); it carries
// them out in one fixed order, the waits' wake-up before the teardown, the
// teardown before what follows it.
namespace session {
enum Action : uint32_t {
  kNone = 0,
  kReplyBusy = 1u << 0,      // Connect: refused, -2
  kReplyAlready = 1u << 1,   // Connect: already connected, 0
  kReplyClosed = 1u << 2,    // Connect: the object goes, -4
  kRunConnect = 1u << 3,     // Connect: claimed; the host's thread runs the connect
  kReplaceLink = 1u << 4,    // ... tearing the current link down first
  kWake = 1u << 5,           // end the waits of the running connect or attempt
  kCancelBackoff = 1u << 6,  // delete the reconnect timer
  kTearDownLater = 1u << 7,  // the reconnect timer at once: the timer thread tears down
  kArmBackoff = 1u << 8,     // the next attempt's wait, or give up (kGiveUp)
  kLogReconnects = 1u << 9,  // "Link lost: the library reconnects by itself."
  kTell520 = 1u << 10,
  kTell505 = 1u << 11,              // the classic loss (the receive thread delivers it behind its queue)
  kTearDown = 1u << 12,             // stop the link's threads and timers, then kTornDown
  kPublish = 1u << 13,              // the link's server name and settings become those of status 901/912
  kRestore = 1u << 14,              // replay the watch list, count the reconnect, 522
  kRequestRules = 1u << 15,         // the code-rule request, at most once per interval
  kTellGaveUp = 1u << 16,           // 523, then 505
  kRunAttempt = 1u << 17,           // 521, then one attempt at the next server
  kDeleteTimers = 1u << 18,         // a cancelled connect may have armed the watchdog
  kArmWatchdog = 1u << 19,          // the watchdog alone, after a connect that reached no server
  kLogCancel = 1u << 20,            // "Disconnect during connect: the connect is cancelled."
  kLogWaitEnded = 1u << 21,         // "Disconnect during the reconnect wait: no more attempts."
  kLogConnectCancelled = 1u << 22,  // "Connect cancelled by a disconnect." (Connect returns -20)
  kLogAttemptCancelled = 1u << 23,  // "Reconnect cancelled by a disconnect."
  kWaitDone = 1u << 24,             // a host thread waits until the running connect or teardown ends
};
}  // namespace session

struct SessionTransition {
  SessionState next;
  uint32_t actions;  // session::Action bits
};

// The one place that decides connection state. reconnect: the option the
// current link was made with.
SessionTransition SessionStep(SessionState state, SessionEvent event, bool reconnect);

// The host's coarse view: where the connection stands for a connect or a
// disconnect. kConnected also for a dead classic link, which status 900
// reports as not connected; kConnecting for every step of the reconnect but
// kRestoring.
enum class LinkState { kDisconnected, kConnecting, kConnected, kDisconnecting };
LinkState HostView(SessionState state);

// Status 900: a link is up.
inline bool LinkUp(SessionState state) {
  return state == SessionState::kConnected || state == SessionState::kRestoring;
}
// The reconnect's states, which keep the attempt count (every other resets it).
bool KeepsAttemptCount(SessionState state);
// A running connect or attempt was asked to stop.
inline bool CancelAsked(SessionState state) {
  return state == SessionState::kConnectCancelled || state == SessionState::kAttemptCancelled;
}

const char* SessionStateName(SessionState state);
const char* SessionEventName(SessionEvent event);
const char* LinkStateName(LinkState state);

// The code-rule request is made at most once per intervalMs, process-wide (it
// survives disconnects). True when one is due now; it then counts as made.
bool TakeCodeRuleTurn(uint32_t nowTick, uint32_t intervalMs);
// Test hook: forget when the code-rule request was last made.
void ResetCodeRuleClockForTesting();

}  // namespace zarv
