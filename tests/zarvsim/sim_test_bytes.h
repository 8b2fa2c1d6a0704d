// Byte lists for the zarvsim tests, written as plain numbers.
#pragma once

#include <initializer_list>
#include <string>

#include "lib/server.h"

namespace zarvsim::simtest {

// Bytes from byte values given as ints, so that the lists need no casts.
inline Bytes B(std::initializer_list<int> v) {
  Bytes b;
  for (int x : v) b.push_back(static_cast<uint8_t>(x));
  return b;
}

// The characters of text, without a terminator.
inline Bytes T(const char* text) { return Bytes(text, text + std::char_traits<char>::length(text)); }

}  // namespace zarvsim::simtest
