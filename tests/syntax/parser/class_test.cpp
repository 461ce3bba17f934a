// Class and interface class headers: lifetime, qualifiers, parameter ports,
// the extends list with constructor arguments, the implements list, and the
// body read as members of the class.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "syntax/lexer.h"
#include "syntax/parser/parser.h"
#include "syntax/parser/helpers.h"

namespace zandrel::parser {
namespace {

using namespace test;

using ast::ContextKind;
using ast::ItemFlags;

TEST(ClassHeader, ParametersExtendsAndImplements) {
  const auto ast = parse("class c3 #(type T = int) extends pkg::c4 #(T) implements i1, i2; endclass");
  // GoogleTest evaluates the streamed text only when the check fails, so `front()` is not taken of
  // the empty message list of a clean parse.
  EXPECT_TRUE(ast.problems.empty()) << messages(ast).front();
  const ast::Item* cls = find_item(ast, "c3");
  ASSERT_NE(cls, nullptr);
  EXPECT_EQ(cls->kind, ItemKind::Class);
  // The type parameter is the one child: base and implemented classes are kept as references with
  // the class, not as members.
  ASSERT_EQ(cls->children.size(), 1u);
  EXPECT_EQ(ast.items[cls->children[0]].kind, ItemKind::TypeParameter);
  EXPECT_EQ(ast.items[cls->children[0]].name, "T");

  ASSERT_TRUE(cls->base().has_value());
  const ReferenceId base = cls->base()->reference;
  // A `ReferenceId` is an index into `ast.references`, so the bound is asserted before the row is
  // read; a failure ends the test there.
  ASSERT_LT(base, ast.references.size());
  EXPECT_EQ(path_text(ast.references[base]), "pkg::c4");
  EXPECT_EQ(ast.references[base].context, ContextKind::kClassScope);
  // The parameter value is scanned after the base type's row.
  ASSERT_LT(base + 1, ast.references.size());
  EXPECT_EQ(path_text(ast.references[base + 1]), "T");

  // The names after `implements` go to `extra_bases()` in source order, apart from the single
  // `base()` of `extends`.
  ASSERT_EQ(cls->extra_bases().size(), 2u);
  EXPECT_EQ(cls->extra_bases()[0].text, "i1");
  EXPECT_EQ(cls->extra_bases()[1].text, "i2");
  for (const auto& extra : cls->extra_bases())
    EXPECT_EQ(ast.references.at(extra.reference).context, ContextKind::kClassScope);
  // Rows of the header are scoped to the class.
  const auto class_id = static_cast<ItemId>(cls - ast.items.data());
  // An item's id is its position in `ast.items`, which is why `class_id` can be had from the
  // distance of `cls` to the first item.
  EXPECT_EQ(ast.references[base].scope, class_id);
}

TEST(ClassHeader, ConstructorArgumentsAndInterfaceClasses) {
  const auto ast = parse("class c2 extends base_c(4, w); endclass");
  // The constructor arguments are scanned after the base name: `w` leaves a row behind `base_c`,
  // the literal 4 leaves none.
  EXPECT_EQ(rows(ast), (std::vector<std::string>{"base_c/7", "w/0"}));
  EXPECT_EQ(find_item(ast, "c2")->base()->text, "base_c");

  const auto iface = parse("interface class i3 extends i1, i2; endclass");
  const ast::Item* i3 = find_item(iface, "i3");
  ASSERT_NE(i3, nullptr);
  EXPECT_EQ(i3->kind, ItemKind::InterfaceClass);
  EXPECT_EQ(i3->base()->text, "i1");
  // An interface class may extend several others. The first becomes `base()`, and the rest share
  // the list that `implements` fills for a plain class.
  ASSERT_EQ(i3->extra_bases().size(), 1u);
  EXPECT_EQ(i3->extra_bases()[0].text, "i2");
}

TEST(ClassHeader, QualifiersAndLifetime) {
  struct Case {
    const char* text;
    std::uint32_t flags;
  };
  // Lifetimes and access qualifiers are accepted without a problem but leave no bit; `virtual`
  // alone does. The flags are compared whole, so a stray bit would fail the case too.
  const Case cases[] = {
      {"virtual class c; endclass", ItemFlags::kVirtual},
      {"class static c; endclass", 0},
      {"class automatic c; endclass", 0},
      {"local protected class c; endclass", 0},
      {"protected virtual class c; endclass", ItemFlags::kVirtual},
  };
  for (const Case& c : cases) {
    const auto ast = parse(c.text);
    EXPECT_TRUE(ast.problems.empty()) << c.text;
    const ast::Item* cls = find_item(ast, "c");
    ASSERT_NE(cls, nullptr) << c.text;
    EXPECT_EQ(cls->flags, c.flags) << c.text;
    // The class ends just past `endclass`, the last word of each text: 25 for the first case.
    EXPECT_EQ(cls->span.end, std::string_view(c.text).size()) << c.text;
  }
}

TEST(ClassHeader, MissingNameSkipsTheStatement) {
  const auto ast = parse("class 9; int x;");
  ASSERT_EQ(messages(ast), (std::vector<std::string>{"Expected class name"}));
  // "class " takes 6 characters, so the problem lies on the `9` that stands where the name should
  // be.
  EXPECT_EQ(ast.problems[0].span.start, 6u);
  for (const auto& item : ast.items) EXPECT_NE(item.kind, ItemKind::Class);
  // Parsing goes on after the ";".
  const ast::Item* x = find_item(ast, "x");
  ASSERT_NE(x, nullptr);
  // Item 0 is the root, so `x` was read at unit level and not as the member of a half-read class.
  EXPECT_EQ(x->parent, 0u);
}

TEST(ClassBody, MembersAreChildrenAndEndclassIsRequired) {
  const auto ast = parse(
      "class pkt extends base; rand bit [7:0] len; constraint c { len < 8; }\n"
      "  function new(); super.new(); endfunction\n"
      "  extern virtual task run();\n"
      "endclass : pkt");
  EXPECT_TRUE(ast.problems.empty()) << messages(ast).front();
  const ast::Item* cls = find_item(ast, "pkt");
  ASSERT_NE(cls, nullptr);
  std::vector<std::string> members;
  for (ItemId id : cls->children) members.push_back(std::string(ast.items[id].name.view()));
  // Members come in source order, the constructor under the name `new`. The `super.new()` call in
  // its body and the label after `endclass` add no members.
  EXPECT_EQ(members, (std::vector<std::string>{"len", "c", "new", "run"}));
  // Only the bit in question is masked out, as a member may carry other flags as well.
  EXPECT_EQ(find_item(ast, "len")->flags & ItemFlags::kRand, ItemFlags::kRand);
  EXPECT_EQ(find_item(ast, "run")->flags & ItemFlags::kPrototype, ItemFlags::kPrototype);

  const auto open = parse("class c; int x;");
  EXPECT_EQ(messages(open), (std::vector<std::string>{"Missing 'endclass'"}));
  const auto no_semicolon = parse("class c extends b int x; endclass");
  // The missing ";" costs one problem and no tokens of the body: `int x;` is still read as a
  // declaration.
  EXPECT_EQ(messages(no_semicolon), (std::vector<std::string>{"Expected ';'"}));
  EXPECT_NE(find_item(no_semicolon, "x"), nullptr);
}

}  // namespace
}  // namespace zandrel::parser
