// Keyed record lists and the search for the item declaring a set of names.
#include <gtest/gtest.h>

#include "analysis/world/world.h"

namespace zandrel {
namespace {

using world::ItemRef;
using world::World;

// A push appends the record and adds its position to the key's entry in the index. Truncating
// keeps the records below the given length and must bring the index back in line with them.
TEST(KeyedListTest, PushIndexesPositionsAndTruncateUndoesThem) {
  world::KeyedList<std::string> list;
  const world::DeclKey a{1, 10}, b{1, 20};
  world::keyed_list_push(list, a, std::string("a0"));
  world::keyed_list_push(list, b, std::string("b0"));
  world::keyed_list_push(list, a, std::string("a1"));
  // The three pushes land at positions 0, 1 and 2, so a holds 0 and 2, in push order.
  EXPECT_EQ(list.index.at(a), (std::vector<std::size_t>{0, 2}));
  EXPECT_EQ(list.index.at(b), (std::vector<std::size_t>{1}));
  world::truncate_pair_index(list, 1);
  ASSERT_EQ(list.records.size(), 1u);
  EXPECT_EQ(list.records[0].record, "a0");
  EXPECT_EQ(list.index.at(a), (std::vector<std::size_t>{0}));
  // Position 1 was b's only one, so its entry goes altogether rather than staying with an empty
  // list.
  EXPECT_FALSE(list.index.contains(b));
  world::truncate_pair_index(list, 5);  // longer than the list: nothing
  EXPECT_EQ(list.records.size(), 1u);
}

// A snapshot of one source file built in memory.
World build_one(std::string source) {
  auto store = std::make_shared<vfs::Vfs>();
  store->set_text("/ws/t.sv", std::make_shared<const std::string>(std::move(source)), 1);
  project::Project p;
  p.root = "/ws";
  project::BuildInvocation inv;
  inv.files = {"/ws/t.sv"};
  p.invocations.push_back(inv);
  return world::build_uncancellable(
      store, std::make_shared<const world::LoadedProject>(world::build_define_tables("/ws", std::move(p), {})));
}

// The first item of the unit with that name and kind.
ast::ItemId find(const World& w, std::string_view name, ast::ItemKind kind) {
  const auto& items = world::unit(w, 1).ast->items;
  for (ast::ItemId i = 0; i < items.size(); ++i)
    if (items[i].name == name && items[i].kind == kind) return i;
  // This failure is not fatal: the test goes on with item 0, so later mismatches may only follow
  // from it.
  ADD_FAILURE() << "no " << name;
  return 0;
}

TEST(FindItemWithNames, FirstCandidateDeclaringEveryName) {
  World w = build_one(
      "module m(input a); endmodule\n"
      "module n(input a, input b); endmodule\n");
  // Both modules declare a and only n declares b, so the order here decides what a search for a
  // alone returns. The 1 is the unit that find searches.
  const std::vector<ItemRef> both = {{1, find(w, "m", ast::ItemKind::Module)},
                                     {1, find(w, "n", ast::ItemKind::Module)}};
  auto names = [](std::initializer_list<const char*> list) {
    std::vector<SmallStr> out;
    for (const char* n : list) out.emplace_back(n);
    return out;
  };
  // With no names to look for, the first candidate already qualifies; with no candidates either,
  // the result is nullopt.
  EXPECT_EQ(world::find_item_with_names(both, w, names({})), both[0]);
  EXPECT_EQ(world::find_item_with_names(both, w, names({"a"})), both[0]);
  EXPECT_EQ(world::find_item_with_names(both, w, names({"a", "b"})), both[1]);
  EXPECT_EQ(world::find_item_with_names(both, w, names({"c"})), std::nullopt);
  EXPECT_EQ(world::find_item_with_names({}, w, names({})), std::nullopt);
}

}  // namespace
}  // namespace zandrel
