// Data types, typedefs, net types, parameter declarations, defparams,
// hierarchical names and the declarations that are only named.
#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <functional>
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
using lexer::Token;

// A parser over `text` with the root pushed, for calling one operation.
struct TypeFixture {
  // Declared before `p` because the parser is constructed from it and members are initialised in
  // this order.
  std::vector<Token> tokens;
  Parser p;
  explicit TypeFixture(std::string_view text) : tokens(lexer::lex(text, 0)), p(tokens, 0) { start_unit(p, 0); }
};

TEST(ParseType, TextsRowsAndWhereItStops) {
  struct Case {
    std::string input;
    bool member_suffix;
    std::string text;        // "<none>" when no type is read
    std::vector<std::string> rows;
    // The position starts at 0, so the number consumed is also the index of the first unread
    // token. "int unsigned x" stops at 2, on "x".
    std::size_t stop;        // tokens consumed
    // True when the type is a name and nothing else, scoped or not. Packed dimensions, "virtual"
    // or a modport suffix make it false.
    bool named_only;
  };
  // The rows show a name used as a type with "/1" and a name inside an expression with "/0", so "T
  // [N-1:0]" gives both. Built-in types leave no row, and "$unit::" disappears from text and row.
  // "wreal" depends on what follows: before a name it is a built-in type, before "(" it is an
  // ordinary name. "cls #1" stops before the "#", as values without parentheses are not taken.
  const std::vector<Case> cases = {
      {"int unsigned x", false, "int unsigned", {}, 2, false},
      {"logic signed [7:0] x", false, "logic signed [7:0]", {}, 7, false},
      {"wire logic [3:0] x", false, "wire logic [3:0]", {}, 7, false},
      {"[7:0] x", false, "[7:0]", {}, 5, false},
      {"signed [3:0] x", false, "signed [3:0]", {}, 6, false},
      {"$unit::my_t x", false, "my_t", {"my_t/1"}, 3, true},
      {"cls #1 x", false, "cls", {"cls/1"}, 1, true},
      // A modport after the interface is a member segment of its row.
      {"bus_if.mp port_a", true, "bus_if.mp", {"bus_if.mp/1"}, 3, false},
      {"bus_if.mp port_a", false, "bus_if", {"bus_if/1"}, 1, true},
      {"virtual interface bus_if.mp v", false, "virtual interface bus_if.mp", {"bus_if.mp/1"}, 5, false},
      {"virtual bus_if v", false, "virtual bus_if", {"bus_if/1"}, 2, false},
      {"virtual int v", false, "virtual", {}, 1, false},
      {"type(a + b) x", false, "type(a + b)", {"a/0", "b/0"}, 6, false},
      {"T [N-1:0] x", false, "T [N-1:0]", {"T/1", "N/0"}, 8, false},
      {"wreal w;", false, "wreal", {}, 1, false},
      {"wreal (a);", false, "wreal", {"wreal/1"}, 1, true},
      {"5 x", false, "<none>", {}, 0, false},
      {"begin", false, "<none>", {}, 0, false},
  };
  for (const auto& c : cases) {
    // A fresh parser for each case, so the rows and the position below belong to this input alone.
    TypeFixture f(c.input);
    const auto type = parse_type(f.p, c.member_suffix, ContextKind::kType);
    EXPECT_EQ(type ? std::string(type->type_ref.text.view()) : "<none>", c.text) << c.input;
    EXPECT_EQ(rows(f.p.ast), c.rows) << c.input;
    EXPECT_EQ(f.p.pos, c.stop) << c.input;
    if (type) {
      EXPECT_EQ(type->named_only, c.named_only) << c.input;
    }
  }
}

