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

// Runs fn on the object; an exception or a missing object (after unload) gives failed.
template <class T, class Fn>
T Guarded(const char* name, T failed, Fn fn) noexcept {
  try {
    ZarvComm* comm = Comm();
    if (comm == nullptr) return failed;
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

// The object's host operations answer public codes already (a positive system
// error number among them); the request paths below answer Results.
int PublicCode(int code) { return code; }
int PublicCode(Result r) { return ToPublicCode(r); }

// The barrier of the exports that return a code: every Result is mapped here, once.
template <class Fn>
int Barrier(const char* name, Result failed, Fn fn) noexcept {
  return Guarded(name, ToPublicCode(failed), [&](ZarvComm& c) { return PublicCode(fn(c)); });
}

// The send queue's result for the bytes.
Result Queue(ZarvComm& comm, const uint8_t* data, int64_t length) {
  return comm.LinkPart().SchedulePacket(data, length);
}

Result SendDataRequest(ZarvComm& comm, uint32_t requestType, void* request, uint32_t* packetID) {
  PacketPtr packet;
  const Result r = EncodeHostRequest(requestType, request, comm.IsConnected(), packetID, packet);
  if (!Ok(r) || !packet) return r;
  // The probe's answer carries the probe's packet ID back: the round trip of
  // status 960. Noted before queueing, since the answer may come back first.
  const bool probe = requestType == ZARV_REQ_PROBE;
  if (probe) Stats().NoteProbeSent(TrailerPacketID(*packet), comm.Tick32());
  const Result queued = Queue(comm, packet->data, packet->count);
  if (probe && !Ok(queued)) Stats().CancelProbe(TrailerPacketID(*packet));
  return queued;
}

Result SendDataRequestGroup(ZarvComm& comm, int32_t requestType, void* firstNode) {
  std::vector<uint8_t> frames;
  const Result r = EncodeHostRequestGroup(requestType, firstNode, comm.IsConnected(), frames);
  if (!Ok(r) || frames.empty()) return r;
  return Queue(comm, frames.data(), static_cast<int64_t>(frames.size()));
}

Result SendRawData(ZarvComm& comm, const uint8_t* bytes, uint32_t length, uint8_t flag) {
  if (!comm.IsConnected()) return Result::kNotReady;
  ZLOG_DEBUG("Rawdata Sent, bytes: %d", static_cast<int>(length));
  // Queuing nothing unchanged succeeds; wrapping nothing is the encoder's refusal.
  if (length == 0 && flag != 0) return Result::kOk;
  if (length == 0) {
    PacketPtr refused(CZarvEncoder::EncodeRawDataRequest(bytes, 0));
    return Result::kInvalidRawData;
  }
  if (bytes == nullptr || length > static_cast<uint32_t>(kMaxPacketBytes)) {
    ZLOG_HOST("SendRawData: invalid data 0x%p, %u", static_cast<const void*>(bytes), length);
    return Result::kInvalidRawData;
  }
  if (flag != 0) return Queue(comm, bytes, length);
  PacketPtr packet(CZarvEncoder::EncodeRawDataRequest(bytes, static_cast<int32_t>(length)));
  if (!packet) return Result::kInvalidRawData;
  return Queue(comm, packet->data, packet->count);
}

}  // namespace
}  // namespace zarv

using zarv::Barrier;
using zarv::Guarded;
using zarv::Result;
using zarv::ZarvComm;

extern "C" {

ZARV_API int ZARV_CALL Zarvup_Initialize(DataCallback callback, ConnectInfo* info) {
  return Barrier("Zarvup_Initialize", Result::kQueueMemory,
                 [&](ZarvComm& c) { return c.Initialize(callback, info); });
}

ZARV_API int ZARV_CALL Zarvup_Connect(ConnectInfo* info) {
  return Barrier("Zarvup_Connect", Result::kSocket, [&](ZarvComm& c) {
    ZLOG_DEBUG("Connect API Called.");
    return c.Connect(info);
  });
}

ZARV_API int ZARV_CALL Zarvup_DisConnect(void) {
  return Barrier("Zarvup_DisConnect", Result::kOk, [&](ZarvComm& c) { return c.Disconnect(); });
}

ZARV_API int ZARV_CALL Zarvup_SetWatchList(WatchItem* subscribeItems, uint32_t subscribeCount,
                                           WatchItem* unsubscribeItems, int32_t unsubscribeCount) {
  return Barrier("Zarvup_SetWatchList", Result::kOk, [&](ZarvComm& c) {
    ZLOG_DEBUG("SetWatchList Called.");
    return c.SetWatchList(subscribeItems, subscribeCount, unsubscribeItems, unsubscribeCount);
  });
}

ZARV_API int ZARV_CALL Zarvup_GetZarvStatus(int status, intptr_t* cell) {
  return Barrier("Zarvup_GetZarvStatus", Result::kOk,
                 [&](ZarvComm& c) { return c.GetZarvStatus(status, cell); });
}

ZARV_API int ZARV_CALL Zarvup_SendDataRequest(uint32_t requestType, void* request, uint32_t* packetID) {
  return Barrier("Zarvup_SendDataRequest", Result::kQueueMemory,
                 [&](ZarvComm& c) { return zarv::SendDataRequest(c, requestType, request, packetID); });
}

ZARV_API int ZARV_CALL Zarvup_SendDataRequestGroup(int32_t requestType, void* firstNode) {
  return Barrier("Zarvup_SendDataRequestGroup", Result::kQueueMemory,
                 [&](ZarvComm& c) { return zarv::SendDataRequestGroup(c, requestType, firstNode); });
}

ZARV_API int ZARV_CALL Zarvup_SendRawData(const uint8_t* bytes, uint32_t length, uint8_t flag) {
  return Barrier("Zarvup_SendRawData", Result::kQueueMemory,
                 [&](ZarvComm& c) { return zarv::SendRawData(c, bytes, length, flag); });
}

ZARV_API uint32_t ZARV_CALL Zarvup_GetPackID(void) {
  return Guarded("Zarvup_GetPackID", 0u, [&](ZarvComm&) { return zarv::NextPacketID(); });
}

}  // extern "C"
