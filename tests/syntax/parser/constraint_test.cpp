// Constraint declarations and constraint items: prototypes, out-of-block
// definitions, the item forms and the names they record, foreach scopes and
// the shared nesting limit.
#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <vector>

#include "base/threads.h"
#include "syntax/lexer.h"
#include "syntax/parser/parser.h"
#include "syntax/parser/helpers.h"

namespace zandrel::parser {
namespace {

using namespace test;

using ast::ContextKind;
using ast::ItemFlags;

// `items` as the body of constraint «c» in a class.
ast::Ast parse_items(std::string_view items) {
  // The wrapper leaves no reference rows of its own, since the names of the class and the
  // constraint are declarations. Tests can therefore compare `rows` with the names in `items`
  // alone.
  return parse("class k; constraint c { " + std::string(items) + " } endclass");
}

TEST(ConstraintDeclaration, PrototypeOutOfBlockAndErrors) {
  const auto proto = parse("class k; constraint c; endclass");
  const ast::Item* c = find_item(proto, "c");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->kind, ItemKind::Constraint);
  // The ";" in place of a body is what makes the prototype; the flags are compared whole, so no
  // other bit may be set.
  EXPECT_EQ(c->flags, ItemFlags::kPrototype);
  EXPECT_TRUE(c->children.empty());

  // Outside a class the part before `::` is split off: the item is named `c_len` alone, and `Pkt`
  // is kept as a reference that `qualifier()` gives the index of.
  const auto out = parse("constraint Pkt::c_len { len inside {[1:MAX]}; }");
  EXPECT_TRUE(out.problems.empty());
  const ast::Item* len = find_item(out, "c_len");
  ASSERT_NE(len, nullptr);
  EXPECT_EQ(len->flags, ItemFlags::kOutOfBlock);
  ASSERT_TRUE(len->has_qualifier());
  EXPECT_EQ(path_text(out.references[len->qualifier()]), "Pkt");
  EXPECT_EQ(out.references[len->qualifier()].context, ContextKind::kType);
  // The qualifier's row comes first, as it is read before the body; the literal 1 of the range
  // leaves no row.
  EXPECT_EQ(rows(out), (Strings{"Pkt/1", "len/0", "MAX/0"}));
  EXPECT_EQ(len->span.start, 0u);

  // Qualifiers reach the item; the span starts at the first qualifier.
  const auto st = parse("class k; static constraint s { a; } endclass");
  EXPECT_EQ(find_item(st, "s")->flags, ItemFlags::kStatic);
  // "class k; " takes 9 characters, so `static` starts at 9, while the word `constraint` starts
  // only at 16.
  EXPECT_EQ(find_item(st, "s")->span.start, 9u);

  const auto unnamed = parse("class k; constraint 3 x; int y; endclass");
  EXPECT_EQ(messages(unnamed), (Strings{"Expected constraint name"}));
  // After the bad name the rest of the statement is passed over, and the class body goes on with
  // `y`.
  EXPECT_NE(find_item(unnamed, "y"), nullptr);

  const auto no_body = parse("class k; constraint c x; endclass");
  EXPECT_EQ(messages(no_body), (Strings{"Expected '{'"}));
  // The item is made before the "{" is looked for, so a constraint without its body can still be
  // found by name.
  EXPECT_NE(find_item(no_body, "c"), nullptr);
}

TEST(ConstraintItems, RecordedNames) {
  struct Case {
    const char* items;
    Strings rows;
  };
  // `hard` is a word of the syntax only in its place at the end of a solve item; straight after
  // `solve` it is an ordinary name and gets a row. `soft`, `disable soft` and the numbers of a
  // `dist` list leave no rows. In the conditional and implication forms the names of the condition
  // come before those of the items it governs.
  const Case cases[] = {
      {"solve a before b hard;", {"a/0", "b/0"}},
      {"solve hard before b;", {"hard/0", "b/0"}},
      {"solve a, b before c;", {"a/0", "b/0", "c/0"}},
      {"soft x == 4;", {"x/0"}},
      {"disable soft x;", {"x/0"}},
      {"x dist { [0:3] := 1, 4 :/ 2 };", {"x/0"}},
      {"unique {a, b};", {"a/0", "b/0"}},
      {"if (m) a < b; else { c > d; }", {"m/0", "a/0", "b/0", "c/0", "d/0"}},
      {"soft if (m) a == 1;", {"m/0", "a/0"}},
      {"mode == FAST -> a < b;", {"mode/0", "FAST/0", "a/0", "b/0"}},
      {"{ a < b; } c == 0;", {"a/0", "b/0", "c/0"}},
  };
  for (const Case& c : cases) {
    const auto ast = parse_items(c.items);
    EXPECT_TRUE(ast.problems.empty()) << c.items << ": " << messages(ast).front();
    EXPECT_EQ(rows(ast), c.rows) << c.items;
  }
}

TEST(ConstraintItems, ImplicationWithABraceListReadsItsItems) {
  // Both items of the list are read: the ";" between them does not end the
  // constraint, and the item after the list is read as well.
  const auto ast = parse_items("mode == FAST -> { a < b; c == 0; } d;");
  EXPECT_TRUE(ast.problems.empty());
  EXPECT_EQ(rows(ast), (Strings{"mode/0", "FAST/0", "a/0", "b/0", "c/0", "d/0"}));
  // The list uses a `c` too, but a use is a row in `references` and not an item, so the lookup
  // still gives the constraint.
  const ast::Item* c = find_item(ast, "c");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->kind, ItemKind::Constraint);
  EXPECT_EQ(ast.items[c->parent].kind, ItemKind::Class);
}

