// Arbitrary rule text into Load, then lookups for a few codes and for codes
// taken from the text itself. Each input gets a fresh rule set, then a copy.
#include <cstddef>
#include <cstdint>
#include <string>

#include "coderules/code_rule.h"
#include "coderules/factor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  zarv::CodeRule rules;
  const int32_t r = rules.Load(text, size);
  if (r != 0 && r != -1) __builtin_trap();  // registries stay parallel; memory is plentiful here

  static const char* const kCodes[] = {"600519.SH", "10000001.SH", "000001.SZ", "0700.HK", "*.*",
                                       "",          ".",           "OPTION.SH", "a.b.c"};
  int32_t sink = 0;
  for (const char* code : kCodes) {
    for (uint16_t indicator : {0, 3, 79, 699, 700, 65535}) sink += rules.LookupFactor(code, indicator);
  }
  // The first line's leading bytes as a code: reaches the paths the text itself created.
  std::string code(text, size < 40 ? size : 40);
  code = code.substr(0, code.find('\0'));
  sink += rules.LookupFactor(code.c_str(), 3);
  // The same text as a code through the classifiers and the factor fixes.
  for (uint16_t indicator : {3, 79, 228, 487}) {
    sink += zarv::AdjustRuleFactor(code.c_str(), indicator, rules.LookupFactor(code.c_str(), indicator));
    sink += zarv::FixFactor(code.c_str(), indicator, 2);
  }

  std::unique_ptr<zarv::CodeRule> copy = rules.Clone();
  if (copy->LookupFactor("600519.SH", 3) != rules.LookupFactor("600519.SH", 3)) __builtin_trap();
  // The copy keeps the default pattern, the special factors and one cell per registered map.
  const zarv::CodeRule* original = &rules;
  const zarv::CodeRule* cloned = copy.get();
  if ((original->DefaultInfo() == nullptr) != (cloned->DefaultInfo() == nullptr)) __builtin_trap();
  for (uint16_t indicator : {0, 3, 79, 699}) {
    if (original->Special(indicator) != cloned->Special(indicator)) __builtin_trap();
  }
  for (size_t i = 0; i < original->RegisteredMaps(); ++i) {
    sink += original->RegisteredCell(i) + static_cast<int32_t>(original->RegisteredMap(i).size());
  }
  copy->Load(text, size);  // a second load on top of the first
  return sink == -1 ? 1 : 0;
}
