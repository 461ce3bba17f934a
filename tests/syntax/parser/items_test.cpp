// The item dispatcher: identifier-led items (labels, declarations, unnamed
// gate and primitive instances), keyword items, qualifier prefixes, process
// blocks, `let`, and the generate constructs with their table rows and block
// names.
#include <gtest/gtest.h>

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

using Rows = std::vector<std::string>;

// Names and kinds of the children of `id`, as "name:kind".
std::vector<std::string> children(const ast::Ast& ast, ItemId id) {
  std::vector<std::string> out;
  // Direct children only, in the order the parent lists them; deeper items need a call with their
  // own parent's id.
  for (ItemId c : ast.items[id].children)
    out.push_back(std::string(ast.items[c].name.view()) + ":" + std::string(ast::kind_name(ast.items[c].kind)));
  return out;
}

TEST(ItemDispatch, TokensThatBuildNothing) {
  auto tokens = lexer::lex("; ; `` x = 1;", 0);
  const auto ast = parse_unit(tokens, 0);
  EXPECT_TRUE(ast.problems.empty());
  // The one item is the unit's root, which exists even when nothing is declared.
  EXPECT_EQ(ast.items.size(), 1u);
  EXPECT_EQ(rows(ast), (Rows{"x/0"}));

  // A stray "else" costs one problem and is then passed over, so the assignment after it still
  // gives its row. The second one stands at the end of the input, where recovery must stop too.
  const auto stray = parse("else x = 1; else");
  EXPECT_EQ(messages(stray), (std::vector<std::string>{"Unexpected 'else'", "Unexpected 'else'"}));
  EXPECT_EQ(stray.problems[0].span, (Span{0, 0, 4}));
  EXPECT_EQ(rows(stray), (Rows{"x/0"}));
}

TEST(ItemDispatch, LabelsKeepOnlyAssertionBlocks) {
  {
    const auto ast = parse("module m; lbl: assert property (p); endmodule");
    EXPECT_TRUE(ast.problems.empty());
    const ItemId block = item_id(ast, "lbl");
    EXPECT_EQ(ast.items[block].kind, ItemKind::Block);
    EXPECT_EQ(ast.items[block].parent, 1u);
    // The block starts at its label, not at "assert", and takes in the ";": "lbl" begins at 10 and
    // the text up to the ";" is 25 characters long.
    EXPECT_EQ(ast.items[block].span, (Span{0, 10, 35}));
  }
  {
    // The assertion statement takes the label for its check row.
    const auto tokens = lexer::lex("first: assert (a); second: cover (b);", 0);
    // The parser is driven by hand to look at its state between two items. `start_unit` comes
    // first, since the items parsed afterwards hang below the root it sets up.
    Parser p(tokens, 0);
    start_unit(p, 0);
    parse_item(p);
    // The label must be used up by its own statement; one left pending could end up on the next
    // check.
    EXPECT_FALSE(p.pending_label.has_value());
    ASSERT_EQ(p.ast.checks.size(), 1u);
    EXPECT_EQ(p.ast.checks[0].label, SmallStr("first"));
    parse_item(p);
    ASSERT_EQ(p.ast.checks.size(), 2u);
    // Token 7 is "second", after the seven tokens of the first statement (0 to 6), so the check
    // row starts at the label and not at "cover".
    EXPECT_EQ(p.ast.checks[1].start, tokens[7].span);
    EXPECT_EQ(children(p.ast, 0), (std::vector<std::string>{"first:block", "second:block"}));
  }
  {
    const auto ast = parse("module m; lbl: x = 1; endmodule");
    EXPECT_TRUE(ast.problems.empty());
    // The label of an ordinary assignment is dropped: it leaves no block and no row, just the row
    // of the assignment's target.
    EXPECT_EQ(children(ast, 1), (std::vector<std::string>{}));
    EXPECT_EQ(rows(ast), (Rows{"x/0"}));
  }
  {
    // «pkg::x» is no label.
    const auto ast = parse("pkg::x = 1;");
    // "::" makes one path of both names, so the row is "pkg::x" and no label "pkg" is split off.
    EXPECT_EQ(rows(ast), (Rows{"pkg::x/0"}));
  }
}

