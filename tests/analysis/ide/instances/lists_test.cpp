// Reading connection lists from tokens, instance lists and formal lists.
#include <gtest/gtest.h>

#include "analysis/ide/brackets.h"
#include "analysis/ide/instances/fixture.h"

namespace zandrel::instances {
namespace {

using testing::Snapshot;
using K = ConnectionKind;

// Tokens come from the raw text alone, with no preprocessing, so a macro use such as `X stays in
// the stream. No end token is appended: the tests below compare a list's end index directly with
// t.size().
std::vector<lexer::Token> lex(std::string_view text) { return lexer::lex(text, 0); }

// Reduces a list to its entry kinds in source order, so a test can compare the classification
// without the token indices.
std::vector<K> kinds(const ConnectionList& list) {
  std::vector<K> out;
  for (const ConnectionItem& e : list.items) out.push_back(e.kind);
  return out;
}

// An entry is classified by its shape after leading attributes are passed over. A dot and a name
// alone are NamedBare, the same with parentheses, even empty ones, is Named, and any further token
// after a bare name, as in "(.clk x)", makes it Ordered. Commas inside nested parentheses do not
// split entries, so "(a + b, f(c, d))" holds two.
TEST(ParseConnections, KindsOfEntries) {
  struct Case {
    std::string_view text;
    std::vector<K> want;
  };
  for (const Case& c : {
           // Commas decide how many entries there are: "()" has none, while "(,)" has two empty
           // ones and "(x,)" ends with an empty one. An attribute on its own still counts, so "((*
           // keep *))" has one Empty entry where "()" has no entry.
           Case{"(.a(x), , .*)", {K::Named, K::Empty, K::Wildcard}},
           Case{"(.clk)", {K::NamedBare}},
           Case{"(.clk x)", {K::Ordered}},
           Case{"(.clk())", {K::Named}},
           Case{"(a + b, f(c, d))", {K::Ordered, K::Ordered}},
           Case{"((* keep *) .clk(c))", {K::Named}},
           Case{"((* keep ), x)", {K::Empty, K::Ordered}},  // the attribute is not closed within the entry
           Case{"((* keep *))", {K::Empty}},
           Case{"()", {}},
           Case{"(,)", {K::Empty, K::Empty}},
           Case{"(x,)", {K::Ordered, K::Empty}},
       }) {
    const auto t = lex(c.text);
    const auto list = parse_connections(t, 0);
    ASSERT_TRUE(list) << c.text;
    EXPECT_EQ(kinds(*list), c.want) << c.text;
    EXPECT_EQ(list->open, 0u);
    // The end index is one past the closing parenthesis. For "()" the tokens are 0 and 1, so the
    // end is 2, equal to the token count.
    EXPECT_EQ(list->end, t.size()) << c.text;
    EXPECT_FALSE(list->has_directive) << c.text;
  }
}

// Indices count tokens, not bytes, and "(*" and "*)" are one token each. The stream is ( 0, (* 1,
// keep 2, *) 3, . 4, clk 5, ( 6, c 7, ) 8, comma 9, x 10, ) 11.
TEST(ParseConnections, IndicesOfANamedEntry) {
  // ( (* keep *) . clk ( c ) , x )
  const auto t = lex("((* keep *) .clk(c), x)");
  const auto list = parse_connections(t, 0);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->items.size(), 2u);
  const ConnectionItem& e = list->items[0];
  EXPECT_EQ(e.name, std::string_view("clk"));
  // The start includes the attribute, while the first index skips it and stands on the connection
  // itself. The two differ only when an attribute is written.
  EXPECT_EQ(e.start, 1u);
  EXPECT_EQ(e.first, 4u);  // the "."
  EXPECT_EQ(e.name_index, 5u);
  EXPECT_EQ(e.parenthesis, 6u);
  // An entry's end is exclusive: it is the index of the comma, or of the list's closing
  // parenthesis for the last entry, which is why the second entry ends at 11.
  EXPECT_EQ(e.end, 9u);  // the ","
  EXPECT_EQ(list->items[1].start, 10u);
  EXPECT_EQ(list->items[1].end, 11u);
}

// A macro use does not stop the parse; it only sets a flag on the whole list, leaving the caller
// to decide what can still be judged. A list without its own closing parenthesis gives no result
// at all.
TEST(ParseConnections, DirectivesAndUnclosedLists) {
  const auto with_macro = lex("(.a(`X), .b(y))");
  const auto list = parse_connections(with_macro, 0);
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->has_directive);
  EXPECT_FALSE(parse_connections(lex("(.a(x), .b(y)"), 0));
  EXPECT_FALSE(parse_connections(lex("(.a(x), .b(y);"), 0));
  // The parenthesis after y closes only the call to f, so the outer list is still open when the
  // semicolon comes.
  EXPECT_FALSE(parse_connections(lex("(.a(x), f(y) ;"), 0));
}

