// Declarators and instances, their connection lists, the declaration
// lookahead and the index-reference correction.
#include <gtest/gtest.h>

#include <algorithm>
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
using lexer::Token;

using Rows = std::vector<std::string>;

// An instance whose lists connect each entry once by name is marked, so
// that the connection checks need not read it again; a list that could hold
// a duplicate, mixed or surplus connection, or that a macro made, leaves it
// unmarked.
TEST(Instances, ListsThatConnectEachEntryOnceByNameAreMarkedPlain) {
  std::string long_list = "leaf u (";
  for (int i = 0; i < 17; ++i) long_list += std::string(i ? ", " : "") + ".p" + std::to_string(i) + "(x)";
  long_list += ");";
  const struct {
    std::string text;
    bool plain;
  } cases[] = {
      {"leaf u (.a(x), .b(y[1]), .c({p, q}));", true},
      {"leaf u (.a, .b(y), .*);", true},
      {"leaf #(.W(4), .D(2)) u (.a(x));", true},
      {"leaf u ();", true},
      {"leaf u [3:0] (.a(x));", true},
      {"leaf u (.\\a/b (x), .c(\\n1 ));", true},
      {"leaf u (.a(x), .a(y));", false},
      {"leaf u (.type(x), .b(y));", false},
      {"leaf u (.\\a (x), .a(y));", false},
      {"leaf u (.*, .*);", false},
      {"leaf u (x, .b(y));", false},
      {"leaf u (x, y);", false},
      {"leaf u (.a(x), , .b(y));", false},
      {"leaf u (.a(x), );", true},  // a comma after named entries is harmless
      {"leaf u ((* keep *) .a(x));", false},
      {"leaf #(4) u (.a(x));", false},
      {"leaf #(.W(1), .W(2)) u (.a(x));", false},
      {long_list, false},
  };
  for (const auto& c : cases) {
    const auto ast = parse(module(c.text));
    const ItemId u = item_id(ast, "u");
    EXPECT_EQ((ast.items[u].flags & ItemFlags::kPlainConnections) != 0, c.plain) << c.text;
  }
  // The same plain list with one token from a macro body.
  std::vector<Token> tokens = lexer::lex(module("leaf u (.a(x), .b(y));"), 0);
  const auto y = std::find_if(tokens.begin(), tokens.end(), [](const Token& t) { return t.text == "y"; });
  ASSERT_NE(y, tokens.end());
  y->flags |= lexer::FROM_MACRO;
  const auto ast = parse_unit(tokens, 0);
  EXPECT_EQ(ast.items[item_id(ast, "u")].flags & ItemFlags::kPlainConnections, 0u);
}

TEST(Instances, ParameterValuesAreReadPerInstance) {
  const auto ast = parse("module top; fifo #(.DEPTH(D)) u0 (.clk(clk), .rst, .*), u1 (clk, r); endmodule");
  EXPECT_TRUE(ast.problems.empty());
  const ItemId u0 = item_id(ast, "u0");
  const ItemId u1 = item_id(ast, "u1");
  EXPECT_EQ(ast.items[u0].kind, ItemKind::Instance);
  EXPECT_EQ(ast.items[u1].kind, ItemKind::Instance);
  EXPECT_EQ(ast.items[u0].flags, ItemFlags::kWildcardPorts | ItemFlags::kPlainConnections);
  EXPECT_EQ(ast.items[u1].flags, 0u);
  EXPECT_EQ(ast.items[u0].declared_type->text, "fifo #(.DEPTH(D))");
  EXPECT_EQ(ast.items[u1].declared_type, ast.items[u0].declared_type);
  EXPECT_EQ(rows_with_owner(ast), (Rows{"fifo/2", "DEPTH/4@u0", "D/0", "clk/3@u0", "clk/9", "rst/3@u0", "rst/9",
                                        "DEPTH/4@u1", "D/0", "clk/9", "r/9"}));
  // Both instances start at the type; each ends at its own list.
  EXPECT_EQ(ast.items[u0].span.start, 12u);
  EXPECT_EQ(ast.items[u1].span.start, 12u);
  EXPECT_EQ(ast.items[u1].span.end, 67u);
}