TEST(ItemDispatch, QualifierPrefixes) {
  {
    const auto ast = parse("extern module m(input a); int z;");
    EXPECT_TRUE(ast.problems.empty());
    // The extern header is read to its ";" without building a module or a port, so z is a child of
    // the unit.
    EXPECT_EQ(children(ast, 0), (std::vector<std::string>{"z:variable"}));
  }
  {
    const auto ast = parse("module m; const var static automatic int c = 1; protected rand logic r; endmodule");
    EXPECT_TRUE(ast.problems.empty());
    // Qualifiers add up in one flag set whatever their order. The comparison is exact, which also
    // shows that "var" sets no flag.
    EXPECT_EQ(ast.items[item_id(ast, "c")].flags, ItemFlags::kConst | ItemFlags::kStatic | ItemFlags::kAutomatic);
    EXPECT_EQ(ast.items[item_id(ast, "c")].value_text(), "1");
    EXPECT_EQ(ast.items[item_id(ast, "r")].flags, ItemFlags::kProtected | ItemFlags::kRand);
  }
  {
    // "virtual" before a name stays for the declaration parser.
    const auto ast = parse("virtual my_if vif; virtual interface my_if v2;");
    // Both spellings, with and without the word "interface", end in the same flag.
    EXPECT_EQ(ast.items[item_id(ast, "vif")].flags, ItemFlags::kVirtualInterface);
    EXPECT_EQ(ast.items[item_id(ast, "v2")].flags, ItemFlags::kVirtualInterface);
  }
  {
    const auto ast = parse("static typedef int t; local parameter P = 1; int after;");
    EXPECT_TRUE(ast.problems.empty());
    // A qualifier before "typedef" or "parameter" must not turn the item into a variable; the kind
    // comes from the keyword that follows the prefix.
    EXPECT_EQ(children(ast, 0), (std::vector<std::string>{"t:typedef", "P:parameter", "after:variable"}));
  }
}

TEST(ItemDispatch, IdentifierLedDeclarationsAndInstances) {
  {
    // In a design body an identifier followed by a name and "(" instantiates.
    const auto ast = parse("module m; child u (a); my_t x; endmodule");
    // Both items start with two identifiers; the "(" after the second makes u an instance, and its
    // absence makes x a variable.
    EXPECT_EQ(children(ast, 1), (std::vector<std::string>{"u:instance", "x:variable"}));
  }
  {
    // So it does at the compilation-unit level and in a generate block.
    const auto ast = parse("child u (a); package p; if (1) begin c2 v (b); end endpackage");
    EXPECT_EQ(ast.items[item_id(ast, "u")].kind, ItemKind::Instance);
    // v lies inside a package, but the generate block around it is the nearer scope and decides.
    EXPECT_EQ(ast.items[item_id(ast, "v")].kind, ItemKind::Instance);
  }
  {
    // In a package the same text is an expression.
    const auto ast = parse("package p; child u (a); endpackage");
    EXPECT_EQ(children(ast, 1), (std::vector<std::string>{}));
  }
  {
    // A declaration whose ";" is missing ends at the line break.
    const auto ast = parse("module m; my_t x\ny = 1; endmodule");
    EXPECT_EQ(messages(ast), (std::vector<std::string>{"Expected ';'"}));
    // y sits on the next line and must not be read as part of x's declaration, nor become a
    // variable.
    EXPECT_EQ(children(ast, 1), (std::vector<std::string>{"x:variable"}));
  }
}

TEST(ItemDispatch, UnnamedGateAndPrimitiveInstances) {
  {
    const auto ast = parse("module m; and g1 (y, a, b); and (y2[i], c); endmodule");
    EXPECT_TRUE(ast.problems.empty());
    EXPECT_EQ(ast.items.size(), 2u);
    // Without an item for the gate, its name g1 is kept as a lenient row, after its terminals. A
    // select's index comes before the name it belongs to, hence "i/0" ahead of "y2/9".
    EXPECT_EQ(rows(ast), (Rows{"y/9", "a/9", "b/9", "g1/9", "i/0", "y2/9", "c/9"}));
  }
  {
    const auto ast = parse("module m; my_udp (out, in1[k], in2); my_udp (strong0, weak1) #d (o, i); endmodule");
    EXPECT_TRUE(ast.problems.empty());
    EXPECT_EQ(ast.items.size(), 2u);
    // The primitive's name gets one row per statement, before the terminals. The strength words
    // give no row, while the delay d is read as an expression and gives "d/0".
    EXPECT_EQ(rows(ast), (Rows{"my_udp/2", "out/9", "k/0", "in1/9", "in2/9", "my_udp/2", "d/0", "o/9", "i/9"}));
  }
  {
    // Outside a design body it is a call.
    const auto ast = parse("my_udp (out, in1);");
    // As a call, the arguments come first and the callee last, all of the same kind; compare the
    // instance above, where the type's row leads.
    EXPECT_EQ(rows(ast), (Rows{"out/0", "in1/0", "my_udp/0"}));
  }
}

