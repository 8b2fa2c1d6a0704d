// Character tree (trie) of one market: code patterns -> factor records.
//
// Find walks as deep as the text allows and answers with the node where the
// walk stopped, flagged or not: there is deliberately no fallback to a flagged
// node higher up (a tree holding "600" and "600519" answers 600518 with null).
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace zarv {

template <typename K, typename V>
class MTree {
 public:
  struct Node {
    std::vector<std::pair<K, Node*>> children;  // ordered by character
    V info{};
    bool hasInfo = false;

    Node* Child(K key) const {
      auto it = std::lower_bound(children.begin(), children.end(), key,
                                 [](const std::pair<K, Node*>& c, K k) { return c.first < k; });
      return (it != children.end() && it->first == key) ? it->second : nullptr;
    }
  };

  MTree() { m_nodes.push_back(std::make_unique<Node>()); }
  MTree(const MTree&) = delete;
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
  virtual V* Find(const K* text, int32_t length) {
    Node* node = Root();
    if (text != nullptr) {
      for (int32_t i = 0; i < length; ++i) {
        Node* next = node->Child(text[i]);
        if (next == nullptr) break;
        node = next;
      }
    }
    return node->hasInfo ? &node->info : nullptr;
  }

  // The node of the text's last character, creating missing nodes; the root for an empty text.
  virtual Node* MakePath(const K* text, int32_t length) {
    Node* node = Root();
    if (text == nullptr) return node;
    for (int32_t i = 0; i < length; ++i) {
      Node* next = node->Child(text[i]);
      if (next == nullptr) {
        m_nodes.push_back(std::make_unique<Node>());
        next = m_nodes.back().get();
        auto it = std::lower_bound(node->children.begin(), node->children.end(), text[i],
                                   [](const std::pair<K, Node*>& c, K k) { return c.first < k; });
        node->children.insert(it, {text[i], next});
      }
      node = next;
    }
    return node;
  }

  size_t NodeCount() const { return m_nodes.size(); }

 private:
  Node* Root() { return m_nodes.front().get(); }

  std::vector<std::unique_ptr<Node>> m_nodes;  // [0] is the root, which never holds info
};

}  // namespace zarv
