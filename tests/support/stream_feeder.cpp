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

void FrameLog::ObserveFrame(int slot, uint32_t size) {
  FrameLog& log = Frames();
  std::lock_guard<std::mutex> guard(log.lock_);
  log.slots_.push_back(slot);
  log.sizes_.push_back(size);
}

void FrameLog::ObserveReadEnd(const zarv::Link* link, uint64_t bytesReceived) {
  FrameLog& log = Frames();
  std::lock_guard<std::mutex> guard(log.lock_);
  ++log.readEnds_;
  log.framesAtReadEnd_ = log.sizes_.size();
  log.lastLink_ = link;
  log.lastLinkBytes_ = bytesReceived;
}

void FrameLog::Install() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    slots_.clear();
    sizes_.clear();
    readEnds_ = 0;
    framesAtReadEnd_ = 0;
    lastLink_ = nullptr;
    lastLinkBytes_ = 0;
  }
  zarv::SetFrameObserverForTesting(&FrameLog::ObserveFrame);
  zarv::SetReadObserverForTesting(&FrameLog::ObserveReadEnd);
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

uint64_t FrameLog::ReadEnds() const {
  std::lock_guard<std::mutex> guard(lock_);
  return readEnds_;
}

bool FrameLog::WaitCount(size_t n, uint32_t timeoutMs) const {
  return PollFor([&] { return Count() >= n; }, timeoutMs);
}

bool FrameLog::WaitHandled(size_t n, uint32_t timeoutMs) const {
  return PollFor(
      [&] {
        std::lock_guard<std::mutex> guard(lock_);
        return framesAtReadEnd_ >= n;
      },
      timeoutMs);
}

bool FrameLog::WaitReadEnd(const zarv::Link* link, uint64_t after, uint64_t bytes, uint32_t timeoutMs) const {
  return PollFor(
      [&] {
        std::lock_guard<std::mutex> guard(lock_);
        return readEnds_ > after && lastLink_ == link && lastLinkBytes_ >= bytes;
      },
      timeoutMs);
}

FrameLog& Frames() {
  static FrameLog* log = new FrameLog();  // never destroyed: a receive thread may still report
  return *log;
}

bool FeedRead(zarvsim::Server& server, zarv::ZarvComm& comm, const zarvsim::Bytes& bytes) {
  const zarv::Link* link = &comm.LinkPart();
  const uint64_t after = Frames().ReadEnds();
  const uint64_t target = comm.LinkPart().BytesReceived() + bytes.size();
  if (!server.SendRaw(bytes)) return false;
  return Frames().WaitReadEnd(link, after, target, kWaitMs);
}

bool FeedFrames(zarvsim::Server& server, const zarvsim::Bytes& bytes, size_t frames) {
  FrameLog& log = Frames();
  const size_t target = log.Count() + frames;
  if (!server.SendRaw(bytes)) return false;
  return log.WaitHandled(target, kWaitMs);
}

bool SettleReads(zarv::ZarvComm& comm) {
  // A read ends after its bytes are counted: once a read of this link reports
  // every byte counted now, nothing counted is still being handled.
  const zarv::Link* link = &comm.LinkPart();
  const uint64_t counted = comm.LinkPart().BytesReceived();
  return Frames().WaitReadEnd(link, 0, counted, kWaitMs);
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
