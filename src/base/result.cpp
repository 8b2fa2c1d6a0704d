#include "base/result.h"

#include "zarvcomm.h"

namespace zarv {

static_assert(ToPublicCode(Result::kOk) == ZARV_OK);
static_assert(ToPublicCode(Result::kAlreadyInitialized) == ZARV_E_ALREADY_INITIALIZED);
static_assert(ToPublicCode(Result::kBusy) == ZARV_E_BUSY);
static_assert(ToPublicCode(Result::kQueueMemory) == ZARV_E_QUEUE_MEMORY);
static_assert(ToPublicCode(Result::kNotReady) == ZARV_E_NOT_READY);
static_assert(ToPublicCode(Result::kNoObject) == ZARV_E_NO_OBJECT);
static_assert(ToPublicCode(Result::kSocket) == ZARV_E_SOCKET);
static_assert(ToPublicCode(Result::kRecvThread) == ZARV_E_RECV_THREAD);
static_assert(ToPublicCode(Result::kUnresolvable) == ZARV_E_UNRESOLVABLE);
static_assert(ToPublicCode(Result::kNoConnection) == ZARV_E_NO_CONNECTION);
static_assert(ToPublicCode(Result::kProxy401) == ZARV_E_PROXY_401);
static_assert(ToPublicCode(Result::kProxy) == ZARV_E_PROXY);
static_assert(ToPublicCode(Result::kProxyAuth) == ZARV_E_PROXY_AUTH);
static_assert(ToPublicCode(Result::kBadOptions) == ZARV_E_BAD_OPTIONS);
static_assert(ToPublicCode(Result::kInvalidRawData) == ZARV_E_ALREADY_INITIALIZED);

const char* ResultName(Result r) {
  switch (r) {
    case Result::kOk:
      return "ok";
    case Result::kAlreadyInitialized:
      return "already initialized";
    case Result::kBusy:
      return "busy";
    case Result::kQueueMemory:
      return "out of memory";
    case Result::kNotReady:
      return "not ready";
    case Result::kNoObject:
      return "no object";
    case Result::kSocket:
      return "socket failure";
    case Result::kRecvThread:
      return "receive thread failure";
    case Result::kUnresolvable:
      return "unresolvable";
    case Result::kNoConnection:
      return "no connection";
    case Result::kProxy401:
      return "proxy 401";
    case Result::kProxy:
      return "proxy failure";
    case Result::kProxyAuth:
      return "proxy authentication failure";
    case Result::kThreadStart:
      return "thread start failure";
    case Result::kBadOptions:
      return "bad options";
    case Result::kInvalidRawData:
      return "invalid raw data";
  }
  return "unknown";
}

}  // namespace zarv