// A primitive or module instantiated with a strength or a delay that is no
// parameter list: the instances are items, their terminals connections.
TEST(ItemDispatch, GateStyleInstancesWithNames) {
  {
    const auto ast = parse(module("u_and (strong0, pull1) #2 g4 (t5, a, b); u_and #1 g5 (t6, a, b), g6 (t6, a[i], b);"));
    EXPECT_EQ(messages(ast), (std::vector<std::string>{}));
    EXPECT_EQ(children(ast, 1), (std::vector<std::string>{"g4:instance", "g5:instance", "g6:instance"}));
    // The type has a row per statement, not per instance: three instances share two "u_and/2"
    // rows, as g5 and g6 stand in one statement.
    EXPECT_EQ(rows(ast), (Rows{"u_and/2", "t5/9", "a/9", "b/9", "u_and/2", "t6/9", "a/9", "b/9", "t6/9", "i/0", "a/9",
                               "b/9"}));
    // Every instance has the primitive as its type.
    for (const char* name : {"g4", "g5", "g6"}) {
      const auto& type = ast.items[item_id(ast, name)].declared_type;
      ASSERT_TRUE(type.has_value()) << name;
      // The type holds an index into the reference rows, so the name is read from the row it
      // points to.
      EXPECT_EQ(ast.references[type->reference].segments[0].text, "u_and") << name;
    }
  }
  {
    // A delay name is a plain use; an unnamed instance may sit among named
    // ones; an instance may have a range.
    const auto ast = parse(module("udp_dff$P #d (q0, d, c), dff1 [1:0] (q1, d, c);"));
    EXPECT_EQ(messages(ast), (std::vector<std::string>{}));
    // q0 is the first terminal of the unnamed instance, not a name, so dff1 is the one item; the
    // terminals of both instances still give rows.
    EXPECT_EQ(children(ast, 1), (std::vector<std::string>{"dff1:instance"}));
    EXPECT_EQ(rows(ast), (Rows{"udp_dff$P/2", "d/0", "q0/9", "d/9", "c/9", "q1/9", "d/9", "c/9"}));
  }
}

TEST(ItemDispatch, ProcessBlocksAndLet) {
  {
    const std::string text = "module m; always_ff @(posedge clk) q <= d; initial begin x = 1; end final; endmodule";
    const auto ast = parse(text);
    EXPECT_TRUE(ast.problems.empty());
    ASSERT_EQ(ast.processes.size(), 3u);
    EXPECT_EQ(ast.processes[0].kind, ast::ProcessKind::AlwaysFf);
    EXPECT_EQ(ast.processes[0].keyword, (Span{0, 10, 19}));
    // Searching from 20 passes over the ";" of the module header at 8 and finds the one that ends
    // the assignment.
    const auto semi = static_cast<std::uint32_t>(text.find(';', 20));
    EXPECT_EQ(ast.processes[0].last, (Span{0, semi, semi + 1}));
    EXPECT_EQ(ast.processes[1].kind, ast::ProcessKind::Initial);
    const auto end = static_cast<std::uint32_t>(text.find("end "));
    EXPECT_EQ(ast.processes[1].last, (Span{0, end, end + 3}));
    // A "final" with no statement still gets its process row.
    EXPECT_EQ(ast.processes[2].kind, ast::ProcessKind::Final);
  }
  {
    const auto ast = parse("module m; let max(a, b) = a > b ? a : b; let; int z; endmodule");
    EXPECT_TRUE(ast.problems.empty());
    const ItemId let = item_id(ast, "max");
    EXPECT_EQ(ast.items[let].kind, ItemKind::Let);
    // The span runs from "let" through the ";", 30 characters from 10. The bare "let;" that
    // follows builds nothing and reports nothing.
    EXPECT_EQ(ast.items[let].span, (Span{0, 10, 40}));
    // The four rows are the uses of a and b in the body (a, b, a, b); the formals in the
    // parentheses add none.
    ASSERT_EQ(ast.references.size(), 4u);
    for (const auto& r : ast.references) {
      EXPECT_EQ(r.context, ContextKind::kLenient);
      EXPECT_EQ(r.scope, let);
    }
    // The scope of the `let` must be closed again at its ";", or z would land inside it.
    EXPECT_EQ(ast.items[item_id(ast, "z")].parent, 1u);
  }
}

