#include "coderules/factor.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "base/same_bytes.h"
#include "base/tls_model.h"
#include "codec/sectype.h"
#include "coderules/rule_set.h"
#include "log/log.h"
#include "platform/thread_exit.h"

namespace zarv {
namespace {

struct IndicatorRange {
  uint16_t low;
  uint16_t high;
};

// Built-in decimal counts by indicator number; every number not listed takes
// the security's own count (so do the price fields 3..7 and 11..30).
constexpr IndicatorRange kZeroDecimals[] = {
    {1, 2},       {8, 10},      {31, 50},     {54, 56},     {59, 59},     {61, 72},     {76, 78},
    {88, 103},    {110, 122},   {124, 125},   {127, 127},   {129, 129},   {134, 149},   {152, 152},
    {154, 159},   {168, 173},   {179, 179},   {183, 183},   {185, 186},   {198, 199},   {202, 202},
    {204, 204},   {210, 210},   {213, 215},   {217, 219},   {232, 232},   {245, 245},   {250, 250},
    {266, 268},   {275, 275},   {277, 278},   {294, 296},   {298, 298},   {301, 301},   {303, 305},
    {308, 308},   {319, 321},   {324, 325},   {327, 348},   {350, 372},   {374, 376},   {379, 383},
    {386, 386},   {389, 390},   {392, 392},   {394, 395},   {397, 398},   {400, 401},   {403, 404},
    {409, 409},   {427, 428},   {438, 439},   {451, 451},   {463, 470},   {478, 479},   {481, 481},
    {483, 484},   {488, 490},   {497, 498},   {501, 502},   {541, 541},   {543, 543},   {548, 550},
    {554, 554},   {563, 563},   {567, 567},   {586, 605},   {607, 608},   {615, 619},   {623, 624},
    {647, 657},   {659, 660},   {662, 663},   {665, 667},   {673, 675},   {767, 767},   {769, 772},
    {774, 775},   {796, 796},   {804, 804},   {813, 813},   {817, 817},   {837, 839},   {868, 869},
    {871, 872},   {874, 875},   {878, 878},   {888, 890},   {899, 899},   {1025, 1030}, {1051, 1070},
    {1093, 1093}, {1095, 1097}, {1099, 1140}, {1161, 1200}, {1203, 1204}, {1206, 1207}, {1210, 1213},
    {1220, 1222}, {1227, 1228}, {1230, 1230}, {1241, 1253}, {1257, 1258}, {1260, 1265}, {1270, 1270},
};
constexpr IndicatorRange kTwoDecimals[] = {
    {184, 184}, {224, 225}, {287, 288}, {322, 323}, {456, 459},
    {461, 461}, {514, 520}, {747, 760}, {797, 797},
};
constexpr IndicatorRange kThreeDecimals[] = {
    {377, 378}, {447, 450}, {1031, 1050}, {1094, 1094}, {1098, 1098}, {1141, 1160},
};
constexpr IndicatorRange kFourDecimals[] = {
    {81, 82},     {174, 176},   {178, 178},   {180, 182},   {187, 197}, {203, 203},   {205, 208},
    {230, 231},   {233, 244},   {246, 249},   {252, 252},   {257, 265}, {269, 274},   {276, 276},
    {279, 279},   {281, 281},   {285, 286},   {289, 293},   {297, 297}, {299, 300},   {306, 307},
    {309, 309},   {313, 313},   {315, 318},   {349, 349},   {373, 373}, {385, 385},   {387, 387},
    {391, 391},   {393, 393},   {396, 396},   {399, 399},   {402, 402}, {406, 406},   {408, 408},
    {429, 429},   {460, 460},   {471, 472},   {474, 474},   {476, 477}, {482, 482},   {485, 486},
    {491, 496},   {503, 513},   {521, 540},   {542, 542},   {551, 553}, {606, 606},   {609, 609},
    {620, 620},   {622, 622},   {625, 627},   {630, 638},   {640, 646}, {658, 658},   {661, 661},
    {664, 664},   {671, 671},   {676, 739},   {773, 773},   {776, 795}, {798, 803},   {812, 812},
    {816, 816},   {866, 867},   {879, 879},   {887, 887},   {894, 897}, {1201, 1202}, {1205, 1205},
    {1208, 1209}, {1223, 1226}, {1254, 1256}, {1271, 1274},
};
constexpr IndicatorRange kFiveDecimals[] = {
    {150, 151},
    {621, 621},
};
constexpr IndicatorRange kSixDecimals[] = {
    {1073, 1083},
    {1086, 1086},
};

constexpr uint16_t kTableSize = 1275;  // one past the highest listed number
constexpr uint8_t kOwnDecimals = 0xFF;
constexpr uint8_t kOneMore = 0xFE;

template <size_t N>
constexpr void Fill(std::array<uint8_t, kTableSize>& table, const IndicatorRange (&ranges)[N],
                    uint8_t value) {
  for (const IndicatorRange& r : ranges) {
    for (uint32_t i = r.low; i <= r.high; ++i) {
      if (table[i] == kOwnDecimals) table[i] = value;  // the first listed group wins
    }
  }
}

constexpr std::array<uint8_t, kTableSize> MakeDefaultTable() {
  std::array<uint8_t, kTableSize> table{};
  for (auto& cell : table) cell = kOwnDecimals;
  table[79] = kOneMore;
  Fill(table, kZeroDecimals, 0);
  Fill(table, kTwoDecimals, 2);
  Fill(table, kThreeDecimals, 3);
  Fill(table, kFourDecimals, 4);
  Fill(table, kFiveDecimals, 5);
  Fill(table, kSixDecimals, 6);
  return table;
}

constexpr std::array<uint8_t, kTableSize> kDefaultTable = MakeDefaultTable();

static_assert(kDefaultTable[3] == kOwnDecimals && kDefaultTable[8] == 0 && kDefaultTable[174] == 4);
static_assert(kDefaultTable[1274] == 4 && kDefaultTable[1086] == 6 && kDefaultTable[621] == 5);

// What FixFactor needs of SecurityType.
enum class TypeClass : int8_t { kUnknown = -1, kOther, kFutures, kBond };

TypeClass ClassOf(const char* type) {
  if (type == nullptr) return TypeClass::kOther;
  if (std::strcmp(type, "futures") == 0) return TypeClass::kFutures;
  if (std::strcmp(type, "bond_sz") == 0 || std::strcmp(type, "bond_sh") == 0) return TypeClass::kBond;
  return TypeClass::kOther;
}

// 751800..751819 on SH (suffix compared case-insensitively).
bool IsSpecialShBond(const char* code) {
  const char* dot = std::strrchr(code, '.');
  if (dot == nullptr) return false;
  const char* suffix = dot + 1;
  if (std::strlen(suffix) != 2 || (suffix[0] != 'S' && suffix[0] != 's') ||
      (suffix[1] != 'H' && suffix[1] != 'h')) {
    return false;
  }
  const size_t digits = static_cast<size_t>(dot - code);
  if (digits == 0 || digits > 9) return false;
  int32_t number = 0;
  for (const char* p = code; p < dot; ++p) {
    if (*p < '0' || *p > '9') return false;
    number = number * 10 + (*p - '0');
  }
  return number >= 751800 && number <= 751819;
}

// Indicators that FixFactor may change by security type; for every other one the
// (costly) classification cannot matter.
bool TypeMayMatter(uint16_t indicator) {
  return indicator == 8 || indicator == 9 || indicator == 10 || (indicator >= 31 && indicator <= 50) ||
         indicator == 54 || indicator == 55 || indicator == 59 || indicator == 228 || indicator == 452 ||
         indicator == 487;
}

}  // namespace

// ExchangeDecimals answers only for codes ending in ".SH", ".SZ", ".GF", ".JRF",
// ".DCI", ".IDC", ".FMM", ".XPE" or ".ZBC", that is for these suffixes after the
// last dot. Asking it about any other code costs a dozen suffix compares on every
// scaled value, so the suffix is checked first.
bool MayHaveExchangeDecimals(const char* vornCode) {
  const char* dot = std::strrchr(vornCode, '.');
  if (dot == nullptr) return false;
  const std::string_view s(dot + 1);
  if (s.size() == 2) return s == "SH" || s == "SZ" || s == "GF";
  if (s.size() == 3) return s == "JRF" || s == "DCI" || s == "IDC" || s == "FMM" || s == "XPE" || s == "ZBC";
  return false;
}

int32_t MoreDecimals(int32_t factor, int32_t k) {
  if (factor <= 0) return k;
  if (factor <= 9) return factor + k;
  const int32_t v = factor > k ? factor - k : k - factor;
  return v <= 10 ? 10 - v : v;
}

int32_t FewerDecimals(int32_t factor) {
  if (factor <= 0) return 11;  // no decimals left: times ten
  if (factor <= 10) return factor - 1;
  return factor + 1;
}

int32_t DefaultFactor(int32_t decimals, uint16_t indicator) {
  if (indicator >= kTableSize) return decimals;
  const uint8_t cell = kDefaultTable[indicator];
  if (cell == kOwnDecimals) return decimals;
  if (cell == kOneMore) return decimals + 1;
  return cell;
}

namespace {

// FixFactor with the security type's class obtained only when it can matter (typeOf()).
template <typename TypeOf>
int32_t FixFactorWith(const char* vornCode, uint16_t indicator, int32_t factor, TypeOf&& typeOf) {
  if (vornCode == nullptr) return factor;
  if ((indicator == 126 || indicator == 128) && std::strstr(vornCode, ".SHF") != nullptr) return 6;
  if (!TypeMayMatter(indicator)) return factor;
  const TypeClass type = typeOf();
  if (type == TypeClass::kFutures) {
    if (indicator == 8 || indicator == 10 || (indicator >= 31 && indicator <= 50) || indicator == 54 ||
        indicator == 55) {
      return MoreDecimals(factor, 2);
    }
    if (indicator == 9 || indicator == 59) return MoreDecimals(factor, 1);
    return factor;
  }
  if (type == TypeClass::kBond) {
    if (indicator != 487 && indicator != 228 && indicator != 452) return factor;
    ZLOG_DEBUG("FixFactor-- vorncode:%s , indIndex:%d, rawFactor:%d", vornCode, indicator, factor);
    return indicator == 487 ? MoreDecimals(factor, 1) : FewerDecimals(factor);
  }
  if (indicator == 487 && IsSpecialShBond(vornCode)) return 4;
  return factor;
}

}  // namespace

// What GetFactor learns about one code. Code-only facts stay valid for the same
// text; the route is valid for one rule snapshot. What a message about a code
// already answered reads (the code and the answers) comes first, three cache
// lines; the rest only when an answer is worked out.
struct alignas(64) FactorMemo {
  static constexpr size_t kMaxCode = 40;
  char code[kMaxCode + 1] = {};
  uint8_t length = kMaxCode;  // kMaxCode: holds nothing
  uint32_t hash = 0;          // of code, for the table's index
  uint32_t next = 0;          // memo number + 1 of the code asked about after this one last time
  FactorAnswers answers;      // valid for one snapshot generation
  uint64_t routeGeneration = 0;
  CodeRoute route;
  int8_t exchange = -1;  // -1 not asked, 0 none, 1 exchangeDecimals holds the count
  uint32_t exchangeDecimals = 0;
  bool haveDecimals = false;
  int32_t decimals = 0;
  TypeClass type = TypeClass::kUnknown;  // of SecurityType, once asked
  const char* longCode = nullptr;        // a code too long to keep, valid for the current call only

