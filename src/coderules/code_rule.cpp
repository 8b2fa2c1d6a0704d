// Rule file parsing, loading and the factor lookup of the rule set.
#include "coderules/code_rule.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include "log/log.h"

namespace zarv {

namespace {

// atoi-like: optional sign, then leading digits; no digits gives 0. Saturates
// instead of overflowing.
int64_t LeadingNumber(std::string_view s) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = (s[i++] == '-');
  int64_t v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    // The bound is tested before the digit is added, so the first 18 significant digits are kept
    // exactly and later ones are dropped. The result stays below 10^18, and neither the
    // multiplication nor the final negation can overflow.
    if (v < 100000000000000000LL) v = v * 10 + (s[i] - '0');
  }
  return negative ? -v : v;
}

// True for an empty view as well; ExpandRange turns empty bounds away with its own length check.
bool AllDigits(std::string_view s) {
  for (char ch : s) {
    if (ch < '0' || ch > '9') return false;
  }
  return true;
}

// Gives one part more than there are separators and keeps empty parts: "a,,b" gives "a", "" and
// "b", and an empty text gives one empty part. The parts are views into s, so its characters must
// outlive them.
std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

// Option codes are too many to list; every long SH/SZ pattern stands for all of them.
bool IsOptionPattern(const std::string& market, std::string_view pattern) {
  if (market != "SH" && market != "SZ") return false;
  const bool isRange = pattern.find('-') != std::string_view::npos;
  // The limit of 8 for a single pattern is the one Route applies to code numbers, so both sides
  // must change together. "10000001-10009999" has 17 characters and counts as an option range,
  // while "600000-600999" has 13 and does not.
  return isRange ? pattern.size() >= 16 : pattern.size() >= 8;
}

}  // namespace

// --- Parsing -----------------------------------------------------------------

int32_t RuleKindOf(std::string_view line) {
  // The tag may stand anywhere in the line and is matched exactly, including case. A tag with an
  // unknown name leaves the line a plain rule; only a missing closing brace makes it malformed.
  const size_t tag = line.find("{SC:");
  if (tag == std::string_view::npos) return kRulePlain;
  const size_t close = line.find('}', tag + 4);
  if (close == std::string_view::npos) return kRuleMalformed;
  const std::string_view name = line.substr(tag + 4, close - tag - 4);
  if (name == "DEFAULT") return kRuleDefault;
  if (name == "FIX") return kRuleFix;
  if (name == "UPDATEALL") return kRuleUpdateAll;
  if (name == "SPECIAL") return kRuleSpecial;
  return kRulePlain;
}

// Turns a range of equally long numbers into the prefixes that cover it, at most 20 of them. Every
// check comes before the first push_back, so on false out is unchanged and ParseRuleLine can still
// append the literal text.
bool ExpandRange(std::string_view low, std::string_view high, std::vector<std::string>& out) {
  if (low.size() != high.size() || !AllDigits(low) || !AllDigits(high)) return false;
  // Trailing columns that run from 0 to 9 are covered by the shorter prefix. For "600000" to
  // "603999" k falls from 6 to 3, which leaves 600 to 603 and thus four patterns. "000" to "999"
  // would leave no digit at all and is refused.
  size_t k = low.size();
  while (k > 0 && low[k - 1] == '0' && high[k - 1] == '9') --k;
  if (k < 1 || k > 18) return false;  // 18 digits always fit in 64 bits
  const int64_t a = LeadingNumber(low.substr(0, k));
  const int64_t b = LeadingNumber(high.substr(0, k));
  if (b < a || b - a >= 20) return false;
  for (int64_t n = a; n <= b; ++n) {
    // Starting from k zeros keeps leading zeros that the number itself has lost: with k = 3 the
    // value 2 becomes "002".
    std::string text(k, '0');
    int64_t v = n;
    for (size_t i = k; i > 0 && v > 0; --i, v /= 10) text[i - 1] = static_cast<char>('0' + v % 10);
    out.push_back(std::move(text));
  }
  return true;
}

