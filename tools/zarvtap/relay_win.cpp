// The recording relay where no relay is built yet: --record reports that it
// is not available, everything else of zarvtap works.
#include "relay.h"

namespace zarvtap {

struct RecordingRelay::Impl {};

RecordingRelay::RecordingRelay() : impl_(std::make_unique<Impl>()) {}
RecordingRelay::~RecordingRelay() = default;

bool RecordingRelay::Start(const std::vector<Upstream>&, zarvsim::RecordingWriter&, std::string& error) {
  error = "--record is not available on this platform";
  return false;
}
uint16_t RecordingRelay::Port() const { return 0; }
void RecordingRelay::Stop() {}
void RecordingRelay::Freeze() {}
uint64_t RecordingRelay::ForwardedBytes() const { return 0; }
std::string RecordingRelay::Problem() const { return ""; }

}  // namespace zarvtap
