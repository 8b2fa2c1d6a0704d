// Security type classification and default decimal places of a vornCode.
#pragma once

#include <cstdint>

namespace zarv {

// The type text of a code ("index_sh", "HK", "futures", ...; "" when none applies).
// The result is a static text; it never needs freeing.
const char* SecurityType(const char* code);

// Default decimal places of a code's prices (0..8; -1 when no working memory).
int32_t PriceDecimals(const char* code);

// Decimal places the exchange uses for the code; false when the code has none.
bool ExchangeDecimals(const char* code, uint32_t& decimals);

bool IsTaiwanIndexCode(const char* code);
bool IsNetValueCode(const char* code);
bool IsIOPVCode(const char* code);
bool IsYieldCode(const char* code);
bool EndsWith(const char* text, const char* ending);

}  // namespace zarv
