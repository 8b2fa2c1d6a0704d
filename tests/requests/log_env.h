// Both logs of the request tests, written to a temporary root (see log_env.cpp).
#pragma once

#include <string>

namespace zarv::test {

// Everything written to the error and debug logs so far.
std::string LogText();
bool LogHas(const std::string& text);

}  // namespace zarv::test