// A declared type keeps how many packed dimensions follow it: what a select
// of a packed array of structs leaves of it.
TEST(ParseType, CountsPackedDimensions) {
  // Only dimensions after the type count: "[3:0][1:0]" gives 2, and the struct gives 1 for the
  // "[1:0]" behind its closing brace. A leading "wire" or a package prefix changes nothing.
  const std::vector<std::pair<std::string, unsigned>> cases = {
      {"pkt_t x", 0},           {"pkt_t [3:0][1:0] x", 2},
      {"wire pkt_t [1:0] x", 1}, {"logic [7:0] x", 1},
      {"pkg::pkt_t [1:0] x", 1}, {"struct packed { logic a; } [1:0] x", 1},
  };
  for (const auto& [input, packed] : cases) {
    TypeFixture f(input);
    const auto type = parse_type(f.p, false, ContextKind::kType);
    ASSERT_TRUE(type) << input;
    EXPECT_EQ(type->type_ref.packed, packed) << input;
  }
}

TEST(ParseType, ScopesAndParameterValues) {
  {
    // Values of a scope prefix are scanned before the type's row.
    TypeFixture f("pkg::cls#(W)::inner_t x");
    const auto type = parse_type(f.p, false, ContextKind::kType);
    ASSERT_TRUE(type);
    // The values belong to "cls" in the middle of the path, not to the last name, so nothing is
    // pending for the caller.
    EXPECT_FALSE(type->params);
    EXPECT_EQ(rows(f.p.ast), (std::vector<std::string>{"W/0", "pkg::cls::inner_t/1"}));
    const auto& segments = f.p.ast.references[1].segments;
    ASSERT_EQ(segments.size(), 3u);
    // The first segment has nothing before it, while the other two are both joined by "::" and so
    // share one separator value.
    EXPECT_EQ(segments[0].separator, 0);
    EXPECT_EQ(segments[1].separator, 2);
    EXPECT_EQ(segments[2].separator, 2);
    EXPECT_TRUE(type->named_only);
    // "W" took row 0 because it was scanned first, which leaves row 1 for the type. Scanning in
    // another order would shift this index.
    EXPECT_EQ(type->type_ref.reference, 1u);
  }
  {
    // The values of the last name stay pending for the caller.
    TypeFixture f("cls#(W, .V(v)) x");
    const auto type = parse_type(f.p, false, ContextKind::kType);
    ASSERT_TRUE(type && type->params);
    // The range is half open and leaves out the parentheses: token 3 is "W" and token 10 the ")"
    // that closes the list.
    EXPECT_EQ(*type->params, (TokenRange{3, 10}));
    // Until the range is rescanned the values have no rows. The caller has to do that, or "W" and
    // "v" would never be recorded.
    EXPECT_EQ(rows(f.p.ast), (std::vector<std::string>{"cls/1"}));
    rescan_range(f.p, type->params);
    EXPECT_EQ(rows(f.p.ast), (std::vector<std::string>{"cls/1", "W/0", "V/11", "v/0"}));
    // Row 2 is the parameter name "V". Its owner is the index of the "cls" row, which ties the
    // name to the class it is looked up in.
    EXPECT_EQ(f.p.ast.references[2].owner, 0u);  // the type name's row
    EXPECT_EQ(type->type_ref.text, "cls#(W, .V(v))");
  }
  // As a typedef: «pkg::cls#(8)::inner_t» is one row, nothing for «8».
  const auto ast = parse("typedef pkg::cls#(8)::inner_t t;");
  EXPECT_EQ(rows(ast), (std::vector<std::string>{"pkg::cls::inner_t/1"}));
  EXPECT_TRUE(ast.problems.empty());
}

