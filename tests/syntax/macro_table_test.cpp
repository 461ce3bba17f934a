/*
 * Exercises a hash trie that maps macro names to shared definitions, where copying a table shares
 * its root and later changes copy what is shared. Single operations are tested first, then
 * comparison through diff and eq, then rebase and the replacement functions, and last a random run
 * against an ordered map. ScopedKey swaps the key function to force long paths and collisions, so
 * it has to be in place before a table is filled and stay until that table is no longer searched.
 * check_table verifies the shape of the trie wherever a test has changed it in a risky way.
 */
#include "syntax/macro_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "syntax/preproc/preproc.h"

namespace zandrel::macro_table {
namespace {

// Each call makes a new object, so two results with the same name and text are equal in content
// but differ as pointers. Many tests below depend on telling these two apart.
MacroDefPtr def(std::string_view name, std::string_view text = "1") {
  MacroDef d = preproc::predefine(name, text);
  return std::make_shared<const MacroDef>(std::move(d));
}

// Replaces the key function for the life of the object.
class ScopedKey {
 public:
  explicit ScopedKey(KeyFunction f) : previous_(set_key_function(f)) {}
  // Runs also when a failed ASSERT returns early from a test, so the next test does not inherit a
  // forced key.
  ~ScopedKey() { set_key_function(previous_); }

