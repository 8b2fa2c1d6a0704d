/*
 * Gathers the library's callbacks in one process-wide sink that test threads can query while
 * library threads still report. Each callback becomes a small record stored under the lock, and
 * the test's action, if set, then runs on the reporting thread. Waiting is polling through the
 * same locked count. Two helpers supply short timings and a port that refuses connections.
 */
#include "core_sink.h"

#include <chrono>

#include "lib/sock_shim.h"

namespace zarvtest {

int CoreSink::Callback(int msgType, unsigned int packetID, void* profile, void* packet) {
  Delivery d;
  d.msgType = msgType;
  d.packetID = packetID;
  // Only the presence of the pointers is kept, so a record does not depend on how long the packet
  // lives.
  d.hasProfile = profile != nullptr;
  d.hasPacket = packet != nullptr;
  d.thread = std::this_thread::get_id();
  std::function<void(const Delivery&)> action;
  {
    CoreSink& sink = Sink();
    std::lock_guard<std::mutex> guard(sink.lock_);
    sink.deliveries_.push_back(d);
    // The copy lets the action run unlocked, so it may call Snapshot or Reset itself; the mutex is
    // not recursive and would deadlock.
    action = sink.action_;
  }
  if (action) action(d);
  return 0;
}

void CoreSink::Reset() {
  std::lock_guard<std::mutex> guard(lock_);
  deliveries_.clear();
  action_ = nullptr;
}

std::vector<Delivery> CoreSink::Snapshot() const {
  std::lock_guard<std::mutex> guard(lock_);
  return deliveries_;
}

size_t CoreSink::Count(int msgType) const {
  std::lock_guard<std::mutex> guard(lock_);
  size_t n = 0;
  for (const Delivery& d : deliveries_) n += d.msgType == msgType ? 1 : 0;
  return n;
}

bool CoreSink::WaitCount(int msgType, size_t n, uint32_t timeoutMs) const {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (Count(msgType) >= n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return Count(msgType) >= n;
}

void CoreSink::SetAction(std::function<void(const Delivery&)> action) {
  std::lock_guard<std::mutex> guard(lock_);
  action_ = std::move(action);
}

CoreSink& Sink() {
  static CoreSink* sink = new CoreSink();  // never destroyed: library threads may report at exit
  return *sink;
}

zarv::TimingSettings FastTiming() {
  zarv::TimingSettings t;
  t.heartbeatMs = 100;
  t.watchdogMs = 400;
  t.flagResetMs = 50;
  t.loginRepeatMs = 300;
  t.startPauseMs = 5;
  t.threadWaitMs = 2000;
  // Twelve hours, so this interval does not come due during a short test.
  t.ruleIntervalMs = 43200000;
  return t;
}

uint16_t RefusingPort() {
  const int s = zsock::OpenTcp();
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port, which getsockname then reads back.
  a.sin_port = 0;
  socklen_t len = sizeof(a);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  zsock::CloseFd(s);
  return ntohs(a.sin_port);
}

}  // namespace zarvtest
