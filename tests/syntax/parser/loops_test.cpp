// The `for` and `foreach` loops: their scope blocks, the variables of a `for`
// initialisation and its continuation entries, the rows of the header's
// assignments, and the split of a `foreach` header between the array name's
// selects and the loop-variable groups.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "syntax/lexer.h"
#include "syntax/parser/parser.h"
#include "syntax/parser/helpers.h"

namespace zandrel::parser {
namespace {

using namespace test;

using ast::AssignmentKind;

// Each assignment row as "kind:target" or "kind=declared item name".
Strings assignments(const ast::Ast& ast) {
  Strings out;
  for (const auto& row : ast.assignments) {
    std::string s = std::to_string(static_cast<int>(row.kind));
    if (row.has_declared()) {
      s += "=" + std::string(ast.items[row.declared].name.view());
    } else {
      s += ":";
      for (std::size_t i = 0; i < row.targets.size(); ++i)
        s += (i ? "," : "") + path_text_with_selects(ast.references[row.targets[i]]);
    }
    out.push_back(s);
  }
  return out;
}

// The unnamed blocks below the initial block's own block, in creation order.
std::vector<ItemId> loop_blocks(const ast::Ast& ast) {
  std::vector<ItemId> out;
  bool first = true;
  for (ItemId id = 0; id < ast.items.size(); ++id) {
    if (ast.items[id].kind != ItemKind::Block) continue;
    if (first) {
      first = false;
      continue;
    }
    out.push_back(id);
  }
  return out;
}

// The variables directly in `scope` as "name:type text".
Strings variables(const ast::Ast& ast, ItemId scope) {
  Strings out;
  for (ItemId c : ast.items[scope].children) {
    const auto& item = ast.items[c];
    if (item.kind != ItemKind::Variable) continue;
    out.push_back(std::string(item.name.view()) + ":" +
                  (item.declared_type ? std::string(item.declared_type->text.view()) : "-"));
  }
  return out;
}

TEST(ForLoop, DeclarationsContinuationsAndRows) {
  struct Case {
    std::string body;
    Strings variables;
    Strings assignments;
  };
  const std::vector<Case> cases = {
      {"for (int i = 0, j = 10; i < j; i++, j--) ;", {"i:int", "j:int"}, {"2=i", "2=j", "6:i", "6:j"}},
      {"for (i = 0; i < 4; i++) x = i;", {}, {"3:i", "6:i", "3:x"}},
      {"for (i = 0; i < n; i += 2) ;", {}, {"3:i", "5:i"}},
      {"for (pkg::T v = 0; v < 3; v++) ;", {"v:pkg::T"}, {"2=v", "6:v"}},
      {"for (C#(8) c = null; c != null; ) ;", {"c:C#(8)"}, {"2=c"}},
      // A type name with packed dimensions declares; a select before "=" assigns.
      {"for (g_t [1:0] v = '0; v < 3; v++) ;", {"v:g_t [1:0]"}, {"2=v", "6:v"}},
      {"for (a[1] = 0; a[1] < 3; a[1]++) ;", {}, {"3:a[1]", "6:a[1]"}},
      {"for (var automatic int k = 0; k < 2; ++k) ;", {"k:int"}, {"2=k", "6:k"}},
      // A continuation takes the type of the latest declaration; a plain
      // assignment after it stays an assignment.
      {"for (int i = 0, longint j = 1, k = 2; ; ) ;", {"i:int", "j:longint", "k:longint"}, {"2=i", "2=j", "2=k"}},
      {"for (i = 0, j = 1; ; ) ;", {}, {"3:i", "3:j"}},
      // No name: no variable and no row, but the value is scanned.
      {"for (int = v; ; ) ;", {}, {}},
      {"for (;;) ;", {}, {}},
  };
  for (const auto& c : cases) {
    const auto ast = parse_body(c.body);
    EXPECT_TRUE(ast.problems.empty()) << c.body << ": " << messages(ast)[0];
    const auto blocks = loop_blocks(ast);
    ASSERT_EQ(blocks.size(), 1u) << c.body;
    EXPECT_EQ(ast.items[blocks[0]].name, "") << c.body;
    EXPECT_EQ(variables(ast, blocks[0]), c.variables) << c.body;
    EXPECT_EQ(assignments(ast), c.assignments) << c.body;
    for (const auto& row : ast.assignments) {
      if (row.has_declared()) {
        EXPECT_EQ(row.start, ast.items[row.declared].name_span) << c.body;
      }
    }
  }
  // The value of a nameless declaration is still read.
  EXPECT_EQ(rows_with_selects(parse_body("for (int = v; ; ) ;")), Strings{"v/0"});
}

TEST(ForLoop, SpansScopesAndRecovery) {
  const std::string text = "module m; initial for (int i = 0; i < 2; i++) x[i] = i; endmodule";
  const auto ast = parse_unit(lexer::lex(text, 0), 0);
  ASSERT_TRUE(ast.problems.empty());
  const ItemId block = 2;
  ASSERT_EQ(ast.items[block].kind, ItemKind::Block);
  const Span s = ast.items[block].span;
  EXPECT_EQ(text.substr(s.start, s.end - s.start), "for (int i = 0; i < 2; i++) x[i] = i;");
  const ItemId i = ast.items[block].children.at(0);
  EXPECT_EQ(ast.items[i].span, ast.items[i].name_span);  // the name only
  // The body's rows are in the loop's scope.
  for (const auto& row : ast.references) EXPECT_EQ(row.scope, block);

  // A missing ")" is reported and the body parsed from the cursor.
  const auto missing = parse_body("for (i = 0; i < 2; i++ x = 1;");
  EXPECT_EQ(messages(missing), Strings{"Expected ')'"});
  // Without "(" the next statement is the body; nothing is reported.
  const auto bare = parse_body("for x = 1;");
  EXPECT_TRUE(bare.problems.empty());
  EXPECT_EQ(assignments(bare), Strings{"3:x"});
}

TEST(ForeachLoop, ArrayNamesAndLoopVariables) {
  struct Case {
    std::string body;
    Strings rows;
    Strings variables;
  };
  const std::vector<Case> cases = {
      {"foreach (m[i, j]) ;", {"m/0"}, {"i:int", "j:int"}},
      {"foreach (obj.q[k].arr[i]) ;", {"k/0", "obj.q[1].arr/0"}, {"i:int"}},
      {"foreach (m[, j]) ;", {"m/0"}, {"j:int"}},
      // Bare names declared nowhere around: the older form of «m[i, j]».
      {"foreach (m[i][j]) ;", {"m/0"}, {"i:int", "j:int"}},
      // Any other group before the last selects an element of the array.
      {"foreach (m[2][j]) ;", {"m[1]/0"}, {"j:int"}},
      {"foreach (m[k + 1][j, n]) ;", {"k/0", "m[1]/0"}, {"j:int", "n:int"}},
      {"foreach (m_q[i].data[j]) ;", {"i/0", "m_q[1].data/0"}, {"j:int"}},
      {"foreach (this.a[i]) ;", {"this.a/0"}, {"i:int"}},
      {"foreach ($root.top.a[i]) ;", {"top.a/0"}, {"i:int"}},
      {"foreach (pkg::arr[i]) ;", {"pkg::arr/0"}, {"i:int"}},
      {"foreach (a[i].b[j][k].c[n]) ;", {"i/0", "j/0", "k/0", "a[1].b[2].c/0"}, {"n:int"}},
      // A position that is not a name is read as an expression.
      {"foreach (m[2*k]) ;", {"m/0", "k/9"}, {}},
  };
  for (const auto& c : cases) {
    const auto ast = parse_body(c.body);
    EXPECT_TRUE(ast.problems.empty()) << c.body << ": " << messages(ast)[0];
    EXPECT_EQ(rows_with_selects(ast), c.rows) << c.body;
    const auto blocks = loop_blocks(ast);
    ASSERT_EQ(blocks.size(), 1u) << c.body;
    EXPECT_EQ(variables(ast, blocks[0]), c.variables) << c.body;
    for (ItemId v : ast.items[blocks[0]].children) {
      EXPECT_EQ(ast.items[v].value_text(), "loop variable");
      EXPECT_FALSE(ast.items[v].declared_type->has_reference());
    }
  }
}

// Each variable that walks an array as "name>array@dimension", with
// " element" for an iterator; the array is the row's path with its selects.
Strings walks(const ast::Ast& ast) {
  Strings out;
  for (const ast::Item& item : ast.items) {
    const ast::ArrayWalk* walk = item.walk();
    if (!walk) continue;
    out.push_back(std::string(item.name.view()) + ">" + path_text_with_selects(ast.references.at(walk->array)) +
                  "@" + std::to_string(walk->dimension) + (walk->element ? " element" : ""));
  }
  return out;
}

// A loop variable walks the dimension of its position, counted after the
// selects written on the array's name; an array method's `with` clause
// declares its iterator (the implicit `item` or the name given) in a block
// of its own, over the element of the array before the method.
TEST(ForeachLoop, NamesDeclaredOverAnArrayKnowWhatTheyWalk) {
  const struct {
    std::string body;
    Strings walks;
  } cases[] = {
      {"foreach (m[i, j]) ;", {"i>m@0", "j>m@1"}},
      {"foreach (m[, j]) ;", {"j>m@1"}},
      {"foreach (m[i][j]) ;", {"i>m@0", "j>m@1"}},
      {"foreach (m[2][j]) ;", {"j>m[1]@1"}},
      {"foreach (m[k + 1][j, n]) ;", {"j>m[1]@1", "n>m[1]@2"}},
      {"foreach (obj.q[k].arr[i]) ;", {"i>obj.q[1].arr@0"}},
      {"r = q.find_first() with (item.path == p);", {"item>q.find_first@0 element"}},
      {"q.sort(m) with (m.x);", {"m>q.sort@0 element"}},
      {"r = a[2].find with (item > 0);", {"item>a[1].find@1 element"}},
      {"r = q.find(x) with (x.a == y.sum(z) with (z.b));", {"x>q.find@0 element", "z>y.sum@0 element"}},
      // Not an array method's clause, or no method at all.
      {"void'(c.randomize() with { a == item; });", {}},
      {"r = find_first() with (item.a);", {}},
  };
  for (const auto& c : cases) {
    const auto ast = parse_body(c.body);
    EXPECT_TRUE(ast.problems.empty()) << c.body << ": " << messages(ast)[0];
    EXPECT_EQ(walks(ast), c.walks) << c.body;
  }

  // The clause's names are seen from the iterator's block; the given name
  // is no use of anything, the implicit one is written nowhere.
  const auto named = parse_body("r = q.find_index(x) with (x.a > lim);");
  Strings scoped;
  for (const auto& row : named.references) {
    const ast::Item& scope = named.items[row.scope];
    const bool iterator_block = scope.kind == ItemKind::Block && !scope.children.empty() &&
                                named.items[scope.children[0]].walk() != nullptr;
    scoped.push_back(path_text_with_selects(row) +
                     (iterator_block ? " in " + std::string(named.items[scope.children[0]].name.view()) : ""));
  }
  EXPECT_EQ(scoped, (Strings{"r", "q.find_index", "x.a in x", "lim in x"}));
  const auto implicit = parse_body("r = q.find with (item.a);");
  std::size_t iterators = 0;
  for (const ast::Item& item : implicit.items) {
    if (!item.walk()) continue;
    ++iterators;
    EXPECT_NE(item.flags & ast::ItemFlags::kNotInSource, 0u);
  }
  EXPECT_EQ(iterators, 1u);
}

TEST(ForeachLoop, DeclaredNamesSelectAnElement) {
  struct Case {
    std::string text;
    Strings rows;       // of the foreach header
    Strings variables;  // of the foreach block
  };
  const std::vector<Case> cases = {
      {module("int m[2][3]; int k; initial begin foreach (m[k][j]) ; end"), {"k/0", "m[1]/0"}, {"j:int"}},
      // The first bare name not declared around starts the loop variables.
      {module("int m[2][3][4]; int k; initial begin foreach (m[k][i][j]) ; end"), {"k/0", "m[1]/0"},
       {"i:int", "j:int"}},
      {module("int m[2][3]; initial begin int k; foreach (m[k][j]) ; end"), {"k/0", "m[1]/0"}, {"j:int"}},
      // The body of an out-of-block method sees its class's members.
      {"class c; int m[2][3]; int k; extern function void f(); endclass\n"
       "function void c::f(); foreach (m[k][j]) ; endfunction",
       {"k/0", "m[1]/0"}, {"j:int"}},
      // A member declared after the method is not seen yet.
      {"class c; int m[2][3]; function void f(); foreach (m[k][j]) ; endfunction int k; endclass", {"m/0"},
       {"k:int", "j:int"}},
  };
  for (const auto& c : cases) {
    const auto ast = parse(c.text);
    EXPECT_TRUE(ast.problems.empty()) << c.text << ": " << messages(ast)[0];
    ItemId block = ast::kNoItem;
    for (ItemId id = 0; id < ast.items.size(); ++id)
      if (ast.items[id].kind == ItemKind::Block && ast.items[id].span.end - ast.items[id].span.start > 8 &&
          c.text.substr(ast.items[id].span.start, 7) == "foreach")
        block = id;
    ASSERT_NE(block, ast::kNoItem) << c.text;
    EXPECT_EQ(variables(ast, block), c.variables) << c.text;
    Strings header_rows;
    for (const auto& row : ast.references)
      if (row.scope == block) header_rows.push_back(path_text_with_selects(row) + "/" + std::to_string(row.context));
    EXPECT_EQ(header_rows, c.rows) << c.text;
  }
}

TEST(ForeachLoop, NestingAndRecovery) {
  {
    const auto ast = parse_body("foreach (m[i]) foreach (m[i][j]) x = m[i][j];");
    EXPECT_TRUE(ast.problems.empty());
    const auto blocks = loop_blocks(ast);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(ast.items[blocks[1]].parent, blocks[0]);
    EXPECT_EQ(variables(ast, blocks[0]), (Strings{"i:int"}));
    // The inner header reads the outer loop's "i" from the inner block.
    EXPECT_EQ(variables(ast, blocks[1]), (Strings{"j:int"}));
    EXPECT_EQ(rows_with_selects(ast), (Strings{"m/0", "i/0", "m[1]/0", "x/0", "i/0", "j/0", "m[2]/0"}));
    EXPECT_EQ(ast.references[1].scope, blocks[1]);
  }
  {
    const auto ast = parse_body("foreach (m[i] x = 1;");
    EXPECT_EQ(messages(ast), Strings{"Expected ')'"});
    EXPECT_EQ(assignments(ast), Strings{"3:x"});
  }
  {
    // Without "(" no variable and no reference; the statement is the body.
    const auto ast = parse_body("foreach x = 1;");
    EXPECT_TRUE(ast.problems.empty());
    const auto blocks = loop_blocks(ast);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_TRUE(variables(ast, blocks[0]).empty());
    EXPECT_EQ(rows_with_selects(ast), Strings{"x/0"});
  }
}

}  // namespace
}  // namespace zandrel::parser