 private:
  KeyFunction previous_;
};

// With one key for all names, no level of the trie can separate them, and they meet in a collision
// node.
std::uint64_t same_key(std::string_view) { return 0x0123456789ABCDEFull; }

// Keys that share their lowest 5 bits (one level) and differ above.
std::uint64_t shared_first_level(std::string_view name) {
  // "x" is 120, giving 120 * 32 + 7 = 3847, and "y" gives 3879. Both have 7 in the lowest 5 bits,
  // but the next 5 bits are 24 and 25, so they part at the second level. Names with the same last
  // character, such as "m1" and "m11", collide fully.
  return (static_cast<std::uint64_t>(name.empty() ? 0 : name.back()) << 5) | 7u;
}

// Few distinct keys: long shared paths and many full collisions.
std::uint64_t coarse_key(std::string_view name) {
  // The multiplier has one bit set in each 5-bit group, so a remainder of 3 puts 3 into every
  // group. Different remainders part at the root, while names with equal remainders share the
  // whole path.
  return (std::hash<std::string_view>{}(name) % 4) * 0x1084210842108421ull;
}

// Checks the trie's invariants and answers the number of definitions below.
std::size_t check_node(const Node& node, unsigned depth, bool is_root) {
  // At 5 bits a level, 13 levels use up a 64-bit key. Only there may names sit side by side in one
  // node, and they must agree in the full key.
  if (node.collision) {
    EXPECT_EQ(depth, kCollisionDepth);
    EXPECT_GE(node.defs.size(), 2u);
    for (const auto& d : node.defs) EXPECT_EQ(key_of(d->name.view()), key_of(node.defs.front()->name.view()));
    return node.defs.size();
  }
  EXPECT_LT(depth, kCollisionDepth);
  // One bit is set for each occupied slot, and the entries are stored without gaps.
  EXPECT_EQ(static_cast<std::size_t>(std::popcount(node.bitmap)), node.entries.size());
  std::size_t count = 0;
  for (const Entry& e : node.entries) count += e.is_leaf() ? 1 : check_node(*e.child, depth + 1, false);
  // The root is exempt because a lone leaf there has no parent to move into. Below it, a single
  // entry is fine if it is a child node, as on a path shared by several keys.
  if (!is_root) {
    EXPECT_GE(count, 2u) << "a non-root node holds at least two definitions";
    EXPECT_FALSE(node.entries.size() == 1 && node.entries[0].is_leaf()) << "a single leaf must collapse";
  }
  return count;
}

// An empty table is a null root, not a root without entries, and its size must then be 0.
void check_table(const MacroTable& table) {
  if (!table.root) {
    EXPECT_EQ(table.size, 0u);
    return;
  }
  EXPECT_EQ(check_node(*table.root, 0, true), table.size);
}

using Pair = std::pair<const MacroDef*, const MacroDef*>;

// Collects the differing pairs as (a's definition, b's definition), with null on the side that
// lacks the name. The visitor returns false so that the walk goes on to the next difference. The
// raw pointers own nothing, so the definitions must be kept alive by a table or a local.
std::vector<Pair> diff_pairs(const MacroTable* a, const MacroTable* b) {
  std::vector<Pair> out;
  auto visitor = [&](const MacroDefPtr& o, const MacroDefPtr& n) {
    out.emplace_back(o.get(), n.get());
    return false;
  };
  diff(a, b, visitor);
  return out;
}

TEST(MacroTable, InsertGetRemoveAndCopiesStayApart) {
  MacroTable t;
  EXPECT_EQ(get(t, "A"), nullptr);
  auto a1 = def("A");
  EXPECT_TRUE(insert(t, a1));
  ASSERT_TRUE(t.root);
  EXPECT_EQ(t.size, 1u);

  MacroTable copy = t;
  EXPECT_EQ(copy.root, t.root);  // copying shares the root
  auto a2 = def("A", "2");
  // insert answers whether the name was new. Here "A" is redefined, so the answer is false and the
  // size does not grow.
  EXPECT_FALSE(insert(copy, a2));
  EXPECT_TRUE(insert(copy, def("B")));
  EXPECT_EQ(copy.size, 2u);
  EXPECT_EQ(get(copy, "A"), a2);
  // The table copied from still answers its old definitions and size.
  EXPECT_EQ(get(t, "A"), a1);
  EXPECT_EQ(get(t, "B"), nullptr);
  EXPECT_EQ(t.size, 1u);

  // Removing an absent name must not lower the size.
  remove(copy, "nope");
  EXPECT_EQ(copy.size, 2u);
  remove(copy, "A");
  remove(copy, "B");
  // Taking out the last definition drops the root as well, which keeps the rule that an empty
  // table has a null root.
  EXPECT_FALSE(copy.root);
  EXPECT_EQ(copy.size, 0u);
  EXPECT_EQ(get(copy, "B"), nullptr);
  EXPECT_EQ(get(t, "A"), a1);
}

TEST(MacroTable, MakeMutCopiesOnlyWhenShared) {
  MacroTable t;
  insert(t, def("A"));
  // A raw pointer is taken on purpose: holding a second NodePtr would make the root shared, and
  // make_mut would then copy it.
  Node* before = t.root.get();
  make_mut(t.root);
  EXPECT_EQ(t.root.get(), before);  // sole owner: changed in place
  MacroTable copy = t;
  make_mut(copy.root);
  EXPECT_NE(copy.root.get(), before);
  EXPECT_EQ(t.root.get(), before);
  EXPECT_EQ(copy.root->entries[0].def, t.root->entries[0].def);  // shallow copy
}

TEST(MacroTable, FullKeyCollisionsShareADepth13Node) {
  // Declared before the table, because a lookup finds a name only under the key it was inserted
  // with.
  ScopedKey key(&same_key);
  MacroTable t;
  auto a = def("a"), b = def("b"), c = def("c");
  insert(t, a);
  insert(t, b);
  // Walk down the single path: branch nodes at depths 0..12, then a collision node.
  const Node* n = t.root.get();
  for (unsigned depth = 0; depth < kCollisionDepth; ++depth) {
    ASSERT_FALSE(n->collision);
    ASSERT_EQ(n->entries.size(), 1u);
    ASSERT_FALSE(n->entries[0].is_leaf());
    n = n->entries[0].child.get();
  }
  ASSERT_TRUE(n->collision);
  EXPECT_EQ(n->defs.size(), 2u);
  EXPECT_EQ(get(t, "a"), a);
  EXPECT_EQ(get(t, "b"), b);
  // "c" has the same key as the two stored names, so the lookup reaches the collision node and
  // must still compare names there.
  EXPECT_EQ(get(t, "c"), nullptr);

  insert(t, c);
  auto b2 = def("b", "2");
  // This snapshot shares the whole path, so replacing "b" has to copy the nodes from the root down
  // to the collision node.
  MacroTable before = t;
  EXPECT_FALSE(insert(t, b2));
  EXPECT_EQ(get(t, "b"), b2);
  EXPECT_EQ(get(before, "b"), b);
  EXPECT_EQ(t.size, 3u);
  check_table(t);

  // Three definitions become two, so the collision node stays. The next removal leaves one, which
  // may no longer live there.
  remove(t, "a");
  EXPECT_EQ(get(t, "a"), nullptr);
  EXPECT_EQ(get(t, "c"), c);
  check_table(t);
  remove(t, "c");
  // The survivor collapses all the way up to the root.
  ASSERT_EQ(t.root->entries.size(), 1u);
  EXPECT_TRUE(t.root->entries[0].is_leaf());
  EXPECT_EQ(get(t, "b"), b2);
  check_table(t);
  check_table(before);
  EXPECT_EQ(before.size, 3u);
}

TEST(MacroTable, RemovalPutsSurvivorBackAsLeaf) {
  ScopedKey key(&shared_first_level);
  MacroTable t;
  insert(t, def("x"));
  insert(t, def("y"));
  // Both keys use slot 7 of the root, so it holds one child node with "x" and "y" in it.
  ASSERT_EQ(t.root->entries.size(), 1u);
  ASSERT_FALSE(t.root->entries[0].is_leaf());
  remove(t, "x");
  ASSERT_EQ(t.root->entries.size(), 1u);
  ASSERT_TRUE(t.root->entries[0].is_leaf());
  EXPECT_EQ(t.root->entries[0].def->name, "y");
}

TEST(MacroTableDiff, ReportsExactlyTheChangedNames) {
  MacroTable t;
  for (const char* n : {"A", "B", "C", "D", "E", "F", "G", "H"}) insert(t, def(n));
  const MacroTable copy = t;
  EXPECT_TRUE(diff_pairs(&t, &copy).empty());
  EXPECT_TRUE(diff_pairs(&t, &t).empty());
  EXPECT_FALSE(diff(&t, &copy, &defs_differ));

  MacroTable redefined = t;
  auto c2 = def("C", "2");
  insert(redefined, c2);
  // Pairs are compared by pointer, so c2 itself must be reported, not merely an equal definition.
  EXPECT_EQ(diff_pairs(&t, &redefined), (std::vector<Pair>{{get(t, "C").get(), c2.get()}}));

  MacroTable removed = t;
  remove(removed, "D");
  EXPECT_EQ(diff_pairs(&t, &removed), (std::vector<Pair>{{get(t, "D").get(), nullptr}}));

  MacroTable added = t;
  auto z = def("Z");
  insert(added, z);
  EXPECT_EQ(diff_pairs(&t, &added), (std::vector<Pair>{{nullptr, z.get()}}));

  // Against no table, every definition is given on its side.
  EXPECT_EQ(diff_pairs(nullptr, &t).size(), 8u);
  EXPECT_EQ(diff_pairs(&t, nullptr).size(), 8u);
  EXPECT_TRUE(diff_pairs(nullptr, nullptr).empty());
}

TEST(MacroTableDiff, EqualRedefinitionReachesVisitorButNotDefsDiffer) {
  MacroTable t;
  insert(t, def("A", "x + 1"));
  insert(t, def("B"));
  MacroTable same = t;
  auto a2 = def("A", "x + 1");  // a different object with equal content
  insert(same, a2);
  // diff compares objects, so the new "A" is reported although its content is equal. "B" is the
  // same object in both tables and is left out.
  EXPECT_EQ(diff_pairs(&t, &same).size(), 1u);
  EXPECT_FALSE(diff(&t, &same, &defs_differ));
  EqMemo memo;
  EXPECT_TRUE(eq(t, same, memo));

  MacroTable other = t;
  // Dropping the spaces around "+" counts as a difference in content.
  insert(other, def("A", "x+1"));
  EXPECT_TRUE(diff(&t, &other, &defs_differ));
  EXPECT_FALSE(eq(t, other, memo));
}

TEST(MacroTableEq, OrderOfInsertionDoesNotMatter) {
  for (KeyFunction f : {KeyFunction(nullptr), &same_key, &coarse_key}) {
    ScopedKey key(f);
    std::vector<MacroDefPtr> defs;
    for (int i = 0; i < 40; ++i) defs.push_back(def("M" + std::to_string(i), std::to_string(i)));
    MacroTable forward, backward;
    for (const auto& d : defs) insert(forward, d);
    // Under same_key all 40 definitions lie in one collision node, filled here in the opposite
    // order, so eq cannot depend on their positions there.
    for (auto it = defs.rbegin(); it != defs.rend(); ++it) insert(backward, *it);
    EqMemo memo;
    EXPECT_TRUE(eq(forward, backward, memo));
    EXPECT_TRUE(eq(backward, forward, memo));
    MacroTable smaller = backward;
    remove(smaller, "M3");
    EXPECT_FALSE(eq(forward, smaller, memo));
    // A fresh memo is needed to show that 40 against 39 definitions is settled by size alone,
    // since the first memo was already passed to earlier comparisons.
    EqMemo empty_memo;
    EXPECT_FALSE(eq(forward, smaller, empty_memo));
    EXPECT_EQ(empty_memo.size(), 0u) << "different sizes are unequal without a walk";
    EXPECT_TRUE(eq(MacroTable{}, MacroTable{}, empty_memo));
  }
}

TEST(MacroTableRebase, WithBase) {
  MacroTable base;
  for (const char* n : {"A", "B", "C"}) insert(base, def(n));
  MacroTable old_t = base;
  MacroTable new_t = base;
  insert(new_t, def("A", "other"));  // different objects, no content difference for B, C
  const MacroTable new_equal_content = base;
  ReplacementMap map;

  // No differences, nonzero count: equal to the base, with a root of its own.
  MacroTable old_copy;
  // Inserts the same definition objects into new nodes, so the tables differ in their roots but
  // not in any definition.
  for (const auto& d : definitions(base)) insert(old_copy, d);
  ASSERT_NE(old_copy.root, new_equal_content.root);
  auto same = rebase(new_equal_content, old_copy, &base, 2, map);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->count, 2u);
  EqMemo memo;
  EXPECT_TRUE(eq(same->table, base, memo));
  EXPECT_NE(same->table.root, base.root);
  // With no differences and a count of 0 there is nothing replaced to carry, so no table is
  // returned.
  EXPECT_FALSE(rebase(new_equal_content, old_copy, &base, 0, map));

