// The shared library as a host loads it: dlopen of libZarvComm.so (its load-time
// code opens the error log under the library's root, as shipped) and the
// exported C functions looked up by name. Used by the host-path benchmarks.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>

#include "zarvcomm.h"

namespace zarvbench {

class HostLibrary {
 public:
  using InitializeFn = int (*)(DataCallback, ConnectInfo*);
  using ConnectFn = int (*)(ConnectInfo*);
  using DisConnectFn = int (*)();
  using GetStatusFn = int (*)(int, intptr_t*);

  explicit HostLibrary(const char* path) {
    m_handle = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (m_handle == nullptr) {
      std::fprintf(stderr, "dlopen %s: %s\n", path, ::dlerror());
      return;
    }
    Initialize = reinterpret_cast<InitializeFn>(::dlsym(m_handle, "Zarvup_Initialize"));
    Connect = reinterpret_cast<ConnectFn>(::dlsym(m_handle, "Zarvup_Connect"));
    DisConnect = reinterpret_cast<DisConnectFn>(::dlsym(m_handle, "Zarvup_DisConnect"));
    GetZarvStatus = reinterpret_cast<GetStatusFn>(::dlsym(m_handle, "Zarvup_GetZarvStatus"));
  }
  ~HostLibrary() {
    if (m_handle != nullptr) ::dlclose(m_handle);
  }
  HostLibrary(const HostLibrary&) = delete;
  HostLibrary& operator=(const HostLibrary&) = delete;

  bool Ready() const {
    return m_handle != nullptr && Initialize != nullptr && Connect != nullptr && DisConnect != nullptr &&
           GetZarvStatus != nullptr;
  }

  // One whole frame decoded and delivered on this thread (status 710).
  int DecodeHere(const uint8_t* frame) {
    intptr_t cell = reinterpret_cast<intptr_t>(frame);
    return GetZarvStatus(ZARV_STATUS_DECODE, &cell);
  }

  InitializeFn Initialize = nullptr;
  ConnectFn Connect = nullptr;
  DisConnectFn DisConnect = nullptr;
  GetStatusFn GetZarvStatus = nullptr;

 private:
  void* m_handle = nullptr;
};

}  // namespace zarvbench