// The value lists written after class names, read back as their names and
// the rows their values start with: every list, nested ones included, in
// extends clauses, declarations, typedefs, defaults and expressions, past
// any length of display text, ordered by (row, segment).
TEST(ParseType, ParameterValueListsAreRecordedWithTheirRows) {
  // The first list spans three lines and holds nested lists. The others cover a list after a
  // space, literals and built-in types as values, a call on a specialised class, and a parameter
  // default.
  const std::string long_list =
      "class mon extends dv_base_monitor #(.ITEM_T(push_pull_item#(HostDataWidth, DeviceDataWidth)),\n"
      "    .CFG_T(push_pull_agent_cfg#(HostDataWidth, DeviceDataWidth)),\n"
      "    .COV_T(push_pull_agent_cov#(HostDataWidth, DeviceDataWidth)));\n"
      "  typedef uvm_driver #(pkt #(8), rsp) drv_t;\n"
      "  registry #(int, \"x\") r;\n"
      "  function void f(); x = pool #(string, pkt)::get_global(\"k\").addr; endfunction\n"
      "endclass\n"
      "class box #(type T = pkg::item #(4), type U = T);\nendclass\n";
  const ast::Ast ast = parse(long_list);
  ASSERT_TRUE(ast.problems.empty()) << ast.problems.front().message;
  // "<row text>@<segment>: name=value-row-text ..." per list, in table order.
  std::vector<std::string> lists;
  for (const ast::Specialisation& list : ast.specialisations) {
    std::string line = path_text(ast.references[list.row]) + "@" + std::to_string(list.segment) + ":";
    for (const ast::ParamAssignment& v : list.values) {
      line += " ";
      if (!v.name.empty()) line += std::string(v.name.view()) + "=";
      // A value that starts with no name has no row and prints as "-". This holds for "8", for the
      // string "x" and for built-in types such as "int" and "string".
      line += v.value == ast::kNoReference ? std::string("-") : path_text(ast.references[v.value]);
    }
    lists.push_back(line);
    // Compares addresses, so the lookup must return this very entry and not an equal one. The loop
    // variable has to stay a reference for that reason.
    EXPECT_EQ(ast::specialisation_of(ast, list.row, list.segment), &list);
  }
  // The segment tells which name of the path the list follows. In "pool::get_global.addr" it is 0,
  // for "pool", and in "pkg::item #(4)" it is 1, for "item". A nested list has its own entry after
  // the outer one, because its row is created later.
  EXPECT_EQ(lists, (std::vector<std::string>{
                       "dv_base_monitor@0: ITEM_T=push_pull_item CFG_T=push_pull_agent_cfg COV_T=push_pull_agent_cov",
                       "push_pull_item@0: HostDataWidth DeviceDataWidth",
                       "push_pull_agent_cfg@0: HostDataWidth DeviceDataWidth",
                       "push_pull_agent_cov@0: HostDataWidth DeviceDataWidth",
                       "uvm_driver@0: pkt rsp",
                       "pkt@0: -",
                       "registry@0: - -",
                       "pool::get_global.addr@0: - pkt",
                       "pkg::item@1: -",
                   }));
  // Two lists with the same key would pass this check, but not the address comparison above, since
  // one key cannot find both of them.
  EXPECT_TRUE(std::is_sorted(ast.specialisations.begin(), ast.specialisations.end(), [](const auto& a, const auto& b) {
    return std::make_pair(a.row, a.segment) < std::make_pair(b.row, b.segment);
  }));
  // A type parameter keeps its default's type, list and all.
  for (const ast::Item& item : ast.items) {
    if (item.kind != ast::ItemKind::TypeParameter) continue;
    ASSERT_TRUE(item.declared_type && item.declared_type->has_reference()) << item.name.view();
    // "T" points at the row of "pkg::item" without its values. "U = T" points at a row naming the
    // other parameter and is not resolved any further.
    EXPECT_EQ(path_text(ast.references[item.declared_type->reference]), item.name.view() == "T" ? "pkg::item" : "T");
  }
}

