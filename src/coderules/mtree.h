// Character tree (trie) of one market: code patterns -> factor records.
//
// Find walks as deep as the text allows and answers with the node where the
// walk stopped, flagged or not: there is deliberately no fallback to a flagged
// node higher up (a tree holding "600" and "600519" answers 600518 with null).
//
// BuildIndex, called once the tree is complete (a rule load), adds a hash table
// of every node's path: Find then probes the whole text and, when that is not a
// path, the longest prefix that is (paths are closed under prefixes), a few
// probes in place of two dependent cache misses per character once the tree
// outgrows the cache. Each entry carries a copy of its node's info, so that
// FindFast answers from the entry alone. Any change to the tree drops the index.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <new>
#include <utility>
#include <vector>

namespace zarv {

template <typename K, typename V>
class MTree {
 public:
  struct Node {
    std::vector<std::pair<K, uint32_t>> children;  // ordered by character; indices into the pool
    V info{};
    bool hasInfo = false;
  };

  MTree() : m_nodes(1) {}
  // Copies are deep: the pool holds indices, not pointers. Infos are copied as they are.
  MTree(const MTree&) = default;
  MTree& operator=(const MTree&) = delete;

  // Nodes live in a flat pool, so a deep pattern cannot recurse on destruction.
  virtual ~MTree() = default;

  // Stores a copy of info at the node of text (replacing any); null for an empty text.
  virtual V* Insert(const K* text, int32_t length, const V& info) {
    if (text == nullptr || length < 1) return nullptr;
    Node* node = MakePath(text, length);
    node->info = info;
    node->hasInfo = true;
    return &node->info;
  }

  // The info of the node where the walk stops, or null when that node holds none.
  // The pointer stays valid while the tree lives (the pool never moves a node).
  virtual const V* Find(const K* text, int32_t length) const {
    if (!m_index.empty() && text != nullptr && length > 0 && length <= kIndexedLength) {
      const Node& node = m_nodes[IndexedStop(text, length)];
      return node.hasInfo ? &node.info : nullptr;
    }
    const Node* node = &m_nodes.front();
    if (text != nullptr) {
      for (int32_t i = 0; i < length; ++i) {
        const int64_t next = ChildOf(*node, text[i]);
        if (next < 0) break;
        node = &m_nodes[static_cast<size_t>(next)];
      }
    }
    return node->hasInfo ? &node->info : nullptr;
  }

  // The node of the text's last character, creating missing nodes; the root for an empty text.
  virtual Node* MakePath(const K* text, int32_t length) {
    m_index.clear();
    size_t at = 0;
    if (text == nullptr) return &m_nodes.front();
    for (int32_t i = 0; i < length; ++i) {
      const int64_t next = ChildOf(m_nodes[at], text[i]);
      if (next >= 0) {
        at = static_cast<size_t>(next);
        continue;
      }
      const auto created = static_cast<uint32_t>(m_nodes.size());
      m_nodes.emplace_back();
      auto& children = m_nodes[at].children;
      auto it = std::lower_bound(children.begin(), children.end(), text[i],
                                 [](const std::pair<K, uint32_t>& c, K k) { return c.first < k; });
      children.insert(it, {text[i], created});
      at = created;
    }
    return &m_nodes[at];
  }

  // Find, answered from the index entry alone when there is an index: one
  // cache miss fewer than reaching the node. The pointer may be to the entry's
  // copy of the info, valid only until the tree changes (which drops the index).
  const V* FindFast(const K* text, int32_t length) const {
    if (!m_index.empty() && text != nullptr && length > 0 && length <= kIndexedLength) {
      const IndexEntry* e = IndexedStopEntry(text, length);
      return e != nullptr && e->hasInfo ? &e->info : nullptr;  // null entry: the root, which holds none
    }
    return Find(text, length);
  }

  // Rewrites every stored info (used to re-point a copied tree at copied records).
  template <typename F>
  void ForEachInfo(F&& fn) {
    for (Node& node : m_nodes) {
      if (node.hasInfo) fn(node.info);
    }
    for (IndexEntry& e : m_index) {
      if (e.length != 0) e.info = m_nodes[e.node].info;  // the index's copies follow
    }
  }

  size_t NodeCount() const { return m_nodes.size(); }

