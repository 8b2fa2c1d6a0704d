// Price factor lookup for a security and an indicator.
#pragma once

#include <cstdint>

namespace zarv {

// Factor code (decimal places or a power of ten) for vornCode and indicator,
// from the loaded rules or the built-in defaults.
int32_t GetFactor(const char* vornCode, uint16_t indicator);

}  // namespace zarv