TEST(Instances, ConnectionRowsAndArrays) {
  struct Case {
    std::string body;
    Rows rows;
  };
  const std::vector<Case> cases = {
      {"m u0 (.d(mem[idx]));", {"m/2", "d/3@u0", "idx/0", "mem/9"}},
      {"mod u0 [N-1:0] (.a(x));", {"mod/2", "N/0", "a/3@u0", "x/9"}},
      {"m u0 (.d(top.sub.s), s.t);", {"m/2", "d/3@u0", "top.sub.s/9", "s.t/9"}},
      {"m #(8, W) u0 ();", {"m/2", "W/0"}},
      // A hierarchical name is lenient in a port connection only: a
      // parameter value is checked as a localparam's value is.
      {"m #(.P(a.b)) u0 (.d(a.b));", {"m/2", "P/4@u0", "a.b/0", "d/3@u0", "a.b/9"}},
      {"m #(a.b, c[i.j]) u0 ();", {"m/2", "a.b/0", "i.j/0", "c/0"}},
      {"pkg::m u0 (.type(e));", {"pkg::m/2", "type/3@u0", "e/9"}},
      {"m u0 (.d(q[arr.find with (item > 0)]));", {"m/2", "d/3@u0", "arr.find/9", "item/9", "q/9"}},
      // Attributes before a connection leave its port name a port row.
      {"m u0 ((* async *) .a(x), (* keep = 1 *) .b(y), (* x *) z);", {"m/2", "a/3@u0", "x/9", "b/3@u0", "y/9", "z/9"}},
  };
  for (const auto& c : cases) {
    const auto ast = parse("module top; " + c.body + " endmodule");
    EXPECT_TRUE(ast.problems.empty()) << c.body << ": " << messages(ast)[0];
    EXPECT_EQ(rows_with_owner(ast), c.rows) << c.body;
    EXPECT_EQ(ast.items[item_id(ast, "u0")].kind, ItemKind::Instance) << c.body;
  }
  // An instance array is one item.
  const auto arr = parse("module top; mod u0 [3:0] (.a(x)); endmodule");
  EXPECT_EQ(arr.items.size(), 3u);
}

// «.name» in the parameter values of a type names a parameter of that type:
// its row is owned by the type name's row, whichever way the type is read.
TEST(Instances, NamedBindingsOfTypeParametersAreOwnedByTheTypeRow) {
  struct Case {
    std::string body;
    Rows rows;
  };
  const std::vector<Case> cases = {
      {"class m extends base #(.T(item), .N(4)); endclass",
       {"base/7", "T/11@row base", "item/0", "N/11@row base"}},
      {"typedef pool #(.KEY(string), .T(item #(.W(8)))) item_pool_t;",
       {"pool/1", "KEY/11@row pool", "T/11@row pool", "W/11@row item", "item/0"}},
      {"function void f(); x = reg_pool #(.T(obj))::get_global(); endfunction",
       {"x/0", "T/11@row reg_pool::get_global", "obj/0", "reg_pool::get_global/0"}},
      {"a_t #(.P(1))::b_t #(.Q(2)) v;", {"P/11@row a_t::b_t", "a_t::b_t/1", "Q/11@row a_t::b_t"}},
      {"virtual bus_if #(.W(8)) vif;", {"bus_if/1", "W/11@row bus_if"}},
  };
  for (const auto& c : cases) {
    const auto ast = parse("package p; " + c.body + " endpackage");
    EXPECT_TRUE(ast.problems.empty()) << c.body << ": " << messages(ast)[0];
    EXPECT_EQ(rows_with_owner(ast), c.rows) << c.body;
  }
}