  // A changed definition that the map replaces is inserted as its replacement
  // and counted; a removed one is removed from the result.
  auto a_new = get(new_t, "A");
  auto a_replacement = def("A", "replaced");
  map.emplace(a_new, a_replacement);
  remove(new_t, "C");
  // Between old_t and new_t, "A" changed and "C" is gone. The mapped "A" raises the count from 0
  // to 1, and "B", which did not change, is taken from the base.
  auto r = rebase(new_t, old_t, &base, 0, map);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->count, 1u);
  EXPECT_EQ(get(r->table, "A"), a_replacement);
  EXPECT_EQ(get(r->table, "C"), nullptr);
  EXPECT_EQ(get(r->table, "B"), get(base, "B"));
  // The other way round the replaced definition leaves the count.
  auto back = rebase(old_t, new_t, &r->table, 1, map);
  EXPECT_FALSE(back);
}

TEST(MacroTableRebase, WithoutBase) {
  MacroTable old_t;
  for (const char* n : {"A", "B"}) insert(old_t, def(n));
  MacroTable new_t = old_t;
  auto b2 = def("B", "2");
  insert(new_t, b2);
  ReplacementMap map;
  // The changed "B" has no entry in the map yet, so nothing is replaced and no table results, even
  // with 7 passed as the count.
  EXPECT_FALSE(rebase(new_t, old_t, nullptr, 7, map));
  auto b3 = def("B", "3");
  map.emplace(b2, b3);
  auto r = rebase(new_t, old_t, nullptr, 7, map);
  ASSERT_TRUE(r);
  // Without a base the 7 passed in is not carried over: the one replacement gives 1, not 8.
  EXPECT_EQ(r->count, 1u);
  EXPECT_EQ(get(r->table, "B"), b3);
  EXPECT_EQ(get(new_t, "B"), b2);  // inputs are never changed
}

