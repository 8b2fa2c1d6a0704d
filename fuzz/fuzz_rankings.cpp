// Sector charts (9, 39, 52), sector order (34), paged and ranged rankings (40, 46, 51), condition sectors
// (43) and the server's subscription info (26).
// Input: a selector byte (type and debug log), then the body after the msgType.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return zarvfuzz::RunFamily(zarvfuzz::FamilyNamed("rankings"), data, size);
}