bool ParseFactorList(std::string_view text, RuleLine& line) {
  // The line owns one map and one cell for all its patterns. The cell starts without a factor,
  // because only a DEFAULT rule sets one.
  line.ownedMap = std::make_unique<FactorMap>();
  line.ownedCell = std::make_unique<uint8_t>(kNoFactor);
  // An item has the form "3(2)": indicator 3, factor 2. Items without both brackets are passed
  // over rather than failing the line, so the map may end up empty.
  for (std::string_view item : Split(text, ',')) {
    const size_t open = item.find('(');
    if (open == std::string_view::npos) continue;
    const size_t close = item.find(')', open + 1);
    if (close == std::string_view::npos) continue;
    const int64_t indicator = LeadingNumber(item.substr(0, open));
    if (indicator < 0 || indicator > 0xFFFF) continue;  // no such indicator number
    // The number is cut to eight bits before the range check, so 12 stays 12 and -1 becomes 255;
    // both are then stored as 0.
    auto factor = static_cast<uint8_t>(LeadingNumber(item.substr(open + 1, close - open - 1)));
    if (factor > 9) factor = 0;
    line.ownedMap->emplace(static_cast<uint16_t>(indicator), factor);  // the first occurrence wins
  }
  // Every pattern of the line points at the same map and cell, so a later change made through one
  // pattern shows at all of them. The pointers stay good when Load moves the owners into the
  // registries, since the heap objects do not move. The entries must already have their final
  // number here.
  for (TagFactorInfo& entry : line.entries) {
    entry.factors = line.ownedMap.get();
    entry.defaultFactor = line.ownedCell.get();
  }
  return true;
}

bool ParseRuleLine(std::string_view text, RuleLine& line) {
  // Clears whatever a reused line still holds, so patterns and entries of an earlier parse cannot
  // mix with the new ones.
  line = RuleLine{};
  // The newline goes first, as a "\r\n" ending exposes its '\r' only after that.
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  std::string s;
  s.reserve(text.size());
  for (char ch : text) {
    if (ch != ' ' && ch != '\t') s.push_back(ch);
  }

  line.kind = RuleKindOf(s);
  if (line.kind == kRuleMalformed) return false;
  // The first colon of the line ends the market name, so a kind tag, which has a colon of its own,
  // has to come after it.
  const size_t colon = s.find(':');
  if (colon == std::string::npos) return false;
  line.market = s.substr(0, colon);

  const size_t open = s.find('[', colon + 1);
  if (open == std::string::npos) return false;
  const size_t close = s.find(']', open + 1);
  if (close == std::string::npos || close == open + 1) return false;
  std::vector<std::string> written;
  for (std::string_view p : Split(std::string_view(s).substr(open + 1, close - open - 1), ',')) {
    // Route looks such codes up as "OPTION", which is also what InsertPattern leaves of "OPTION*"
    // once the star is removed.
    written.emplace_back(IsOptionPattern(line.market, p) ? std::string_view("OPTION*") : p);
  }
  if (written.empty()) return false;

  const size_t lt = s.find('<', close + 1);
  if (lt == std::string::npos) return false;
  const size_t gt = s.find('>', lt + 1);
  if (gt == std::string::npos || gt == lt + 1) return false;

  // One written range can grow into several patterns, so the entries are sized only after this
  // loop.
  for (const std::string& p : written) {
    std::vector<std::string_view> parts = Split(p, '-');
    if (parts.size() == 2 && parts[0].size() == parts[1].size() &&
        ExpandRange(parts[0], parts[1], line.patterns)) {
      continue;
    }
    line.patterns.push_back(p);  // a failed range stays literal and matches no code
  }
  line.entries.resize(line.patterns.size());
  return ParseFactorList(std::string_view(s).substr(lt + 1, gt - lt - 1), line);
}

// --- The rule set --------------------------------------------------------------

CodeRule::CodeRule() { m_special.fill(kNoFactor); }

