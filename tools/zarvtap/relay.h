// zarvtap's recording relay. The host sees only decoded records, never the
// frames they came from, so to record what the server sent zarvtap points the
// library at this relay on 127.0.0.1 and the relay joins each connection to
// the real server. Bytes pass unchanged in both directions; the server's
// bytes are also cut into frames by the client's rule and appended to the
// recording with their arrival time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/recording.h"

namespace zarvtap {

struct Upstream {
  std::string host;
  uint16_t port = 443;
};

// The entries of a server list ("host[:port]" items, ',' within a group and
// ';' between groups; port 443 when none is named), in order. False with
// error set for an empty list, an empty entry or a bad port.
bool ParseServerList(const std::string& list, std::vector<Upstream>& out, std::string& error);

class RecordingRelay {
 public:
  RecordingRelay();
  ~RecordingRelay();
  RecordingRelay(const RecordingRelay&) = delete;
  RecordingRelay& operator=(const RecordingRelay&) = delete;

  // Connects to the first upstream that accepts a TCP connection within 5 s
  // (false when none does), listens on 127.0.0.1 (any free port) and starts
  // the relay thread. The first accepted connection is joined to that
  // upstream connection; later ones connect again in list order, and are
  // closed when no upstream accepts.
  bool Start(const std::vector<Upstream>& upstreams, zarvsim::RecordingWriter& writer, std::string& error);
  uint16_t Port() const;
  // Closes every connection and joins the thread; safe to call twice.
  void Stop();
  // Stops taking bytes from the server (nothing more is forwarded or
  // recorded), so that the recording ends with what the client was given.
  void Freeze();
  // Bytes of the server forwarded to the current client.
  uint64_t ForwardedBytes() const;
  // Why recording stopped early ("" while every frame was recorded).
  std::string Problem() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zarvtap
