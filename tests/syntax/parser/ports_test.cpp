// Port declarations as body items and old-style argument declarations: the
// completion of ports that a non-ANSI header listed by name, the port-name
// cache per (scope, kind), types, defaults and recovery.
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
using ast::Direction;
using ast::ItemFlags;

// The children of `scope` as "kind direction name:type".
Strings port_children(const ast::Ast& ast, ItemId scope) {
  Strings out;
  for (ItemId c : ast.items[scope].children) {
    const auto& item = ast.items[c];
    out.push_back(std::string(ast::kind_name(item.kind)) + " " + std::to_string(static_cast<int>(item.direction)) +
                  " " + std::string(item.name.view()) + ":" +
                  (item.declared_type ? std::string(item.declared_type->text.view()) : "-"));
  }
  return out;
}

TEST(PortDeclarations, CompleteTheHeaderPorts) {
  const std::string text = "module m(a, b); input a; output [3:0] b; endmodule";
  const auto ast = parse(text);
  EXPECT_TRUE(ast.problems.empty()) << messages(ast)[0];
  EXPECT_EQ(port_children(ast, 1), (Strings{"port 0 a:-", "port 1 b:[3:0]"}));
  const auto& a = ast.items[ast.items[1].children[0]];
  const auto& b = ast.items[ast.items[1].children[1]];
  // The names move to the body declarations...
  EXPECT_EQ(a.name_span.start, text.find("input a") + 6);
  EXPECT_EQ(b.name_span.start, text.find("0] b") + 3);
  EXPECT_EQ(text_at(text, a.span), "input a");
  EXPECT_EQ(text_at(text, b.span), "output [3:0] b");
  // ...and lenient rows stay at the header's names.
  ASSERT_EQ(ast.references.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& row = ast.references[i];
    EXPECT_EQ(row.context, ContextKind::kLenient);
    EXPECT_EQ(row.scope, 1u);
    ASSERT_EQ(row.segments.size(), 1u);
    EXPECT_EQ(row.segments[0].span.start, text.find(i == 0 ? "(a" : " b)") + 1);
    EXPECT_EQ(row.segments[0].text, i == 0 ? "a" : "b");
  }
  // The name index finds each port once.
  EXPECT_EQ(ast::lookup(ast, 1, "a").size(), 1u);
}

TEST(PortDeclarations, TheCacheIsKeptPerScopeAndKind) {
  {
    // Two modules with the same port names complete their own ports.
    const auto ast = parse("module m(x); input x; endmodule module n(x); output x; input y; endmodule");
    EXPECT_TRUE(ast.problems.empty());
    EXPECT_EQ(port_children(ast, 1), Strings{"port 0 x:-"});
    EXPECT_EQ(port_children(ast, 3), (Strings{"port 1 x:-", "port 0 y:-"}));
  }
  {
    // A repeated name finds the item made for the first one.
    const std::string text = "module m; input a, a; endmodule";
    const auto ast = parse(text);
    EXPECT_EQ(port_children(ast, 1), Strings{"port 0 a:-"});
    ASSERT_EQ(ast.references.size(), 1u);
    EXPECT_EQ(ast.references[0].segments[0].span.start, text.find("a,"));
    EXPECT_EQ(ast.items[2].name_span.start, text.find("a;"));
  }
  {
    // Task arguments: old-style declarations make or complete arguments.
    const auto ast = parse("task t; input a, b; endtask function void f(int a); output a; endfunction");
    EXPECT_TRUE(ast.problems.empty());
    EXPECT_EQ(port_children(ast, 1), (Strings{"argument 0 a:-", "argument 0 b:-"}));
    // The formal «a» keeps its type and takes the new direction.
    EXPECT_EQ(port_children(ast, 4), Strings{"argument 1 a:int"});
  }
}

TEST(PortDeclarations, TypesDefaultsAndDimensions) {
  struct Case {
    std::string decl;
    std::string expected;  // "kind direction name:type"
    std::uint32_t unpacked = 0;
  };
  const std::vector<Case> cases = {
      {"input wire [7:0] d;", "port 0 d:[7:0]"},
      {"input var logic v;", "port 0 v:logic"},
      {"output reg [1:0] q = 0;", "port 1 q:reg [1:0]"},
      {"inout tri t;", "port 2 t:-"},
      {"input logic [7:0] mem [4];", "port 0 mem:logic [7:0]", 1},
      {"input pkg::T p;", "port 0 p:pkg::T"},
      {"input intf.mp bus;", "port 0 bus:intf.mp"},
  };
  for (const auto& c : cases) {
    const auto ast = parse("module m; " + c.decl + " endmodule");
    EXPECT_TRUE(ast.problems.empty()) << c.decl << ": " << messages(ast)[0];
    ASSERT_EQ(port_children(ast, 1).size(), 1u) << c.decl;
    EXPECT_EQ(port_children(ast, 1)[0], c.expected) << c.decl;
    EXPECT_EQ(ast::unpacked_count(ast.items[2].flags), c.unpacked) << c.decl;
  }
  // The default's names are scanned.
  const auto ast = parse("module m; output int q = init; endmodule");
  ASSERT_EQ(ast.references.size(), 1u);
  EXPECT_EQ(ast.references[0].segments[0].text, "init");

  const auto task = parse("task t; ref int x; endtask");
  EXPECT_EQ(port_children(task, 1), Strings{"argument 3 x:int"});
}

TEST(PortDeclarations, Recovery) {
  {
    const std::string text = "module m; input 3; int after; endmodule";
    const auto ast = parse(text);
    ASSERT_EQ(messages(ast), Strings{"Expected port name"});
    EXPECT_EQ(text_at(text, ast.problems[0].span), "3");
    EXPECT_EQ(port_children(ast, 1), Strings{"variable 255 after:int"});
  }
  {
    // Earlier declarators stay; the missing ";" is reported after the last.
    const auto ast = parse("module m; input a, b endmodule");
    EXPECT_EQ(messages(ast), Strings{"Expected ';'"});
    EXPECT_EQ(port_children(ast, 1), (Strings{"port 0 a:-", "port 0 b:-"}));
  }
}

}  // namespace
}  // namespace zandrel::parser
