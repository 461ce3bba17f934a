// The syntax tree's records and its name index, on hand-built item lists.
#include "syntax/ast.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace zandrel::ast {
namespace {

// Builds an item list the way the parser does: each item is appended to its
// parent's children.
struct TreeBuilder {
  Ast ast;
  TreeBuilder() {
    Item root;
    root.name = SmallStr("$unit");
    ast.items.push_back(std::move(root));
  }
  ItemId add(ItemKind kind, std::string_view name, ItemId parent, std::uint32_t flags = 0, FileId file = 0) {
    Item item;
    item.kind = kind;
    item.name = SmallStr(name);
    item.parent = parent;
    item.flags = flags;
    item.name_span = Span{file, static_cast<std::uint32_t>(ast.items.size()), 0};
    const auto id = static_cast<ItemId>(ast.items.size());
    ast.items.push_back(std::move(item));
    ast.items[parent].children.push_back(id);
    return id;
  }
  std::vector<ItemId> find(ItemId scope, std::string_view name) const {
    const auto ids = lookup(ast, scope, name);
    return {ids.begin(), ids.end()};
  }
};

TEST(ItemKinds, DisplayNames) {
  EXPECT_EQ(kind_name(ItemKind::CompilationUnit), "compilation unit");
  EXPECT_EQ(kind_name(ItemKind::InterfaceClass), "interface class");
  EXPECT_EQ(kind_name(ItemKind::TypeParameter), "type parameter");
  EXPECT_EQ(kind_name(ItemKind::EnumItem), "enum item");
  EXPECT_EQ(kind_name(ItemKind::GenerateBlock), "generate block");
  EXPECT_EQ(kind_name(ItemKind::ClockingBlock), "clocking block");
  EXPECT_EQ(kind_name(ItemKind::Genvar), "genvar");
  EXPECT_EQ(kind_name(static_cast<ItemKind>(kItemKindCount)), "?");
  // Every kind has its own name.
  std::vector<std::string_view> names;
  for (std::size_t k = 0; k < kItemKindCount; ++k) names.push_back(kind_name(static_cast<ItemKind>(k)));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
  EXPECT_EQ(std::count(names.begin(), names.end(), "?"), 0);

  EXPECT_EQ(assignment_kind_name(AssignmentKind::Continuous), "continuous");
  EXPECT_EQ(assignment_kind_name(AssignmentKind::VariableInitializer), "variable initializer");
  EXPECT_EQ(assignment_kind_name(AssignmentKind::ProceduralAssign), "procedural assign");
  EXPECT_EQ(assignment_kind_name(AssignmentKind::Deassign), "deassign");
}

TEST(Items, RareListsAreCopiedWithTheItem) {
  Item a;
  EXPECT_FALSE(a.base().has_value());
  EXPECT_TRUE(a.imports().empty());
  a.extras().base = TypeRef{3, kNoItem, SmallStr("uvm_object")};
  a.extras().imports.push_back(Import{SmallStr("uvm_pkg"), std::nullopt, Span{0, 1, 8}});
  Item b = a;
  b.extras().imports.push_back(Import{SmallStr("p"), SmallStr("x"), Span{0, 9, 10}});
  EXPECT_EQ(a.imports().size(), 1u);
  EXPECT_EQ(b.imports().size(), 2u);
  ASSERT_TRUE(b.base().has_value());
  EXPECT_EQ(b.base()->text, "uvm_object");
  EXPECT_TRUE(b.base()->has_reference());
  EXPECT_FALSE(b.base()->has_inline_type());
  Item c;
  c = b;
  EXPECT_EQ(c.imports()[1].member, std::optional<SmallStr>(SmallStr("x")));
}

TEST(NameIndex, DuplicatesInIdOrderAndCaseSensitive) {
  TreeBuilder t;
  const ItemId m = t.add(ItemKind::Module, "m", 0);
  const ItemId x1 = t.add(ItemKind::Variable, "x", m);
  const ItemId other = t.add(ItemKind::Variable, "y", m);
  const ItemId x2 = t.add(ItemKind::Variable, "x", m);
  t.add(ItemKind::Block, "", m);  // unnamed: not indexed
  build_name_index(t.ast);
  EXPECT_EQ(t.find(m, "x"), (std::vector<ItemId>{x1, x2}));
  EXPECT_EQ(t.find(m, "y"), std::vector<ItemId>{other});
  EXPECT_TRUE(t.find(m, "X").empty());
  EXPECT_TRUE(t.find(m, "").empty());
  EXPECT_TRUE(t.find(x1, "x").empty());  // a scope without children
  EXPECT_TRUE(t.find(999, "x").empty());  // an id that is no item
  EXPECT_EQ(t.find(0, "m"), std::vector<ItemId>{m});
  EXPECT_TRUE(t.find(0, "$unit").empty());  // the root is not indexed
  EXPECT_TRUE(t.find(kNoItem, "$unit").empty());
}

TEST(NameIndex, OutOfBlockDefinitionsAndBindInstancesAreLeftOut) {
  TreeBuilder t;
  const ItemId c = t.add(ItemKind::Class, "C", 0);
  const ItemId proto = t.add(ItemKind::Function, "f", c, ItemFlags::kExtern | ItemFlags::kPrototype);
  const ItemId body = t.add(ItemKind::Function, "f", 0, ItemFlags::kOutOfBlock);
  const ItemId m = t.add(ItemKind::Module, "m", 0);
  t.add(ItemKind::Instance, "u_chk", m, ItemFlags::kBindInstance);
  const ItemId body_local = t.add(ItemKind::Variable, "tmp", body);
  build_name_index(t.ast);
  EXPECT_TRUE(t.find(0, "f").empty());
  EXPECT_EQ(t.find(c, "f"), std::vector<ItemId>{proto});
  EXPECT_TRUE(t.find(m, "u_chk").empty());
  // The members of an out-of-block body are indexed in the body.
  EXPECT_EQ(t.find(body, "tmp"), std::vector<ItemId>{body_local});
}

TEST(NameIndex, EnumItemsAreVisibleWhereTheEnumTypeIsDeclared) {
  TreeBuilder t;
  // «package p; typedef enum {A, B} e_t; endpackage»: the enum is created
  // before its typedef and moved under it.
  const ItemId p = t.add(ItemKind::Package, "p", 0);
  const ItemId e = t.add(ItemKind::Enum, "", p);
  const ItemId a = t.add(ItemKind::EnumItem, "A", e);
  const ItemId b = t.add(ItemKind::EnumItem, "B", e);
  const ItemId td = t.add(ItemKind::Typedef, "e_t", p);
  t.ast.items[p].children.erase(std::find(t.ast.items[p].children.begin(), t.ast.items[p].children.end(), e));
  t.ast.items[e].parent = td;
  t.ast.items[td].children.push_back(e);
  // «module m; enum {RED} v; endmodule»: the walk stops at the variable.
  const ItemId m = t.add(ItemKind::Module, "m", 0);
  const ItemId v = t.add(ItemKind::Variable, "v", m);
  const ItemId e2 = t.add(ItemKind::Enum, "", v);
  const ItemId red = t.add(ItemKind::EnumItem, "RED", e2);
  // An unnamed generate block is indexed under its generated name.
  const ItemId gen = t.add(ItemKind::GenerateBlock, "genblk1", m, ItemFlags::kNotInSource);
  build_name_index(t.ast);

  EXPECT_EQ(t.find(e, "A"), std::vector<ItemId>{a});
  EXPECT_EQ(t.find(p, "A"), std::vector<ItemId>{a});
  EXPECT_EQ(t.find(p, "B"), std::vector<ItemId>{b});
  EXPECT_EQ(t.find(p, "e_t"), std::vector<ItemId>{td});
  EXPECT_TRUE(t.find(td, "A").empty());
  EXPECT_EQ(t.find(v, "RED"), std::vector<ItemId>{red});
  EXPECT_TRUE(t.find(m, "RED").empty());
  EXPECT_EQ(t.find(m, "genblk1"), std::vector<ItemId>{gen});
}

TEST(NameIndex, AGrowingIndexKeepsEveryKeyAndItsIdsInOrder) {
  // Thousands of names over a few scopes, some declared two or three times,
  // some also entered under a second scope: entered one by one without room
  // made first, so that the table grows many times, and compared with a
  // plain map after each growth.
  TreeBuilder t;
  std::vector<ItemId> scopes;
  for (int s = 0; s < 7; ++s) scopes.push_back(t.add(ItemKind::Module, "m" + std::to_string(s), 0));
  std::map<std::pair<ItemId, std::string>, std::vector<ItemId>> expected;
  NameIndex index;
  const std::span<const Item> none;
  EXPECT_TRUE(index.find(none, scopes[0], "n0").empty());
  for (int i = 0; i < 6000; ++i) {
    const ItemId scope = scopes[static_cast<std::size_t>(i) % scopes.size()];
    const ItemId id = t.add(ItemKind::Net, "n" + std::to_string(i % 2500), scope);
    index.add(t.ast.items, scope, id);
    expected[{scope, "n" + std::to_string(i % 2500)}].push_back(id);
    if (i % 5 == 0) {
      const ItemId other = scopes[static_cast<std::size_t>(i / 5) % scopes.size()];
      index.add(t.ast.items, other, id);
      expected[{other, "n" + std::to_string(i % 2500)}].push_back(id);
    }
    if ((i & (i - 1)) != 0 && i != 5999) continue;
    ASSERT_EQ(index.size(), expected.size()) << i;
    for (const auto& [key, ids] : expected) {
      const auto found = index.find(t.ast.items, key.first, key.second);
      ASSERT_EQ(std::vector<ItemId>(found.begin(), found.end()), ids) << key.second << " in " << key.first;
    }
  }
  std::size_t visited = 0;
  index.each(t.ast.items, [&](ItemId scope, std::string_view name, std::span<const ItemId> ids) {
    ++visited;
    const auto it = expected.find({scope, std::string(name)});
    ASSERT_NE(it, expected.end()) << name;
    EXPECT_EQ(std::vector<ItemId>(ids.begin(), ids.end()), it->second);
  });
  EXPECT_EQ(visited, expected.size());
  EXPECT_TRUE(index.find(t.ast.items, scopes[0], "n2500").empty());
  EXPECT_TRUE(index.find(t.ast.items, kNoItem, "n1").empty());
  index.clear();
  EXPECT_TRUE(index.empty());
  EXPECT_TRUE(index.find(t.ast.items, scopes[1], "n1").empty());
}

TEST(NameIndex, ALargeTreeIsIndexedAsOneEnteredInIdOrder) {
  // Tens of thousands of items, enough for the index to be filled in
  // stripes on several threads: names declared again in their scope, and
  // enum items entered in the package too, where a later item of the same
  // name follows them (its list keeps the enum item first).
  TreeBuilder t;
  const ItemId p = t.add(ItemKind::Package, "p", 0);
  std::map<std::pair<ItemId, std::string>, std::vector<ItemId>> expected;
  const auto note = [&](ItemId scope, const std::string& name, ItemId id) { expected[{scope, name}].push_back(id); };
  note(0, "p", p);
  for (int e = 0; e < 40; ++e) {
    const ItemId td = t.add(ItemKind::Typedef, "e" + std::to_string(e) + "_t", p);
    note(p, "e" + std::to_string(e) + "_t", td);
    const ItemId en = t.add(ItemKind::Enum, "", td);
    for (int k = 0; k < 3; ++k) {
      const std::string name = "E" + std::to_string(e * 3 + k);
      const ItemId item = t.add(ItemKind::EnumItem, name, en);
      note(en, name, item);
      note(p, name, item);
    }
  }
  std::vector<ItemId> scopes{p};
  for (int s = 0; s < 5; ++s) {
    scopes.push_back(t.add(ItemKind::Module, "m" + std::to_string(s), 0));
    note(0, "m" + std::to_string(s), scopes.back());
  }
  for (int i = 0; i < 70000; ++i) {
    const ItemId scope = scopes[static_cast<std::size_t>(i) % scopes.size()];
    const std::string name = i % 97 == 0 ? "E" + std::to_string(i % 120) : "\\u_core/n_" + std::to_string(i % 40000);
    const ItemId id = t.add(ItemKind::Net, name, scope);
    note(scope, name, id);
  }
  build_name_index(t.ast);
  ASSERT_EQ(t.ast.name_index.size(), expected.size());
  for (const auto& [key, ids] : expected) ASSERT_EQ(t.find(key.first, key.second), ids) << key.second;
  EXPECT_TRUE(t.find(p, "E120").empty());
}

TEST(NameIndex, RebuildingReplacesTheOldIndex) {
  TreeBuilder t;
  const ItemId m = t.add(ItemKind::Module, "m", 0);
  build_name_index(t.ast);
  t.ast.items[m].name = SmallStr("n");
  build_name_index(t.ast);
  EXPECT_TRUE(t.find(0, "m").empty());
  EXPECT_EQ(t.find(0, "n"), std::vector<ItemId>{m});
}

TEST(FileItems, ItemsThatBeginAFilesPartOfTheTree) {
  TreeBuilder t;
  const ItemId m = t.add(ItemKind::Module, "m", 0, 0, 1);
  t.add(ItemKind::Variable, "a", m, 0, 1);
  const ItemId inc1 = t.add(ItemKind::Variable, "b", m, 0, 2);  // from an included file
  const ItemId inc2 = t.add(ItemKind::Function, "f", m, 0, 2);
  t.add(ItemKind::Argument, "x", inc2, 0, 2);
  const ItemId back = t.add(ItemKind::Variable, "c", inc2, ItemFlags::kOutOfBlock, 1);
  const ItemId pkg = t.add(ItemKind::Package, "p", 0, 0, 2);
  build_name_index(t.ast);
  EXPECT_EQ(std::vector<ItemId>(t.ast.items_of_file(1).begin(), t.ast.items_of_file(1).end()),
            (std::vector<ItemId>{m, back}));
  EXPECT_EQ(std::vector<ItemId>(t.ast.items_of_file(2).begin(), t.ast.items_of_file(2).end()),
            (std::vector<ItemId>{inc1, inc2, pkg}));
  EXPECT_TRUE(t.ast.items_of_file(3).empty());
}

}  // namespace
}  // namespace zandrel::ast