  bool Holds(const char* vornCode, size_t n) const {
    return n == length && n < kMaxCode && SameBytes(code, vornCode, n);
  }

  void Select(const char* vornCode, size_t n) {
    if (n == kMaxCode) {
      length = kMaxCode;
      longCode = vornCode;
      ++answers.switches;
      answers.valid = 0;  // a long code is never answered from here
      return;
    }
    longCode = nullptr;
    if (n == length && SameBytes(code, vornCode, n)) return;
    std::memcpy(code, vornCode, n);
    code[n] = '\0';
    length = static_cast<uint8_t>(n);
    ++answers.switches;
    answers.valid = 0;
    routeGeneration = 0;
    exchange = -1;
    haveDecimals = false;
    type = TypeClass::kUnknown;
  }

  int32_t Factor(const RuleSnapshot& rules, uint64_t generation, uint16_t indicator);
  int32_t Compute(const RuleSnapshot& rules, uint64_t generation, uint16_t indicator);
};

int32_t FactorMemo::Factor(const RuleSnapshot& rules, uint64_t generation, uint16_t indicator) {
  // The answer depends on the code, the snapshot and the indicator only. While
  // the debug log is open the answers are worked out again, so that the lines
  // their corrections write appear on every call as before.
  if (length == kMaxCode || log::DebugEnabled()) return Compute(rules, generation, indicator);
  int32_t kept = 0;
  if (answers.Find(indicator, generation, kept)) return kept;
  const int32_t factor = Compute(rules, generation, indicator);
  // Without rules, a failed decimal count (no memory) is asked again next time.
  if (!rules.loaded && !haveDecimals) return factor;
  if (answers.generation != generation) {
    answers.generation = generation;
    answers.valid = 0;
  }
  if (factor < INT8_MIN || factor > INT8_MAX) return factor;
  const size_t slot = indicator % FactorAnswers::kSlots;
  answers.indicator[slot] = indicator;
  answers.factor[slot] = static_cast<int8_t>(factor);
  answers.valid |= uint32_t{1} << slot;
  return factor;
}

int32_t FactorMemo::Compute(const RuleSnapshot& rules, uint64_t generation, uint16_t indicator) {
  if (length == kMaxCode) {
    // Nothing kept: the plain lookups.
    const char* vornCode = longCode != nullptr ? longCode : "";
    if (rules.loaded)
      return AdjustRuleFactor(vornCode, indicator, rules.rules->LookupFactor(vornCode, indicator));
    return FixFactor(vornCode, indicator, DefaultFactor(PriceDecimals(vornCode), indicator));
  }
  const char* vornCode = code;
  if (rules.loaded) {
    if (routeGeneration != generation) {
      route = rules.rules->Route(vornCode);
      routeGeneration = generation;
    }
    const int32_t r = rules.rules->Resolve(route, indicator);
    if (exchange < 0) {
      exchange = (MayHaveExchangeDecimals(vornCode) && ExchangeDecimals(vornCode, exchangeDecimals)) ? 1 : 0;
    }
    if (exchange == 0) return r;
    auto minimum = static_cast<int32_t>(exchangeDecimals);
    if (indicator == 79) ++minimum;
    return minimum > r ? minimum : r;
  }
  if (!haveDecimals) {
    decimals = PriceDecimals(vornCode);
    haveDecimals = decimals >= 0;  // -1 (no working memory) is asked again next time
  }
  return FixFactorWith(vornCode, indicator, DefaultFactor(decimals, indicator), [&] {
    if (type == TypeClass::kUnknown) type = ClassOf(SecurityType(vornCode));
    return type;
  });
}

namespace {

// The codes seen per thread: the same securities come back message after
// message, a feed carries thousands of them, and classifying one costs about a
// microsecond. Each code gets a memo of its own in blocks that never move
// (a SecurityFactors keeps a pointer into them across nested lookups), found
// through an open-addressed index of (hash, memo) pairs kept at most half
// full, so a frame finds its code in one or two probes whatever the number of
// codes. Memory grows with the codes seen, one block of kMemoBlock memos at a
// time, up to kMemoBlock * kMaxMemoBlocks codes (256 bytes each: 34 MiB with the index); a thread that
// meets more starts the table afresh, and the memos given out before notice it
// by their switch count. Codes too long to keep share one memo of their own.
// The table is on the heap: far too large for the static TLS block a loaded
// library may use. The hot pointer to it is initial-exec (no __tls_get_addr per
// lookup); the platform gives it back when the thread ends.
static_assert(offsetof(FactorMemo, answers) + sizeof(FactorAnswers) <= 192 && sizeof(FactorMemo) <= 256);

constexpr size_t kMemoBlock = 512;
constexpr size_t kMaxMemoBlocks = 256;
static_assert(kMemoBlock * kMaxMemoBlocks == 131072, "the memo bound the host guide states");

struct MemoTable {
  FactorMemo* blocks[kMaxMemoBlocks] = {};
  size_t blockCount = 0;
  size_t used = 0;            // memos handed to codes, in order
  uint64_t* index = nullptr;  // hash << 32 | (memo number + 1); 0 is empty
  size_t indexMask = 0;       // slots - 1
  uint32_t last = 0;          // memo number + 1 of the code found last; 0 none
  FactorMemo longMemo;