TEST(ParseType, StructAndEnumBodies) {
  {
    const auto ast = parse("struct packed signed { rand bit [7:0] a; bit b; } s;");
    EXPECT_TRUE(ast.problems.empty());
    const ItemId st = item_id(ast, "");
    EXPECT_EQ(ast.items[st].kind, ItemKind::Struct);
    ASSERT_EQ(ast.items[st].children.size(), 2u);
    const auto& a = ast.items[ast.items[st].children[0]];
    const auto& b = ast.items[ast.items[st].children[1]];
    EXPECT_EQ(a.name, "a");
    EXPECT_EQ(a.kind, ItemKind::Field);
    EXPECT_EQ(a.flags, ItemFlags::kRand);
    // "rand" applies to the member it is written on and is not carried to the next one.
    EXPECT_EQ(b.flags, 0u);
    EXPECT_EQ(a.declared_type->text, "bit [7:0]");
    const auto& s = ast.items[item_id(ast, "s")];
    EXPECT_EQ(s.kind, ItemKind::Variable);
    // The variable refers to the anonymous body by item id, so body and variable are two separate
    // items.
    EXPECT_EQ(s.declared_type->inline_type, st);
    EXPECT_EQ(ast.items[st].parent, 0u);  // only a typedef adopts its body
  }
  {
    const auto ast = parse("enum logic [1:0] { IDLE = 0, BUSY[2] } state;");
    EXPECT_TRUE(ast.problems.empty());
    // The body is item 1, right after the root, because it is built before the variable that uses
    // it.
    const auto& e = ast.items[1];
    EXPECT_EQ(e.kind, ItemKind::Enum);
    ASSERT_EQ(e.children.size(), 2u);
    EXPECT_EQ(ast.items[e.children[0]].name, "IDLE");
    EXPECT_EQ(ast.items[e.children[0]].value_text(), "0");
    // "BUSY[2]" makes one item; the range is not expanded into two names.
    EXPECT_EQ(ast.items[e.children[1]].kind, ItemKind::EnumItem);
    // Neither a built-in base type nor the enum item names leave rows.
    EXPECT_TRUE(ast.references.empty());
    // A named base type leaves its row.
    EXPECT_EQ(rows(parse("enum my_t {A} v;")), (std::vector<std::string>{"my_t/1"}));
  }
  struct Case {
    std::string text;
    std::vector<std::string> problems;
    std::size_t children;  // of the body item (item 1)
  };
  // The body item exists even when its "{" is missing, and members read before or after a problem
  // are kept: "A, , B" reports once and still has two children.
  const std::vector<Case> cases = {
      {"enum { A, , B } v;", {"Expected enum item name"}, 2},
      {"enum {} v;", {}, 0},
      {"struct {} v;", {}, 0},
      {"enum bit v;", {"Expected '{'"}, 0},
      {"struct packed v;", {"Expected '{'"}, 0},
      {"struct { int a; ", {"Expected '}'"}, 1},
  };
  for (const auto& c : cases) {
    const auto ast = parse(c.text);
    EXPECT_EQ(messages(ast), c.problems) << c.text;
    // Item 1 is indexed next, so a parse that built no body has to stop the test here.
    ASSERT_GE(ast.items.size(), 2u) << c.text;
    EXPECT_EQ(ast.items[1].children.size(), c.children) << c.text;
  }
}

TEST(ParseType, NestingLimitSkipsOneTokenPerType) {
  TypeFixture f("int x; logic y;");
  // Setting the depth by hand reaches the limit without deeply nested input.
  f.p.depth = kNestingLimit;
  EXPECT_FALSE(parse_type(f.p, false, ContextKind::kType));
  // No type is returned, yet one token is consumed, so a caller that loops over declarations still
  // moves forward.
  EXPECT_EQ(f.p.pos, 1u);
  EXPECT_EQ(messages(f.p.ast), (std::vector<std::string>{std::string(kTypesTooDeep)}));
  // Token 3 is "logic", the start of the second declaration.
  f.p.pos = 3;
  EXPECT_FALSE(parse_type(f.p, false, ContextKind::kType));
  EXPECT_EQ(f.p.pos, 4u);
  // The second refusal adds no problem: the limit is reported once for each parser, not once for
  // each type.
  EXPECT_EQ(f.p.ast.problems.size(), 1u);
  // A struct body at the limit is skipped as a group.
  TypeFixture g("struct { int a; } s;");
  // One level is left, enough for the struct itself but not for the types of its members.
  g.p.depth = kNestingLimit - 1;
  const auto type = parse_type(g.p, false, ContextKind::kType);
  ASSERT_TRUE(type);
  // Token 6 is "s", so the whole group up to its "}" was passed over and the variable name can
  // still be read.
  EXPECT_EQ(g.p.pos, 6u);
  EXPECT_TRUE(g.p.ast.items[type->type_ref.inline_type].children.empty());
}

