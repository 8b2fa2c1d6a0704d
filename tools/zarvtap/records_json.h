// zarvtap's JSON form of every record the library delivers.
//
// The values are printed as the records hold them (prices already scaled by
// the library). Every array is bounded by its count and never followed through
// a null pointer; texts are escaped so that any bytes give valid JSON (bytes
// outside printable ASCII as \u00XX); doubles print in the shortest form of at
// most 15 significant digits (31.81, where the scaled price is 31.810000000000002),
// NaN and infinite ones as null.
// Large contents are cut so that one delivery stays one manageable line: a cut
// array is followed by "truncated<Name>" with the number of elements left out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "zarvcomm.h"

namespace zarvtap {

// Rows printed per series table.
inline constexpr int32_t kMaxJsonRows = 1000;
// Columns printed per series table.
inline constexpr int32_t kMaxJsonColumns = 1000;
// Cells printed per series table: wide tables print fewer rows (at least one).
inline constexpr int64_t kMaxJsonCells = 100000;
// Elements printed of any other list or array.
inline constexpr int32_t kMaxJsonElements = 10000;
// Bytes printed of a configuration file's content.
inline constexpr size_t kMaxJsonContentBytes = 65536;

struct JsonOptions {
  // Each quote indicator item also gets "name" ("last", "bid1", ...) where its
  // number has one in the quote feed (IndicatorName). Series columns stay
  // numbers only: K-line tables give 3, 5, 6 and 7 other meanings.
  bool names = false;
};

// The JSON value of the record delivered with msgType (packet) and its
// profile (may be null); "false" for a null record or a type without a record.
std::string RecordJson(int msgType, const void* profile, const void* packet, const JsonOptions& options = {});

// The quote feed's name of an indicator number (3 "last", 7 "prevClose", 11
// "bid1", 36 "askVolume1", ...), or null for a number without one.
const char* IndicatorName(uint16_t id);

// The statistics record (status 960) as one JSON object with "event":"stats";
// framesByType lists the types seen, by number.
std::string StatisticsJson(const ZarvStatistics& s);

// A JSON string of the bytes up to the first zero or maxLen, whichever comes first.
std::string JsonQuote(const char* text, size_t maxLen = SIZE_MAX);

// A JSON string of exactly len bytes (zeros included).
std::string JsonQuoteBytes(const char* bytes, size_t len);

// A JSON string of wide characters up to the first zero or maxLen.
std::string JsonQuoteWide(const wchar_t* text, size_t maxLen);

// The members "result":N and, for any result but 0, "error" with its ZarvErrorText.
std::string ResultJson(int result);

// A JSON number of at most 15 significant digits, or null for NaN and infinities.
std::string JsonDouble(double v);

}  // namespace zarvtap