  ~MemoTable() {
    for (size_t i = 0; i < blockCount; ++i) delete[] blocks[i];
    delete[] index;
  }

  FactorMemo* Memo(size_t number) { return &blocks[number / kMemoBlock][number % kMemoBlock]; }

  // Room for one more memo: another block and an index at most half full, or
  // the table started afresh at the bound; false when memory runs out.
  bool MakeRoom() {
    if (used < blockCount * kMemoBlock) return true;
    if (blockCount == kMaxMemoBlocks) {
      std::memset(index, 0, (indexMask + 1) * sizeof(uint64_t));
      used = 0;
      last = 0;  // the successor numbers kept in the memos now point past used
      return true;
    }
    auto* block = new (std::nothrow) FactorMemo[kMemoBlock];
    if (block == nullptr) return false;
    const size_t need = 2 * (blockCount + 1) * kMemoBlock;
    if (need > indexMask + 1) {
      size_t slots = indexMask + 1 > 1 ? indexMask + 1 : kMemoBlock;
      while (slots < need) slots *= 2;
      auto* grown = new (std::nothrow) uint64_t[slots]();
      if (grown == nullptr) {
        delete[] block;
        return false;
      }
      for (size_t k = 0; k < used; ++k) {
        size_t at = Memo(k)->hash & (slots - 1);
        while (grown[at] != 0) at = (at + 1) & (slots - 1);
        grown[at] = (uint64_t{Memo(k)->hash} << 32) | (k + 1);
      }
      delete[] index;
      index = grown;
      indexMask = slots - 1;
    }
    blocks[blockCount++] = block;
    return true;
  }
};

ZARV_TLS_INITIAL_EXEC thread_local MemoTable* t_memos = nullptr;

void FreeMemoTable(void* table) {
  if (t_memos == table) t_memos = nullptr;  // a later lookup on this thread starts afresh
  delete static_cast<MemoTable*>(table);
}

MemoTable* Memos() {
  if (t_memos != nullptr) return t_memos;
  auto* table = new (std::nothrow) MemoTable;
  if (table == nullptr) return nullptr;
  if (!table->MakeRoom() || !platform::ReleaseAtThreadExit(&FreeMemoTable, table)) {
    delete table;
    return nullptr;
  }
  t_memos = table;
  return t_memos;
}

// A hash of a code's n bytes a word at a time (the last word overlapping the
// one before, as SameBytes reads them): a byte-at-a-time hash is a chain of a
// dozen multiplies on every message.
uint32_t CodeHash(const char* code, size_t n) {
  uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
  auto mix = [&h](uint64_t w) {
    h = (h ^ w) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  };
  if (n >= 8) {
    uint64_t w = 0;
    for (size_t i = 0; i + 8 < n; i += 8) {
      std::memcpy(&w, code + i, sizeof(w));
      mix(w);
    }
    std::memcpy(&w, code + n - 8, sizeof(w));
    mix(w);
  } else {
    uint64_t w = 0;
    for (size_t i = 0; i < n; ++i) w |= uint64_t{static_cast<uint8_t>(code[i])} << (8 * i);
    mix(w);
  }
  return static_cast<uint32_t>(h ^ (h >> 29));
}

// Remembers that the memo numbered number (from 0) followed the last one found.
FactorMemo* Found(MemoTable* table, size_t number) {
  const auto link = static_cast<uint32_t>(number + 1);
  if (table->last != 0) table->Memo(table->last - 1)->next = link;
  table->last = link;
  FactorMemo* memo = table->Memo(number);
  memo->longCode = nullptr;
  return memo;
}

// The memo for the first length characters of vornCode (no '\0' among them),
// selected for it; null when the table cannot be allocated or grown.
//
// A feed sends its securities in much the same order round after round, so
// the code that followed the previous one last time is tried first: its memo
// is read anyway, while the index slot of a table of many codes is a cache
// miss of its own before the memo's address is known. Only memos handed out
// since the last fresh start are tried (number below used), and those are the
// ones the index holds, so both ways find the same memo.
FactorMemo* MemoFor(const char* vornCode, size_t length) {
  MemoTable* table = Memos();
  if (table == nullptr) return nullptr;
  if (length >= FactorMemo::kMaxCode) {
    table->longMemo.Select(vornCode, FactorMemo::kMaxCode);
    return &table->longMemo;
  }
  if (table->last != 0) {
    const uint32_t guess = table->Memo(table->last - 1)->next;
    if (guess != 0 && guess <= table->used) {
      FactorMemo* memo = table->Memo(guess - 1);
      if (memo->Holds(vornCode, length)) {
        table->last = guess;
        memo->longCode = nullptr;
        return memo;
      }
    }
  }
  const uint32_t h = CodeHash(vornCode, length);
  size_t at = h & table->indexMask;
  for (uint64_t slot; (slot = table->index[at]) != 0; at = (at + 1) & table->indexMask) {
    if (static_cast<uint32_t>(slot >> 32) != h) continue;
    const size_t number = static_cast<uint32_t>(slot) - 1;
    if (table->Memo(number)->Holds(vornCode, length)) return Found(table, number);
  }
  if (table->used == table->blockCount * kMemoBlock) {
    const size_t before = table->indexMask;
    if (!table->MakeRoom()) return nullptr;
    if (table->indexMask != before || table->used == 0) {  // a new index or a fresh start: probe again
      at = h & table->indexMask;
      while (table->index[at] != 0) at = (at + 1) & table->indexMask;
    }
  }
  const size_t number = table->used++;
  table->index[at] = (uint64_t{h} << 32) | (number + 1);
  FactorMemo* memo = table->Memo(number);
  memo->Select(vornCode, length);
  memo->hash = h;
  memo->next = 0;
  return Found(table, number);
}

FactorMemo* MemoFor(const char* vornCode) {
  return MemoFor(vornCode, strnlen(vornCode, FactorMemo::kMaxCode));
}

// Without a memo table (no memory): the plain lookups, as for a code too long to keep.
int32_t UnkeptFactor(const RuleSnapshot& rules, const char* vornCode, uint16_t indicator) {
  if (rules.loaded)
    return AdjustRuleFactor(vornCode, indicator, rules.rules->LookupFactor(vornCode, indicator));
  return FixFactor(vornCode, indicator, DefaultFactor(PriceDecimals(vornCode), indicator));
}

}  // namespace

SecurityFactors::SecurityFactors(const char* vornCode)
    : SecurityFactors(vornCode, vornCode != nullptr ? strnlen(vornCode, FactorMemo::kMaxCode) : 0) {}

SecurityFactors::SecurityFactors(const char* vornCode, size_t length)
    : m_code(vornCode != nullptr ? vornCode : ""),
      m_length(vornCode != nullptr ? length : 0),
      m_generation(0) {
  m_rules = &CurrentRules(&m_generation);
  m_memo = MemoFor(m_code, m_length);
  m_answers = m_memo != nullptr ? &m_memo->answers : nullptr;
  m_switches = m_memo != nullptr ? m_memo->answers.switches : 0;
}

int32_t SecurityFactors::Lookup(uint16_t indicator) {
  // The snapshot in hand is still this thread's while nothing has been
  // published since: publish numbers only grow, and CurrentRules hands out
  // another snapshot only when the number differs from the one it holds.
  if (PublishedRulesGeneration() != m_generation) {
    m_rules = &CurrentRules(&m_generation);
  }
  if (m_memo == nullptr) return UnkeptFactor(*m_rules, m_code, indicator);
  // Another code may have taken the slot since (a body decoder asking about an option code).
  if (m_memo->answers.switches != m_switches || m_memo->length == FactorMemo::kMaxCode) {
    m_memo = MemoFor(m_code, m_length);  // selected for m_code again, in either slot of its pair
    m_answers = &m_memo->answers;
    m_switches = m_memo->answers.switches;
  }
  return m_memo->Factor(*m_rules, m_generation, indicator);
}

int32_t FixFactor(const char* vornCode, uint16_t indicator, int32_t factor) {
  return FixFactorWith(vornCode, indicator, factor, [vornCode] { return ClassOf(SecurityType(vornCode)); });
}

int32_t AdjustRuleFactor(const char* vornCode, uint16_t indicator, int32_t r) {
  uint32_t d = 0;
  if (vornCode == nullptr || !MayHaveExchangeDecimals(vornCode) || !ExchangeDecimals(vornCode, d)) return r;
  auto minimum = static_cast<int32_t>(d);
  if (indicator == 79) ++minimum;
  return minimum > r ? minimum : r;
}

int32_t GetFactor(const char* vornCode, uint16_t indicator) {
  uint64_t generation = 0;
  const RuleSnapshot& rules = CurrentRules(&generation);
  if (vornCode == nullptr) {
    return rules.loaded ? rules.rules->LookupFactor(nullptr, indicator) : DefaultFactor(0, indicator);
  }
  FactorMemo* memo = MemoFor(vornCode);
  if (memo == nullptr) return UnkeptFactor(rules, vornCode, indicator);
  return memo->Factor(rules, generation, indicator);
}

}  // namespace zarv
