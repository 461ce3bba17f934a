// Package imports (records on the scope, reference rows, recovery) and DPI
// imports (subroutine prototypes with the DPI bit).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "syntax/lexer.h"
#include "syntax/parser/parser.h"
#include "syntax/parser/helpers.h"

namespace zandrel::parser {
namespace {

using namespace test;

using ast::ItemFlags;

// The imports of `item` as "package::member" ("*" for none).
Strings imports(const ast::Item& item) {
  Strings out;
  // A record without a member prints as "*", so a written "*" and a name lost to a syntax error
  // look alike: "import p;" gives "p::*".
  for (const auto& i : item.imports()) out.push_back(std::string(i.package.view()) + "::" + (i.member ? std::string(i.member->view()) : "*"));
  return out;
}

TEST(PackageImport, RecordsAndRows) {
  struct Case {
    std::string text;
    Strings imports;
    Strings rows;
    Strings messages;
  };
  // A wildcard adds one row, for the package; a named member adds a second for the whole path, so
  // "import p::a, q::*;" gives "p/5", "p::a/6", "q/5". Without a package name no record is made,
  // yet the name after "::" still gets a row.
  const std::vector<Case> cases = {
      {"import p::*;", {"p::*"}, {"p/5"}, {}},
      {"import p::a, q::*;", {"p::a", "q::*"}, {"p/5", "p::a/6", "q/5"}, {}},
      {"import p::a", {"p::a"}, {"p/5", "p::a/6"}, {"Expected ';'"}},
      {"import p;", {"p::*"}, {"p/5"}, {"Expected '::'"}},
      {"import p::3;", {"p::*"}, {"p/5"}, {"Expected '*' or an item name", "Expected ';'"}},
      {"import ::a;", {}, {"a/9"}, {"Expected package name"}},
      {"import p::a, ;", {"p::a"}, {"p/5", "p::a/6"}, {"Expected package name"}},
  };
  for (const auto& c : cases) {
    // The added declaration gives recovery something to lose: skipping too far would swallow it.
    const auto ast = parse(c.text + " int after;");
    EXPECT_EQ(imports(ast.items[0]), c.imports) << c.text;
    EXPECT_EQ(rows(ast), c.rows) << c.text;
    EXPECT_EQ(messages(ast), c.messages) << c.text;
    for (const auto& r : ast.references) EXPECT_EQ(r.scope, 0u);
    // Recovery leaves the next declaration intact.
    ASSERT_FALSE(ast.items[0].children.empty()) << c.text;
    EXPECT_EQ(ast.items[ast.items[0].children.back()].name, "after") << c.text;
  }

  // Where the problems and the record's span lie.
  const std::string text = "import p; import p::3;";
  const auto ast = parse(text);
  ASSERT_EQ(ast.problems.size(), 3u);
  // A missing token is reported as an empty span after the last token taken: «p» is at 7, so the
  // span is 8 to 8.
  EXPECT_EQ(ast.problems[0].span, (Span{0, 8, 8}));                // after «p»
  EXPECT_EQ(text_at(text, ast.problems[1].span), "3");
  // The "3" is reported but not taken, so the missing ";" lies before it, at 20.
  EXPECT_EQ(ast.problems[2].span, (Span{0, 20, 20}));              // after "::"
  EXPECT_EQ(text_at(text, ast.items[0].imports()[0].span), "p");
}

TEST(PackageImport, ScopesThatReceiveTheRecords) {
  {
    const auto ast = parse("module m import a::*; (input x); import b::c; endmodule");
    // The streamed text is evaluated only on failure, when there is a first message to index.
    EXPECT_TRUE(ast.problems.empty()) << messages(ast)[0];
    // Item 0 is the unit and item 1 the module; the header's import and the body's share one list,
    // in source order.
    EXPECT_EQ(imports(ast.items[1]), (Strings{"a::*", "b::c"}));
    EXPECT_TRUE(imports(ast.items[0]).empty());
  }
  {
    const auto ast = parse("module m; initial begin import p::x; end endmodule");
    EXPECT_TRUE(ast.problems.empty());
    ASSERT_EQ(ast.items.size(), 3u);
    EXPECT_EQ(ast.items[2].kind, ItemKind::Block);
    EXPECT_EQ(imports(ast.items[2]), Strings{"p::x"});
    for (const auto& r : ast.references) EXPECT_EQ(r.scope, 2u);
  }
}

TEST(DpiImport, PrototypesAndNames) {
  struct Case {
    std::string text;
    std::string name;  // empty: no item
    std::size_t arguments;
  };
  // The item takes the name after the return type, not the linkage name: "cadd = function int
  // c_add" gives "c_add". Junk after the string builds no item and reports nothing.
  const std::vector<Case> cases = {
      {"import \"DPI-C\" context function int c_add(int a, int b);", "c_add", 2},
      {"import \"DPI-C\" cadd = function int c_add(int a);", "c_add", 1},
      {"import \"DPI\" pure function real sin(real x);", "sin", 1},
      {"import \"DPI-C\" task t();", "t", 0},
      {"import \"DPI-C\" junk;", "", 0},
  };
  for (const auto& c : cases) {
    const auto ast = parse(c.text);
    EXPECT_TRUE(ast.problems.empty()) << c.text << ": " << messages(ast)[0];
    if (c.name.empty()) {
      EXPECT_EQ(ast.items.size(), 1u) << c.text;
      continue;
    }
    ASSERT_EQ(ast.items[0].children.size(), 1u) << c.text;
    const auto& item = ast.items[ast.items[0].children[0]];
    EXPECT_EQ(item.name, c.name) << c.text;
    // The flags are compared whole, so "context" and "pure" must add none of their own.
    EXPECT_EQ(item.flags, ItemFlags::kPrototype | ItemFlags::kDpiImport) << c.text;
    EXPECT_EQ(item.children.size(), c.arguments) << c.text;
    EXPECT_TRUE(item.imports().empty());
  }
  // No body is read: the next declaration is a sibling.
  const auto ast = parse("import \"DPI-C\" function void f(); int x;");
  // Reading on for an "endfunction" would draw "int x;" into f and leave one child.
  EXPECT_EQ(ast.items[0].children.size(), 2u);
}

}  // namespace
}  // namespace zandrel::parser
