// K-lines (3, 5), minute trends (17) and recent deals (18), decoded with the simulator's rules loaded.
// Input: a selector byte (type and debug log), then the body after the msgType.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zarvfuzz::LoadSimulatorRules();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return zarvfuzz::RunFamily(zarvfuzz::FamilyNamed("series"), data, size);
}
