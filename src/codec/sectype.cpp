// Security type and default price decimals, worked out from the code text.
//
// All tests are case-sensitive substring and range tests on the code; the order
// of the steps decides where ranges overlap, so each step list below is walked
// first to last.
#include "codec/sectype.h"

#include <cstring>
#include <string_view>

namespace zarv {
namespace {

using std::string_view;
using namespace std::string_view_literals;

// Both ends belong to the range.
struct NumRange {
  uint64_t first;
  uint64_t last;
};

template <size_t N>
bool InRanges(uint64_t n, const NumRange (&ranges)[N]) {
  for (const NumRange& r : ranges) {
    if (r.first <= n && n <= r.last) return true;
  }
  return false;
}

// Codes are short and hold a dot or two, and classifying one asks for some
// forty needles, most of them with a dot. A plain scan anchored on the
// needle's dot (its first character when it has none) rejects nearly every
// position at once, where a library search pays a call or two per needle.
bool Contains(string_view code, string_view needle) {
  // For the needle "NV.SH" the anchor is the dot at k = 2. In "510050NV.SH" the dot stands at d =
  // 8, so the comparison starts at 6 and runs to the end.
  const size_t n = needle.size();
  if (n == 0) return true;
  if (n > code.size()) return false;
  size_t k = 0;
  while (k < n && needle[k] != '.') ++k;
  if (k == n) k = 0;
  const char anchor = needle[k];
  // Starting at k keeps d - k from going below zero, and the upper bound keeps the whole needle
  // inside the code, so the comparison needs no checks of its own.
  for (size_t d = k; d + (n - k) <= code.size(); ++d) {
    if (code[d] != anchor) continue;
    const char* p = code.data() + (d - k);
    size_t i = 0;
    while (i < n && p[i] == needle[i]) ++i;
    if (i == n) return true;
  }
  return false;
}

template <size_t N>
bool ContainsAny(string_view code, const string_view (&needles)[N]) {
  for (string_view needle : needles) {
    if (Contains(code, needle)) return true;
  }
  return false;
}

template <size_t N>
bool EqualsAny(string_view text, const string_view (&list)[N]) {
  for (string_view item : list) {
    if (text == item) return true;
  }
  return false;
}

// An empty text counts as not numeric, so callers can pass the result on to DecimalValue without a
// separate test for emptiness.
bool AllDigits(string_view s) {
  if (s.empty()) return false;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return false;
  }
  return true;
}

// Decimal value of an all-digit text, saturating so that an overlong number
// falls into no range instead of wrapping into one.
uint64_t DecimalValue(string_view digits) {
  uint64_t v = 0;
  for (char ch : digits) {
    // The limit leaves room for v * 10 + 9, the largest next step. The input must have passed
    // AllDigits, because the characters are not checked here.
    if (v > (UINT64_MAX - 9) / 10) return UINT64_MAX;
    v = v * 10 + static_cast<uint64_t>(ch - '0');
  }
  return v;
}

// The text after the first dot; has == false when there is no dot.
string_view SuffixOf(string_view code, bool& has) {
  // The first dot decides, so "A.B.SH" yields "B.SH". The flag separates "ABC" from "ABC.", which
  // both give an empty suffix.
  const size_t dot = code.find('.');
  has = dot != string_view::npos;
  return has ? code.substr(dot + 1) : string_view();
}

// Without a dot find returns npos, and the whole code is the number part.
string_view NumberPartOf(string_view code) { return code.substr(0, code.find('.')); }

string_view View(const char* code) { return code != nullptr ? string_view(code) : string_view(); }

// Markers are searched for anywhere in the code, whereas the suffix lists are compared with the
// whole text after the first dot.
constexpr string_view kFuturesMarkers[] = {".SHF", ".DCE", ".CZC", ".CFE"};
constexpr string_view kOverseaFuturesMarkers[] = {".LME", ".IPE", ".CBT", ".CME",
                                                  ".CMX", ".NYM", ".NYB", ".BCE"};
constexpr string_view kSelfNamedSuffixes[] = {"HK", "HI", "SG", "VI", "SI", "SHB", "SZB", "EX", "OC", "CS",
                                              "FX", "NM", "L",  "N",  "O",  "A",   "CSI", "XT", "P"};
constexpr string_view kCurrencyMarkers[] = {"CNY", "USD", "EUR", "JPY", "GBP",
                                            "HKD", "CAD", "AUD", "NZD", "CHF"};
constexpr string_view kTaiwanIndexCodes[] = {"TWII.TW",   "TWOTC.TW", "TWMC.TW", "TW50.TW", "MTI.TW",
                                             "TWOTC.TWO", "TWDP.TW",  "TWEI.TW", "TWIT.TW"};

// Some of these tables overlap, and SecurityType settles that by its order of tests. For example,
// 159001 lies in kEtf and also in the wide 100000 to 299999 range of kBondSh, so the fund tables
// have to be asked before the bond tables.
constexpr NumRange kWarrant[] = {{30001, 39999}, {580001, 580999}};
constexpr NumRange kStockB[] = {{900901, 900999}, {200001, 200999}};
constexpr NumRange kClosedFund[] = {{150001, 150999}, {184600, 189799}, {500000, 509999}, {519000, 579999}};
constexpr NumRange kEtf[] = {{159001, 159999}, {510000, 518999}};
constexpr NumRange kLof[] = {{160000, 169999}};
constexpr NumRange kBondSz[] = {{100000, 139999}};
constexpr NumRange kBondSh[] = {{9000, 10999},  {18000, 20999},   {90000, 90999},
                                {99000, 99999}, {100000, 299999}, {751800, 751819}};
constexpr NumRange kBondRepo[] = {{131800, 131999}, {202001, 204999}};

// PriceDecimals applies this table and the funds table whatever the suffix is; the Sz and Sh
// tables count only together with their own suffix.
constexpr NumRange kThreeDecimalsAny[] = {
    {30001, 39999}, {580001, 580999}, {900901, 900999}, {200001, 200999}};
constexpr NumRange kThreeDecimalsFunds[] = {
    {150001, 150999}, {184600, 189799}, {159001, 159999}, {160000, 169999}};
constexpr NumRange kThreeDecimalsSz[] = {
    {9900, 19999}, {100000, 109999}, {111000, 112999}, {115000, 115999}, {120000, 129999}};
constexpr NumRange kThreeDecimalsSh[] = {{9000, 10999},    {18000, 20999},   {90000, 90999},  {99000, 99999},
                                         {100000, 299999}, {751800, 751819}, {500000, 579999}};
constexpr NumRange kIopvNumbers[] = {{159001, 159999}, {160000, 169999}, {510000, 519999}};

constexpr string_view kThreeDecimalMarkers[] = {".LME", ".IPE", ".CME", ".CMX", ".NYM", ".NYB", ".TCE"};
constexpr string_view kThreeDecimalSuffixes[] = {"HK",  "SG",  "OC",  "N",   "O",   "L",   "A",
                                                 "LME", "CME", "CBT", "CMX", "NYM", "ICE", "P"};
constexpr string_view kTwoDecimalSuffixes[] = {"HI", "NM", "CFE", "SHF", "DCE", "CZC", "MI"};
constexpr string_view kFourDecimalSuffixes[] = {"IR", "CS", "FX", "EX", "IB", "OF", "XT"};

// ".NHF" codes whose last "-" stands three characters before the first dot,
// followed by a digit 0-8 and a letter (contract month forms).
bool IsNhfMonthCode(string_view code) {
  // "AB-3F.NHF" passes: the dash is at 2, the dot at 5, and "3F" lies between them. The test dot <
  // 3 must come before dot - 3, which would wrap otherwise, and the fixed distance guarantees that
  // the two characters read below exist.
  const size_t dash = code.rfind('-');
  const size_t dot = code.find('.');
  if (dash == string_view::npos || dot == string_view::npos || dot < 3 || dash != dot - 3) return false;
  const char digit = code[dash + 1];
  const char letter = code[dash + 2];
  const bool isLetter = (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z');
  return digit >= '0' && digit <= '8' && isLetter;
}

}  // namespace

// A null argument gives false, while an empty ending matches any text.
bool EndsWith(const char* text, const char* ending) {
  if (text == nullptr || ending == nullptr) return false;
  const string_view t(text);
  const string_view e(ending);
  return t.size() >= e.size() && t.substr(t.size() - e.size()) == e;
}

bool IsNetValueCode(const char* code) {
  const string_view c = View(code);
  return Contains(c, "NV.SH") || Contains(c, "NV.SZ");
}

bool IsIOPVCode(const char* code) {
  const string_view c = View(code);
  // This has to come first, because a net value code ending in "NV.SZ" also contains "V.SZ" and
  // would pass the next test.
  if (Contains(c, "NV.")) return false;
  if (Contains(c, "V.SZ")) return true;
  if (!Contains(c, ".SH")) return false;
  const string_view number = NumberPartOf(c);
  if (!AllDigits(number)) return false;
  const uint64_t n = DecimalValue(number);
  // Only odd numbers count: 510051.SH is accepted and 510050.SH is not.
  return InRanges(n, kIopvNumbers) && (n % 2) == 1;
}

bool IsYieldCode(const char* code) {
  const string_view c = View(code);
  // The length limit keeps the copy inside upper, which has no terminator and is read through a
  // view of known length.
  if (c.empty() || c.size() >= 30) return false;
  char upper[32];
  for (size_t i = 0; i < c.size(); ++i) {
    const char ch = c[i];
    upper[i] = (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch;
  }
  const string_view u(upper, c.size());
  return Contains(u, "FP_") || Contains(u, "NP_") || Contains(u, "YTM_");
}

bool IsTaiwanIndexCode(const char* code) {
  const string_view c = View(code);
  // The fixed names are matched whole, exchange suffix included. The numbered forms below look
  // only at the text before the dot, so "TWSE01.TW" passes, while "TWSE.TW" fails because no
  // digits follow.
  if (EqualsAny(c, kTaiwanIndexCodes)) return true;
  const size_t dot = c.find('.');
  if (dot == string_view::npos) return false;
  const string_view before = c.substr(0, dot);
  size_t end = string_view::npos;
  if (size_t p = before.find("TWSE"); p != string_view::npos) {
    end = p + 4;
  } else if (size_t q = before.find("TWOTC"); q != string_view::npos) {
    end = q + 5;
  } else {
    return false;
  }
  return AllDigits(before.substr(end));
}

// On false decimals is left as it was, so the caller must look at the result first.
bool ExchangeDecimals(const char* code, uint32_t& decimals) {
  if (code == nullptr) return false;
  // Every ending asked for is a dot and a dot-free suffix: compare the text after the last dot.
  const string_view c(code);
  const size_t dot = c.rfind('.');
  if (dot == string_view::npos) return false;
  const string_view s = c.substr(dot + 1);
  // The length test picks out long codes: "12345678.SH" has 11 characters and gets 4, while
  // "600000.SH" has 9 and is left to the later rules of PriceDecimals.
  if (((s == "SH"sv || s == "SZ"sv) && c.size() >= 11) || s == "GF"sv || s == "JRF"sv || s == "DCI"sv ||
      s == "IDC"sv || s == "FMM"sv) {
    decimals = 4;
    return true;
  }
  if (s == "XPE"sv || s == "ZBC"sv) {
    decimals = 2;
    return true;
  }
  return false;
}

// Returns static text that must not be freed, or "" when no rule fits. Tests on markers come
// first, then the suffix alone, and finally the number together with the suffix.
const char* SecurityType(const char* code) {
  const string_view c = View(code);
  if (ContainsAny(c, kFuturesMarkers) || (Contains(c, "CR") && Contains(c, ".UX"))) return "futures";
  if (ContainsAny(c, kOverseaFuturesMarkers)) return "oversea_futures";
  // Must run before the number is cut out: "519001NV.SH" would leave "519001N", which is not
  // numeric and would end as "".
  if (IsNetValueCode(code)) return "open_fund";
  // Tested early because the ".IB" branch further down would call such a code "FX" or "bond_ib".
  if (Contains(c, "ONS.IB")) return "fx_ons";

  bool hasDot = false;
  const string_view suffix = SuffixOf(c, hasDot);
  if (!hasDot) return "";
  for (string_view s : kSelfNamedSuffixes) {
    if (suffix == s) return s.data();  // the literals end in a NUL
  }
  if (suffix == "TW" || suffix == "TWO") return "TW";
  if (suffix == "OF") return "open_fund";

  const size_t dot = c.find('.');
  string_view number;
  // Three layouts carry a number. "AB_600000.SH" gives the part between underscore and dot,
  // "159001V.SZ" the part before "V.", and any other code the part before the dot.
  if (const size_t underscore = c.find('_'); underscore != string_view::npos) {
    // Rejects an empty number and also an underscore behind the dot, where the length computed
    // below would wrap.
    if (dot <= underscore + 1) return "";
    number = c.substr(underscore + 1, dot - underscore - 1);
  } else if (const size_t v = c.find("V."); v != string_view::npos) {
    if (v == 0) return "";
    number = c.substr(0, v);
  } else {
    if (dot == 0) return "";
    number = c.substr(0, dot);
  }

  if (!AllDigits(number)) {
    // Names without a plain number still have a type under "IB": "USDCNY.IB" is "FX" because it
    // holds a currency marker, and the rest are "bond_ib".
    if (suffix == "IB") return ContainsAny(number, kCurrencyMarkers) ? "FX" : "bond_ib";
    return "";
  }
  const uint64_t n = DecimalValue(number);
  const bool sh = suffix == "SH";
  const bool sz = suffix == "SZ";
  if (InRanges(n, kWarrant)) return "warrant";
  if (InRanges(n, kStockB)) return "stock_b";
  // Leading zeros vanish in n, so the suffix has to separate the two uses of small numbers:
  // 000001.SH is "index_sh", while 000001.SZ falls through to "stock_a".
  if (sh && n >= 1 && n <= 999) return "index_sh";
  if (sz && n >= 399001 && n <= 399999) return "index_sz";
  if (InRanges(n, kClosedFund)) return (sh || sz) ? "close_fund" : "open_fund";
  if (InRanges(n, kEtf)) return "etf";
  if (InRanges(n, kLof)) return "lof";
  if (sz && InRanges(n, kBondSz)) return "bond_sz";
  if (sh && InRanges(n, kBondSh)) return "bond_sh";
  if (InRanges(n, kBondRepo)) return "bond_r";
  if (suffix == "IB") return "bond_ib";
  if (suffix == "00") return "bond_sb";
  // What no range claims is a share, such as 600000.SH.
  return "stock_a";
}

// The first matching rule wins, so special cases stand before the general suffix lists and number
// ranges. The result is 0 for a null or empty code and for one without a dot that no marker rule
// matched.
int32_t PriceDecimals(const char* code) {
  const string_view c = View(code);
  if (IsIOPVCode(code)) return 3;
  if (Contains(c, ".UX")) return 4;
  // Has to precede the suffix lists, where "CFE" means 2 decimals.
  if (c.size() >= 2 && c.front() == 'T' && Contains(c, ".CFE")) return 3;
  if (c.size() >= 3 && c.substr(0, 3) == "CGB" && Contains(c, ".VI")) return 4;
  if (c.size() > 5 && Contains(c, ".SH") && c.substr(0, 3) == "751") return 3;
  if (IsNetValueCode(code) || IsYieldCode(code)) return 4;
  if (uint32_t d = 0; ExchangeDecimals(code, d)) return static_cast<int32_t>(d);

  if (ContainsAny(c, kThreeDecimalMarkers)) return 3;
  if (Contains(c, ".BOC") || Contains(c, ".MSB")) return 5;
  if (Contains(c, ".OO")) return 2;
  if (Contains(c, ".GBM")) return 4;
  if (Contains(c, ".CNI")) return 5;
  if (Contains(c, ".NHF") && IsNhfMonthCode(c)) return 4;
  if (Contains(c, ".HTF")) return 4;

  bool hasDot = false;
  const string_view suffix = SuffixOf(c, hasDot);
  if (!hasDot) return 0;
  if (EqualsAny(suffix, kThreeDecimalSuffixes)) return 3;
  if (EqualsAny(suffix, kTwoDecimalSuffixes)) return 2;
  if (EqualsAny(suffix, kFourDecimalSuffixes)) return 4;
  // "TW50.TW" is a listed index and gets 2, while "2330.TW" gets 3.
  if (suffix == "TW" || suffix == "TWO") return IsTaiwanIndexCode(code) ? 2 : 3;
  if (suffix == "XX") return 0;
  if (suffix == "DC") return 8;

  const string_view number = NumberPartOf(c);
  // front() is valid here, since a code that has a dot cannot be empty.
  if (c.front() == '.') return 0;
  if (!AllDigits(number)) return 2;
  const uint64_t n = DecimalValue(number);
  const bool sh = suffix == "SH";
  const bool sz = suffix == "SZ";
  if (InRanges(n, kThreeDecimalsAny)) return 3;
  // Comes before the closing rules as an explicit case for SZ numbers from 399001 to 399999, none
  // of which lie in the table asked just above.
  if (sz && n >= 399001 && n <= 399999) return 2;
  if (InRanges(n, kThreeDecimalsFunds)) return 3;
  if (sz && InRanges(n, kThreeDecimalsSz)) return 3;
  if (sh && InRanges(n, kThreeDecimalsSh)) return 3;
  if (InRanges(n, kBondRepo)) return 3;
  // Settles what no table claimed: 000001.SZ is below 9900 and 600000.SH above 127000, so both get
  // 2. Numbers from 9900 to 126999 go on to the last line, as do "IB" codes of any size, so
  // 180210.IB gets 3.
  if ((n < 9900 || n >= 127000) && suffix != "IB") return 2;
  return IsYieldCode(code) ? 4 : 3;
}

}  // namespace zarv
