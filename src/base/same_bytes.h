// Equality of two short byte ranges without a library call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zarv {

namespace same_bytes_detail {
inline uint64_t Word(const void* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof(w));
  return w;
}
}  // namespace same_bytes_detail

// memcmp(a, b, n) == 0. Security codes are about a dozen characters: eight
// bytes or more are compared a word at a time, the last word overlapping the
// one before, so a code takes two loads each instead of a call.
inline bool SameBytes(const void* a, const void* b, size_t n) {
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  if (n >= 8) {
    for (size_t i = 0; i + 8 < n; i += 8) {
      if (same_bytes_detail::Word(x + i) != same_bytes_detail::Word(y + i)) return false;
    }
    return same_bytes_detail::Word(x + n - 8) == same_bytes_detail::Word(y + n - 8);
  }
  for (size_t i = 0; i < n; ++i) {
    if (x[i] != y[i]) return false;
  }
  return true;
}

}  // namespace zarv