namespace zandrel::ast {
namespace {

Segment seg(std::string_view text, std::uint32_t start) {
  Segment s;
  s.text = SmallStr(text);
  s.span = Span{0, start, start + static_cast<std::uint32_t>(text.size())};
  return s;
}

std::vector<std::string> names(const SegmentList& list) {
  std::vector<std::string> out;
  for (const Segment& s : list) out.push_back(s.text.str());
  return out;
}

// A path list keeps one name in place and moves to a heap block from the
// second on; copies, moves and comparisons see the same names either way.
TEST(SegmentList, OneNameInPlaceLongerPathsOnTheHeap) {
  SegmentList one;
  EXPECT_TRUE(one.empty());
  one.push_back(seg("cfg", 0));
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one.front().text, "cfg");

  SegmentList path = one;
  for (std::uint32_t i = 1; i < 6; ++i) path.push_back(seg("m" + std::to_string(i), 4 * i));
  // A segment of the list itself, appended while the list grows.
  path.push_back(path.front());
  EXPECT_EQ(names(path), (std::vector<std::string>{"cfg", "m1", "m2", "m3", "m4", "m5", "cfg"}));
  EXPECT_EQ(path.back().span, one.front().span);

  SegmentList moved = std::move(path);
  EXPECT_TRUE(path.empty());  // NOLINT: the moved-from list is empty
  EXPECT_EQ(moved.size(), 7u);
  SegmentList moved_one = std::move(one);
  EXPECT_EQ(names(moved_one), (std::vector<std::string>{"cfg"}));

