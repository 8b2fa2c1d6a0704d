// Stand-in for the log until the log subsystem is linked: keeps error lines in
// memory so that tests can look for them.
#include "log_capture.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

#include "log/log.h"

namespace {
std::mutex g_mutex;
std::vector<std::string> g_lines;
}  // namespace

namespace zarv::log {

std::atomic<bool> g_debugOpen{false};

void InitModulePaths() {}
void Error(const char* fmt, ...) {
  char line[4096];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(line, sizeof(line), fmt, ap);
  va_end(ap);
  std::lock_guard<std::mutex> lock(g_mutex);
  g_lines.emplace_back(line);
}
void DebugWrite(const char*, ...) {}
void HexDump(const char*, const void*, size_t) {}
void UpdateDebugLog() {}
void Shutdown() {}
const char* ModuleFolder() { return ""; }
const char* RootFolder() { return ""; }
const char* ModuleStem() { return "zarv"; }
void ResetForTesting(const char*, const char*) {}

}  // namespace zarv::log

namespace zarv::test {

void ClearErrorLog() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_lines.clear();
}

bool ErrorLogContains(const std::string& text) {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (const std::string& line : g_lines) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace zarv::test
