// History trend (6), QE data (21) and history playback (44), decoded without rules.
// Input: a selector byte (type and debug log), then the body after the msgType.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return zarvfuzz::RunFamily(zarvfuzz::FamilyNamed("history"), data, size);
}
