// Zeroed heap blocks for the records every frame allocates, released with
// std::free like any other.
//
// glibc's calloc bypasses the per-thread cache that malloc and free share, so a
// record taken with calloc and freed after the callback walks the arena on
// every frame. Small blocks are taken with malloc and cleared here instead; the
// empty asm keeps the compiler from folding the pair back into calloc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace zarv {

inline constexpr size_t kZeroedAllocCached = 1024;  // larger blocks keep calloc

inline void* ZeroedAlloc(size_t count, size_t size) {
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  const size_t bytes = count * size;
  if (bytes == 0 || bytes > kZeroedAllocCached) return std::calloc(count, size);
  void* p = std::malloc(bytes);
  if (p == nullptr) return nullptr;
#if defined(__GNUC__) || defined(__clang__)
  __asm__ volatile("" : "+r"(p));
#endif
  std::memset(p, 0, bytes);
  return p;
}

}  // namespace zarv
