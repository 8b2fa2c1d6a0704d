// Character tree (trie) of one market: code patterns -> factor records.
//
// Find walks as deep as the text allows and answers with the node where the
// walk stopped, flagged or not: there is deliberately no fallback to a flagged
// node higher up (a tree holding "600" and "600519" answers 600518 with null).
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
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

  // Rewrites every stored info (used to re-point a copied tree at copied records).
  template <typename F>
  void ForEachInfo(F&& fn) {
    for (Node& node : m_nodes) {
      if (node.hasInfo) fn(node.info);
    }
  }

  size_t NodeCount() const { return m_nodes.size(); }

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

  std::deque<Node> m_nodes;  // [0] is the root, which never holds info
};

}  // namespace zarv