TEST(Instances, Problems) {
  {
    const auto ast = parse("module top; m u0 (a), 5; int k; endmodule");
    EXPECT_EQ(messages(ast), (std::vector<std::string>{"Expected instance name"}));
    EXPECT_EQ(ast.items[item_id(ast, "k")].parent, 1u);
  }
  {
    const auto ast = parse("module top; m u0 (a) int k; endmodule");
    EXPECT_EQ(messages(ast), (std::vector<std::string>{"Expected ';'"}));
    EXPECT_EQ(ast.problems[0].span, (Span{0, 20, 20}));
  }
  {
    // An unclosed list stops at the end keyword.
    const auto ast = parse("module top; m u0 (.a(x) endmodule module n; endmodule");
    EXPECT_EQ(ast.items[item_id(ast, "n")].parent, 0u);
  }
}

// A named entry of a port list or a parameter value list must be followed by
// "," or the list's end: the missing comma is reported once, at the entry's
// end, and the rest of the list is read as before.
TEST(Instances, MissingCommaAfterANamedEntry) {
  struct Case {
    std::string text;
    std::string after;  // the text the problem's empty span follows; empty: no problem
  };
  const std::vector<Case> cases = {
      {"module top; sub #(.A(1) .B(2)) u1 (.a(x), .b(y)); endmodule", ".A(1)"},
      {"module top; sub u2 (.a(x) .b(y)); endmodule", ".a(x)"},
      {"module top; sub u3 (.clk .b(y)); endmodule", ".clk"},
      {"module top; sub u4 (.* .b(y)); endmodule", ".*"},
      {"module top; sub u5 (.a(x) y); endmodule", ".a(x)"},
      // One list shared by two instances: reported once.
      {"module top; sub #(.A(1) .B(2)) u6 (), u7 (); endmodule", ".A(1)"},
      {"class c extends base #(.T(int) .W(2)); endclass", ".T(int)"},
      {"package p; typedef pool #(.T(item #(.W(8))) .N(2)) pool_t; endpackage", ".T(item #(.W(8)))"},
      {"package p; typedef pool #(.T(item #(.W(8) .D(1))), .N(2)) pool_t; endpackage", ".W(8)"},
      {"module top; initial x = reg_pool #(.T(obj) .N(1))::get(); endmodule", ".T(obj)"},
      {"module top; bind cpu chk #(.W(8)) u_chk (.clk(clk) .rst(rst)); endmodule", ".clk(clk)"},
      // Complete lists, positional entries and a trailing comma: nothing.
      {"module top; sub #(.A(1), .B(2)) u1 (.a(x), .b, .*); endmodule", ""},
      {"module top; sub #(8, 2) u1 (x, y), u2 (.a(x),); endmodule", ""},
      {"class c extends base #(.T(int), .W(2)); endclass", ""},
  };
  for (const auto& c : cases) {
    const auto ast = parse(c.text);
    if (c.after.empty()) {
      EXPECT_EQ(messages(ast), Rows{}) << c.text;
      continue;
    }
    ASSERT_EQ(messages(ast), Rows{"Expected ','"}) << c.text;
    const std::size_t end = c.text.find(c.after) + c.after.size();
    EXPECT_EQ(ast.problems[0].span, (Span{0, static_cast<std::uint32_t>(end), static_cast<std::uint32_t>(end)}))
        << c.text;
    EXPECT_EQ(ast.problems[0].code, kSyntaxError) << c.text;
  }
  // The entries after the missing comma are read as with it.
  const auto ports = parse("module top; sub u2 (.a(x) .b(y)); endmodule");
  EXPECT_EQ(rows_with_owner(ports), (Rows{"sub/2", "a/3@u2", "x/9", "b/3@u2", "y/9"}));
}