TEST(ParseType, DeeplyNestedStructsGiveOneProblem) {
  // An exception cannot cross from one thread to another by itself. It is stored here and rethrown
  // after the join, when the worker can no longer write to it.
  std::exception_ptr error;
  // The lambda captures locals by reference, so the test must not return before the join below
  // once the thread has started.
  auto thread = threads::spawn("parser-test", 64 * threads::kMiB, [&] {
    try {
      std::string text;
      // Opens 1200 bodies, far enough to pass the limit, and closes each with a member name, so
      // the text itself is well formed.
      for (int i = 0; i < 1200; ++i) text += "struct { ";
      text += "int x; ";
      for (int i = 0; i < 1200; ++i) text += "} f; ";
      text += "int after;";
      const auto ast = parse(text);
      std::size_t nesting = 0;
      // Counts by message text, as the skipped region may not repeat the report for each level it
      // contains.
      for (const auto& pr : ast.problems) nesting += pr.message.find("nested too deeply") != std::string::npos;
      EXPECT_EQ(nesting, 1u);
      EXPECT_EQ(ast.problems[0].message, kTypesTooDeep);
      // The parent is the root, so recovery got past all the closing braces without leaving a
      // scope open.
      EXPECT_EQ(ast.items[item_id(ast, "after")].parent, 0u);
    } catch (...) {
      error = std::current_exception();
    }
  });
  ASSERT_TRUE(thread.has_value());
  thread->join();
  if (error) std::rethrow_exception(error);
}

TEST(Typedef, InlineTypeMovesUnderTheTypedef) {
  const auto ast = parse("module m; typedef enum bit {OFF, ON} sw_t; endmodule");
  EXPECT_TRUE(ast.problems.empty());
  const ItemId td = item_id(ast, "sw_t");
  // Root is 0 and the module 1, so the enum body is item 2. The typedef is created only once its
  // name is reached and gets a higher id.
  const ItemId en = 2;
  ASSERT_EQ(ast.items[en].kind, ItemKind::Enum);
  EXPECT_LT(en, td);
  // The body starts out in the module and is moved once the typedef exists. Both sides of the link
  // are checked, as is the module's own list, which must no longer hold the body.
  EXPECT_EQ(ast.items[en].parent, td);
  EXPECT_EQ(ast.items[td].children, (std::vector<ItemId>{en}));
  EXPECT_EQ(ast.items[1].children, (std::vector<ItemId>{td}));
  EXPECT_EQ(ast.items[item_id(ast, "OFF")].parent, en);
  EXPECT_EQ(ast.items[td].declared_type->inline_type, en);
  EXPECT_EQ(ast.items[td].value_text(), "enum bit {OFF, ON}");
  // The enum items are still found from the module.
  EXPECT_EQ(ast::lookup(ast, 1, "ON").size(), 1u);
}

