// The expression scanner: which names become reference rows, in which order
// and context, and where a scan ends.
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
using ast::ReferencePath;

struct Row {
  std::string path;
  std::uint32_t kind;
  friend bool operator==(const Row&, const Row&) = default;
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.path << "/" << r.kind; }

std::vector<Row> rows_of(const ast::Ast& ast) {
  std::vector<Row> out;
  for (const auto& r : ast.references) out.push_back({path_text(r), r.context});
  return out;
}

struct ScanCase {
  std::string input;
  std::vector<Row> rows;
};

TEST(ExpressionScanner, RecordsNamesInOrderWithTheirContext) {
  const std::vector<ScanCase> cases = {
      {"a[i].b(c);", {{"i", 0}, {"c", 0}, {"a.b", 0}}},
      {"x = '{a: 1, b: x2};", {{"x", 0}, {"a", 15}, {"b", 15}, {"x2", 0}}},
      {"x = '{default: 0};", {{"x", 0}}},
      // Only a name opening an entry is its key: one before the ":" of a
      // conditional is a use.
      {"x = '{a: c ? h : 1'b0};", {{"x", 0}, {"a", 15}, {"c", 0}, {"h", 0}}},
      {"x = '{c ? h : 1'b0, d};", {{"x", 0}, {"c", 0}, {"h", 0}, {"d", 0}}},
      {"x = '{default: c ? h : 1'b0};", {{"x", 0}, {"c", 0}, {"h", 0}}},
      {"y = {a: 1};", {{"y", 0}}},
      {"y = {p, q};", {{"y", 0}, {"p", 0}, {"q", 0}}},
      {"$unit::x;", {{"x", 0}}},
      {"pkg::T#(W)::f();", {{"W", 0}, {"pkg::T::f", 0}}},
      {"C#(.W(w), virtual interface I)::m;", {{"W", 11}, {"w", 0}, {"I", 1}, {"C::m", 0}}},
      {"T'(x);", {{"T", 1}, {"x", 0}}},
      {"p::T'(x);", {{"p::T", 1}, {"x", 0}}},
      {"y = int'(x);", {{"y", 0}, {"x", 0}}},
      // The argument names the clause's iterator: a declaration, no use.
      {"q.find_first_index(x) with (x > lim);", {{"q.find_first_index", 0}, {"x", 9}, {"lim", 9}}},
      {"q.find_first_index(x + 1);", {{"x", 9}, {"q.find_first_index", 0}}},
      {"q.sum() with (item.v);", {{"q.sum", 0}, {"item.v", 9}}},
      {"f(u) with (w);", {{"u", 0}, {"f", 0}, {"w", 9}}},
      {"this.x = super.y + local::z;", {{"this.x", 0}, {"super.y", 0}, {"local::z", 0}}},
      {"o.randomize() with { x == local::this.x; };",
       {{"o", 10}, {"o.randomize", 0}, {"o", 10}, {"x", 8}, {"local::this.x", 8}}},
      {"c = new;", {{"c", 0}}},
      {"C::new(a);", {{"a", 0}, {"C::new", 0}}},
      {"v = tagged Valid w;", {{"v", 0}, {"w", 0}}},
      {"x = $bits(y) + $clog2(z);", {{"x", 0}, {"y", 0}, {"z", 0}}},
      {"f(a, b).m;", {{"a", 0}, {"b", 0}, {"f.m", 0}}},
      {"(f(a)).m;", {{"a", 0}, {"f", 0}}},
      {"x = (* full_case *) y;", {{"x", 0}, {"y", 0}}},
      {"@(*) z;", {{"z", 0}}},
      {"x = type(y) == int;", {{"x", 0}, {"y", 0}}},
      {"m[a:b] = c ? d : e;", {{"a", 0}, {"b", 0}, {"m", 0}, {"c", 0}, {"d", 0}, {"e", 0}}},
      {"a.b.randomize(v);", {{"a.b", 10}, {"v", 8}, {"a.b.randomize", 0}}},
      // A path from the top keeps `$root` as its first name.
      {"x = $root.tb.u_dut[0].y + $root;", {{"x", 0}, {"$root.tb.u_dut.y", 0}}},
      {"-> $root.tb.ev;", {{"$root.tb.ev", 0}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rows_of(parse(c.input)), c.rows) << c.input;
  }
}

// Where a pattern's type comes from, as "key<place": the row it is assigned
// to or the type before the apostrophe, the declaration it initialises, a
// call's argument «f(0)» or «f(.name)», an instance's parameter «u#(0)» or
// port «u(0)» by position, and inside a pattern the outer place with an
// element «[]» or a key «.h»; "?" where nothing near the pattern types it.
std::string pattern_place_text(const ast::Ast& ast, ast::PatternId id) {
  if (id >= ast.patterns.size()) return "?";
  const ast::PatternSite& site = ast.patterns[id];
  const auto row = [&](std::uint32_t r) {
    return r < ast.references.size() ? path_text(ast.references[r]) : std::string("!");
  };
  const auto item = [&](std::uint32_t i) {
    return i < ast.items.size() ? std::string(ast.items[i].name.view()) : std::string("!");
  };
  const std::string n = std::to_string(site.position);
  switch (site.origin) {
    case ast::PatternOrigin::Row:
      return row(site.source);
    case ast::PatternOrigin::Declaration:
      return item(site.source);
    case ast::PatternOrigin::Argument: {
      if (site.source >= ast.references.size()) return "!";
      const auto& segments = ast.references[site.source].segments;
      const std::string callee = site.segment < segments.size() ? std::string(segments[site.segment].text.view()) : "!";
      return callee + "(" + (site.name.empty() ? n : "." + std::string(site.name.view())) + ")";
    }
    case ast::PatternOrigin::InstanceParameter:
      return item(site.source) + "#(" + n + ")";
    case ast::PatternOrigin::InstancePort:
      return item(site.source) + "(" + n + ")";
    case ast::PatternOrigin::Element:
      return pattern_place_text(ast, site.parent) + "[]";
    case ast::PatternOrigin::Key:
      return pattern_place_text(ast, site.parent) + "." + row(site.source);
    case ast::PatternOrigin::Replication:
      return pattern_place_text(ast, site.parent) + "{}";
  }
  return "!";
}

TEST(ExpressionScanner, PatternKeysRecordThePlaceTheirPatternIsWrittenIn) {
  const auto owners = [](const std::string& input) {
    const ast::Ast ast = parse(input);
    std::vector<std::string> out;
    for (const auto& r : ast.references) {
      if (r.context != ContextKind::kPatternKey) continue;
      out.push_back(path_text(r) + "<" + pattern_place_text(ast, r.owner));
    }
    return out;
  };
  using Names = std::vector<std::string>;
  EXPECT_EQ(owners("r = '{a: 1, h: '{n: 2}, b: {c: 3}};"), (Names{"a<r", "h<r", "n<r.h", "b<r", "c<r.b"}));
  EXPECT_EQ(owners("r.f[1] = p::t'{a: 1, h: u_t'{n: 2}};"), (Names{"a<p::t", "h<p::t", "n<u_t"}));
  EXPECT_EQ(owners("r = c ? '{a: 1} : '{b: 2};"), (Names{"a<r", "b<r"}));
  // A tagged union's member: the pattern builds the member, not the union.
  EXPECT_EQ(owners("r = tagged Header '{a: 1};"), (Names{"a<?"}));
  // An initialised declaration (an array's too), a function's return value,
  // a continuous assignment's target, a parameter's value.
  EXPECT_EQ(owners("module m; t v = '{a: 1}; t w [2] = '{x: 0}; assign v = '{c: 1};\n"
                   "function t f(); begin return '{b: 2}; end endfunction\n"
                   "localparam t [1:0] L [2] = '{'{d: 1}}; endmodule"),
            (Names{"a<v", "x<w", "c<v", "b<f", "d<L[]"}));
  // Patterns inside an array's pattern are its elements: by position, after
  // an index or "default", in the branches of a "?:", and in the braces of
  // a replication, which hold entries of the pattern around them.
  EXPECT_EQ(owners("arr = '{'{a: 1}, '{b: 2}};"), (Names{"a<arr[]", "b<arr[]"}));
  EXPECT_EQ(owners("arr = '{0: '{a: 1}, default: '{b: 2}, c ? '{d: 3} : '{e: 4}};"),
            (Names{"a<arr[]", "b<arr[]", "d<arr[]", "e<arr[]"}));
  EXPECT_EQ(owners("arr = '{2{'{a: 1}}};"), (Names{"a<arr{}[]"}));
  EXPECT_EQ(owners("arr = '{2{'{a: 1}}}; x = ('{2{'{b: 1}}});"), (Names{"a<arr{}[]", "b<?"}));
  // A call's arguments by position and by name, each with its own call.
  EXPECT_EQ(owners("x = o.m(1, '{a: 1}) + p::f(.cfg('{b: 2}), '{c: 3});"),
            (Names{"a<m(1)", "b<f(.cfg)", "c<f(1)"}));
  EXPECT_EQ(owners("x = a.g('{a: 1}).h(f('{b: 2}), '{c: 3});"), (Names{"a<g(0)", "b<f(0)", "c<h(1)"}));
  // An instance's parameter values and ports by position; by name, the row
  // of the name.
  EXPECT_EQ(owners("module top; m #(8, '{a: 1}) u ('{b: 2}, x, .p('{c: 3})); endmodule"),
            (Names{"a<u#(1)", "b<u(0)", "c<p"}));
  // In another bracket the expression's place types nothing.
  EXPECT_EQ(owners("r = ('{b: 2});"), (Names{"b<?"}));
  EXPECT_EQ(owners("{r, s} = '{a: 1};"), (Names{"a<?"}));
  EXPECT_EQ(owners("q.find(x) with ('{a: 1});"), (Names{"a<?"}));
}

TEST(ExpressionScanner, SegmentsCarrySelectsSeparatorsAndCalls) {
  {
    const auto ast = parse("a[i].b(c);");
    ASSERT_EQ(ast.references.size(), 3u);
    const auto& row = ast.references[2];
    ASSERT_EQ(row.segments.size(), 2u);
    EXPECT_EQ(row.segments[0].selects, 1);
    EXPECT_FALSE(row.segments[0].called);
    EXPECT_EQ(row.segments[0].separator, ast::kSeparatorNone);
    EXPECT_EQ(row.segments[1].separator, ast::kSeparatorDot);
    EXPECT_TRUE(row.segments[1].called);
    EXPECT_EQ(row.segments[1].selects, 0);
    EXPECT_EQ(row.segments[1].span, (Span{0, 5, 6}));
    EXPECT_EQ(row.scope, 0u);
  }
  {
    const auto ast = parse("x.y[2][3].z;");
    ASSERT_EQ(ast.references.size(), 1u);
    const auto& s = ast.references[0].segments;
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[1].selects, 2);
    EXPECT_EQ(s[1].separator, ast::kSeparatorDot);
    EXPECT_EQ(s[2].separator, ast::kSeparatorDot);
  }
  {
    std::string text = "a";
    for (int i = 0; i < 300; ++i) text += "[0]";
    text += ";";
    const auto ast = parse(text);
    ASSERT_EQ(ast.references.size(), 1u);
    EXPECT_EQ(ast.references[0].segments[0].selects, 255);
  }
  {
    const auto ast = parse("p::q;");
    EXPECT_EQ(ast.references[0].segments[1].separator, ast::kSeparatorScope);
  }
}