// Makes a deep copy that shares no map, cell or tree with this set. The copied trees still point
// at the source's records at first, so two tables from old to new addresses redirect each info.
std::unique_ptr<CodeRule> CodeRule::Clone() const {
  auto copy = std::make_unique<CodeRule>();
  copy->m_special = m_special;
  copy->m_nCells = m_nCells;
  // Offsets into the flat table are plain positions, not pointers, and therefore hold for the copy
  // without translation.
  copy->m_flat = m_flat;  // the copied infos keep their offsets
  copy->m_flatReady = m_flatReady;
  std::unordered_map<const FactorMap*, FactorMap*> maps;
  std::unordered_map<const uint8_t*, uint8_t*> cells;
  maps.reserve(m_mapRegistry.size());
  cells.reserve(m_cellRegistry.size());
  copy->m_mapRegistry.reserve(m_mapRegistry.size());
  copy->m_cellRegistry.reserve(m_cellRegistry.size());
  for (size_t i = 0; i < m_mapRegistry.size(); ++i) {
    copy->m_mapRegistry.push_back(std::make_unique<FactorMap>(*m_mapRegistry[i]));
    copy->m_cellRegistry.push_back(std::make_unique<uint8_t>(*m_cellRegistry[i]));
    maps.emplace(m_mapRegistry[i].get(), copy->m_mapRegistry.back().get());
    cells.emplace(m_cellRegistry[i].get(), copy->m_cellRegistry.back().get());
  }
  for (const auto& [market, tree] : m_trees) {
    auto treeCopy = std::make_unique<CodeTree>(*tree);
    treeCopy->ForEachInfo([&](TagFactorInfo& info) {
      // Every record a tree refers to is registered, so both look-ups succeed.
      auto m = maps.find(info.factors);
      auto c = cells.find(info.defaultFactor);
      info.factors = m == maps.end() ? nullptr : m->second;
      info.defaultFactor = c == cells.end() ? nullptr : c->second;
    });
    copy->m_trees.emplace(market, std::move(treeCopy));
  }
  // The default info lies inside a tree of the source, so the copy has to find its own in its own
  // "*" tree.
  if (m_pDefaultInfo != nullptr) {
    if (const CodeTree* star = copy->TreeOf("*")) copy->m_pDefaultInfo = star->Find("*", 1);
  }
  return copy;
}

const CodeTree* CodeRule::TreeOf(std::string_view market) const {
  auto it = m_trees.find(market);
  return it == m_trees.end() ? nullptr : it->second.get();
}

// Creates the market's tree on first use and counts its initial nodes at once. Any caller gets a
// tree it may alter, so lookups leave the flat table until BuildFlat runs again.
CodeTree& CodeRule::TreeFor(const std::string& market) {
  m_flatReady = false;  // the caller may change the tree
  auto it = m_trees.find(market);
  if (it == m_trees.end()) {
    it = m_trees.emplace(market, std::make_unique<CodeTree>()).first;
    m_nCells += it->second->NodeCount();
  }
  return *it->second;
}

void CodeRule::Register(std::unique_ptr<FactorMap> map, std::unique_ptr<uint8_t> cell) {
  // Room in all of them first, so that an allocation failure cannot leave them
  // of different lengths; by doubling, so that a load stays linear in its lines.
  if (m_mapRegistry.size() == m_mapRegistry.capacity() ||
      m_cellRegistry.size() == m_cellRegistry.capacity() ||
      (m_loading && m_reachedAfter.size() == m_reachedAfter.capacity())) {
    const size_t next = std::max<size_t>(16, 2 * m_mapRegistry.size());
    m_mapRegistry.reserve(next);
    m_cellRegistry.reserve(next);
    if (m_loading) m_reachedAfter.reserve(next);
    ++m_work.registryGrowths;
  }
  m_mapRegistry.push_back(std::move(map));
  m_cellRegistry.push_back(std::move(cell));
  if (m_loading) m_reachedAfter.push_back(m_line);
}

TagFactorInfo CodeRule::RegisterNew(uint8_t factor) {
  m_flatReady = false;
  auto map = std::make_unique<FactorMap>();
  auto cell = std::make_unique<uint8_t>(factor);
  const TagFactorInfo entry{map.get(), cell.get()};
  Register(std::move(map), std::move(cell));
  ++m_nCells;
  return entry;
}

