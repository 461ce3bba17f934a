// Type hierarchy items over the class tree: the item of a class, the
// positions that prepare a hierarchy, the class a follow-up request names,
// and the classes above and below one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/ide/nav/nav.h"
#include "analysis/ide/nav/fixture.h"

namespace zandrel::nav {
namespace {

using testing::ClassTree;
using Names = std::vector<std::string>;

Names names_of(const std::vector<TypeHierarchyItem>& items) {
  Names out;
  for (const TypeHierarchyItem& item : items) out.push_back(item.detail + "/" + std::to_string(item.kind));
  return out;
}

TEST_F(ClassTree, HierarchyItemOfAClass) {
  const world::ItemRef a = class_named("p::A");
  const auto item = type_hierarchy_item(w, a.unit, a.item);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->name, "A");
  EXPECT_EQ(item->kind, kClassSymbolKind);
  EXPECT_EQ(item->detail, "p::A");
  EXPECT_EQ(item->uri, "file:///ws/p_pkg.sv");
  // The whole declaration, "class A;" to "endclass"; the name alone.
  EXPECT_EQ(item->range, (ide::Range{{8, 2}, {14, 10}}));
  EXPECT_EQ(item->selection_range, (ide::Range{{8, 8}, {8, 9}}));
  EXPECT_EQ(item->data, a);

  const world::ItemRef i = class_named("p::I");
  EXPECT_EQ(type_hierarchy_item(w, i.unit, i.item)->kind, kInterfaceSymbolKind);
  // A class of the built-in package has no item.
  const world::Unit& builtin = world::unit(w, 0);
  for (ast::ItemId id = 0; id < builtin.ast->items.size(); ++id)
    if (resolve::is_class_kind(builtin.ast->items[id].kind)) {
      EXPECT_FALSE(type_hierarchy_item(w, 0, id)) << id;
    }
}

TEST_F(ClassTree, PrepareFollowsTypedefsAndDeclaredTypes) {
  const world::ItemRef a = class_named("p::A");
  const auto a_item = type_hierarchy_item(w, a.unit, a.item);
  ASSERT_TRUE(a_item);
  const struct Row {
    const char* path;
    const char* needle;
    std::uint32_t delta;
    bool is_a;  // the answer is A's item; otherwise it is empty
  } rows[] = {
      {"/ws/p_pkg.sv", "\n  class A;", 9, true},          // the class's name
      {"/ws/top.sv", "A handle", 0, true},            // a use of the class
      {"/ws/top.sv", "handle;", 1, true},             // a variable of the class type
      {"/ws/p_pkg.sv", "a_alias;", 1, true},          // a typedef of the class
      {"/ws/top.sv", "aliased;", 1, true},            // a variable of that typedef
      {"/ws/p_pkg.sv", "typedef class A", 14, true},  // the forward declaration
      {"/ws/top.sv", "module top", 8, false},         // a module
      {"/ws/p_pkg.sv", "package p", 8, false},        // a package
      {"/ws/top.sv", "count;", 1, false},             // an int variable
      {"/ws/top.sv", "kick();", 1, false},            // a task
      {"/ws/top.sv", "`P_LOG(\"kick", 2, false},      // a macro
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.path) + " " + r.needle);
    const auto items = prepare_type_hierarchy(w, f.file(r.path), at(r.path, r.needle, r.delta));
    if (r.is_a) EXPECT_EQ(items, std::vector<TypeHierarchyItem>{*a_item});
    else EXPECT_EQ(items, std::vector<TypeHierarchyItem>{});
  }
  const auto i_items = prepare_type_hierarchy(w, f.file("/ws/p_pkg.sv"), at("/ws/p_pkg.sv", "class I;", 6));
  EXPECT_EQ(names_of(i_items), (Names{"p::I/11"}));
}

TEST_F(ClassTree, HierarchyClassFollowsNothing) {
  EXPECT_EQ(hierarchy_class(w, f.file("/ws/p_pkg.sv"), at("/ws/p_pkg.sv", "\n  class A;", 9)), class_named("p::A"));
  EXPECT_EQ(hierarchy_class(w, f.file("/ws/top.sv"), at("/ws/top.sv", "A handle", 0)), class_named("p::A"));
  EXPECT_FALSE(hierarchy_class(w, f.file("/ws/p_pkg.sv"), at("/ws/p_pkg.sv", "a_alias;", 1)));
  EXPECT_FALSE(hierarchy_class(w, f.file("/ws/top.sv"), at("/ws/top.sv", "handle;", 1)));
  EXPECT_FALSE(hierarchy_class(w, f.file("/ws/top.sv"), at("/ws/top.sv", "  A handle", 0)));
}

TEST_F(ClassTree, SupertypesAndSubtypes) {
  const world::ItemRef a = class_named("p::A"), b = class_named("p::B"), c = class_named("p::C");
  // The base class, then the implemented interface class.
  EXPECT_EQ(names_of(supertypes(w, b.unit, b.item)), (Names{"p::A/5", "p::I/11"}));
  // B as package q reads it has the same supertypes.
  const world::ItemRef qb = class_named("q::B", 2);
  EXPECT_EQ(names_of(supertypes(w, qb.unit, qb.item)), (Names{"p::A/5", "p::I/11"}));
  EXPECT_EQ(names_of(supertypes(w, c.unit, c.item)), (Names{"p::B/5"}));
  EXPECT_TRUE(supertypes(w, a.unit, a.item).empty());
  // Subtypes: B once, although two units read it; C only when B is expanded.
  EXPECT_EQ(names_of(type_hierarchy_items(w, subtypes(w, a.unit, a.item))), (Names{"p::B/5"}));
  EXPECT_EQ(names_of(type_hierarchy_items(w, subtypes(w, b.unit, b.item))), (Names{"p::C/5"}));
  // The optional class first, then the list; classes without an item are left out.
  const world::Unit& builtin = world::unit(w, 0);
  std::optional<world::ItemRef> builtin_class;
  for (ast::ItemId id = 0; id < builtin.ast->items.size() && !builtin_class; ++id)
    if (resolve::is_class_kind(builtin.ast->items[id].kind)) builtin_class = world::ItemRef{0, id};
  ASSERT_TRUE(builtin_class);
  const std::vector<world::ItemRef> list{c, *builtin_class, a};
  EXPECT_EQ(names_of(collect_supertypes(w, b, list)), (Names{"p::B/5", "p::C/5", "p::A/5"}));
  EXPECT_EQ(names_of(collect_supertypes(w, builtin_class, list)), (Names{"p::C/5", "p::A/5"}));
}

}  // namespace
}  // namespace zandrel::nav
