// Quote updates (64, 72), simple indicators (33, 50), masked subscribe data (24, 25) and grouped symbols
// (29), decoded with the simulator's rules loaded.
// Input: a selector byte (type and debug log), then the body after the msgType.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zarvfuzz::LoadSimulatorRules();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return zarvfuzz::RunFamily(zarvfuzz::FamilyNamed("snapshot"), data, size);
}