TEST(ItemDispatch, SkippedKeywordItems) {
  const auto ast = parse(
      "module m; timeunit 1ns; specify (a => b) = 1; endspecify table 0 : 1; endtable : t "
      "pullup (p); foo_kw; alias a = b; int z; endmodule");
  EXPECT_TRUE(ast.problems.empty());
  // z comes last, so finding it as the sole child shows that the skipped items ended where they
  // should, including the ": t" after "endtable".
  EXPECT_EQ(children(ast, 1), (std::vector<std::string>{"z:variable"}));
}

// The statements of a specify block name the cell's ports and nets: path
// delays (conditional, full, edge-sensitive), timing checks with their
// notifier and delayed nets, specparams. Each name is a lenient reference
// in the module; the block builds no item and reports nothing.
TEST(ItemDispatch, SpecifyBlockNamesAreLenientReferences) {
  const auto ast = parse(
      "module c (q, d, ck); specify specparam tpd = 1; if (en) (posedge ck => (q +: d)) = (tpd, 2); "
      "(ck *> q) = (1:2:3); ifnone (d => q) = 1; $setuphold(posedge ck &&& en, d, 1, 1, ntf, , , dck, dd); "
      "pulsestyle_onevent q; endspecify wire w; endmodule");
  EXPECT_EQ(messages(ast), (std::vector<std::string>{}));
  EXPECT_EQ(children(ast, 1), (std::vector<std::string>{"q:port", "d:port", "ck:port", "w:net"}));
  // The filter keeps the lenient kind alone, so a row of another kind would not show up in this
  // comparison.
  Rows specify;
  for (const std::string& row : rows(ast))
    if (row.ends_with("/9")) specify.push_back(row);
  // The rows follow the text. Edge words, numbers, the timing check's own name and its empty
  // arguments give none, and a name used twice gives two rows.
  EXPECT_EQ(specify, (Rows{"tpd/9", "en/9", "ck/9", "q/9", "d/9", "tpd/9", "ck/9", "q/9", "d/9", "q/9", "ck/9",
                           "en/9", "d/9", "ntf/9", "dck/9", "dd/9", "q/9"}));
}

TEST(Generate, LabelledLoopWithGenvar) {
  const auto ast = parse("module m; for (genvar i = 0; i < 4; i++) begin : g wire w; end endmodule");
  EXPECT_TRUE(ast.problems.empty());
  const ItemId g = item_id(ast, "g");
  EXPECT_EQ(ast.items[g].kind, ItemKind::GenerateBlock);
  // The label is written in the text, so the block is not marked as generated.
  EXPECT_EQ(ast.items[g].flags & ItemFlags::kNotInSource, 0u);
  // The genvar belongs to the loop's block, not to the module, beside the items of the body.
  EXPECT_EQ(children(ast, g), (std::vector<std::string>{"i:genvar", "w:net"}));
  EXPECT_EQ(ast.items[item_id(ast, "i")].declared_type->text, "genvar");
  ASSERT_EQ(ast.generates.size(), 1u);
  const auto& loop = ast.generates[0];
  EXPECT_EQ(loop.kind, ast::GenerateKind::For);
  EXPECT_EQ(loop.scope, 1u);
  EXPECT_EQ(loop.loop_block, g);
  ASSERT_EQ(loop.header.size(), 3u);
  for (const auto& part : loop.header) EXPECT_EQ(part.present, 1u);
  // Header parts are bounded by their first and last tokens. The first part begins at the name i
  // (22), not at "genvar" (15); the last one ends with "++" (37 to 39).
  EXPECT_EQ(loop.header[0].first, (Span{0, 22, 23}));
  EXPECT_EQ(loop.header[2].last, (Span{0, 37, 39}));
  // A loop has its body in `loop_block`; the branches are for `if` and `case`.
  EXPECT_TRUE(loop.branches.empty());
  // The block starts at "for" (10), not at "begin", so that it covers the header with the genvar.
  EXPECT_EQ(ast.items[g].span.start, 10u);
}

