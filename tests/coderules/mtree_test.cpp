#include "coderules/mtree.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "xorshift.h"

namespace zarv {
namespace {

using Tree = MTree<char, int>;

void InsertAll(Tree& tree, const std::vector<std::pair<std::string, int>>& patterns) {
  for (const auto& [text, value] : patterns) {
    ASSERT_NE(tree.Insert(text.data(), static_cast<int32_t>(text.size()), value), nullptr) << text;
  }
}

int FindValue(const Tree& tree, const char* text) {
  const int* info = tree.Find(text, static_cast<int32_t>(std::strlen(text)));
  return info == nullptr ? -1 : *info;
}

TEST(MTree, WalkStopsWhereTheTextOrTheTreeEndsWithoutFallback) {
  Tree tree;
  InsertAll(tree, {{"600", 1}, {"600519", 2}, {"000001", 3}, {"*", 4}});
  struct Row {
    const char* text;
    int expected;  // -1: no info
  } rows[] = {
      {"600519", 2},  {"6005190", 2},  // the tree ends below 600519: the walk stops there
      {"600000", 1},                   // stops at the flagged "600" (no child '0')
      {"600518", -1},                  // stops at the unflagged node 60051: no fallback to "600"
      {"60", -1},                      // text ends on an unflagged node
      {"601318", -1},                  // stops at the unflagged node "60"
      {"000001", 3},  {"9", -1},       // no child at all: the root holds nothing
      {"*", 4},       {"", -1},        // empty text: the root's info, and the root never holds one
  };
  for (const Row& row : rows) EXPECT_EQ(FindValue(tree, row.text), row.expected) << row.text;
}

TEST(MTree, InsertReplacesAndRefusesEmptyText) {
  Tree tree;
  EXPECT_EQ(tree.Insert("600", 0, 1), nullptr);
  EXPECT_EQ(tree.Insert(nullptr, 3, 1), nullptr);
  EXPECT_EQ(tree.Find("600", 3), nullptr);
  InsertAll(tree, {{"600", 1}, {"600", 7}});
  EXPECT_EQ(FindValue(tree, "600"), 7);
  EXPECT_EQ(tree.NodeCount(), 4u);  // root + 6, 0, 0
}

TEST(MTree, MakePathCreatesUnflaggedNodesAndCopiesAreIndependent) {
  Tree tree;
  EXPECT_EQ(tree.MakePath("abc", 0), tree.MakePath(nullptr, 5));  // both the root
  tree.MakePath("abc", 3);
  EXPECT_EQ(tree.Find("abc", 3), nullptr);
  InsertAll(tree, {{"ab", 1}});
  Tree copy(tree);
  InsertAll(copy, {{"ab", 2}});
  EXPECT_EQ(FindValue(tree, "ab"), 1);
  EXPECT_EQ(FindValue(copy, "ab"), 2);
  // Characters are ordered and looked up correctly past the short-scan fan-out.
  Tree wide;
  const std::string keys = "zyxwvutsrqponmlkjihgfedcba9876543210";
  for (size_t i = 0; i < keys.size(); ++i) {
    wide.Insert(&keys[i], 1, static_cast<int>(i));
  }
  for (size_t i = 0; i < keys.size(); ++i)
    EXPECT_EQ(FindValue(wide, std::string(1, keys[i]).c_str()), static_cast<int>(i));
}

// The index answers exactly as the walk: the same node (the same info pointer)
// for whole paths, prefixes, texts running past a leaf, texts longer than the
// indexed length, and after a change has dropped the index.
TEST(MTree, IndexedFindEqualsTheWalk) {
  Tree tree;
  zarvtest::XorShift next(0x9E3779B97F4A7C15ull);
  auto randomText = [&](size_t length) {
    std::string t;
    for (size_t i = 0; i < length; ++i) t += "0123456789*"[next() % (i < 3 ? 3 : 11)];
    return t;
  };
  std::vector<std::string> patterns;
  for (int i = 0; i < 3000; ++i) patterns.push_back(randomText(1 + next() % 18));
  for (size_t i = 0; i < patterns.size(); ++i) {
    // Every other pattern marks a node; the rest only make paths without info.
    if (i % 2 == 0) {
      tree.Insert(patterns[i].data(), static_cast<int32_t>(patterns[i].size()), static_cast<int>(i));
    } else {
      tree.MakePath(patterns[i].data(), static_cast<int32_t>(patterns[i].size()));
    }
  }
  std::vector<std::string> queries = {"", "0", "*", std::string(16, '0'), std::string(17, '0')};
  for (const std::string& p : patterns) {
    queries.push_back(p);
    queries.push_back(p.substr(0, p.size() / 2));
    queries.push_back(p + "7");
    queries.push_back(p + randomText(1 + next() % 6));
  }
  for (int i = 0; i < 2000; ++i) queries.push_back(randomText(next() % 20));
  std::vector<const int*> walked;
  for (const std::string& q : queries) walked.push_back(tree.Find(q.data(), static_cast<int32_t>(q.size())));

  ASSERT_TRUE(tree.BuildIndex());
  for (size_t i = 0; i < queries.size(); ++i) {
    EXPECT_EQ(tree.Find(queries[i].data(), static_cast<int32_t>(queries[i].size())), walked[i]) << queries[i];
  }
  // The index's copies of the infos: the same answers, and they follow a rewrite
  // of the nodes' infos (walked points at the nodes').
  auto expectCopies = [&] {
    for (size_t i = 0; i < queries.size(); ++i) {
      const int* copied = tree.FindFast(queries[i].data(), static_cast<int32_t>(queries[i].size()));
      ASSERT_EQ(copied != nullptr, walked[i] != nullptr) << queries[i];
      if (copied != nullptr) {
        EXPECT_EQ(*copied, *walked[i]) << queries[i];
      }
    }
  };
  expectCopies();
  tree.ForEachInfo([](int& v) { v += 100000; });
  expectCopies();
  tree.ForEachInfo([](int& v) { v -= 100000; });
  const Tree copy(tree);  // a copy's index points into the copy's own nodes
  EXPECT_EQ(FindValue(copy, patterns[0].c_str()), 0);
  EXPECT_NE(copy.Find(patterns[0].data(), static_cast<int32_t>(patterns[0].size())),
            tree.Find(patterns[0].data(), static_cast<int32_t>(patterns[0].size())));

  // A change after indexing: the new node is found, by walk, like every other.
  const std::string added = patterns[1] + "#";  // no pattern has a "#"
  tree.Insert(added.data(), static_cast<int32_t>(added.size()), -7);
  EXPECT_EQ(FindValue(tree, added.c_str()), -7);
  EXPECT_EQ(FindValue(tree, (added + "#").c_str()), -7);
}

}  // namespace
}  // namespace zarv
