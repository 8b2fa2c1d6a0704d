#include "proxy/proxy_io.h"

#include <chrono>

#include "log/log.h"
#include "platform/secure_zero.h"
#include "platform/socket_wait.h"
#include "proxy/proxy.h"

namespace zarv::proxyio {

namespace {

using Clock = std::chrono::steady_clock;

// One receive of at most n bytes, waiting no later than deadline.
ReadResult RecvSome(platform::SocketHandle s, void* data, size_t n, Clock::time_point deadline, size_t& got,
                    const Wake& wake) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return ReadResult::kTimeout;
  int w = platform::WaitReadable(s, static_cast<uint32_t>(left), wake.cancel);
  if (w == platform::kWaitCancelled) return ReadResult::kCancelled;
  if (w == 0) return ReadResult::kTimeout;
  if (w < 0) return ReadResult::kError;
  int64_t r = platform::Recv(s, data, n);
  if (r < 0) return ReadResult::kError;
  if (r == 0) return ReadResult::kClosed;
  got = static_cast<size_t>(r);
  return ReadResult::kOk;
}

Clock::time_point Deadline() { return Clock::now() + std::chrono::milliseconds(ProxyReplyTimeoutMs()); }

}  // namespace

const char* ReadResultText(ReadResult r) {
  switch (r) {
    case ReadResult::kOk:
      return "ok";
    case ReadResult::kClosed:
      return "connection closed";
    case ReadResult::kError:
      return "socket error";
    case ReadResult::kTimeout:
      return "timed out";
    case ReadResult::kTooLong:
      return "too long";
    case ReadResult::kCancelled:
      return "cancelled";
  }
  return "?";
}

ReadResult RecvExact(platform::SocketHandle s, void* data, size_t n, const Wake& wake) {
  auto* p = static_cast<uint8_t*>(data);
  const auto deadline = Deadline();
  size_t have = 0;
  while (have < n) {
    size_t got = 0;
    ReadResult r = RecvSome(s, p + have, n - have, deadline, got, wake);
    if (r != ReadResult::kOk) return r;
    have += got;
  }
  return ReadResult::kOk;
}

ReadResult ReadHttpHeader(platform::SocketHandle s, std::string& out, size_t maxBytes, const Wake& wake) {
  out.clear();
  const auto deadline = Deadline();
  // Byte by byte: a handshake reply is small, and nothing past the blank line may be taken.
  while (out.size() < maxBytes) {
    char c = 0;
    size_t got = 0;
    ReadResult r = RecvSome(s, &c, 1, deadline, got, wake);
    if (r != ReadResult::kOk) return r;
    out.push_back(c);
    if (c == '\n' && out.size() >= 4 && out.compare(out.size() - 4, 4, "\r\n\r\n") == 0)
      return ReadResult::kOk;
  }
  return ReadResult::kTooLong;
}

ReadResult DrainBody(platform::SocketHandle s, uint64_t n, const Wake& wake) {
  const auto deadline = Deadline();
  char buf[4096];
  while (n > 0) {
    size_t want = n < sizeof(buf) ? static_cast<size_t>(n) : sizeof(buf);
    size_t got = 0;
    ReadResult r = RecvSome(s, buf, want, deadline, got, wake);
    if (r != ReadResult::kOk) return r;
    n -= got;
  }
  return ReadResult::kOk;
}

int ConnectProxy(platform::SocketHandle s, const platform::NetAddress& address, uint16_t port,
                 const Wake& wake) {
  return platform::ConnectWaiting(s, address, port, wake.connectTimeoutMs, wake.cancel);
}

void ReconnectProxy(platform::SocketHandle& s, const platform::NetAddress& address, uint16_t port,
                    const Wake& wake) {
  platform::Close(s);
  s = platform::TcpSocketFor(address);
  if (s == platform::kInvalidSocket) {
    ZLOG_HOST("Failed to create a socket: %d", platform::LastSocketError());
    return;
  }
  int err = ConnectProxy(s, address, port, wake);
  if (err != 0) ZLOG_HOST("Proxy cannot connect, error no: %d", err);
}

SecretString::SecretString(size_t reserve) { s_.reserve(reserve); }

SecretString::~SecretString() { Wipe(); }

SecretString& SecretString::Append(std::string_view text) {
  // Growth is done by hand because std::string would free its old buffer unwiped. With capacity
  // 1024, 1000 characters and 100 more, the new buffer reserves 2200; the old one is wiped before
  // the swap.
  if (s_.size() + text.size() > s_.capacity()) {
    std::string bigger;
    bigger.reserve(2 * (s_.size() + text.size()));
    bigger.append(s_);
    Wipe();
    s_.swap(bigger);
  }
  s_.append(text);
  return *this;
}

void SecretString::Wipe() { WipeString(s_); }

void WipeString(std::string& s) {
  // Stretching to the capacity first also covers bytes beyond the current length, left by a longer
  // earlier text, and does not reallocate.
  s.resize(s.capacity());
  if (!s.empty()) platform::SecureZero(s.data(), s.size());
  s.clear();
}

}  // namespace zarv::proxyio