void CodeRule::InsertPattern(const std::string& market, const std::string& pattern,
                             const TagFactorInfo& entry) {
  // "600*" is stored at the node of "600"; the lone "*" is the market's fallback node.
  auto length = static_cast<int32_t>(pattern.size());
  if (length > 1 && pattern.back() == '*') --length;
  CodeTree& tree = TreeFor(market);
  // Taken after TreeFor, which has already counted the nodes of a new tree; measuring earlier
  // would count them twice.
  const size_t before = tree.NodeCount();
  tree.Insert(pattern.data(), length, entry);
  m_nCells += tree.NodeCount() - before;
}

int32_t CodeRule::Load(const char* text, size_t length) {
  if (text == nullptr || length == 0) return -1;
  m_flatReady = false;
  m_work = LoadWork{};
  // Whatever way the load ends, the next one starts without this one's UPDATEALL state.
  struct EndOfLoad {
    CodeRule& rules;
    ~EndOfLoad() {
      rules.m_loading = false;
      rules.m_line = 0;
      std::vector<uint64_t>().swap(rules.m_reachedAfter);
      rules.m_pending.clear();
      rules.m_fixedAt.clear();
      rules.m_defaultReachedAfter.clear();
      rules.m_defaultMap = nullptr;
      rules.m_fixLine = 0;
      rules.m_fixSource = nullptr;
      rules.m_fixedByLine.clear();
    }
  } endOfLoad{*this};
  try {
    m_reachedAfter.reserve(m_mapRegistry.capacity());
    m_reachedAfter.assign(m_mapRegistry.size(), 0);
    m_loading = true;
    m_line = 0;
    m_defaultMap = m_pDefaultInfo != nullptr ? m_pDefaultInfo->factors : nullptr;
    if (m_defaultMap != nullptr) m_defaultReachedAfter[m_defaultMap] = kNeverReached;
    size_t start = 0;
    while (start < length) {
      const void* nl = std::memchr(text + start, '\n', length - start);
      const size_t end = nl ? static_cast<size_t>(static_cast<const char*>(nl) - text) : length;
      if (end - start > kMaxRuleLineChars) break;
      RuleLine line;
      if (ParseRuleLine(std::string_view(text + start, end - start), line)) {
        ++m_line;
        const size_t entries = line.ownedMap->size();
        Register(std::move(line.ownedMap), std::move(line.ownedCell));
        m_nCells += 1 + entries;
        if (ICRUpdate* handler = KindHandler(*this, line.kind)) handler->Apply(*this, line);
        if (m_pDefaultInfo == nullptr) {
          if (const CodeTree* star = TreeOf("*")) m_pDefaultInfo = star->Find("*", 1);
        }
        NoteDefaultMap();
        // Many lines replace what earlier ones added, so the set is only measured
        // once the replaced rules are gone; sweeping at twice the bound keeps the
        // sweeps' cost proportional to what the text adds.
        if (m_nCells > 2 * kMaxRuleCells) {
          DropUnreferenced();
          if (m_nCells > kMaxRuleCells) return -4;
        }
      }
      start = end + 1;
    }
    DropUnreferenced();
    if (m_nCells > kMaxRuleCells) return -4;
    if (m_pDefaultInfo == nullptr) return -1;
    if (m_mapRegistry.size() != m_cellRegistry.size()) return -2;
    DeriveIndicator79();
    BuildFlat();
    // The set is complete: lookups by code in a large tree no longer grow with
    // its size. A tiny tree stays in cache, where its walk is cheaper than the
    // probes; without memory for an index a tree is walked as before.
    for (auto& [market, tree] : m_trees) {
      if (tree->NodeCount() >= kIndexedTreeNodes) tree->BuildIndex();
    }
    return 0;
  } catch (const std::bad_alloc&) {
    ZLOG_ERROR("Load: out of memory");
    return -3;
  }
}