TEST(ExpressionScanner, NamesFromMacroBodiesAreMarked) {
  auto tokens = lexer::lex("a.b + c;", 0);
  tokens[0].flags |= lexer::FROM_MACRO;     // "a" from a macro body
  tokens[2].flags |= lexer::FROM_ARGUMENT;  // "b" from a macro argument
  const auto ast = parse_unit(tokens, 0);
  ASSERT_EQ(ast.references.size(), 2u);
  EXPECT_TRUE(ast.references[0].segments[0].from_macro);
  EXPECT_FALSE(ast.references[0].segments[1].from_macro);
  EXPECT_FALSE(ast.references[1].segments[0].from_macro);
}

TEST(ExpressionScanner, RandomizeRowsPointToTheirTargets) {
  const auto ast = parse("obj.randomize(v) with { v < n; };");
  ASSERT_EQ(rows_of(ast), (std::vector<Row>{{"obj", 10}, {"v", 8}, {"obj.randomize", 0}, {"obj", 10}, {"v", 8}, {"n", 8}}));
  EXPECT_EQ(ast.references[1].owner, 0u);
  EXPECT_EQ(ast.references[4].owner, 3u);
  EXPECT_EQ(ast.references[5].owner, 3u);

  // A plain randomize call has no object: the clause keeps the scan's context.
  const auto plain = parse("randomize() with { x > 0; y == 1; };");
  EXPECT_EQ(rows_of(plain), (std::vector<Row>{{"randomize", 0}, {"x", 0}, {"y", 0}}));

  // Nested blocks: the outer block's context wins over the inner call's
  // argument list, and the inner block points to its own target row.
  const auto nested = parse("o.randomize() with { p.randomize(v) with { w; }; u; };");
  EXPECT_EQ(rows_of(nested), (std::vector<Row>{{"o", 10},
                                               {"o.randomize", 0},
                                               {"o", 10},
                                               {"p", 10},
                                               {"v", 8},
                                               {"p.randomize", 8},
                                               {"p", 10},
                                               {"w", 8},
                                               {"u", 8}}));
  EXPECT_EQ(nested.references[4].owner, 2u);
  EXPECT_EQ(nested.references[5].owner, 2u);
  EXPECT_EQ(nested.references[7].owner, 6u);
  EXPECT_EQ(nested.references[8].owner, 2u);

  // With an identifier list only the listed names inside the braces are the
  // object's; the others keep the scan's context, also after the braces.
  const auto listed = parse("ok = obj.randomize() with (x) { x < y; o.z > x; } && x;");
  EXPECT_EQ(rows_of(listed), (std::vector<Row>{{"ok", 0},
                                               {"obj", 10},
                                               {"obj.randomize", 0},
                                               {"obj", 10},
                                               {"x", 8},
                                               {"x", 8},
                                               {"y", 0},
                                               {"o.z", 0},
                                               {"x", 8},
                                               {"x", 0}}));
  // An array method's "with (...)" is its expression, not an identifier list.
  EXPECT_EQ(rows_of(parse("n = q.find with (item > m);")),
            (std::vector<Row>{{"n", 0}, {"q.find", 0}, {"item", 9}, {"m", 9}}));

  // A randomize call reached through "::" is not a method call on an object.
  EXPECT_EQ(rows_of(parse("std::randomize(v);")), (std::vector<Row>{{"v", 0}, {"std::randomize", 0}}));
}

