// The report of an exception caught at the top of a library thread or a timer
// callback, shared by both systems.
#include <atomic>
#include <exception>

#include "platform/thread.h"

namespace zarv::platform {

namespace {
std::atomic<FaultReporter> g_reporter{nullptr};
}  // namespace

void SetFaultReporter(FaultReporter reporter) { g_reporter.store(reporter); }

void ReportCurrentException(const char* where) noexcept {
  const char* what = "an exception of unknown type";
  try {
    throw;
  } catch (const std::exception& e) {
    // Still valid here: the rethrown object is the one the caller handles.
    what = e.what();
  } catch (...) {
  }
  FaultReporter reporter = g_reporter.load();
  if (reporter == nullptr) return;
  try {
    reporter(where, what);
  } catch (...) {
    // The report is best effort; the thread it comes from must go on or end.
  }
}

}  // namespace zarv::platform