// Indicator 79 carries one decimal more than the price (indicator 3) of its rule.
void CodeRule::DeriveIndicator79() {
  for (size_t i = 0; i < m_mapRegistry.size(); ++i) {
    FactorMap& map = *m_mapRegistry[i];
    const size_t before = map.size();
    auto price = map.find(3);
    if (price != map.end()) {
      // A price factor of 2 gives indicator 79 the factor 3, replacing one written in the rule.
      // Without indicator 3 the cell, if set, takes the place of the price.
      map[79] = static_cast<uint8_t>(price->second + 1);
    } else if (*m_cellRegistry[i] < kNoFactor) {
      map[79] = static_cast<uint8_t>(*m_cellRegistry[i] + 1);
    }
    m_nCells += map.size() - before;
  }
}

// Only the trees lead to a map (the default rule is a tree's too), so a map that
// no tree holds cannot change a lookup: the maps of SPECIAL, UPDATEALL, FIX and
// DEFAULT lines, and those of rules a later line replaced at every pattern.
void CodeRule::DropUnreferenced() {
  std::unordered_set<const FactorMap*> referenced;
  size_t nodes = 0;
  for (auto& [market, tree] : m_trees) {
    nodes += tree->NodeCount();
    tree->ForEachInfo([&](TagFactorInfo& info) { referenced.insert(info.factors); });
  }
  size_t kept = 0;
  size_t entries = 0;
  for (size_t i = 0; i < m_mapRegistry.size(); ++i) {
    if (referenced.count(m_mapRegistry[i].get()) == 0) continue;
    entries += m_mapRegistry[i]->size();
    if (kept != i) {
      m_mapRegistry[kept] = std::move(m_mapRegistry[i]);
      m_cellRegistry[kept] = std::move(m_cellRegistry[i]);
      if (m_loading) m_reachedAfter[kept] = m_reachedAfter[i];
    }
    ++kept;
  }
  m_mapRegistry.resize(kept);
  m_cellRegistry.resize(kept);
  if (m_loading) m_reachedAfter.resize(kept);
  m_nCells = nodes + kept + entries;
  if (m_loading) ApplyPendingUpdates();
}

void CodeRule::NoteDefaultMap() {
  const FactorMap* now = m_pDefaultInfo != nullptr ? m_pDefaultInfo->factors : nullptr;
  if (now == m_defaultMap) return;
  // The map it replaces is an ordinary rule's from this line on.
  if (m_defaultMap != nullptr) m_defaultReachedAfter[m_defaultMap] = m_line;
  if (now != nullptr) m_defaultReachedAfter[now] = kNeverReached;
  m_defaultMap = now;
}

void CodeRule::ApplyPendingUpdates() {
  if (!m_pending.empty()) {
    struct Update {
      uint64_t line;
      uint16_t indicator;
      uint8_t factor;
    };
    std::vector<Update> newestFirst;
    newestFirst.reserve(m_pending.size());
    for (const auto& [indicator, update] : m_pending)
      newestFirst.push_back({update.line, indicator, update.factor});
    std::sort(newestFirst.begin(), newestFirst.end(),
              [](const Update& a, const Update& b) { return a.line > b.line; });
    for (size_t i = 0; i < m_mapRegistry.size() && m_nCells <= kMaxRuleCells; ++i) {
      FactorMap& map = *m_mapRegistry[i];
      uint64_t after = m_reachedAfter[i];
      if (auto d = m_defaultReachedAfter.find(&map); d != m_defaultReachedAfter.end()) after = d->second;
      // Every entry visited ends up in the map: the work is bounded by what the set holds.
      for (const Update& u : newestFirst) {
        if (u.line <= after) break;
        ++m_work.updateWrites;
        auto fixed = m_fixedAt.find({&map, u.indicator});
        if (fixed != m_fixedAt.end() && fixed->second > u.line) continue;  // a later FIX line set it
        if (map.insert_or_assign(u.indicator, u.factor).second) ++m_nCells;
      }
    }
  }
  m_pending.clear();
  m_fixedAt.clear();
  std::fill(m_reachedAfter.begin(), m_reachedAfter.end(), m_line);
  m_defaultReachedAfter.clear();
  if (m_defaultMap != nullptr) m_defaultReachedAfter[m_defaultMap] = kNeverReached;
}

