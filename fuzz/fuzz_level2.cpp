// Level-2 bodies inside quote updates (64, 72), the order queues of history type 11 (21) and holo levels
// (23, 73), decoded without rules.
// Input: a selector byte (type and debug log), then the body after the msgType.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return zarvfuzz::RunFamily(zarvfuzz::FamilyNamed("level2"), data, size);
}
