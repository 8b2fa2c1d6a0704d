// Overwrites memory that held a secret in a way the compiler may not drop.
#pragma once

#include <cstddef>

namespace zarv::platform {

void SecureZero(void* p, size_t n);

}  // namespace zarv::platform
