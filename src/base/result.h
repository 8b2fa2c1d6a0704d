// Results inside the library. Every layer returns these; the export boundary
// maps them once to the public ZARV_E_* codes (ToPublicCode).
#pragma once

#include <cstdint>

namespace zarv {

enum class Result : int8_t {
  kOk,
  kAlreadyInitialized,
  kBusy,            // a connect or disconnect is in progress
  kQueueMemory,     // out of memory while queuing
  kNotReady,        // not initialized, not connected, no server list, or a missing request record
  kNoObject,        // no object to act on, or a missing status cell
  kSocket,          // socket or send-thread failure
  kRecvThread,      // receive thread ended by a network error
  kUnresolvable,    // a name does not resolve
  kNoConnection,    // no server could be reached
  kProxy401,        // the proxy answered 401
  kProxy,           // proxy failure
  kProxyAuth,       // a proxy request or authentication step failed
  kThreadStart,     // a thread could not start: the caller hands on the platform's error number
  kBadOptions,      // an options or statistics record refused
  kInvalidRawData,  // raw data refused (none to wrap, null, too long) or its wrapping failed
};

// The public code of a result; values match enum ZarvResult in zarvcomm.h
// (checked by a static_assert where both are visible).
constexpr int ToPublicCode(Result r) {
  switch (r) {
    case Result::kOk:
      return 0;
    case Result::kAlreadyInitialized:
      return -1;
    case Result::kBusy:
      return -2;
    case Result::kQueueMemory:
      return -3;
    case Result::kNotReady:
      return -4;
    case Result::kNoObject:
      return -5;
    case Result::kSocket:
      return -10;
    case Result::kRecvThread:
      return -11;
    case Result::kUnresolvable:
      return -12;
    case Result::kNoConnection:
      return -20;
    case Result::kProxy401:
      return -21;
    case Result::kProxy:
      return -30;
    case Result::kProxyAuth:
      return -31;
    case Result::kThreadStart:
      return -10;  // only when no error number is at hand
    case Result::kBadOptions:
      return -40;
    case Result::kInvalidRawData:
      return -1;  // the code hosts have always seen for it
  }
  return -30;
}

constexpr bool Ok(Result r) { return r == Result::kOk; }

const char* ResultName(Result r);

}  // namespace zarv