// Lays each map out as one header word, entry count << 8 | cell, followed by its entries as
// indicator << 8 | factor. A map with 3 -> 2 and 79 -> 3 gives a header with count 2 and the words
// 770 and 20227. Lookups then read adjacent words instead of walking the map.
void CodeRule::BuildFlat() {
  m_flatReady = false;
  std::vector<uint32_t> flat;
  std::unordered_map<const FactorMap*, size_t> index;  // map -> its registry position
  size_t entries = 0;
  for (const auto& map : m_mapRegistry) entries += map->size();
  flat.reserve(m_mapRegistry.size() + entries);
  index.reserve(m_mapRegistry.size());
  std::vector<uint32_t> start(m_mapRegistry.size());
  for (size_t i = 0; i < m_mapRegistry.size(); ++i) {
    const FactorMap& map = *m_mapRegistry[i];
    start[i] = static_cast<uint32_t>(flat.size());
    index.emplace(&map, i);
    flat.push_back(static_cast<uint32_t>(map.size()) << 8 | *m_cellRegistry[i]);
    for (const auto& [indicator, factor] : map) flat.push_back(uint32_t{indicator} << 8 | factor);
  }
  if (flat.size() >= kNoFlat) return;  // cannot be: the set is bounded far below
  for (auto& [market, tree] : m_trees) {
    tree->ForEachInfo([&](TagFactorInfo& info) {
      // An info whose map and cell are not one registered pair keeps asking the map.
      auto it = index.find(info.factors);
      const bool paired = it != index.end() && m_cellRegistry[it->second].get() == info.defaultFactor;
      info.flat = paired ? start[it->second] : kNoFlat;
    });
  }
  // The table is published last. If an allocation above throws, m_flatReady is still false and
  // FactorOf goes on reading the maps.
  m_flat = std::move(flat);
  m_flatReady = true;
}

// Gives the map's factor for the indicator; when there is none, the rule's cell if withCell is
// set, otherwise kNoFactor. The flat table and the maps must give the same answer, since either
// path may serve a lookup.
inline uint8_t CodeRule::FactorOf(const TagFactorInfo* info, uint16_t indicator, bool withCell) const {
  if (info == nullptr) return kNoFactor;
  if (m_flatReady && info->flat != kNoFlat) {
    const uint32_t* at = m_flat.data() + info->flat;
    const uint32_t header = at[0];
    const uint32_t* entry = at + 1;
    const uint32_t* end = entry + (header >> 8);
    // With a zero factor byte the key is no greater than any word of its indicator, so the first
    // word not below it is the match if there is one. Indicator 3 has key 768 and stops at 770;
    // the comparison of the upper bits then rules out a higher indicator.
    const uint32_t key = uint32_t{indicator} << 8;
    // Most maps hold a handful of entries: a short scan; bisection for long ones.
    if (end - entry > 16) {
      entry = std::lower_bound(entry, end, key);
    } else {
      while (entry != end && *entry < key) ++entry;
    }
    if (entry != end && (*entry >> 8) == indicator) return static_cast<uint8_t>(*entry);
    return withCell ? static_cast<uint8_t>(header) : kNoFactor;
  }
  if (info->factors != nullptr) {
    auto it = info->factors->find(indicator);
    if (it != info->factors->end()) return it->second;
  }
  if (!withCell) return kNoFactor;
  return info->defaultFactor != nullptr ? *info->defaultFactor : kNoFactor;
}

// Does the part of a lookup that depends on the code alone, so one route can serve several
// indicators. It holds pointers into the trees and must not be used after the rules change.
CodeRoute CodeRule::Route(const char* code) const {
  CodeRoute route;
  if (code == nullptr || code[0] == '\0') return route;
  const char* dot = std::strrchr(code, '.');
  // The last dot separates number and market, as in "600000.SH". Without a dot the route stays
  // invalid, and Resolve gives 0 unless a special factor applies.
  if (dot == nullptr) return route;
  route.valid = true;
  std::string_view number(code, static_cast<size_t>(dot - code));
  const std::string_view market(dot + 1);
  // Option codes are too many to list; their rules sit under "OPTION*".
  if ((market == "SH" || market == "SZ") && number.size() >= 8) number = "OPTION";
  const CodeTree* tree = TreeOf(market);
  if (tree == nullptr) return route;
  route.hasTree = true;
  route.info = tree->FindFast(number.data(), static_cast<int32_t>(number.size()));
  route.fallback = tree->FindFast("*", 1);
  return route;
}