// In these rows the name is the last identifier outside brackets and before any "=". That reads
// "input logic [W-1:0] a" as a and "a + b" as b, so the result is a name found in the text and no
// proof that the expression is a plain signal. A leading dot, a bare number or a braced list gives
// no name.
TEST(ExpressionText, NameAndDefault) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> name;
    bool has_default;
  };
  for (const Case& c : {Case{"sig", "sig", false}, Case{"sig[7:0]", "sig", false}, Case{"a.b", "b", false},
                        Case{"f(x)", "f", false}, Case{"a + b", "b", false}, Case{"{a, b}", std::nullopt, false},
                        Case{".x", std::nullopt, false}, Case{"x = y", "x", true},
                        Case{"input logic [W-1:0] a", "a", false}, Case{"parameter int W = N + 1", "W", true},
                        Case{"8", std::nullopt, false}}) {
    const auto t = lex(c.text);
    const ExpressionName got = expression_text(t);
    // The optional is rebuilt as a string view so that a missing name and a present one compare
    // directly with the expected column.
    EXPECT_EQ(got.name ? std::optional<std::string_view>(got.name->view()) : std::nullopt, c.name) << c.text;
    EXPECT_EQ(got.has_default, c.has_default) << c.text;
  }
}

// Despite its name, the function returns text: the name itself when it can be written plainly,
// otherwise a backslash, the name and a space. The space is part of the result because an escaped
// identifier in SystemVerilog runs until white space; without it, a following "(" would join the
// name.
TEST(IsIdentifier, EscapesWhatIsNotASimpleName) {
  struct Case {
    std::string_view name;
    std::string_view want;
  };
  // Keywords are escaped, as "module" shows, but "new" is left plain. A dollar sign is accepted
  // inside a name and not at its start, and an empty name still yields the backslash and space.
  for (const Case& c : {Case{"data_q", "data_q"}, Case{"new", "new"}, Case{"a$b", "a$b"}, Case{"_x9", "_x9"},
                        Case{"module", "\\module "}, Case{"a.b", "\\a.b "}, Case{"9lives", "\\9lives "},
                        Case{"$x", "\\$x "}, Case{"", "\\ "}}) {
    EXPECT_EQ(is_identifier(c.name), c.want) << c.name;
  }
}

// The index passed in is that of the module's name, and the result is the first token after it and
// after each import declaration. One declaration may hold several items, so the comma in "q::a,
// q::b" must not end the skip.
TEST(SkipImports, PassesImportDeclarations) {
  const auto t = lex("module m import p::*; import q::a, q::b; #(W) (a);");
  const std::size_t k = skip_imports(t, 1);
  EXPECT_TRUE(ide::is_punct(t[k], "#"));
  const auto plain = lex("module m (a);");
  // With no import, only the name at index 1 is passed, which leaves the opening parenthesis at
  // index 2.
  EXPECT_EQ(skip_imports(plain, 1), 2u);
}

// ---- Instance lists ----

