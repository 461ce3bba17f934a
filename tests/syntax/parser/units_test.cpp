// Design units: headers with parameter port lists and ANSI or non-ANSI port
// lists, the body loop with its end words, and header recovery.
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

// The only item named `name`.
const ast::Item& item(const ast::Ast& ast, std::string_view name) {
  const ast::Item* found = nullptr;
  for (const auto& it : ast.items) {
    if (it.name != name) continue;
    EXPECT_EQ(found, nullptr) << "two items named " << name;
    found = &it;
  }
  if (!found) {
    ADD_FAILURE() << "no item named " << name;
    return ast.items[0];
  }
  return *found;
}

std::string type_text(const ast::Item& it) {
  return it.declared_type ? std::string(it.declared_type->text.view()) : "<none>";
}

TEST(DesignUnit, AnsiHeaderWithParameterPorts) {
  const std::string text = "module m #(parameter int W = 8, D = 2) (input logic [W-1:0] a, b, output y); endmodule";
  const auto ast = parse(text);
  EXPECT_TRUE(ast.problems.empty()) << messages(ast)[0];
  const auto& m = item(ast, "m");
  EXPECT_EQ(m.kind, ItemKind::Module);
  EXPECT_EQ(m.span, (Span{0, 0, static_cast<std::uint32_t>(text.size())}));
  ASSERT_EQ(m.children.size(), 5u);

  for (std::string_view name : {"W", "D"}) {
    const auto& prm = item(ast, name);
    EXPECT_EQ(prm.kind, ItemKind::Parameter);
    EXPECT_EQ(prm.flags, ItemFlags::kParameterPort);
    EXPECT_EQ(type_text(prm), "int");
    EXPECT_EQ(prm.parent, 1u);
  }
  EXPECT_EQ(item(ast, "W").value_text(), "8");
  EXPECT_EQ(item(ast, "D").value_text(), "2");

  const auto& a = item(ast, "a");
  const auto& b = item(ast, "b");
  const auto& y = item(ast, "y");
  for (const auto* port : {&a, &b, &y}) EXPECT_EQ(port->kind, ItemKind::Port);
  EXPECT_EQ(a.direction, ast::Direction::Input);
  EXPECT_EQ(b.direction, ast::Direction::Input);
  EXPECT_EQ(type_text(a), "logic [W-1:0]");
  EXPECT_EQ(a.declared_type, b.declared_type);
  EXPECT_EQ(y.direction, ast::Direction::Output);
  EXPECT_FALSE(y.declared_type.has_value());
  // «a» starts at "input", «b» at its own name.
  EXPECT_EQ(a.span.start, text.find("input"));
  EXPECT_EQ(b.span.start, text.find(" b,") + 1);
}

TEST(DesignUnit, NonAnsiPortListLeavesDirectionAndTypeOpen) {
  const auto ast = parse("module m (a, b); endmodule");
  EXPECT_TRUE(ast.problems.empty());
  for (std::string_view name : {"a", "b"}) {
    const ast::Item* header = nullptr;
    for (const auto& it : ast.items)
      if (it.name == name && it.kind == ItemKind::Port && !header) header = &it;
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->direction, ast::Direction::None);
    EXPECT_FALSE(header->declared_type.has_value());
  }
}

TEST(DesignUnit, InterfacePortsAndExplicitPorts) {
  {
    const auto ast = parse("module m (interface.mp bus, interface any, bus_if.master b2); endmodule");
    EXPECT_TRUE(ast.problems.empty());
    EXPECT_EQ(type_text(item(ast, "bus")), "interface.mp");
    EXPECT_EQ(type_text(item(ast, "any")), "interface");
    EXPECT_EQ(type_text(item(ast, "b2")), "bus_if.master");
  }
  {
    const auto ast = parse("module m (.x(a[0]), .y()); endmodule");
    EXPECT_TRUE(ast.problems.empty());
    EXPECT_EQ(item(ast, "x").kind, ItemKind::Port);
    EXPECT_EQ(item(ast, "y").kind, ItemKind::Port);
    ASSERT_EQ(ast.references.size(), 1u);
    EXPECT_EQ(ast.references[0].segments[0].text, "a");
    EXPECT_EQ(ast.references[0].context, ContextKind::kLenient);
  }
  {
    // Net ports, defaults and bare names with unpacked dimensions.
    const auto ast =
        parse("module m (input wire [3:0] n, output logic o = 1'b0, input u [2], input var logic v); endmodule");
    EXPECT_TRUE(ast.problems.empty());
    EXPECT_EQ(type_text(item(ast, "v")), "logic");
    EXPECT_EQ(type_text(item(ast, "n")), "[3:0]");
    EXPECT_EQ(type_text(item(ast, "o")), "logic");
    EXPECT_FALSE(item(ast, "u").declared_type.has_value());
    EXPECT_EQ(ast::unpacked_count(item(ast, "u").flags), 1u);
  }
}

