// Control messages (48, 57-61, 80), the compressed envelope (54) and rule streams (105). A rule stream loads
// rules for the whole process, so each input starts again without any.
// Input: a selector byte (type and debug log), then the body after the msgType.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const zarvfuzz::Family& family = zarvfuzz::FamilyNamed("control");
  zarvfuzz::RunFamily(family, data, size);
  if (zarv::RulesLoaded()) zarv::ResetRulesForTesting();
  return 0;
}