int32_t CodeRule::Resolve(const CodeRoute& route, uint16_t indicator) const {
  // A special factor beats every rule and is asked before validity, so it applies even to a code
  // that could not be split.
  if (indicator < kSpecialCount && m_special[indicator] < kNoFactor) return m_special[indicator];
  if (!route.valid) return 0;
  if (!route.hasTree) {
    if (m_pDefaultInfo != nullptr) {
      // The default rule's cell alone.
      const uint8_t cell =
          m_flatReady && m_pDefaultInfo->flat != kNoFlat
              ? static_cast<uint8_t>(m_flat[m_pDefaultInfo->flat])
              : (m_pDefaultInfo->defaultFactor != nullptr ? *m_pDefaultInfo->defaultFactor : kNoFactor);
      if (cell < kNoFactor) return cell;
    }
  } else {
    // The code's own rule is asked completely, map and then cell, before the market's "*" rule. A
    // cell set there therefore hides even an explicit entry of the fallback for the same
    // indicator.
    uint8_t f = FactorOf(route.info, indicator, true);
    if (f < kNoFactor) return f;
    f = FactorOf(route.fallback, indicator, true);
    if (f < kNoFactor) return f;
  }
  // Last stop: the default rule's map (its cell was asked above, where it applies).
  const uint8_t f = FactorOf(m_pDefaultInfo, indicator, false);
  return f < kNoFactor ? f : 0;
}

int32_t CodeRule::LookupFactor(const char* code, uint16_t indicator) const {
  return Resolve(Route(code), indicator);
}

// --- The rule kinds ----------------------------------------------------------

void CodeRule::Apply(CodeRule& rules, const RuleLine& line) {
  for (size_t i = 0; i < line.patterns.size() && i < line.entries.size(); ++i) {
    rules.InsertPattern(line.market, line.patterns[i], line.entries[i]);
  }
}

// Needs no reset of m_flatReady: special factors are not part of the flat table, and Resolve reads
// them directly.
void CodeRule::SetSpecial(const FactorMap& factors) {
  for (const auto& [indicator, factor] : factors) {
    if (indicator < kSpecialCount) m_special[indicator] = factor;
  }
}

void CodeRule::UpdateAll(const FactorMap& factors) {
  m_flatReady = false;
  if (m_loading) {
    // Applied when the load sweeps its registries (ApplyPendingUpdates).
    for (const auto& [indicator, factor] : factors)
      m_pending.insert_or_assign(indicator, PendingUpdate{m_line, factor});
    return;
  }
  const FactorMap* defaultMap = m_pDefaultInfo != nullptr ? m_pDefaultInfo->factors : nullptr;
  for (const auto& map : m_mapRegistry) {
    if (map.get() == defaultMap || map.get() == &factors) continue;
    const size_t before = map->size();
    for (const auto& [indicator, factor] : factors) (*map)[indicator] = factor;
    m_work.updateWrites += factors.size();
    m_nCells += map->size() - before;
  }
}