TEST(DesignUnit, ConcatenatedPortsAreNamelessPorts) {
  // A non-ANSI list may mix explicit ports, concatenations and plain names.
  const auto ast = parse("module m (.p(x), {a, b[1:0]}, c); input x, a, c; input [1:0] b; endmodule");
  EXPECT_TRUE(ast.problems.empty()) << messages(ast)[0];
  Strings ports;
  for (const auto& it : ast.items)
    if (it.kind == ItemKind::Port) ports.push_back(std::string(it.name.view()));
  EXPECT_EQ(ports, (Strings{"p", "c", "x", "a", "b"}));
  EXPECT_EQ(rows(ast), (Strings{"x/9", "a/9", "b/9", "c/9"}));

  // With a direction the braces still lack the port's name.
  EXPECT_EQ(messages(parse("module m (input {a, b}); endmodule")), Strings{"Expected port name"});
}

TEST(DesignUnit, ParameterPortForms) {
  const auto ast =
      parse("module m #(type T = int, U = bit, localparam L = 3, int unsigned [1:0] V [2] = '{0, 1}); endmodule");
  EXPECT_TRUE(ast.problems.empty());
  const auto& t = item(ast, "T");
  const auto& u = item(ast, "U");
  EXPECT_EQ(t.kind, ItemKind::TypeParameter);
  EXPECT_EQ(u.kind, ItemKind::TypeParameter);
  EXPECT_EQ(t.value_text(), "int");
  EXPECT_EQ(u.value_text(), "bit");
  // A type parameter keeps its default as its declared type.
  ASSERT_TRUE(t.declared_type.has_value());
  EXPECT_EQ(t.declared_type->text, "int");
  EXPECT_FALSE(t.declared_type->has_reference());
  const auto& l = item(ast, "L");
  EXPECT_EQ(l.kind, ItemKind::Localparam);
  EXPECT_EQ(l.flags, ItemFlags::kParameterPort | ItemFlags::kLocalParameterPort);
  const auto& v = item(ast, "V");
  EXPECT_EQ(v.kind, ItemKind::Localparam);
  EXPECT_EQ(type_text(v), "int unsigned [1:0]");
  EXPECT_EQ(v.value_text(), "'{0, 1}");
}

// A user type name followed by packed dimensions is a data type in every
// list that takes one, in first and later position and after a keyword;
// the entries after it keep their own types.
TEST(DesignUnit, UserTypeNamesWithPackedDimensions) {
  struct Case {
    std::string text;
    Strings typed;  // "name:type text" of the named items
  };
  const std::vector<Case> cases = {
      {"module m3 #(parameter int X = 1, g_t [1:0] A = '0, parameter int Y = 2); endmodule",
       {"X:int", "A:g_t [1:0]", "Y:int"}},
      {"module pm4 #(parameter g_t [1:0] MAP = '0, parameter int Z = 1); endmodule", {"MAP:g_t [1:0]", "Z:int"}},
      {"module m #(g_t [1:0] A = '0, B = '1, localparam pkg::t [3:0] L = 0); endmodule",
       {"A:g_t [1:0]", "B:g_t [1:0]", "L:pkg::t [3:0]"}},
      {"class pc #(type T = int, T [1:0] P = '0, int Q = 3); endclass", {"P:T [1:0]", "Q:int"}},
      // A bare name with unpacked dimensions stays a name of the remembered type.
      {"module m #(parameter int X = 1, Y [2] = '{1, 2}); endmodule", {"X:int", "Y:int"}},
      {"module m (input g_t [1:0] a_i, g_t [3:0] b_i, output logic o); endmodule",
       {"a_i:g_t [1:0]", "b_i:g_t [3:0]", "o:logic"}},
      {"module m; function void f(g_t [1:0] a, input g_t [2:0] b, int c); endfunction endmodule",
       {"a:g_t [1:0]", "b:g_t [2:0]", "c:int"}},
      {"typedef struct packed { g_t [1:0] lo; logic v; } s_t;", {"lo:g_t [1:0]", "v:logic"}},
      {"module m; g_t [1:0] r; localparam g_t [1:0] L = '0; initial begin g_t [1:0] v; end endmodule",
       {"r:g_t [1:0]", "L:g_t [1:0]", "v:g_t [1:0]"}},
      {"class c; rand g_t [1:0] f; endclass", {"f:g_t [1:0]"}},
  };
  for (const auto& c : cases) {
    const auto ast = parse(c.text);
    EXPECT_EQ(messages(ast), Strings{}) << c.text;
    Strings typed;
    for (const std::string& expected : c.typed) {
      const std::string name = expected.substr(0, expected.find(':'));
      const ast::Item* found = find_item(ast, name);
      typed.push_back(found ? name + ":" + type_text(*found) : name + ":<missing>");
    }
    EXPECT_EQ(typed, c.typed) << c.text;
  }
}

