/*
 * Passes non-empty buffers to explicit_bzero; null or zero length does nothing.
 */
#include <string.h>

#include "platform/secure_zero.h"

namespace zarv::platform {

void SecureZero(void* p, size_t n) {
  if (p != nullptr && n != 0) explicit_bzero(p, n);
}

}  // namespace zarv::platform