TEST(InstanceLists, PortAndParameterLists) {
  // The array range after u1 stands between the instance name and its port list, and must be
  // skipped to find the list. The statement with u2 and u3 has one parameter value list and two
  // port lists.
  Snapshot s(
      "module m #(parameter W = 1, D = 2) (input a, input b); endmodule\n"
      "package p; endpackage\n"
      "module top; logic x, y;\n"
      "  m u1 [3:0] (.a(x));\n"
      "  m #(8, 4) u2 (x, y), u3 (.a(x), .b(y));\n"
      "  nothing u5 (.a(x));\n"
      "endmodule\n");
  const ast::ItemId m = s.item("m", ast::ItemKind::Module);

  const auto u1 = instance_lists(s.world, 1, s.instance("u1"));
  ASSERT_TRUE(u1);
  EXPECT_EQ(u1->element, (world::ItemRef{1, m}));
  ASSERT_TRUE(u1->ports);
  EXPECT_EQ(kinds(*u1->ports), (std::vector<K>{K::Named}));
  // A list's open value indexes the tokens returned with it, and that token's span gives the byte
  // offset in the file. It is checked against the text to show that the indices and the tokens
  // belong together.
  EXPECT_EQ((*u1->tokens)[u1->ports->open].span.start, s.offset("(.a(x))"));
  EXPECT_FALSE(u1->params);

  const auto u2 = instance_lists(s.world, 1, s.instance("u2"));
  ASSERT_TRUE(u2 && u2->ports && u2->params);
  EXPECT_EQ(kinds(*u2->ports), (std::vector<K>{K::Ordered, K::Ordered}));
  EXPECT_EQ(kinds(*u2->params), (std::vector<K>{K::Ordered, K::Ordered}));

  // The second instance of the statement shares the parameter value list.
  const auto u3 = instance_lists(s.world, 1, s.instance("u3"));
  ASSERT_TRUE(u3 && u3->ports && u3->params);
  // Equal open indices mean the very same written list, not two equal copies. A caller that visits
  // each instance can use this to handle the list once.
  EXPECT_EQ(u3->params->open, u2->params->open);
  EXPECT_EQ(kinds(*u3->ports), (std::vector<K>{K::Named, K::Named}));

  // With no module called "nothing" in the snapshot, the instance has no element to compare
  // against, so no result is given even though a port list is written.
  EXPECT_FALSE(instance_lists(s.world, 1, s.instance("u5")));
}

// The meaning of "#(...)" depends on what the instantiated name resolves to. The same syntax is
// dropped for the primitive g1 and read as parameter values for the module u1, so the element must
// be known before the lists are read.
TEST(InstanceLists, PackageScopedElementNameAndPrimitives) {
  Snapshot s(
      "primitive udp(output y, input a); table 0 : 1; 1 : 0; endtable endprimitive\n"
      "module m #(parameter W = 1) (input a); endmodule\n"
      "module top; logic x, y;\n"
      "  udp #(1) g1 (y, x);\n"
      "  m #(.W(3)) u1 (x);\n"
      "endmodule\n");
  const auto g1 = instance_lists(s.world, 1, s.instance("g1"));
  ASSERT_TRUE(g1);
  EXPECT_EQ(world::item(s.world, g1->element.unit, g1->element.item).kind, ast::ItemKind::Primitive);
  EXPECT_FALSE(g1->params);  // a primitive's "#(...)" is a delay
  ASSERT_TRUE(g1->ports);
  EXPECT_EQ(g1->ports->items.size(), 2u);
  const auto u1 = instance_lists(s.world, 1, s.instance("u1"));
  ASSERT_TRUE(u1 && u1->params);
  EXPECT_EQ(kinds(*u1->params), (std::vector<K>{K::Named}));
}