TEST(MacroTableReplace, ReplaceDefsMatchesByIdentity) {
  MacroTable t;
  auto a = def("A"), b = def("B");
  insert(t, a);
  insert(t, b);
  auto a_equal = def("A");  // equal to `a`, another object
  // Both keys can stand in one map because it tells definitions apart by pointer, not by content.
  ReplacementMap map{{a, def("A", "new")}, {a_equal, def("A", "wrong")}};

  // Neither entry applies: the first names "A" but points to a_equal, which is not the object in
  // the table, and the second names "Q", which the table lacks.
  const ReplacementEntry skipped[] = {{SmallStr("A"), a_equal.get(), 1}, {SmallStr("Q"), a.get(), 1}};
  auto none = replace_defs(t, nullptr, 5, skipped, map);
  EXPECT_FALSE(none.table);
  EXPECT_EQ(none.count, 5u);
  // When a start table is given, it comes back with its root unchanged even though no entry
  // applied.
  auto with_start = replace_defs(t, &t, 5, skipped, map);
  ASSERT_TRUE(with_start.table);
  EXPECT_EQ(with_start.table->root, t.root);

  const ReplacementEntry hit[] = {{SmallStr("A"), a.get(), 1}};
  auto replaced = replace_defs(t, nullptr, 5, hit, map);
  ASSERT_TRUE(replaced.table);
  // The one entry that applies raises the count from 5 to 6.
  EXPECT_EQ(replaced.count, 6u);
  EXPECT_EQ(get(*replaced.table, "A"), map.at(a));
  EXPECT_EQ(get(*replaced.table, "B"), b);
  EXPECT_EQ(get(t, "A"), a);
}

