// The price factor rule set: rule lines, the per-market code trees, the lookup.
//
// A rule file line reads  MARKET:[PATTERN,...]<INDICATOR(FACTOR),...>{SC:KIND}
// (spaces and tabs ignored; the {SC:...} tag is optional):
//   MARKET   text before the first ":", matched against a code's suffix ("SH", "*" = default rule)
//   PATTERN  exact code, prefix "600*", the market fallback "*", or a range LOW-HIGH
//   KIND     SPECIAL, UPDATEALL, FIX or DEFAULT; none (or any other name) is a plain rule
// The text must hold the default rule *:[*]<...> for a load to succeed.
//
// A CodeRule is not thread-safe by itself. The process-wide set (rule_set.h)
// never changes a published CodeRule: a load works on a copy and publishes it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "coderules/mtree.h"

namespace zarv {

// A factor is a count of decimal places (0..9 from the file); 255 = not set.
inline constexpr uint8_t kNoFactor = 255;
inline constexpr int kSpecialCount = 700;
inline constexpr size_t kMaxRuleLineChars = 8191;
// The most cells (tree nodes, factor maps and their entries) a rule set may hold:
// some 30 MiB, and more than ten times what a large rule file needs. Loads only
// add, so without it a server could grow the set with every stream.
inline constexpr size_t kMaxRuleCells = 500000;
// Trees of at least this many nodes get an index by path at the end of a load:
// from a few hundred nodes on (a few hundred listed codes), one probe whose
// entry holds the answer beats a walk over nodes that no longer stay in cache.
inline constexpr size_t kIndexedTreeNodes = 256;

using FactorMap = std::map<uint16_t, uint8_t>;

inline constexpr uint32_t kNoFlat = 0xFFFFFFFF;

// What a code pattern leads to. Every pattern of one line shares the line's map
// and cell; both are owned by the CodeRule's registries, never by a tree.
// flat: where the same map and cell start in the rule set's flat copy, made
// when a load completes (kNoFlat: none, the map is asked).
struct TagFactorInfo {
  FactorMap* factors = nullptr;
  uint8_t* defaultFactor = nullptr;
  uint32_t flat = kNoFlat;
};

enum RuleKind : int32_t {
  kRuleMalformed = -1,
  kRulePlain = 0,
  kRuleSpecial = 1,
  kRuleUpdateAll = 2,
  kRuleFix = 3,
  kRuleDefault = 4,
};

struct RuleLine {
  std::string market;
  int32_t kind = kRulePlain;
  std::vector<std::string> patterns;   // after range expansion
  std::vector<TagFactorInfo> entries;  // one per pattern
  // The line's map and cell until Load moves them into the registries.
  std::unique_ptr<FactorMap> ownedMap;
  std::unique_ptr<uint8_t> ownedCell;
};

using CodeTree = MTree<char, TagFactorInfo>;
class CodeRule;

class ICodeRule {
 public:
  virtual ~ICodeRule() = default;
  virtual int32_t LookupFactor(const char* code, uint16_t indicator) const = 0;
  virtual void SetSpecial(const FactorMap& factors) = 0;
  virtual void SetFix(const RuleLine& line, const std::string& pattern, const FactorMap& factors) = 0;
  virtual void UpdateAll(const FactorMap& factors) = 0;
  virtual void SetDefault(const RuleLine& line, const std::string& pattern, uint8_t factor) = 0;
};

// How one parsed line acts on the rule set.
class ICRUpdate {
 public:
  virtual ~ICRUpdate() = default;
  virtual void Apply(CodeRule& rules, const RuleLine& line) = 0;
};

class CRSpecial final : public ICRUpdate {
 public:
  void Apply(CodeRule& rules, const RuleLine& line) override;
};
class CRUpdateAll final : public ICRUpdate {
 public:
  void Apply(CodeRule& rules, const RuleLine& line) override;
};
class CRFix final : public ICRUpdate {
 public:
  void Apply(CodeRule& rules, const RuleLine& line) override;
};
class CRDefault final : public ICRUpdate {
 public:
  void Apply(CodeRule& rules, const RuleLine& line) override;
};

// Where a code leads in the trees, computed once per code and reusable for every
// indicator of it. The pointers stay valid while the CodeRule object lives
// unchanged (they may point into a tree's index), as a published one does.
struct CodeRoute {
  bool valid = false;                       // a non-empty code with a "."
  bool hasTree = false;                     // its market has a tree
  const TagFactorInfo* info = nullptr;      // Find(number)
  const TagFactorInfo* fallback = nullptr;  // Find("*") of the market
};

// What the last Load did, for checks that its cost follows the text's size.
struct LoadWork {
  size_t registryGrowths = 0;  // times the registries were moved to a larger block
  size_t updateWrites = 0;     // map entries visited to apply UPDATEALL lines
  size_t fixWrites = 0;        // map entries written by FIX lines
};

// The kind table: kind 0 is the rule set itself (the plain rule), 1..4 the
// stateless handlers made once; null for any other kind.
ICRUpdate* KindHandler(CodeRule& rules, int32_t kind);

class CodeRule final : public ICodeRule, public ICRUpdate {
 public:
  CodeRule();
  CodeRule(const CodeRule&) = delete;
  CodeRule& operator=(const CodeRule&) = delete;

  // A deep copy: trees, registries, special factors; the copy's infos point at its own records.
  std::unique_ptr<CodeRule> Clone() const;

  // Loads length bytes of rule text (no terminator needed) on top of what is there.
  // 0 success, -1 no default rule (or empty text), -2 inconsistent registries,
  // -3 out of memory, -4 the set would pass kMaxRuleCells (after -3 and -4 the
  // object holds part of the text; callers drop it). A rule that a later line or
  // load replaces everywhere is freed, so loading the same text again adds nothing.
  int32_t Load(const char* text, size_t length);