TEST(InstanceLists, MacroMadeNames) {
  Snapshot s(
      "`define INST m u_body (.a(x));\n"
      "`define NAMED(n) m n (.a(x));\n"
      "module m(input a); endmodule\n"
      "module top; logic x;\n"
      "  `INST\n"
      "  `NAMED(u_arg)\n"
      "endmodule\n");
  // A name from a macro body is written nowhere: no list is read.
  EXPECT_FALSE(instance_lists(s.world, 1, s.instance("u_body")));
  // A name passed as an argument is written in the file, but what follows it
  // there is the macro use's ")", not the list.
  const auto arg = instance_lists(s.world, 1, s.instance("u_arg"));
  // There is a result here, unlike for u_body, because the name does have a place in the file.
  // Callers must therefore test each list separately and not take a result as proof that one was
  // found.
  ASSERT_TRUE(arg);
  EXPECT_FALSE(arg->ports);
  EXPECT_FALSE(arg->params);
}

// ---- Formal lists ----

std::vector<std::string> names(const FormalList& f) {
  std::vector<std::string> out;
  // An unnamed formal is shown as "-" so that it keeps its place, since ordered connections are
  // matched by position.
  for (const Formal& x : f.entries) out.push_back(x.name ? x.name->str() : "-");
  return out;
}