  // Indexes every path of up to kIndexedLength characters; false (no index,
  // Find walks) when the table cannot be allocated.
  bool BuildIndex() {
    m_index.clear();
    size_t slots = 16;
    while (slots < 2 * m_nodes.size()) slots *= 2;
    try {
      m_index.assign(slots, IndexEntry{});
      struct Visit {
        uint32_t node;
        int32_t depth;
        K key;
      };
      // Depth first: a node's ancestors' characters stay in path[0, depth - 1)
      // until its whole subtree is done.
      std::vector<Visit> stack;
      K path[kIndexedLength] = {};
      for (const auto& c : m_nodes.front().children) stack.push_back({c.second, 1, c.first});
      while (!stack.empty()) {
        const Visit v = stack.back();
        stack.pop_back();
        const auto depth = static_cast<size_t>(v.depth);  // 1..kIndexedLength
        path[depth - 1] = v.key;
        const uint64_t hash = HashOf(path, v.depth);
        IndexEntry& e = m_index[FreeSlot(hash)];
        e.hash = hash;
        e.node = v.node;
        e.length = static_cast<uint8_t>(depth);
        e.hasInfo = m_nodes[v.node].hasInfo;
        e.info = m_nodes[v.node].info;
        for (size_t i = 0; i < depth && i < static_cast<size_t>(kIndexedLength); ++i) e.key[i] = path[i];
        if (v.depth == kIndexedLength) continue;
        for (const auto& c : m_nodes[v.node].children) stack.push_back({c.second, v.depth + 1, c.first});
      }
    } catch (const std::bad_alloc&) {
      m_index.clear();
      return false;
    }
    return true;
  }

 private:
  static int64_t ChildOf(const Node& node, K key) {
    const auto& children = node.children;
    if (children.size() <= 12) {  // digits and "*": a short scan beats bisection
      for (const auto& c : children) {
        if (c.first == key) return c.second;
      }
      return -1;
    }
    auto it = std::lower_bound(children.begin(), children.end(), key,
                               [](const std::pair<K, uint32_t>& c, K k) { return c.first < k; });
    return (it != children.end() && it->first == key) ? static_cast<int64_t>(it->second) : -1;
  }

  static constexpr int32_t kIndexedLength = 16;

  // A copy of the node's info rides along, for FindFast.
  struct IndexEntry {
    uint64_t hash = 0;
    uint32_t node = 0;
    uint8_t length = 0;  // 0: free
    bool hasInfo = false;
    K key[kIndexedLength] = {};
    V info{};
  };

  static uint64_t HashOf(const K* text, int32_t length) {
    uint64_t h = 1469598103934665603ULL;  // FNV-1a
    for (int32_t i = 0; i < length; ++i) h = (h ^ static_cast<uint64_t>(text[i])) * 1099511628211ULL;
    return h;
  }

  size_t FreeSlot(uint64_t hash) const {
    const size_t mask = m_index.size() - 1;
    size_t i = static_cast<size_t>(hash ^ (hash >> 29)) & mask;
    while (m_index[i].length != 0) i = (i + 1) & mask;
    return i;
  }

  // The entry of the path text[0, length), or null.
  const IndexEntry* IndexedEntry(const K* text, int32_t length) const {
    const uint64_t hash = HashOf(text, length);
    const size_t mask = m_index.size() - 1;
    for (size_t i = static_cast<size_t>(hash ^ (hash >> 29)) & mask;; i = (i + 1) & mask) {
      const IndexEntry& e = m_index[i];
      if (e.length == 0) return nullptr;
      if (e.hash == hash && e.length == length && std::equal(text, text + length, e.key)) return &e;
    }
  }

  // Where the walk over text would stop: the entry of its longest prefix that
  // is a path; null for the root.
  const IndexEntry* IndexedStopEntry(const K* text, int32_t length) const {
    const IndexEntry* whole = IndexedEntry(text, length);
    if (whole != nullptr) return whole;
    int32_t lo = 0;       // a path (the root)
    int32_t hi = length;  // not a path
    const IndexEntry* stop = nullptr;
    while (hi - lo > 1) {
      const int32_t mid = lo + (hi - lo) / 2;
      const IndexEntry* at = IndexedEntry(text, mid);
      if (at != nullptr) {
        lo = mid;
        stop = at;
      } else {
        hi = mid;
      }
    }
    return stop;
  }

  // The node where the walk over text would stop.
  size_t IndexedStop(const K* text, int32_t length) const {
    const IndexEntry* e = IndexedStopEntry(text, length);
    return e != nullptr ? e->node : 0;
  }

  std::vector<IndexEntry> m_index;  // empty: Find walks
  std::deque<Node> m_nodes;         // [0] is the root, which never holds info
};

}  // namespace zarv
