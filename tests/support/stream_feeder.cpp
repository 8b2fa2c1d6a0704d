#include "stream_feeder.h"

#include <chrono>
#include <thread>

#include "api/zarv_comm.h"
#include "core_sink.h"
#include "transport/link/link.h"

namespace zarvtest {

namespace {

constexpr uint32_t kWaitMs = 5000;

template <class Pred>
bool PollFor(Pred pred, uint32_t timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

size_t ReceivedOfType(const zarvsim::Server& server, uint32_t type) {
  size_t n = 0;
  for (const auto& f : server.Received()) n += f.msgType == type ? 1 : 0;
  return n;
}

bool DeliveredBarrier() {
  for (const Delivery& d : Sink().Snapshot()) {
    if (d.msgType == 61 && d.packetID == kBarrierPacketID) return true;
  }
  return false;
}

}  // namespace

void FrameLog::Observe(int slot, uint32_t size) {
  FrameLog& log = Frames();
  std::lock_guard<std::mutex> guard(log.lock_);
  log.slots_.push_back(slot);
  log.sizes_.push_back(size);
}

void FrameLog::Install() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    slots_.clear();
    sizes_.clear();
  }
  zarv::SetFrameObserverForTesting(&FrameLog::Observe);
}

std::vector<int> FrameLog::Slots() const {
  std::lock_guard<std::mutex> guard(lock_);
  return slots_;
}

std::vector<uint32_t> FrameLog::Sizes() const {
  std::lock_guard<std::mutex> guard(lock_);
  return sizes_;
}

size_t FrameLog::Count() const {
  std::lock_guard<std::mutex> guard(lock_);
  return sizes_.size();
}

bool FrameLog::WaitCount(size_t n, uint32_t timeoutMs) const {
  return PollFor([&] { return Count() >= n; }, timeoutMs);
}

FrameLog& Frames() {
  static FrameLog* log = new FrameLog();  // never destroyed: a receive thread may still report
  return *log;
}

bool FeedRead(zarvsim::Server& server, zarv::ZarvComm& comm, const zarvsim::Bytes& bytes) {
  const uint64_t target = comm.LinkPart().BytesReceived() + bytes.size();
  if (!server.SendRaw(bytes)) return false;
  return PollFor([&] { return comm.LinkPart().BytesReceived() >= target; }, kWaitMs);
}

bool FeedFrames(zarvsim::Server& server, const zarvsim::Bytes& bytes, size_t frames) {
  FrameLog& log = Frames();
  const size_t target = log.Count() + frames;
  if (!server.SendRaw(bytes)) return false;
  return log.WaitCount(target, kWaitMs);
}

bool SendBarrier(zarvsim::Server& server, zarv::ZarvComm& comm) {
  // A complete 48 frame, 'A' as its one body byte.
  static const uint8_t kFrame[] = {0x82, 0xB0, 0x41, 0xF3};
  const size_t target = ReceivedOfType(server, 48) + 1;
  if (comm.SchedulePacket(kFrame, sizeof kFrame) != 0) return false;
  return server.WaitFor([&] { return ReceivedOfType(server, 48) >= target; }, kWaitMs);
}

bool DeliveryBarrier(zarvsim::Server& server) {
  if (!server.SendRaw(zarvsim::EncodeErrorMessages61(1, 1, "600000.SH", kBarrierPacketID))) return false;
  return PollFor(&DeliveredBarrier, kWaitMs);
}

}  // namespace zarvtest