TEST(ExpressionScanner, ContextOverrideReplacesTheScanContext) {
  const auto tokens = lexer::lex("a[b] + c", 0);
  Parser p(tokens, 0);
  start_unit(p, 0);
  p.context_override = Context{ContextKind::kRandomizeWith, 7};
  parse_expression(p, ExprStops{}, ContextKind::kPlain, 0);
  ASSERT_EQ(p.ast.references.size(), 3u);
  for (const auto& r : p.ast.references) {
    EXPECT_EQ(r.context, ContextKind::kRandomizeWith);
    EXPECT_EQ(r.owner, 7u);
  }
}

struct StopCase {
  std::string input;
  ExprStops stops;
  std::size_t end;  // index of the token the scan ends on
};

ExprStops only(bool ExprStops::*flag) {
  ExprStops s;
  s.*flag = true;
  return s;
}

TEST(ExpressionScanner, EndsWhereItsStopsSay) {
  const std::vector<StopCase> cases = {
      {"a <= b", only(&ExprStops::assignment), 1},
      {"a <<<= b", only(&ExprStops::assignment), 1},
      {"a = b", only(&ExprStops::assignment), 1},
      {"a <= b", ExprStops{}, 3},
      {"a = b", only(&ExprStops::equals), 1},
      {"f(a, b)", ExprStops{}, 6},
      {"f(a, b) , c", only(&ExprStops::comma), 6},
      {"a , b", ExprStops{}, 3},
      {"a : b", only(&ExprStops::colon), 1},
      {"a ? b : c", only(&ExprStops::colon), 3},
      {"a { b }", only(&ExprStops::brace), 1},
      {"a { b }", ExprStops{}, 4},
      {"a iff b", only(&ExprStops::iff), 1},
      {"(a iff b) c", only(&ExprStops::iff), 6},
      {"a -> { b }", only(&ExprStops::implication_brace), 1},
      {"a -> b", only(&ExprStops::implication_brace), 3},
      {"a int b", only(&ExprStops::declaration), 1},
      {"a int'(b)", only(&ExprStops::declaration), 6},
      {"a ) b", ExprStops{}, 1},
      {"(a ; b", ExprStops{}, 2},
      {"{a ; b} c", ExprStops{}, 6},
      {"a ] b", ExprStops{}, 1},
      {"a endmodule", ExprStops{}, 1},
      {"a module", ExprStops{}, 1},
      {"a else", ExprStops{}, 1},
      {"a begin", ExprStops{}, 1},
      {"(a end", ExprStops{}, 2},
      {"(a endgroup b", ExprStops{}, 4},
      {"(a ] b ) c", ExprStops{}, 4},
      {"@(* ) a", ExprStops{}, 2},
      {"@(*) a", ExprStops{}, 5},
      {"(* full_case *) a", ExprStops{}, 4},
  };
  for (const auto& c : cases) {
    const auto tokens = lexer::lex(c.input, 0);
    Parser p(tokens, 0);
    start_unit(p, 0);
    parse_expression(p, c.stops, ContextKind::kPlain, 0);
    EXPECT_EQ(p.pos, c.end) << c.input;
    EXPECT_EQ(p.expression_depth, 0u) << c.input;
  }
}