TEST(Typedef, FormsAndProblems) {
  // In the last form the single name is the one being declared, not a type whose new name is
  // missing.
  for (std::string_view text : {"typedef class C;", "typedef struct C;", "typedef interface class C;", "typedef C;"}) {
    const auto ast = parse(text);
    EXPECT_TRUE(ast.problems.empty()) << text;
    ASSERT_EQ(ast.items.size(), 2u) << text;
    EXPECT_EQ(ast.items[1].kind, ItemKind::Typedef);
    EXPECT_EQ(ast.items[1].name, "C");
    EXPECT_EQ(ast.items[1].flags, ItemFlags::kForward) << text;
    EXPECT_FALSE(ast.items[1].declared_type) << text;
    // The span runs from the keyword through the ";", which here is the whole text.
    EXPECT_EQ(ast.items[1].span, (Span{0, 0, static_cast<std::uint32_t>(text.size())})) << text;
  }
  {
    const auto ast = parse("typedef logic [7:0] mem_t [0:255];");
    const auto& t = ast.items[1];
    // The unpacked "[0:255]" is not part of the type text; it shows up only in the flags, as a bit
    // and as a count.
    EXPECT_EQ(t.value_text(), "logic [7:0]");
    EXPECT_TRUE(t.flags & ItemFlags::kUnpacked);
    EXPECT_EQ(ast::unpacked_count(t.flags), 1u);
  }
  {
    const auto ast = parse("typedef int; x = 1;");
    EXPECT_EQ(messages(ast), (std::vector<std::string>{"Expected type name"}));
    // The ";" stands at offset 11, exactly where the name should have been.
    EXPECT_EQ(ast.problems[0].span, (Span{0, 11, 12}));
    EXPECT_EQ(ast.items.size(), 1u);
    EXPECT_EQ(rows(ast), (std::vector<std::string>{"x/0"}));  // the ";" was consumed
  }
  {
    const auto ast = parse("typedef cls#(W) t");
    // The typedef rescans the pending values itself, after the type's row, so "cls" is row 0 and
    // "W" row 1.
    EXPECT_EQ(rows(ast), (std::vector<std::string>{"cls/1", "W/0"}));
    EXPECT_EQ(messages(ast), (std::vector<std::string>{"Expected ';'"}));
    // A missing ";" is reported but does not discard the typedef.
    EXPECT_EQ(ast.items[1].value_text(), "cls#(W)");
    EXPECT_EQ(ast.items[1].declared_type->reference, 0u);
  }
}

TEST(Nettype, DeclaresATypedef) {
  const auto ast = parse("nettype real wr_t with sum_fn; nettype logic [1:0] n2_t; nettype int;");
  EXPECT_TRUE(ast.problems.empty());
  const auto& wr = ast.items[item_id(ast, "wr_t")];
  EXPECT_EQ(wr.kind, ItemKind::Typedef);
  EXPECT_EQ(wr.value_text(), "real");
  EXPECT_EQ(ast.items[item_id(ast, "n2_t")].declared_type->text, "logic [1:0]");
  EXPECT_EQ(rows(ast), (std::vector<std::string>{"sum_fn/9"}));
  // The root and two typedefs: "nettype int;" has no name and is passed over without an item or a
  // problem.
  EXPECT_EQ(ast.items.size(), 3u);
}

TEST(Parameters, ValueAndTypeParameters) {
  {
    const auto ast = parse("parameter W = 8, D = W * 2; localparam int unsigned N = 4;");
    EXPECT_TRUE(ast.problems.empty());
    const auto& w = ast.items[item_id(ast, "W")];
    const auto& d = ast.items[item_id(ast, "D")];
    EXPECT_EQ(w.kind, ItemKind::Parameter);
    EXPECT_FALSE(w.declared_type);
    EXPECT_EQ(w.value_text(), "8");
    // The text is kept as written and not evaluated, so "D" does not become 16.
    EXPECT_EQ(d.value_text(), "W * 2");
    EXPECT_EQ(d.span.start, 0u);  // from the keyword
    const auto& n = ast.items[item_id(ast, "N")];
    // For value parameters the keyword is kept in the kind, which is why the flags stay 0.
    EXPECT_EQ(n.kind, ItemKind::Localparam);
    EXPECT_EQ(n.declared_type->text, "int unsigned");
    EXPECT_EQ(n.flags, 0u);
  }
  {
    // In the first declaration the dimensions alone form the type. In the second, "T" is followed
    // by dimensions and then "=", so it has to be read as the parameter's name and not as a type.
    const auto ast = parse("parameter [7:0] MASK = 8'hff; parameter T [2] = '{1, 2};");
    EXPECT_TRUE(ast.problems.empty());
    EXPECT_EQ(ast.items[item_id(ast, "MASK")].declared_type->text, "[7:0]");
    EXPECT_EQ(ast.items[item_id(ast, "MASK")].declared_type->packed, 1u);
    EXPECT_FALSE(ast.items[item_id(ast, "T")].declared_type);
    // Unpacked dimensions are counted as a variable's are.
    EXPECT_EQ(ast::unpacked_count(ast.items[item_id(ast, "T")].flags), 1u);
  }
  {
    const auto ast = parse("localparam type T = logic [3:0], U = int; parameter type P;");
    EXPECT_TRUE(ast.problems.empty());
    EXPECT_EQ(ast.items[item_id(ast, "T")].kind, ItemKind::TypeParameter);
    EXPECT_EQ(ast.items[item_id(ast, "T")].value_text(), "logic [3:0]");
    EXPECT_EQ(ast.items[item_id(ast, "U")].value_text(), "int");
    // Type parameters have one kind for both keywords, so "localparam" is kept as a flag, and it
    // also reaches later names in the list. "P" has neither the flag nor a default, and that is no
    // problem.
    EXPECT_EQ(ast.items[item_id(ast, "U")].flags, ItemFlags::kLocalParameterPort);
    EXPECT_EQ(ast.items[item_id(ast, "P")].flags, 0u);
  }
  {
    const auto ast = parse("parameter 5; parameter A = 1, 7;");
    EXPECT_EQ(messages(ast), (std::vector<std::string>{"Expected parameter name", "Expected parameter name"}));
    // Offset 10 is the "5" itself.
    EXPECT_EQ(ast.problems[0].span, (Span{0, 10, 11}));
    EXPECT_EQ(ast.items.size(), 2u);  // «A» stays
  }
}