TEST(Generate, UnnamedBlocksAreNumberedPerScope) {
  const auto ast =
      parse("module m; for (genvar i = 0; i < 2; i++) begin if (1) begin end begin end end begin end endmodule");
  EXPECT_TRUE(ast.problems.empty());
  // The count starts again in each scope: the loop and the block after it are 1 and 2 in the
  // module, and the two blocks inside the loop are again 1 and 2.
  EXPECT_EQ(children(ast, 1), (std::vector<std::string>{"genblk1:generate block", "genblk2:generate block"}));
  const ItemId loop = ast.items[1].children[0];
  EXPECT_EQ(ast.items[loop].flags & ItemFlags::kNotInSource, ItemFlags::kNotInSource);
  EXPECT_EQ(children(ast, loop),
            (std::vector<std::string>{"i:genvar", "genblk1:generate block", "genblk2:generate block"}));
  // The unnamed blocks are found by their generated names.
  EXPECT_EQ(ast::lookup(ast, 1, "genblk2").size(), 1u);
}

TEST(Generate, IfChainIsOneConstruct) {
  const auto ast = parse("module m; if (A) begin end else if (B) begin end else begin end endmodule");
  EXPECT_TRUE(ast.problems.empty());
  // The branches of a chain draw on the same counter, so three unnamed blocks get three names even
  // though they are one construct.
  EXPECT_EQ(children(ast, 1), (std::vector<std::string>{"genblk1:generate block", "genblk2:generate block",
                                                         "genblk3:generate block"}));
  ASSERT_EQ(ast.generates.size(), 1u);
  const auto& c = ast.generates[0];
  EXPECT_EQ(c.kind, ast::GenerateKind::If);
  EXPECT_EQ(c.keyword_span, (Span{0, 10, 12}));
  EXPECT_TRUE(c.header.empty());
  ASSERT_EQ(c.branches.size(), 3u);
  // A condition's extent includes its parentheses: "(" at 13 and ")" at 15.
  EXPECT_EQ(c.branches[0].conditions, (std::vector<ast::GenerateExtent>{{Span{0, 13, 14}, Span{0, 15, 16}}}));
  EXPECT_EQ(c.branches[1].conditions.size(), 1u);
  EXPECT_TRUE(c.branches[2].conditions.empty());
  for (std::size_t b = 0; b < 3; ++b) {
    // A branch owns the half-open range of items created while it was parsed. The unit is 0 and
    // the module 1, so the branches are 2 to 3, 3 to 4 and 4 to 5.
    EXPECT_EQ(c.branches[b].first_item, 2 + b);
    EXPECT_EQ(c.branches[b].end_item, 3 + b);
  }

  // A single-item body builds no block; its range covers its items.
  const auto single = parse("module m; if (A) int x; endmodule");
  ASSERT_EQ(single.generates.size(), 1u);
  EXPECT_EQ(single.generates[0].branches[0].first_item, 2u);
  EXPECT_EQ(single.generates[0].branches[0].end_item, 3u);
  // x hangs directly below the module, so the branch's item range is the link between x and its
  // condition.
  EXPECT_EQ(single.items[2].parent, 1u);
}