TEST(Declarators, VariablesAndInitializers) {
  {
    const std::string text = "module m; logic [7:0] a = 8'h0, b; const int K = 4; endmodule";
    const auto ast = parse(text);
    EXPECT_TRUE(ast.problems.empty());
    const auto& a = ast.items[item_id(ast, "a")];
    const auto& b = ast.items[item_id(ast, "b")];
    EXPECT_EQ(a.kind, ItemKind::Variable);
    EXPECT_EQ(a.span.start, 10u);
    EXPECT_EQ(b.span, (Span{0, 10, 33}));
    EXPECT_EQ(a.declared_type->text, "logic [7:0]");
    EXPECT_EQ(a.value_text(), "");  // only a const keeps its initializer
    const auto& k = ast.items[item_id(ast, "K")];
    EXPECT_EQ(k.flags, ItemFlags::kConst);
    EXPECT_EQ(k.value_text(), "4");
    ASSERT_EQ(ast.assignments.size(), 2u);
    const auto& row = ast.assignments[0];
    EXPECT_EQ(row.kind, ast::AssignmentKind::VariableInitializer);
    EXPECT_EQ(row.declared, item_id(ast, "a"));
    EXPECT_TRUE(row.targets.empty());
    EXPECT_EQ(row.start, (Span{0, 22, 23}));
    EXPECT_EQ(row.end, (Span{0, 26, 30}));
    EXPECT_EQ(row.scope, 1u);
  }
  {
    const auto ast = parse("module m; static rand int x [2][3]; var logic v; my_t y = 1, z; endmodule");
    EXPECT_TRUE(ast.problems.empty());
    const auto& x = ast.items[item_id(ast, "x")];
    EXPECT_EQ(x.flags, ItemFlags::kStatic | ItemFlags::kRand | ItemFlags::kUnpacked | (2u << 16));
    EXPECT_EQ(ast.items[item_id(ast, "v")].declared_type->text, "logic");
    EXPECT_EQ(ast.items[item_id(ast, "z")].declared_type->text, "my_t");
    EXPECT_EQ(rows_with_owner(ast), (Rows{"my_t/1"}));
  }
  {
    const auto ast = parse("virtual my_if vif; virtual interface bus_if.mp b;");
    EXPECT_TRUE(ast.problems.empty());
    EXPECT_EQ(ast.items[item_id(ast, "vif")].flags, ItemFlags::kVirtualInterface);
    EXPECT_EQ(ast.items[item_id(ast, "vif")].declared_type->text, "virtual my_if");
    EXPECT_EQ(ast.items[item_id(ast, "b")].declared_type->text, "virtual interface bus_if.mp");
  }
}

TEST(Declarators, Nets) {
  {
    const auto ast = parse("module m; wire (strong0, weak1) #3 w; endmodule");
    EXPECT_TRUE(ast.problems.empty());
    const auto& w = ast.items[item_id(ast, "w")];
    EXPECT_EQ(w.kind, ItemKind::Net);
    EXPECT_FALSE(w.declared_type);
  }
  {
    const auto ast = parse("module m; wreal v; wire logic [3:0] #(d) x = y; tri vectored [1:0] t; endmodule");
    EXPECT_TRUE(ast.problems.empty());
    EXPECT_EQ(ast.items[item_id(ast, "v")].kind, ItemKind::Net);
    EXPECT_EQ(ast.items[item_id(ast, "v")].declared_type->text, "wreal");
    EXPECT_EQ(ast.items[item_id(ast, "x")].declared_type->text, "logic [3:0]");
    EXPECT_EQ(ast.items[item_id(ast, "t")].declared_type->text, "[1:0]");
    ASSERT_EQ(ast.assignments.size(), 1u);
    EXPECT_EQ(ast.assignments[0].kind, ast::AssignmentKind::NetInitializer);
    EXPECT_EQ(rows_with_owner(ast), (Rows{"d/0", "y/0"}));
  }
  // A module named "wreal" is still instantiated.
  const auto inst = parse("module m; wreal u (a); endmodule");
  EXPECT_EQ(inst.items[item_id(inst, "u")].kind, ItemKind::Instance);
}