TEST(Defparam, RowsPerAssignment) {
  const std::string text = "module m; defparam u1.W = 8, u2.D = W + 1; endmodule";
  const auto ast = parse(text);
  EXPECT_TRUE(ast.problems.empty());
  ASSERT_EQ(ast.defparams.size(), 2u);
  const auto& a = ast.defparams[0];
  const auto& b = ast.defparams[1];
  ASSERT_EQ(a.names.size(), 2u);
  EXPECT_EQ(a.names[0].first, "u1");
  EXPECT_EQ(a.names[1].first, "W");
  // Finds the span of `s` from offset `from` on. The offset is needed where a text occurs more
  // than once: the first "W" is the one in "u1.W" at 22, while the value's "W" is at 36.
  const auto at = [&](std::string_view s, std::size_t from = 0) {
    const auto o = static_cast<std::uint32_t>(text.find(s, from));
    return Span{0, o, o + static_cast<std::uint32_t>(s.size())};
  };
  // A value is kept as the spans of its first and last tokens, so a single token appears twice.
  EXPECT_EQ(a.value, std::make_pair(at("8"), at("8")));
  EXPECT_EQ(b.names[1].first, "D");
  EXPECT_EQ(b.value, std::make_pair(at("W", 30), at("1", 40)));
  for (const auto* row : {&a, &b}) {
    EXPECT_TRUE(row->plain_path);
    // Scope 1 is the module that contains the statement. Both rows also carry the span of the one
    // keyword they share.
    EXPECT_EQ(row->scope, 1u);
    EXPECT_EQ(row->keyword, at("defparam"));
  }
  // The dispatcher then records the names with the randomize-target kind.
  for (const auto& r : ast.references) EXPECT_EQ(r.context, ContextKind::kRandomizeTarget);

  struct Case {
    std::string text;
    std::vector<std::string> names;
    bool plain;
    bool value;
  };
  // A path is plain when it has at least two names and no select, so neither "top.u[2].P" nor "P"
  // alone qualifies. An "=" is enough for a row, even with no value after it. The "," inside "f(x,
  // y)" does not start another assignment.
  const std::vector<Case> cases = {
      {"defparam top.u[2].P = 4;", {"top", "u", "P"}, false, true},
      {"defparam P = 1;", {"P"}, false, true},
      {"defparam a.b = ;", {"a", "b"}, true, false},
      {"defparam a.b = f(x, y);", {"a", "b"}, true, true},
  };
  for (const auto& c : cases) {
    const auto one = parse(c.text);
    ASSERT_EQ(one.defparams.size(), 1u) << c.text;
    std::vector<std::string> names;
    for (const auto& n : one.defparams[0].names) names.emplace_back(n.first.view());
    EXPECT_EQ(names, c.names) << c.text;
    EXPECT_EQ(one.defparams[0].plain_path, c.plain) << c.text;
    EXPECT_EQ(one.defparams[0].value.has_value(), c.value) << c.text;
  }
  // No "=" before the ";": no row, and the statement is still consumed.
  const auto none = parse("defparam a.b; x;");
  EXPECT_TRUE(none.defparams.empty());
  EXPECT_EQ(none.references.back().segments[0].text, "x");
  // The value of «f(x, y)» runs to its ")".
  const auto call = parse("defparam a.b = f(x, y);");
  EXPECT_EQ(call.defparams[0].value->second, (Span{0, 21, 22}));
}

