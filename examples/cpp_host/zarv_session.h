// A small RAII wrapper around the C interface: one Session per process owns
// the connection from construction to destruction, and hands every delivery
// to a std::function.
//
// Threads: the handler runs on the library's threads (receive, timer) and on
// the thread that calls Decode (status 710). The wrapper serialises the calls,
// so a handler needs no locking of its own, but it must return quickly and
// must not destroy the Session. Pointers it receives are valid only until it
// returns.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "zarvcomm.h"

namespace zarvexample {

struct Delivery {
  int msgType;
  uint32_t packetID;
  const DataProfile* profile;  // null for 505 and for messages that decoded to nothing
  const void* record;          // the decoded record of msgType, or null
};

class Session {
 public:
  using Handler = std::function<void(const Delivery&)>;

  // Initializes the library (or, if an earlier Session did, applies the new
  // settings) and connects. Throws std::runtime_error with the result code.
  Session(const std::string& servers, const std::string& user, Handler handler) {
    ConnectInfo info{};
    if (servers.size() >= sizeof info.AddressList || user.size() >= sizeof info.userName)
      throw std::runtime_error("server list or user name too long");
    std::snprintf(info.AddressList, sizeof info.AddressList, "%s", servers.c_str());
    std::snprintf(info.userName, sizeof info.userName, "%s", user.c_str());
    info.AddressCount = 1;
    {
      std::lock_guard<std::mutex> lock(Mutex());
      if (Current() != nullptr) throw std::runtime_error("one Session at a time");
      Current() = this;
      handler_ = std::move(handler);
    }
    // Initialize succeeds once per process; later sessions pass their settings to Connect.
    int rc = Zarvup_Initialize(&Session::Dispatch, &info);
    if (rc == ZARV_E_ALREADY_INITIALIZED)
      rc = Zarvup_Connect(&info);
    else if (rc == ZARV_OK)
      rc = Zarvup_Connect(nullptr);
    if (rc != ZARV_OK) {
      Detach();
      throw std::runtime_error("connect failed: " + std::to_string(rc));
    }
  }

  ~Session() {
    Detach();
    Zarvup_DisConnect();
  }

  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool Connected() const { return Zarvup_GetZarvStatus(ZARV_STATUS_CONNECTED, nullptr) == 1; }

  // Subscribes items (the library sorts each item's indicator array in place).
  void Subscribe(std::vector<WatchItem>& items) {
    Zarvup_SetWatchList(items.data(), static_cast<uint32_t>(items.size()), nullptr, 0);
  }

  // Sends one data request; returns the packet ID the answer will carry
  // (for the types that report it), or throws with the result code.
  uint32_t Request(uint32_t requestType, void* record) {
    uint32_t packetID = 0;
    const int rc = Zarvup_SendDataRequest(requestType, record, &packetID);
    if (rc != ZARV_OK) throw std::runtime_error("request failed: " + std::to_string(rc));
    return packetID;
  }

 private:
  static std::mutex& Mutex() {
    static std::mutex m;
    return m;
  }
  static Session*& Current() {
    static Session* current = nullptr;
    return current;
  }

  // After this no delivery reaches the handler, even one the library is about to make.
  void Detach() {
    std::lock_guard<std::mutex> lock(Mutex());
    if (Current() == this) Current() = nullptr;
  }

  static int Dispatch(int msgType, unsigned int packetID, void* profile, void* packet) {
    std::lock_guard<std::mutex> lock(Mutex());
    Session* s = Current();
    if (s == nullptr || !s->handler_) return 0;
    try {
      s->handler_(Delivery{msgType, packetID, static_cast<const DataProfile*>(profile), packet});
    } catch (...) {
      // No exception may cross back into the library.
    }
    return 0;
  }

  Handler handler_;
};

}  // namespace zarvexample