void CodeRule::SetFix(const RuleLine& line, const std::string& pattern, const FactorMap& factors) {
  if (pattern.empty()) return;  // nothing can be inserted for it
  m_flatReady = false;
  CodeTree& tree = TreeFor(line.market);
  const auto length = static_cast<int32_t>(pattern.size());
  const TagFactorInfo* info = tree.Find(pattern.data(), length);
  if (info == nullptr || info->factors == nullptr) {
    InsertPattern(line.market, pattern, RegisterNew(kNoFactor));
    info = tree.Find(pattern.data(), length);
    if (info == nullptr || info->factors == nullptr) return;
  }
  if (info->factors == &factors) return;
  if (m_loading) {
    // Many patterns of one line may lead to one rule (a prefix): writing the
    // same values into it again would cost patterns x factors for the line.
    if (m_fixLine != m_line || m_fixSource != &factors) {
      m_fixLine = m_line;
      m_fixSource = &factors;
      m_fixedByLine.clear();
    }
    if (!m_fixedByLine.insert(info->factors).second) return;
  }
  m_work.fixWrites += factors.size();
  const size_t before = info->factors->size();
  for (const auto& [indicator, factor] : factors) {
    (*info->factors)[indicator] = factor;
    // Over an UPDATEALL value still pending for this indicator.
    if (m_loading && m_pending.count(indicator) != 0) m_fixedAt[{info->factors, indicator}] = m_line;
  }
  m_nCells += info->factors->size() - before;
}

void CodeRule::SetDefault(const RuleLine& line, const std::string& pattern, uint8_t factor) {
  if (pattern.empty()) return;
  m_flatReady = false;
  CodeTree& tree = TreeFor(line.market);
  const TagFactorInfo* info = tree.Find(pattern.data(), static_cast<int32_t>(pattern.size()));
  // An existing rule keeps its map and only has its cell replaced, so the new factor answers just
  // for indicators the map lacks. Otherwise a new pair with an empty map is inserted, and its cell
  // answers for all of them.
  if (info != nullptr && info->factors != nullptr && info->defaultFactor != nullptr) {
    *info->defaultFactor = factor;
    return;
  }
  InsertPattern(line.market, pattern, RegisterNew(factor));
}

// The entries of a line share its one map, and applying a map again changes
// nothing: once per map, not once per pattern, so that a line's cost is its
// length and not patterns x factors.
void CRSpecial::Apply(CodeRule& rules, const RuleLine& line) {
  const FactorMap* applied = nullptr;
  for (const TagFactorInfo& entry : line.entries) {
    if (entry.factors == nullptr || entry.factors == applied) continue;
    rules.SetSpecial(*entry.factors);
    applied = entry.factors;
  }
}

void CRUpdateAll::Apply(CodeRule& rules, const RuleLine& line) {
  const FactorMap* applied = nullptr;
  for (const TagFactorInfo& entry : line.entries) {
    if (entry.factors == nullptr || entry.factors == applied) continue;
    rules.UpdateAll(*entry.factors);
    applied = entry.factors;
  }
}

void CRFix::Apply(CodeRule& rules, const RuleLine& line) {
  for (size_t i = 0; i < line.patterns.size() && i < line.entries.size(); ++i) {
    if (line.entries[i].factors != nullptr) rules.SetFix(line, line.patterns[i], *line.entries[i].factors);
  }
}

void CRDefault::Apply(CodeRule& rules, const RuleLine& line) {
  // The first entry speaks for the whole line, since ParseFactorList gives all of them the same
  // map.
  if (line.entries.empty() || line.entries[0].factors == nullptr) return;
  const FactorMap& factors = *line.entries[0].factors;
  // No pair at all: there is no factor to set, so the line changes nothing.
  if (factors.empty()) return;
  const uint8_t factor = factors.begin()->second;  // the lowest-numbered indicator's
  for (const std::string& pattern : line.patterns) rules.SetDefault(line, pattern, factor);
}

// The static handlers are shared by all rule sets; what a line changes goes into the rules object
// passed to Apply. A plain line is handled by the rule set itself, and for an unknown kind Load
// gets null and applies nothing.
ICRUpdate* KindHandler(CodeRule& rules, int32_t kind) {
  static CRSpecial special;
  static CRUpdateAll updateAll;
  static CRFix fix;
  static CRDefault byDefault;
  switch (kind) {
    case kRulePlain:
      return &rules;
    case kRuleSpecial:
      return &special;
    case kRuleUpdateAll:
      return &updateAll;
    case kRuleFix:
      return &fix;
    case kRuleDefault:
      return &byDefault;
    default:
      return nullptr;
  }
}

}  // namespace zarv