TEST(HierarchicalName, StepsAndSelects) {
  {
    TypeFixture f("top.u_core[1].u_alu;");
    const auto steps = parse_hierarchical_name(f.p);
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0].name, "top");
    EXPECT_EQ(steps[1].name, "u_core");
    // The select tokens include the brackets, while a select span covers only what is between
    // them, from first to last token. For "[1]" both ends are token 4.
    ASSERT_EQ(steps[1].select_tokens.size(), 3u);
    EXPECT_EQ(steps[1].select_tokens[1].text, "1");
    ASSERT_EQ(steps[1].select_spans.size(), 1u);
    EXPECT_EQ(steps[1].select_spans[0].first, f.tokens[4].span);
    EXPECT_EQ(steps[1].select_spans[0].second, f.tokens[4].span);
    EXPECT_EQ(steps[2].name, "u_alu");
    // Token 8 is the ";", left for the caller.
    EXPECT_EQ(f.p.pos, 8u);
  }
  {
    TypeFixture f("top.u[] x");
    const auto steps = parse_hierarchical_name(f.p);
    ASSERT_EQ(steps.size(), 2u);
    // Empty brackets still add their two tokens but no span, so the number of spans can be lower
    // than the number of bracket pairs.
    EXPECT_EQ(steps[1].select_tokens.size(), 2u);
    EXPECT_TRUE(steps[1].select_spans.empty());
    EXPECT_EQ(f.p.pos, 5u);
  }
  {
    TypeFixture f("a[b[1]][2:3]. endmodule");
    const auto steps = parse_hierarchical_name(f.p);
    ASSERT_EQ(steps.size(), 1u);
    // Tokens 1 to 11, the inner "[1]" included. Only the outer pairs give spans, hence two and not
    // three.
    EXPECT_EQ(steps[0].select_tokens.size(), 11u);
    EXPECT_EQ(steps[0].select_spans.size(), 2u);
    EXPECT_EQ(f.p.pos, 12u);  // "." without a name after it is left
  }
  TypeFixture f("5");
  // Text that does not start with a name gives an empty list.
  EXPECT_TRUE(parse_hierarchical_name(f.p).empty());
}

TEST(SkippedDeclaration, PrimitiveAndConfig) {
  const std::string text =
      "primitive udp_and (out, a, b); output out; input a, b; table 00:0; endtable endprimitive : udp_and\n"
      "config cfg; design top; endconfig\nint z;";
  const auto ast = parse(text);
  EXPECT_TRUE(ast.problems.empty());
  const auto& udp = ast.items[item_id(ast, "udp_and")];
  EXPECT_EQ(udp.kind, ItemKind::Primitive);
  // The span takes in the end label and stops before the newline.
  EXPECT_EQ(udp.span, (Span{0, 0, static_cast<std::uint32_t>(text.find('\n'))}));
  EXPECT_EQ(ast.items[item_id(ast, "cfg")].kind, ItemKind::Config);
  // Nothing inside is scanned: "top" after "design" and the names in the primitive's body leave no
  // rows.
  EXPECT_TRUE(ast.references.empty());
  EXPECT_EQ(ast.items[item_id(ast, "z")].parent, 0u);
  // Without a name nothing is built, but the declaration is passed over.
  const auto unnamed = parse("primitive ; endprimitive int q;");
  // The root and "q": skipping stopped right after "endprimitive", so the next declaration is
  // intact.
  EXPECT_EQ(unnamed.items.size(), 2u);
  EXPECT_EQ(unnamed.items[1].name, "q");
}

}  // namespace
}  // namespace zandrel::parser