TEST(MacroTableReplace, WithReplacementsSharesUnchangedSubtrees) {
  for (KeyFunction f : {KeyFunction(nullptr), &coarse_key}) {
    ScopedKey key(f);
    MacroTable t;
    std::vector<MacroDefPtr> defs;
    for (int i = 0; i < 50; ++i) {
      defs.push_back(def("N" + std::to_string(i)));
      insert(t, defs.back());
    }
    ReplacementMap map{{def("N1"), def("N1", "x")}};  // an equal definition, not in the table
    std::size_t counter = 3;
    // A null result means that nothing under the root was replaced, and the counter is then left
    // alone.
    EXPECT_EQ(with_replacements(t.root, map, counter), nullptr);
    EXPECT_EQ(counter, 3u);

    map.clear();
    auto r7 = def("N7", "7"), r8 = def("N8", "8");
    map.emplace(defs[7], r7);
    map.emplace(defs[8], r8);
    NodePtr replaced = with_replacements(t.root, map, counter);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(counter, 5u);
    // A replacement keeps its name, so the old size still holds for the new root.
    MacroTable rt{replaced, t.size};
    check_table(rt);
    EXPECT_EQ(get(rt, "N7"), r7);
    EXPECT_EQ(get(rt, "N8"), r8);
    EXPECT_EQ(get(t, "N7"), defs[7]);
    const auto changed = diff_pairs(&t, &rt);
    EXPECT_EQ(changed.size(), 2u);  // the walk skipped every shared subtree
  }
}

// Random inserts and removes agree with an ordered map, under the standard key
// function and under one that forces long shared paths and full collisions.
TEST(MacroTableModel, RandomOperationsAgreeWithMap) {
  for (KeyFunction f : {KeyFunction(nullptr), &coarse_key, &shared_first_level}) {
    ScopedKey key(f);
    // The fixed seed repeats the same operations in each run, so a failure can be reproduced.
    std::mt19937 rng(20261214);
    std::map<std::string, MacroDefPtr> model;
    MacroTable t;
    MacroTable snapshot;
    std::map<std::string, MacroDefPtr> snapshot_model;
    for (int step = 0; step < 3000; ++step) {
      // Just 60 names over 3000 steps makes redefinitions and removals of absent names frequent.
      const std::string name = "m" + std::to_string(rng() % 60);
      if (rng() % 3 == 0) {
        remove(t, name);
        model.erase(name);
      } else {
        // With three possible texts, a redefinition often has equal content in a new object, which
        // diff must report and eq must ignore.
        auto d = def(name, std::to_string(rng() % 3));
        // Has to be read before the model is updated, or the name would already be present.
        const bool fresh = !model.count(name);
        EXPECT_EQ(insert(t, d), fresh);
        model[name] = d;
      }
      ASSERT_EQ(t.size, model.size());
      if (step % 100 == 99) {
        check_table(t);
        for (int i = 0; i < 60; ++i) {
          const std::string n = "m" + std::to_string(i);
          auto it = model.find(n);
          ASSERT_EQ(get(t, n), it == model.end() ? nullptr : it->second) << n;
        }
        // A table built afresh from the model is equal; diff against the
        // previous snapshot matches the model's differences.
        MacroTable fresh;
        // The model holds the very objects stored in the table, so diff finds no pair although the
        // nodes are different.
        for (const auto& [n, d] : model) insert(fresh, d);
        EqMemo memo;
        EXPECT_TRUE(eq(t, fresh, memo));
        EXPECT_TRUE(diff_pairs(&t, &fresh).empty());

        std::set<Pair> expected;
        for (const auto& [n, d] : snapshot_model) {
          auto it = model.find(n);
          if (it == model.end())
            expected.insert({d.get(), nullptr});
          else if (it->second != d)
            expected.insert({d.get(), it->second.get()});
        }
        // Names added since the snapshot have no old side. The loop before this one covers removed
        // and redefined names.
        for (const auto& [n, d] : model)
          if (!snapshot_model.count(n)) expected.insert({nullptr, d.get()});
        const auto got = diff_pairs(&snapshot, &t);
        EXPECT_EQ(std::set<Pair>(got.begin(), got.end()), expected);
        EXPECT_EQ(got.size(), expected.size()) << "each name is given once";

        bool content_differs = false;
        for (const auto& [o, n] : expected)
          if (!o || !n || !preproc::defs_equal(*o, *n)) content_differs = true;
        EqMemo memo2;
        EXPECT_EQ(eq(snapshot, t, memo2), !content_differs);
        // The snapshot shared nodes with the table through the last 100 steps, so this shows that
        // none of those changes damaged it. It must come before the snapshot is replaced.
        check_table(snapshot);
        snapshot = t;
        snapshot_model = model;
      }
    }
  }
}

}  // namespace
}  // namespace zandrel::macro_table
