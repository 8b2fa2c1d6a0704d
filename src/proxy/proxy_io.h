// Bounded reads and whole writes for the proxy handshakes, and a wiping text buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/socket.h"
#include "platform/socket_wait.h"

namespace zarv::proxyio {

// Bytes written, or -1 on a socket error; a send that writes nothing ends early.
using platform::SendAll;

// What ends a handshake's waits before their own bounds: a cancel set by
// another thread (null: none), and the bound of each TCP connect to the proxy
// (0: the system's).
struct Wake {
  const platform::CancelEvent* cancel = nullptr;
  uint32_t connectTimeoutMs = 0;
};

enum class ReadResult { kOk, kClosed, kError, kTimeout, kTooLong, kCancelled };

const char* ReadResultText(ReadResult r);

// Reads exactly n bytes; every wait bounded by the reply timeout and ended by wake's cancel.
ReadResult RecvExact(platform::SocketHandle s, void* data, size_t n, const Wake& wake);

// Reads an HTTP response header up to and including the first blank line, and not
// one byte beyond it (what follows belongs to the body or to the tunnel). At most
// maxBytes are read; kClosed with out empty means nothing arrived.
ReadResult ReadHttpHeader(platform::SocketHandle s, std::string& out, size_t maxBytes, const Wake& wake);

// Reads and drops n body bytes.
ReadResult DrainBody(platform::SocketHandle s, uint64_t n, const Wake& wake);

// Connects s to the proxy under wake: 0 or the socket error code.
int ConnectProxy(platform::SocketHandle s, const platform::NetAddress& address, uint16_t port,
                 const Wake& wake);

// Closes s and connects a fresh socket to the proxy; the connect result is only logged.
void ReconnectProxy(platform::SocketHandle& s, const platform::NetAddress& address, uint16_t port,
                    const Wake& wake);

// A text that overwrites every buffer it used: on growth, on Wipe and when destroyed.
class SecretString {
 public:
  explicit SecretString(size_t reserve = 512);
  ~SecretString();
  SecretString(const SecretString&) = delete;
  SecretString& operator=(const SecretString&) = delete;

  SecretString& Append(std::string_view text);
  SecretString& Append(const SecretString& text) { return Append(text.View()); }
  void Wipe();
  std::string_view View() const { return s_; }
  const char* data() const { return s_.data(); }
  size_t size() const { return s_.size(); }
  bool empty() const { return s_.empty(); }

 private:
  std::string s_;
};

// Wipes a std::string's whole buffer and empties it.
void WipeString(std::string& s);

}  // namespace zarv::proxyio