TEST(Generate, CaseAndNesting) {
  const std::string text = "module m; case (sel) 0, 1: begin : a end default: begin end endcase endmodule";
  const auto ast = parse(text);
  EXPECT_TRUE(ast.problems.empty());
  ASSERT_EQ(ast.generates.size(), 1u);
  const auto& c = ast.generates[0];
  EXPECT_EQ(c.kind, ast::GenerateKind::Case);
  ASSERT_EQ(c.header.size(), 1u);
  // A `case` keeps its selector in the header, parentheses included, whereas an `if` leaves the
  // header empty and has its condition in the branch.
  EXPECT_EQ(c.header[0].first, (Span{0, 15, 16}));
  EXPECT_EQ(c.header[0].last, (Span{0, 19, 20}));
  ASSERT_EQ(c.branches.size(), 2u);
  // Both labels "0" and "1" belong to one branch. An extent of a single token has that token as
  // its first and its last.
  EXPECT_EQ(c.branches[0].conditions,
            (std::vector<ast::GenerateExtent>{{Span{0, 21, 22}, Span{0, 21, 22}}, {Span{0, 24, 25}, Span{0, 24, 25}}}));
  EXPECT_TRUE(c.branches[1].conditions.empty());
  // The named block does not use up a number, so the unnamed default is "genblk1".
  EXPECT_EQ(children(ast, 1), (std::vector<std::string>{"a:generate block", "genblk1:generate block"}));

  // Nested constructs come first; a missing "endcase" is not reported here.
  const auto nested = parse("module m; if (a) for (genvar j = 0; j < 2; j++) case (j) 0: ; endmodule");
  // A construct's row is added when it is complete: the `case` ends first, then the `for` around
  // it, then the `if`. Row 0 is therefore the innermost, not the outermost.
  ASSERT_EQ(nested.generates.size(), 3u);
  EXPECT_EQ(nested.generates[0].kind, ast::GenerateKind::Case);
  EXPECT_EQ(nested.generates[1].kind, ast::GenerateKind::For);
  EXPECT_EQ(nested.generates[2].kind, ast::GenerateKind::If);
  EXPECT_TRUE(nested.problems.empty());
}

TEST(Generate, RegionsGenvarsAndLoopsWithoutHeader) {
  {
    const auto ast = parse("module m; generate genvar a, b; endgenerate endmodule");
    EXPECT_TRUE(ast.problems.empty());
    // The region makes no scope of its own; its genvars are children of the module.
    EXPECT_EQ(children(ast, 1), (std::vector<std::string>{"a:genvar", "b:genvar"}));
  }
  {
    const auto ast = parse("module m; genvar a endmodule");
    EXPECT_EQ(messages(ast), (std::vector<std::string>{"Expected ';'"}));
  }
  {
    // «for i = 0;»: no header; the next item («i = 0;») is the body.
    const auto ast = parse("module m; for i = 0; int k; endmodule");
    ASSERT_EQ(ast.generates.size(), 1u);
    // Code that reads a loop's parts must check for this, as the three header entries are not
    // there to index.
    EXPECT_TRUE(ast.generates[0].header.empty());
    ASSERT_EQ(ast.references.size(), 1u);
    EXPECT_EQ(ast.references[0].scope, ast.generates[0].loop_block);
    // The block still exists and spans "for i = 0;", ten characters from 10, so k after it is back
    // in the module.
    EXPECT_EQ(ast.items[ast.generates[0].loop_block].span, (Span{0, 10, 20}));
    EXPECT_EQ(ast.items[item_id(ast, "k")].parent, 1u);
  }
  {
    const auto ast = parse("module m; generate int x; endmodule");
    // A single message means that "endmodule" was not used up by the open region and still closes
    // the module.
    EXPECT_EQ(messages(ast), (std::vector<std::string>{"Missing 'endgenerate' before 'endmodule'"}));
  }
}

TEST(Generate, DeepNestingGivesOneProblem) {
  // Parsing recurses with the nesting, so the depth here could overflow a default stack.
  on_big_stack([] {
    const std::size_t depth = 1500;
    const auto ast = parse("module m; " + repeat("begin ", depth) + "int x; " + repeat("end ", depth) + "endmodule");
    std::size_t nesting = 0;
    // The comparison adds 0 or 1, which counts the nesting problems apart from others that
    // recovery may report.
    for (const auto& pr : ast.problems) nesting += pr.message.find("nested too deeply") != std::string::npos;
    EXPECT_EQ(nesting, 1u);
    // It must also come first, ahead of anything that follows from giving up at the limit.
    EXPECT_EQ(ast.problems[0].message, kBlocksTooDeep);
    // Labels and single-item generate bodies share the limit.
    const auto labels = parse("module m; " + repeat("l: if (c) ", depth) + "int y; endmodule");
    std::size_t label_nesting = 0;
    for (const auto& pr : labels.problems) label_nesting += pr.message.find("nested too deeply") != std::string::npos;
    EXPECT_EQ(label_nesting, 1u);
  });
}

}  // namespace
}  // namespace zandrel::parser
