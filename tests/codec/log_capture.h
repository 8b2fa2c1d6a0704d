// Error-log capture for the codec tests.
#pragma once

#include <string>

namespace zarv::test {

// Forgets every error line captured so far.
void ClearErrorLog();

// True when an error line captured since the last clear contains text.
bool ErrorLogContains(const std::string& text);

}  // namespace zarv::test