// Two operands side by side in a list (arguments, system-call arguments,
// braces, positional connections) are a missing ",", reported at the end of
// the first; the forms that legitimately put expressions side by side are not.
TEST(ExpressionScanner, MissingCommaInAList) {
  struct Case {
    std::string body;   // statements of an initial block, or module items with `items`
    std::string after;  // the text the problem's empty span follows; empty: no problem
    bool items = false;
  };
  const std::vector<Case> cases = {
      {"x = f(1 2);", "f(1"},
      {"$display(\"seed %0d\" 5);", "\"seed %0d\""},
      {"x = $sformatf(\"v %0d\" y);", "\"v %0d\""},
      {"obj.set_configuration(a b);", "(a"},
      {"x = {x y};", "{x"},
      {"void'(cfg_db #(int)::get(this, \"\" \"x\", y));", "this, \"\""},
      {"x = f(a[1] b);", "a[1]"},
      {"x = '{a b};", "'{a"},
      {"$display(\"t\" $time);", "\"t\""},
      {"sub u3 (x y);", "(x", true},
      {"sub #(8 2) u4 (x, y);", "#(8", true},
      // Operands that meet in other ways.
      {"#1 x = y; @(posedge clk) q <= d; repeat (n) @(e); x = int'(y);", ""},
      {"x = y inside {a, [1:2]}; x = {<< 8 {y}}; x = {4{y}}; x = {n{1'b0}}; x = {8 'hff, y};", ""},
      {"x = '{a: 1, default: 0}; x = '{int: 0, my_t: 1}; x = f(.a(1), .b(y));", ""},
      {"x = $rose(a ##1 b); x = $past(a, 1, en, @(posedge clk)); $display; $display();", ""},
      {"x = f(a ? b : c, -d, !e, $unit::K, $root.top.y); x = {a, b} == {c, d};", ""},
      {"assert property (@(posedge clk) a ##[1:3] b |-> c);", ""},
  };
  for (const auto& c : cases) {
    const std::string text =
        c.items ? module(c.body) : "module m; initial begin " + c.body + " end endmodule";
    const auto ast = parse(text);
    if (c.after.empty()) {
      EXPECT_EQ(messages(ast), Strings{}) << c.body;
      continue;
    }
    ASSERT_EQ(messages(ast), Strings{"Expected ','"}) << c.body;
    const auto end = static_cast<std::uint32_t>(text.find(c.after) + c.after.size());
    EXPECT_EQ(ast.problems[0].span, (Span{0, end, end})) << c.body;
  }
  // The names after the missing comma are recorded as with it.
  EXPECT_EQ(rows_of(parse_body("x = f(a b, c);")), (std::vector<Row>{{"x", 0}, {"a", 0}, {"b", 0}, {"c", 0}, {"f", 0}}));
  EXPECT_EQ(rows_of(parse(module("sub u3 (x y);"))), (std::vector<Row>{{"sub", 2}, {"x", 9}, {"y", 9}}));
}