TEST(ConstraintItems, ForeachOpensABlockWithItsLoopVariables) {
  const auto ast = parse_items("foreach (arr[i]) { arr[i] < 10; }");
  EXPECT_TRUE(ast.problems.empty());
  const ast::Item* c = find_item(ast, "c");
  // The loop variable is not a child of the constraint itself: an unnamed block lies between them,
  // so `i` is declared for this loop alone.
  ASSERT_EQ(c->children.size(), 1u);
  const ast::Item& block = ast.items[c->children[0]];
  EXPECT_EQ(block.kind, ItemKind::Block);
  EXPECT_TRUE(block.name.empty());
  ASSERT_EQ(block.children.size(), 1u);
  EXPECT_EQ(ast.items[block.children[0]].name, "i");
  int arr_rows = 0;
  for (const auto& r : ast.references)
    if (path_text(r) == "arr") ++arr_rows;
  // `arr` is recorded once in the loop header and once in the body.
  EXPECT_EQ(arr_rows, 2);
  // The block spans from "foreach" through the body's "}".
  EXPECT_EQ(block.span.end - block.span.start, std::string_view("foreach (arr[i]) { arr[i] < 10; }").size());
}

TEST(ConstraintItems, MissingBraceStopsAtTheEndKeyword) {
  const auto ast = parse("class k; constraint c { a < b; endclass int after;");
  // The missing "}" is not reported. `endclass` ends the constraint and is left for the class,
  // which closes as usual, so `after` lands under the root.
  EXPECT_TRUE(ast.problems.empty()) << messages(ast).front();
  const ast::Item* after = find_item(ast, "after");
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->parent, 0u);
}

TEST(ConstraintItems, RandomizeWithOverridesEveryItem) {
  const auto ast = parse("module m; initial void'(obj.randomize() with { x < 3; solve x before y; }); endmodule");
  Strings with_rows;
  for (const auto& r : ast.references)
    if (r.context == ContextKind::kRandomizeWith) with_rows.push_back(path_text(r));
  // Each of the two items gives its names the randomize-with context: `x` from the comparison,
  // then `x` and `y` from the `solve`. Names outside the braces, such as `obj`, must not be among
  // them.
  EXPECT_EQ(with_rows, (Strings{"x", "x", "y"}));
}

// Nesting beyond the limit, on a thread with a large stack.
TEST(ConstraintItems, NestingLimitIsReportedOnce) {
  std::string items;
  // Each `if` has the next one as its body, so the text nests 1100 deep without a single brace.
  for (int i = 0; i < 1100; ++i) items += "if (a) ";
  items += "b == 1;";
  ast::Ast ast;
  std::exception_ptr error;
  auto worker = threads::spawn("parser-test", 64 * threads::kMiB, [&] {
    // An exception is carried out of the worker as a pointer and thrown again after the join, so
    // that it fails this test on the test's own thread.
    try {
      ast = parse_items(items);
    } catch (...) {
      error = std::current_exception();
    }
  });
  ASSERT_TRUE(worker.has_value());
  // The worker writes `ast` and `error` without a lock; both may be read only after the join.
  worker->join();
  if (error) std::rethrow_exception(error);
  EXPECT_EQ(messages(ast), (Strings{std::string(kConstraintsTooDeep)}));
  // The nested `if` forms open no items, unlike `foreach`, so the constraint remains the last row.
  EXPECT_EQ(ast.items.back().kind, ItemKind::Constraint);
}

}  // namespace
}  // namespace zandrel::parser
