// Logs written to a private temporary root, read back by tests.
#pragma once

#include <string>

namespace zarvtest {

// A fresh temporary folder for the logs, removed with the object.
class TempLogRoot {
 public:
  // prefix names the folder under the temporary directory.
  explicit TempLogRoot(const std::string& prefix);
  ~TempLogRoot();
  TempLogRoot(const TempLogRoot&) = delete;
  TempLogRoot& operator=(const TempLogRoot&) = delete;

  // Points both logs at the root under logName, closes a debug log left open
  // and forgets what was written; with debug the switch file is written and
  // the debug log opened until the next Reset.
  void Reset(const char* logName, bool debug = false);
  // Everything written to the logs so far (the switch file left out).
  std::string Text() const;
  bool Contains(const std::string& text) const;

 private:
  std::string root_;
};

// A TempLogRoot with the debug log open for its whole life; the log is shut
// down before the folder goes.
class DebugLogRoot : public TempLogRoot {
 public:
  DebugLogRoot(const std::string& prefix, const char* logName);
  ~DebugLogRoot();
};

}  // namespace zarvtest