TEST(ExpressionScanner, UnterminatedAttributeIsSearchedOnce) {
  // «@(* )»: the "(*" has no "*)" before the ";"; the failed search is
  // remembered and the token is passed over by every later scan.
  const auto tokens = lexer::lex("@(* ) a; b;", 0);
  Parser p(tokens, 0);
  start_unit(p, 0);
  parse_expression(p, ExprStops{}, ContextKind::kPlain, 0);
  EXPECT_EQ(p.pos, 2u);
  EXPECT_EQ(p.attribute_range, (std::pair<std::size_t, std::size_t>{1, 4}));
  p.pos = 1;
  parse_expression(p, ExprStops{}, ContextKind::kPlain, 0);
  EXPECT_EQ(p.pos, 2u);
}

TEST(DeclarationStart, TellsDeclarationsFromExpressions) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"int x", true},         {"logic [3:0] x", true}, {"wire w", true},        {"int'(x)", false},
      {"signed x", false},     {"unsigned", false},     {"type(a) x", true},     {"type(a) + b", false},
      {"type(a", false},       {"type(a; b) x", false}, {"type x", false},       {"foo x", false},
      {"struct packed", true}, {"interconnect n", true},
  };
  for (const auto& [text, expected] : cases) {
    const auto tokens = lexer::lex(text, 0);
    Parser p(tokens, 0);
    start_unit(p, 0);
    EXPECT_EQ(at_declaration_start(p), expected) << text;
  }
}

TEST(LeadingName, RecordsANameOrSkipsOneToken) {
  const auto tokens = lexer::lex("this.a = 1; # x", 0);
  Parser p(tokens, 0);
  start_unit(p, 0);
  parse_leading_name(p);
  EXPECT_EQ(p.pos, 3u);
  ASSERT_EQ(p.ast.references.size(), 1u);
  EXPECT_EQ(path_text(p.ast.references[0]), "this.a");
  p.pos = 6;  // "#"
  parse_leading_name(p);
  EXPECT_EQ(p.pos, 7u);
  EXPECT_EQ(p.ast.references.size(), 1u);
}

}  // namespace
}  // namespace zandrel::parser