TEST(DesignUnit, HeaderProblems) {
  struct Case {
    std::string text;
    std::vector<std::string> problems;
  };
  const std::vector<Case> cases = {
      {"module ; endmodule", {"Expected module name"}},
      {"interface ; endinterface", {"Expected interface name"}},
      {"program ; endprogram", {"Expected program name"}},
      {"checker ; endchecker", {"Expected checker name"}},
      {"package ; endpackage", {"Expected package name"}},
      {"module automatic m; endmodule", {}},
      {"module static m (input a); endmodule", {}},
      {"module m (input a; int x; endmodule", {"Expected ',' or ')' in port list"}},
      {"module m #(parameter W = 1; endmodule", {"Expected ',' or ')' in parameter list"}},
      {"module m (input 3); endmodule", {"Expected port name"}},
      {"module m int x; endmodule", {"Expected ';'"}},
  };
  for (const auto& c : cases) {
    const auto ast = parse(c.text);
    EXPECT_EQ(messages(ast), c.problems) << c.text;
    ASSERT_GE(ast.items.size(), 2u) << c.text;
    EXPECT_EQ(ast.items[1].parent, 0u) << c.text;
  }
  // The missing ";" is reported at the end of the name, and the body is parsed.
  const auto ast = parse("module m int x; endmodule");
  EXPECT_EQ(ast.problems[0].span, (Span{0, 8, 8}));
  EXPECT_EQ(item(ast, "x").parent, 1u);
  // A broken port list still parses the body.
  const auto broken = parse("module m (input a; int x; endmodule");
  EXPECT_EQ(broken.problems[0].span, (Span{0, 17, 18}));
  EXPECT_EQ(item(broken, "x").parent, 1u);
  // A unit without a name keeps its item, named by nothing.
  const auto unnamed = parse("module ; endmodule");
  EXPECT_EQ(unnamed.items[1].name, "");
  EXPECT_EQ(unnamed.items[1].kind, ItemKind::Module);
}

TEST(DesignUnit, MarkedTokenEndsTheHeader) {
  auto tokens = lexer::lex("module m int x; endmodule", 0);
  ASSERT_EQ(tokens[2].text, "int");
  tokens[2].flags |= lexer::MARKED;
  const auto ast = parse_unit(tokens, 0);
  EXPECT_TRUE(ast.problems.empty());
  EXPECT_EQ(item(ast, "x").parent, 1u);
}

TEST(DesignUnit, BodyEndWords) {
  struct Case {
    std::string text;
    std::vector<std::string> problems;
  };
  const std::vector<Case> cases = {
      {"module m; int a;", {"Missing 'endmodule'"}},
      {"module m; endfunction endmodule", {"Unexpected 'endfunction'"}},
      {"package p; module m; endmodule endpackage", {"Missing 'endpackage'", "Unexpected 'endpackage'"}},
      {"module a; module b; endmodule endmodule", {}},
      {"module m; begin int x; endmodule", {"Missing 'end' before 'endmodule'"}},
      {"macromodule m; endmodule : m", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(messages(parse(c.text)), c.problems) << c.text;

  // The missing end word is reported at the unit's name; the children stay.
  const auto open = parse("module m; int a;");
  EXPECT_EQ(open.problems[0].span, (Span{0, 7, 8}));
  EXPECT_EQ(item(open, "a").parent, 1u);
  // The module after an unclosed package is parsed at the outer level.
  const auto pkg = parse("package p; module m; endmodule endpackage");
  EXPECT_EQ(item(pkg, "m").parent, 0u);
  // A nested module is a child of the outer one.
  const auto nested = parse("module a; module b; endmodule endmodule");
  EXPECT_EQ(item(nested, "b").parent, 1u);
}

}  // namespace
}  // namespace zandrel::parser
