// Price factor lookup for a security and an indicator.
//
// A factor is the factor code of FactorMultiplier/FactorRatio: 0..9 decimal
// places, 11..18 powers of ten. While the server's rules are loaded they decide
// (raised to the exchange's minimum); before that the factor comes from the
// code alone: its default decimal count, a per-indicator table, and corrections
// for futures and bonds.
#pragma once

#include <cstdint>

namespace zarv {

// Factor code for vornCode and indicator. Safe on any thread, also while a
// rule stream is being loaded; never blocks for longer than a pointer copy.
int32_t GetFactor(const char* vornCode, uint16_t indicator);

// The rule factor r raised to the exchange's decimal count (one more for 79).
int32_t AdjustRuleFactor(const char* vornCode, uint16_t indicator, int32_t r);

// False when ExchangeDecimals cannot give a count for the code (a cheap suffix test).
bool MayHaveExchangeDecimals(const char* vornCode);

// The built-in factor of an indicator for a security with decimals default decimals.
int32_t DefaultFactor(int32_t decimals, uint16_t indicator);

// Corrects a built-in factor for futures, bonds and the 7518xx.SH codes.
int32_t FixFactor(const char* vornCode, uint16_t indicator, int32_t factor);

// k decimals more / one decimal fewer, in factor-code terms (10 and up are powers of ten).
int32_t MoreDecimals(int32_t factor, int32_t k);
int32_t FewerDecimals(int32_t factor);

}  // namespace zarv
