/*
 * Passes non-empty buffers to SecureZeroMemory; null or zero length does nothing.
 */
#include "platform/secure_zero.h"

#include <windows.h>

namespace zarv::platform {

void SecureZero(void* p, size_t n) {
  if (p != nullptr && n != 0) SecureZeroMemory(p, n);
}

}  // namespace zarv::platform