  // Tree nodes, registered maps and their entries: what kMaxRuleCells bounds.
  size_t Cells() const { return m_nCells; }

  int32_t LookupFactor(const char* code, uint16_t indicator) const override;
  // LookupFactor in two halves: the code's route, then one indicator on it.
  CodeRoute Route(const char* code) const;
  int32_t Resolve(const CodeRoute& route, uint16_t indicator) const;
  void SetSpecial(const FactorMap& factors) override;
  void SetFix(const RuleLine& line, const std::string& pattern, const FactorMap& factors) override;
  void UpdateAll(const FactorMap& factors) override;
  void SetDefault(const RuleLine& line, const std::string& pattern, uint8_t factor) override;

  // The plain rule: inserts every pattern of the line into its market's tree.
  void Apply(CodeRule& rules, const RuleLine& line) override;

  const CodeTree* TreeOf(std::string_view market) const;  // null when the market has none
  CodeTree& TreeFor(const std::string& market);           // created when missing
  const TagFactorInfo* DefaultInfo() const { return m_pDefaultInfo; }
  uint8_t Special(uint16_t indicator) const {
    return indicator < kSpecialCount ? m_special[indicator] : kNoFactor;
  }
  size_t RegisteredMaps() const { return m_mapRegistry.size(); }
  const FactorMap& RegisteredMap(size_t i) const { return *m_mapRegistry[i]; }
  uint8_t RegisteredCell(size_t i) const { return *m_cellRegistry[i]; }
  // True while lookups read the flat copy made by the last completed load.
  bool FlatReady() const { return m_flatReady; }
  const LoadWork& Work() const { return m_work; }

 private:
  // A fresh empty map and a cell holding factor, registered, as an entry.
  TagFactorInfo RegisterNew(uint8_t factor);
  // Appends a map and its cell; the registries grow by doubling, and never to
  // different lengths.
  void Register(std::unique_ptr<FactorMap> map, std::unique_ptr<uint8_t> cell);
  // Applies the UPDATEALL lines recorded since the last sweep to the registered maps.
  void ApplyPendingUpdates();
  // After a line: notes a change of the default rule's map, which UPDATEALL spares.
  void NoteDefaultMap();
  void InsertPattern(const std::string& market, const std::string& pattern, const TagFactorInfo& entry);
  void DeriveIndicator79();
  // Frees the maps and cells that no tree refers to any more, then recounts the cells.
  void DropUnreferenced();
  // Lays out every registered map and its cell in m_flat and points the trees' infos at them.
  void BuildFlat();
  // The factor of info's map for indicator, else its cell's (withCell); kNoFactor when neither.
  uint8_t FactorOf(const TagFactorInfo* info, uint16_t indicator, bool withCell) const;

  std::map<std::string, std::unique_ptr<CodeTree>, std::less<>> m_trees;
  std::vector<std::unique_ptr<FactorMap>> m_mapRegistry;
  std::vector<std::unique_ptr<uint8_t>> m_cellRegistry;  // parallel to m_mapRegistry
  const TagFactorInfo* m_pDefaultInfo = nullptr;         // pattern "*" of market "*"
  std::array<uint8_t, kSpecialCount> m_special;
  size_t m_nCells = 0;  // kept up to date by every change, recounted by DropUnreferenced
  // The maps as they were when the last load completed, for lookups that do
  // not grow with the set: per map a header (entries << 8 | cell), then its
  // entries (indicator << 8 | factor) in ascending order, a cache line or two
  // where a map walk costs a miss per node. Any change after it is made
  // clears m_flatReady, and lookups ask the maps again.
  std::vector<uint32_t> m_flat;
  bool m_flatReady = false;

  // UPDATEALL within a load. Writing into every map at every such line would
  // cost lines x maps; instead each indicator keeps its last UPDATEALL value
  // and line, and each map the line after which such lines reach it (its own
  // line; for the default rule's map, the line that replaced it). A sweep
  // applies them to the maps that are left, newest first, so each map is
  // visited once per indicator it ends up holding.
  struct PendingUpdate {
    uint64_t line;
    uint8_t factor;
  };
  static constexpr uint64_t kNeverReached = UINT64_MAX;  // the default rule's map while it is that
  bool m_loading = false;
  uint64_t m_line = 0;                   // lines the running load has applied
  std::vector<uint64_t> m_reachedAfter;  // parallel to m_mapRegistry during a load
  std::unordered_map<const FactorMap*, uint64_t> m_defaultReachedAfter;  // current and former default maps
  const FactorMap* m_defaultMap = nullptr;  // the default rule's map as last seen
  std::unordered_map<uint16_t, PendingUpdate> m_pending;
  // Lines of FIX writes an UPDATEALL value already pending must not override.
  std::map<std::pair<const FactorMap*, uint16_t>, uint64_t> m_fixedAt;
  // The rules the running FIX line has written, for patterns that lead to a rule again.
  uint64_t m_fixLine = 0;
  const FactorMap* m_fixSource = nullptr;
  std::unordered_set<const FactorMap*> m_fixedByLine;
  LoadWork m_work;
};

bool ParseRuleLine(std::string_view text, RuleLine& line);
int32_t RuleKindOf(std::string_view line);
// Range LOW-HIGH of equal length into its prefixes; false (nothing added) unless
// both parts are digits, 1..18 significant positions remain and at most 20 values result.
bool ExpandRange(std::string_view low, std::string_view high, std::vector<std::string>& out);
// Creates the line's map and cell and fills the map from "3(2),4(2),...".
bool ParseFactorList(std::string_view text, RuleLine& line);

}  // namespace zarv