// The parameter list is found only if the import before it is skipped, and the port list only
// after the parameter list is passed. The W inside the range of port a must not be taken for a
// port name.
TEST(FormalPorts, HeaderWithImportAndParameterList) {
  Snapshot s(
      "package p; endpackage\n"
      "module m import p::*; #(parameter W = 8) (input logic [W-1:0] a, output b); endmodule\n");
  const FormalList f = formal_ports(s.world, 1, s.item("m", ast::ItemKind::Module));
  EXPECT_EQ(names(f), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(f.complete);
  for (const Formal& x : f.entries) {
    EXPECT_FALSE(x.has_default);
    EXPECT_FALSE(x.is_interface);
  }
  const FormalList p = formal_parameters(s.world, 1, s.item("m", ast::ItemKind::Module));
  EXPECT_EQ(names(p), (std::vector<std::string>{"W"}));
  EXPECT_TRUE(p.complete);
  EXPECT_TRUE(p.entries[0].has_default);
}

// An incomplete result warns callers not to count the entries or call a name unknown. Names listed
// without a direction in the header need a declaration in the body: "m(a, b)" with only "input a"
// stays incomplete although both names are known.
TEST(FormalPorts, CompletenessCases) {
  struct Case {
    std::string_view source;
    std::optional<std::vector<std::string>> names;  // none: not compared
    bool complete;
  };
  using Names = std::vector<std::string>;
  for (const Case& c : {
           Case{"module m(a, b); input a; output b; endmodule\n", Names{"a", "b"}, true},
           Case{"module m(a, b); input a; endmodule\n", Names{"a", "b"}, false},
           Case{"module m(a, b); endmodule\n", Names{"a", "b"}, false},
           Case{"module m; endmodule\n", Names{}, true},
           Case{"module m; input a; endmodule\n", Names{}, false},
           Case{"module m(); endmodule\n", Names{}, true},
           Case{"module m((* unused *)); endmodule\n", Names{}, true},
           Case{"module m(input a, b, output [3:0] c [2]); endmodule\n", Names{"a", "b", "c"}, true},
           Case{"module m(input a, output z); endmodule\n", Names{"a", "z"}, true},
           Case{"module m(input a\n`ifdef NOPE\n, input b\n`endif\n); endmodule\n", std::nullopt, false},
           Case{"module m(input a, input `NOPE b); endmodule\n", std::nullopt, false},
       }) {
    Snapshot s{std::string(c.source)};
    const FormalList f = formal_ports(s.world, 1, s.item("m", ast::ItemKind::Module));
    // Where a directive cuts through the header, the names found are not promised, so only the
    // completeness flag is checked.
    if (c.names) {
      EXPECT_EQ(names(f), *c.names) << c.source;
    }
    EXPECT_EQ(f.complete, c.complete) << c.source;
  }
}

// A snapshot whose unit 1 has the inactive code flag on the item.
world::World with_inactive_flag(const world::World& w, ast::ItemId item) {
  // The unit and its syntax tree are both copied before the flag is set, because the given world
  // shares them. Setting it in place would also change the original snapshot, which the test goes
  // on using.
  auto unit = std::make_shared<world::Unit>(world::unit(w, 1));
  auto ast = std::make_shared<Ast>(*unit->ast);
  ast->items[item].flags |= ast::ItemFlags::kSkipChecks;
  unit->ast = ast;
  std::vector<world::SharedUnit> units = w.units;
  // Slot 1 of the vector is unit 1. The world is assembled anew and its indexes are built again
  // around the replaced unit.
  units[1] = unit;
  world::World out = world::assemble(units, w.vfs, w.project);
  world::build_indexes(out);
  return out;
}

// Inactive code in a body leaves the ports and the body's own parameters
// open; a header parameter list stays whole, as nothing in the body can add
// to it.
TEST(FormalLists, InactiveCodeInTheBody) {
  Snapshot s("module m #(parameter W = 1) (input a); endmodule\nmodule n(); parameter P = 1; endmodule\n");
  const ast::ItemId m = s.item("m", ast::ItemKind::Module);
  const ast::ItemId n = s.item("n", ast::ItemKind::Module);
  EXPECT_TRUE(formal_ports(s.world, 1, m).complete);
  EXPECT_TRUE(formal_parameters(s.world, 1, m).complete);
  EXPECT_TRUE(formal_parameters(s.world, 1, n).complete);
  const world::World wm = with_inactive_flag(s.world, m);
  EXPECT_FALSE(formal_ports(wm, 1, m).complete);
  EXPECT_TRUE(formal_parameters(wm, 1, m).complete);
  EXPECT_EQ(names(formal_ports(wm, 1, m)), std::vector<std::string>{"a"});
  // This starts again from the unflagged snapshot, so only n carries the flag here. Its parameter
  // is declared in the body, so it becomes incomplete where the header parameter of m did not.
  const world::World wn = with_inactive_flag(s.world, n);
  EXPECT_FALSE(formal_parameters(wn, 1, n).complete);
  EXPECT_FALSE(formal_ports(wn, 1, n).complete);
}

// Port d has no type of its own and takes over my_if from c, so it must be marked as an interface
// port too. The generic "interface i" is recognised without any named interface.
TEST(FormalPorts, DefaultsAndInterfacePorts) {
  Snapshot s(
      "interface my_if; endinterface\n"
      "module m(input logic a = 1'b0, my_if c, d, interface i); endmodule\n");
  const FormalList f = formal_ports(s.world, 1, s.item("m", ast::ItemKind::Module));
  EXPECT_EQ(names(f), (std::vector<std::string>{"a", "c", "d", "i"}));
  EXPECT_TRUE(f.complete);
  ASSERT_EQ(f.entries.size(), 4u);
  EXPECT_TRUE(f.entries[0].has_default);
  EXPECT_FALSE(f.entries[0].is_interface);
  EXPECT_TRUE(f.entries[1].is_interface);
  EXPECT_TRUE(f.entries[2].is_interface);
  EXPECT_TRUE(f.entries[3].is_interface);
}

// A localparam in the header is listed but leaves the result incomplete, while one in the body is
// left out and does no harm. A parameter without a default, such as C, is still listed, with
// has_default unset.
TEST(FormalParameters, HeaderAndBodyDeclarations) {
  {
    Snapshot s("module m #(parameter A = 1, localparam B = 2) (); endmodule\n");
    const FormalList f = formal_parameters(s.world, 1, s.item("m", ast::ItemKind::Module));
    EXPECT_EQ(names(f), (std::vector<std::string>{"A", "B"}));
    EXPECT_FALSE(f.complete);
  }
  {
    Snapshot s("module m; parameter A = 1; localparam B = 2; parameter C; endmodule\n");
    const FormalList f = formal_parameters(s.world, 1, s.item("m", ast::ItemKind::Module));
    EXPECT_EQ(names(f), (std::vector<std::string>{"A", "C"}));
    EXPECT_TRUE(f.complete);
    EXPECT_TRUE(f.entries[0].has_default);
    EXPECT_FALSE(f.entries[1].has_default);
  }
  {
    // The keyword may be left out after the first header entry, so "int N" is still a parameter.
    // For a type parameter, the type after "=" counts as the default.
    Snapshot s("module m #(parameter type T = int, int N) (); endmodule\n");
    const FormalList f = formal_parameters(s.world, 1, s.item("m", ast::ItemKind::Module));
    EXPECT_EQ(names(f), (std::vector<std::string>{"T", "N"}));
    EXPECT_TRUE(f.complete);
    EXPECT_TRUE(f.entries[0].has_default);
    EXPECT_FALSE(f.entries[1].has_default);
  }
  {
    Snapshot s("module m #(parameter A = 1\n`ifdef NOPE\n, parameter B = 2\n`endif\n) (); endmodule\n");
    EXPECT_FALSE(formal_parameters(s.world, 1, s.item("m", ast::ItemKind::Module)).complete);
  }
}

// Only overridable parameters are collected: a localparam type is local even
// though it is a type parameter, in a class header as in a body.
TEST(CollectParameterItems, LocalparamTypesAreLeftOut) {
  Snapshot s(
      "class fifo_cfg #(type T = int, localparam type IDX_T = bit [3:0], parameter int DEPTH = 4);\n"
      "  localparam type WORD_T = T;\n"
      "  localparam int AW = 2;\n"
      "endclass\n"
      "module fifo #(parameter type T = logic, parameter int DEPTH = 8) (input logic clk);\n"
      "  localparam type PTR_T = logic [$clog2(DEPTH)-1:0];\n"
      "endmodule\n");
  // The names are copied into strings and kept in the order of collection, so the comparison also
  // fixes that order: T before DEPTH in both scopes.
  const auto collected = [&](std::string_view scope, ast::ItemKind kind) {
    std::vector<std::string> out;
    for (const ast::ItemId id : collect_parameter_items(s.world, 1, s.item(scope, kind)))
      out.emplace_back(world::item(s.world, 1, id).name.view());
    return out;
  };
  EXPECT_EQ(collected("fifo_cfg", ast::ItemKind::Class), (std::vector<std::string>{"T", "DEPTH"}));
  EXPECT_EQ(collected("fifo", ast::ItemKind::Module), (std::vector<std::string>{"T", "DEPTH"}));
}

// An empty list has two meanings, told apart by the complete flag. "module m;" is empty and
// complete, so it has no ports; here the header stands in a macro body, so nothing is read and
// nothing may be concluded.
TEST(FormalLists, MacroMadeElementsAreIncomplete) {
  Snapshot s(
      "`define MK module mm #(parameter W = 1) (input a); endmodule\n"
      "`MK\n");
  const ast::ItemId mm = s.item("mm", ast::ItemKind::Module);
  const FormalList f = formal_ports(s.world, 1, mm);
  EXPECT_TRUE(f.entries.empty());
  EXPECT_FALSE(f.complete);
  EXPECT_FALSE(formal_parameters(s.world, 1, mm).complete);
}

// The text "wire" covers bytes 22 to 26, inside the region that is not compiled, while bytes 0 to
// 6 are the word "module" before it. The last check uses the same bytes with another file id, as
// offsets mean nothing without their file.
TEST(InactiveOverlap, RangesOfTheUnit) {
  Snapshot s("module m;\n`ifdef NOPE\nwire w;\n`endif\nendmodule\n");
  const std::uint32_t w = s.offset("wire");
  EXPECT_TRUE(inactive_overlap(s.world, 1, s.file(), w, w + 4));
  EXPECT_FALSE(inactive_overlap(s.world, 1, s.file(), 0, 6));
  EXPECT_FALSE(inactive_overlap(s.world, 1, s.file() + 1, w, w + 4));
}

}  // namespace
}  // namespace zandrel::instances
