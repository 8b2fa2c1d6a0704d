// Records what the library hands to the host callback, for transport, api and
// end-to-end tests. One process-wide sink behind a plain C callback.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "transport/settings.h"

namespace zarvtest {

struct Delivery {
  int msgType = 0;
  uint32_t packetID = 0;
  bool hasProfile = false;
  bool hasPacket = false;
  std::thread::id thread;
};

class CoreSink {
 public:
  static int Callback(int msgType, unsigned int packetID, void* profile, void* packet);

  void Reset();
  std::vector<Delivery> Snapshot() const;
  size_t Count(int msgType) const;
  // Polls until Count(msgType) >= n or timeoutMs passes.
  bool WaitCount(int msgType, size_t n, uint32_t timeoutMs) const;
  // Runs inside the callback (after recording), outside the sink's lock.
  void SetAction(std::function<void(const Delivery&)> action);

 private:
  mutable std::mutex lock_;
  std::vector<Delivery> deliveries_;
  std::function<void(const Delivery&)> action_;
};

CoreSink& Sink();

// Short timings for tests: heartbeat, watchdog, flag reset and login repeat in
// tens or hundreds of milliseconds.
zarv::TimingSettings FastTiming();

// A 127.0.0.1 port with nothing listening (bound once, then closed).
uint16_t RefusingPort();

}  // namespace zarvtest