  const std::vector<Segment> as_vector = moved;
  SegmentList back(as_vector);
  EXPECT_EQ(back, moved);
  back.pop_back();
  EXPECT_NE(back, moved);
  back.assign(as_vector.begin(), as_vector.begin() + 1);
  EXPECT_EQ(back, moved_one);
  back = moved;
  EXPECT_EQ(back, moved);
  back.clear();
  EXPECT_TRUE(back.empty());

  ReferencePath a, b;
  a.segments = {seg("pkg", 0), seg("item", 5)};
  b.segments.push_back(seg("pkg", 0));
  EXPECT_FALSE(a == b);
  b.segments.push_back(seg("item", 5));
  EXPECT_TRUE(a == b);
}

// The fields of a reference row share the list's last bytes: no change of
// the list, in place or on the heap, may touch them.
TEST(SegmentList, ChangesLeaveTheRowsOtherFields) {
  ReferencePath row;
  row.context = ContextKind::kNamedPort;
  row.owner = 0xA5A5A5A5u;
  row.scope = 0x5A5A5A5Au;
  const auto fields_kept = [&row] {
    return row.context == ContextKind::kNamedPort && row.owner == 0xA5A5A5A5u && row.scope == 0x5A5A5A5Au;
  };
  row.segments.push_back(seg("a", 0));
  EXPECT_TRUE(fields_kept());
  for (std::uint32_t i = 1; i < 5; ++i) row.segments.push_back(seg("b" + std::to_string(i), 2 * i));
  EXPECT_TRUE(fields_kept());
  row.segments.pop_back();
  row.segments.clear();
  EXPECT_TRUE(fields_kept());
  SegmentList other = {seg("x", 0), seg("y", 2)};
  row.segments = other;
  row.segments = SegmentList{seg("z", 0)};
  EXPECT_TRUE(fields_kept());
  row.segments = std::move(other);
  EXPECT_TRUE(fields_kept());
  EXPECT_EQ(names(row.segments), (std::vector<std::string>{"x", "y"}));

  ReferencePath copy = row;
  EXPECT_TRUE(copy == row);
  ReferencePath moved = std::move(copy);
  EXPECT_TRUE(moved == row);
}

// The kind, direction and flags sit in the room the declared type leaves
// free: no way of setting or clearing the type writes over them, and the
// value text, kept with the rare lists, goes with copies of the item.
TEST(Items, TypeChangesLeaveTheFieldsBesideItAndTheValueTextIsCopied) {
  Item item;
  item.kind = ItemKind::Port;
  item.direction = Direction::Inout;
  item.flags = 0xA5A5A5A5u;
  const auto kept = [&item] {
    return item.kind == ItemKind::Port && item.direction == Direction::Inout && item.flags == 0xA5A5A5A5u;
  };
  item.declared_type = TypeRef{7, 9, SmallStr("a_type_name_longer_than_inline"), 3};
  EXPECT_TRUE(kept());
  Item other;
  other.declared_type = TypeRef{1, kNoItem, SmallStr("logic")};
  item.declared_type = other.declared_type;
  EXPECT_TRUE(kept());
  item.declared_type = std::move(other.declared_type);
  EXPECT_TRUE(kept());
  item.declared_type.reset();
  EXPECT_TRUE(kept());
  EXPECT_FALSE(item.declared_type.has_value());
  item.declared_type = std::optional<TypeRef>(TypeRef{2, kNoItem, SmallStr("bit")});
  EXPECT_TRUE(kept());
  EXPECT_EQ(item.declared_type->text, "bit");

  EXPECT_TRUE(item.value_text().empty());
  item.set_value_text(SmallStr{});
  EXPECT_FALSE(item.has_extras());  // an empty text makes no room
  item.set_value_text(SmallStr("WIDTH * 2 + 1"));
  Item copy = item;
  item.set_value_text(SmallStr("0"));
  EXPECT_EQ(copy.value_text(), "WIDTH * 2 + 1");
  EXPECT_EQ(item.value_text(), "0");
  EXPECT_TRUE(copy.kind == ItemKind::Port && copy.flags == 0xA5A5A5A5u);
}

// The ids of one name in one scope: one kept in place, more on a heap block
// that grows; copies (also onto a list that holds ids already) and moves keep
// the ids and their order.
TEST(ScopedIds, ReadsAsTheIdsPushed) {
  const std::vector<std::vector<ItemId>> cases = {{}, {0}, {7}, {3, 1}, {3, 1, 4}, {1, 2, 3, 4, 5, 6, 7, 8, 9}};
  for (const auto& ids : cases) {
    ScopedIds list;
    for (ItemId id : ids) list.push_back(id);
    EXPECT_EQ(list.size(), ids.size());
    EXPECT_EQ(list.empty(), ids.empty());
    EXPECT_EQ(std::vector<ItemId>(list.begin(), list.end()), ids);
    ScopedIds copy = list;
    EXPECT_TRUE(copy == list);
    ScopedIds moved = std::move(copy);
    EXPECT_EQ(std::vector<ItemId>(moved.begin(), moved.end()), ids);
    EXPECT_TRUE(copy.empty());  // NOLINT: the moved-from list is empty
    copy.push_back(42);         // a moved-from list takes ids again
    EXPECT_EQ(copy.size(), 1u);
    ScopedIds longer;
    for (ItemId id = 100; id < 105; ++id) longer.push_back(id);
    longer = moved;  // onto a heap block of its own
    EXPECT_TRUE(longer == moved);
    moved = std::move(longer);
    EXPECT_EQ(std::vector<ItemId>(moved.begin(), moved.end()), ids);
  }
  ScopedIds a, b;
  a.push_back(1);
  b.push_back(1);
  b.push_back(1);
  EXPECT_FALSE(a == b);
}

// A child list changed as the parser and its tests change one: each step is
// compared with a vector given the same steps, so that a list that shrinks
// back to one id kept in place, or grows again from there, stays right.
TEST(IdList, AppendsAndErasesLikeAVector) {
  IdList list;
  std::vector<ItemId> model;
  const auto same = [&](int step) {
    ASSERT_EQ(std::vector<ItemId>(list.begin(), list.end()), model) << "after step " << step;
    ASSERT_EQ(std::vector<ItemId>(list.rbegin(), list.rend()), std::vector<ItemId>(model.rbegin(), model.rend()));
  };
  std::uint32_t seed = 7;
  for (int step = 0; step < 400; ++step) {
    seed = seed * 1103515245u + 12345u;
    const std::uint32_t pick = (seed >> 16) % 10;
    const std::size_t at = model.empty() ? 0 : (seed >> 8) % (model.size() + 1);
    if (pick < 4 || pick == 9 || model.empty()) {
      list.push_back(static_cast<ItemId>(step));
      model.push_back(static_cast<ItemId>(step));
    } else if (pick < 8) {
      const std::size_t gone = std::min(at, model.size() - 1);
      const ItemId* next = list.erase(list.begin() + gone);
      model.erase(model.begin() + static_cast<std::ptrdiff_t>(gone));
      EXPECT_EQ(next, list.begin() + gone);
    } else {
      list.pop_back();
      model.pop_back();
    }
    same(step);
    if (!model.empty()) {
      EXPECT_EQ(list.front(), model.front());
      EXPECT_EQ(list.back(), model.back());
      EXPECT_EQ(list.at(model.size() - 1), model.back());
    }
  }
  IdList other = {5, 6, 7};
  list.swap(other);
  EXPECT_EQ(list, (std::vector<ItemId>{5, 6, 7}));
  EXPECT_EQ(other, model);
  list.assign(model.begin(), model.end());
  EXPECT_EQ(list, model);
  list.clear();
  EXPECT_TRUE(list.empty());
}

// An item's type reads like an optional; a type assigned through it, or a
// held type copied out and back, leaves it holding one.
TEST(OptionalTypeRef, ReadsAsAnOptionalAndKeepsHoldingThroughAssignment) {
  OptionalTypeRef type;
  EXPECT_FALSE(type.has_value());
  EXPECT_TRUE(type == std::nullopt);
  type = TypeRef{4, kNoItem, SmallStr("pkt_t"), 2};
  ASSERT_TRUE(type);
  EXPECT_EQ(type->text, "pkt_t");
  EXPECT_EQ(type->packed, 2);
  *type = TypeRef{kNoReference, kNoItem, SmallStr("logic")};
  ASSERT_TRUE(type.has_value());
  EXPECT_EQ(type->text, "logic");
  const std::optional<TypeRef> out = *type;
  EXPECT_EQ(*out, *type);
  OptionalTypeRef back;
  back = out;
  EXPECT_TRUE(back == type);
  // A held type and a free one with the same fields are the same type.
  EXPECT_TRUE(*back == (TypeRef{kNoReference, kNoItem, SmallStr("logic")}));
  back = std::optional<TypeRef>{};
  EXPECT_FALSE(back.has_value());
  EXPECT_FALSE(back == type);
  type.reset();
  EXPECT_FALSE(type.has_value());
  EXPECT_TRUE(back == type);
  Item item;
  item.declared_type = TypeRef{kNoReference, kNoItem, SmallStr("bit")};
  const Item copy = item;
  ASSERT_TRUE(copy.declared_type);
  EXPECT_EQ(copy.declared_type->text, "bit");
}

// An assignment's targets: none, one kept in place, or several on the heap;
// copies and moves keep the ids and their order.
TEST(TargetList, ReadsAsTheVectorItWasMadeFrom) {
  const std::vector<std::vector<ReferenceId>> cases = {{}, {7}, {0}, {3, 1, 4}, {9, 9}};
  for (const auto& ids : cases) {
    TargetList list(ids);
    EXPECT_EQ(list.size(), ids.size());
    EXPECT_EQ(list.empty(), ids.empty());
    EXPECT_EQ(std::vector<ReferenceId>(list.begin(), list.end()), ids);
    TargetList copy = list;
    EXPECT_TRUE(copy == list);
    TargetList moved = std::move(copy);
    EXPECT_TRUE(moved == ids);
    EXPECT_TRUE(copy.empty());  // NOLINT: the moved-from list is empty
    copy = moved;
    moved = TargetList{5, 6};
    EXPECT_TRUE(copy == ids);
    EXPECT_TRUE((moved == std::vector<ReferenceId>{5, 6}));
  }
  EXPECT_FALSE(TargetList({1, 2}) == TargetList({2, 1}));
  EXPECT_FALSE(TargetList({1}) == TargetList({1, 1}));
}

// A run of consecutive ids reads as the vector of those ids.
TEST(TargetList, ConsecutiveIds) {
  struct Case {
    ReferenceId first, end;
    std::vector<ReferenceId> ids;
  };
  for (const Case& c : {Case{5, 5, {}}, Case{5, 6, {5}}, Case{0, 1, {0}}, Case{5, 9, {5, 6, 7, 8}}, Case{9, 5, {}}}) {
    const TargetList list = TargetList::consecutive(c.first, c.end);
    EXPECT_TRUE(list == c.ids) << c.first << ".." << c.end;
    EXPECT_EQ(list.size(), c.ids.size());
    TargetList copy = list;
    EXPECT_TRUE(copy == c.ids);
  }
}

}  // namespace
}  // namespace zandrel::ast
