// The nine exported functions. Each builds the object on first use and runs
// behind a barrier: no C++ exception crosses into the host.
#include <cinttypes>
#include <exception>
#include <new>
#include <vector>

#include "api/zarv_comm.h"
#include "codec/stopbit.h"
#include "log/log.h"
#include "requests/dispatch.h"
#include "requests/encoders.h"
#include "transport/stats/stats.h"

namespace zarv {
namespace {

template <class Fn>
auto Barrier(const char* name, decltype(std::declval<Fn>()(std::declval<ZarvComm&>())) failed, Fn fn) noexcept
    -> decltype(fn(std::declval<ZarvComm&>())) {
  try {
    ZarvComm* comm = Comm();
    if (comm == nullptr) return failed;  // after unload
    return fn(*comm);
  } catch (const std::bad_alloc&) {
    ZLOG_ERROR("%s: out of memory", name);
    return failed;
  } catch (const std::exception& e) {
    ZLOG_ERROR("%s: unexpected failure: %s", name, e.what());
    return failed;
  } catch (...) {
    ZLOG_ERROR("%s: unexpected failure", name);
    return failed;
  }
}

int SendDataRequest(ZarvComm& comm, uint32_t requestType, void* request, uint32_t* packetID) {
  PacketPtr packet;
  const int r = EncodeHostRequest(requestType, request, comm.IsConnected(), packetID, packet);
  if (r != 0 || !packet) return r;
  // The probe's answer carries the probe's packet ID back: the round trip of
  // status 960. Noted before queueing, since the answer may come back first.
  const bool probe = requestType == ZARV_REQ_PROBE;
  if (probe) Stats().NoteProbeSent(TrailerPacketID(*packet), comm.Tick32());
  const int queued = comm.SchedulePacket(packet->data, packet->count);
  if (probe && queued != 0) Stats().CancelProbe(TrailerPacketID(*packet));
  return queued;
}

int SendDataRequestGroup(ZarvComm& comm, int32_t requestType, void* firstNode) {
  std::vector<uint8_t> frames;
  const int r = EncodeHostRequestGroup(requestType, firstNode, comm.IsConnected(), frames);
  if (r != 0 || frames.empty()) return r;
  return comm.SchedulePacket(frames.data(), static_cast<int64_t>(frames.size()));
}

int SendRawData(ZarvComm& comm, const uint8_t* bytes, uint32_t length, uint8_t flag) {
  if (!comm.IsConnected()) return ToPublicCode(Result::kNotReady);
  ZLOG_DEBUG("Rawdata Sent, bytes: %d", static_cast<int>(length));
  // Queuing nothing unchanged succeeds; wrapping nothing is the encoder's refusal.
  if (length == 0 && flag != 0) return 0;
  if (length == 0) {
    PacketPtr refused(CZarvEncoder::EncodeRawDataRequest(bytes, 0));
    return ToPublicCode(Result::kAlreadyInitialized);
  }
  if (bytes == nullptr || length > static_cast<uint32_t>(kMaxPacketBytes)) {
    ZLOG_HOST("SendRawData: invalid data 0x%p, %u", static_cast<const void*>(bytes), length);
    return ToPublicCode(Result::kAlreadyInitialized);
  }
  if (flag != 0) return comm.SchedulePacket(bytes, length);
  PacketPtr packet(CZarvEncoder::EncodeRawDataRequest(bytes, static_cast<int32_t>(length)));
  if (!packet) return ToPublicCode(Result::kAlreadyInitialized);
  return comm.SchedulePacket(packet->data, packet->count);
}

}  // namespace
}  // namespace zarv

using zarv::Barrier;
using zarv::ZarvComm;

extern "C" {

ZARV_API int ZARV_CALL Zarvup_Initialize(DataCallback callback, ConnectInfo* info) {
  return Barrier("Zarvup_Initialize", -3, [&](ZarvComm& c) { return c.Initialize(callback, info); });
}

ZARV_API int ZARV_CALL Zarvup_Connect(ConnectInfo* info) {
  return Barrier("Zarvup_Connect", -10, [&](ZarvComm& c) {
    ZLOG_DEBUG("Connect API Called.");
    return c.Connect(info);
  });
}

ZARV_API int ZARV_CALL Zarvup_DisConnect(void) {
  return Barrier("Zarvup_DisConnect", 0, [&](ZarvComm& c) { return c.Disconnect(); });
}

ZARV_API int ZARV_CALL Zarvup_SetWatchList(WatchItem* subscribeItems, uint32_t subscribeCount,
                                           WatchItem* unsubscribeItems, int32_t unsubscribeCount) {
  return Barrier("Zarvup_SetWatchList", 0, [&](ZarvComm& c) {
    ZLOG_DEBUG("SetWatchList Called.");
    return c.SetWatchList(subscribeItems, subscribeCount, unsubscribeItems, unsubscribeCount);
  });
}

ZARV_API int ZARV_CALL Zarvup_GetZarvStatus(int status, intptr_t* cell) {
  return Barrier("Zarvup_GetZarvStatus", 0, [&](ZarvComm& c) { return c.GetZarvStatus(status, cell); });
}

ZARV_API int ZARV_CALL Zarvup_SendDataRequest(uint32_t requestType, void* request, uint32_t* packetID) {
  return Barrier("Zarvup_SendDataRequest", -3,
                 [&](ZarvComm& c) { return zarv::SendDataRequest(c, requestType, request, packetID); });
}

ZARV_API int ZARV_CALL Zarvup_SendDataRequestGroup(int32_t requestType, void* firstNode) {
  return Barrier("Zarvup_SendDataRequestGroup", -3,
                 [&](ZarvComm& c) { return zarv::SendDataRequestGroup(c, requestType, firstNode); });
}

ZARV_API int ZARV_CALL Zarvup_SendRawData(const uint8_t* bytes, uint32_t length, uint8_t flag) {
  return Barrier("Zarvup_SendRawData", -3,
                 [&](ZarvComm& c) { return zarv::SendRawData(c, bytes, length, flag); });
}

ZARV_API uint32_t ZARV_CALL Zarvup_GetPackID(void) {
  return Barrier("Zarvup_GetPackID", 0u, [&](ZarvComm&) { return zarv::NextPacketID(); });
}

}  // extern "C"