TEST(Declarators, Problems) {
  struct Case {
    std::string text;
    std::vector<std::string> problems;
    Span first;
  };
  const std::vector<Case> cases = {
      {"int ;", {"Expected identifier, found ';'"}, Span{0, 4, 5}},
      {"int", {"Expected identifier, found end of file"}, Span{0, 3, 3}},
      {"logic a b;", {"Expected ';'"}, Span{0, 7, 7}},
      {"int a, 5;", {}, Span{}},
  };
  for (const auto& c : cases) {
    const auto ast = parse(c.text);
    EXPECT_EQ(messages(ast), c.problems) << c.text;
    if (!c.problems.empty()) {
      EXPECT_EQ(ast.problems[0].span, c.first) << c.text;
    }
  }
  // Recovery stops before an item keyword; the items made so far stay.
  const auto ast = parse("module m; logic a b endmodule");
  EXPECT_EQ(messages(ast), (std::vector<std::string>{"Expected ';'"}));
  EXPECT_EQ(ast.items[item_id(ast, "a")].parent, 1u);
  // A field is never an instance.
  const auto field = parse("typedef struct { T x (a); } s_t;");
  for (const auto& it : field.items) EXPECT_NE(it.kind, ItemKind::Instance);
  EXPECT_EQ(field.items[item_id(field, "x")].kind, ItemKind::Field);
}

TEST(DeclarationLookahead, Answers) {
  struct Case {
    std::string text;
    int answer;
  };
  const std::vector<Case> cases = {
      {"pkg::cls#(8)::T [2] x [4];", 1},
      {"T x, y;", 1},
      {"T x = 1;", 1},
      {"T x", 1},
      {"T x\ny = 1;", 1},
      {"T x (a);", 2},
      {"T #(.W(1)) x (a);", 2},
      {"T x y;", 0},
      {"T x <= 1;", 0},
      {"a = b;", 0},
      {"a.b(c);", 0},
      {"T [3 x;", 0},
      {"T [3", 0},
      {"5 x;", 0},
  };
  for (const auto& c : cases) {
    const auto tokens = lexer::lex(c.text, 0);
    Parser p(tokens, 0);
    EXPECT_EQ(declaration_lookahead(p), c.answer) << c.text;
    EXPECT_EQ(p.pos, 0u);
  }
}

TEST(ClassifyIndexReferences, LenientIndexNamesBecomePlain) {
  const auto tokens = lexer::lex("a[i][b[j]] = q[arr.find with (it > k)] + m[n]", 0);
  Parser p(tokens, 0);
  start_unit(p, 0);
  const auto pre = push_name_row(p, tokens[0], ContextKind::kLenient);  // before the range: untouched
  parse_expression(p, ExprStops{}, ContextKind::kLenient, 0);
  classify_index_references(p, 0, pre + 1);
  EXPECT_EQ(rows_with_owner(p.ast),
            (Rows{"a/9", "i/0", "j/0", "b/0", "a/9", "arr.find/9", "it/9", "k/9", "q/9", "n/0", "m/9"}));

  // Under a context override nothing changes.
  Parser q(tokens, 0);
  start_unit(q, 0);
  parse_expression(q, ExprStops{}, ContextKind::kLenient, 0);
  q.context_override = Context{ContextKind::kRandomizeTarget, 0};
  classify_index_references(q, 0, 0);
  for (const auto& r : q.ast.references) EXPECT_EQ(r.context, ContextKind::kLenient);

  // Brackets and names from a macro body are not corrected.
  auto macro = lexer::lex("x[y]", 0);
  for (auto& t : macro) t.flags |= lexer::FROM_MACRO;
  Parser m(macro, 0);
  start_unit(m, 0);
  parse_expression(m, ExprStops{}, ContextKind::kLenient, 0);
  classify_index_references(m, 0, 0);
  EXPECT_EQ(rows_with_owner(m.ast), (Rows{"y/9", "x/9"}));
  // Tokens of a macro argument keep their place in the source: corrected.
  for (auto& t : macro) t.flags = (t.flags & ~lexer::ORIGIN_MASK) | lexer::FROM_ARGUMENT;
  Parser a(macro, 0);
  start_unit(a, 0);
  parse_expression(a, ExprStops{}, ContextKind::kLenient, 0);
  classify_index_references(a, 0, 0);
  EXPECT_EQ(rows_with_owner(a.ast), (Rows{"y/0", "x/9"}));
}

}  // namespace
}  // namespace zandrel::parser
