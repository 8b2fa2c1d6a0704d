// A fresh temporary root with both logs pointed at it and the debug log
// switched on, for the life of the object; the root is removed afterwards.
#pragma once

#include <string>

namespace zarvtest {

class DebugLogRoot {
 public:
  // prefix names the folder under the temporary directory; logName names the logs.
  DebugLogRoot(const std::string& prefix, const char* logName);
  ~DebugLogRoot();
  DebugLogRoot(const DebugLogRoot&) = delete;
  DebugLogRoot& operator=(const DebugLogRoot&) = delete;

  // Everything written to either log so far.
  std::string Text() const;

 private:
  std::string root_;
};

}  // namespace zarvtest
