// Parser core: the unit entry, item creation, problems, the item loop with its
// end words, recovery operations, nesting limits and assignment targets.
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
using lexer::Token;

// A parser over `text` with the root on the scope stack.
struct Fixture {
  // Members are initialised in the order they are declared, so `tokens` has to stand before `p`,
  // which is built from it. Tests also use it to compare spans by token index.
  std::vector<Token> tokens;
  Parser p;
  explicit Fixture(std::string_view text, FileId file = 0) : tokens(lexer::lex(text, file)), p(tokens, file) {
    start_unit(p, file);
  }
  // An item named by token `name_index`, started at token `start_index`,
  // pushed as the current scope.
  ItemId open(ItemKind kind, std::size_t start_index, std::size_t name_index) {
    // `new_item` takes the current scope as the parent, so the push has to follow it. The cursor
    // is not moved: a test that opens an item sets `p.pos` itself to the token where parsing
    // should go on.
    const ItemId id = new_item(p, kind, &tokens[name_index], tokens[start_index].span);
    push_scope(p, id);
    return id;
  }
};

TEST(ParseUnit, EmptyTokensGiveTheRootAlone) {
  const auto ast = parse_unit({}, 7);
  ASSERT_EQ(ast.items.size(), 1u);
  const auto& root = ast.items[0];
  EXPECT_EQ(root.name, "$unit");
  EXPECT_EQ(root.kind, ItemKind::CompilationUnit);
  EXPECT_FALSE(root.has_parent());
  // Without tokens there is no text to cover, so the span is empty at offset 0 of the file handed
  // in.
  EXPECT_EQ(root.name_span, (Span{7, 0, 0}));
  EXPECT_EQ(root.span, (Span{7, 0, 0}));
  EXPECT_EQ(root.direction, ast::Direction::None);
  EXPECT_TRUE(ast.problems.empty());
  EXPECT_TRUE(ast.references.empty());
  // The root is in the item table only; neither the name index nor the file's item list has an
  // entry for it.
  EXPECT_TRUE(ast.name_index.empty());
  EXPECT_TRUE(ast.file_items.empty());
}

TEST(ParseUnit, StrayEndKeywordIsUnexpected) {
  const auto ast = parse_unit(lexer::lex("endmodule", 0), 0);
  ASSERT_EQ(ast.problems.size(), 1u);
  EXPECT_EQ(ast.problems[0].message, "Unexpected 'endmodule'");
  EXPECT_EQ(ast.problems[0].code, "SYNTAX_ERROR");
  EXPECT_EQ(ast.problems[0].severity, Severity::Error);
  EXPECT_EQ(ast.problems[0].span, (Span{0, 0, 9}));
  // The stray word is reported and passed over, and no item is made for it.
  EXPECT_TRUE(ast.items[0].children.empty());
}

TEST(ParseUnit, RootSpanEndsAtTheLastTokenWhateverItsFile) {
  auto tokens = lexer::lex("a;", 3);
  const auto included = lexer::lex("bb + cccc;", 9);
  tokens.insert(tokens.end(), included.begin(), included.end());
  const auto ast = parse_unit(tokens, 3);
  // The end is the offset of the last token in its own file: "bb + cccc;" ends at 10 in file 9,
  // though the root stays in file 3, whose own text is 2 characters long.
  EXPECT_EQ(ast.items[0].span, (Span{3, 0, 10}));
  EXPECT_EQ(ast.references.size(), 3u);
}

TEST(ParseUnit, SmallUnitsParseWithoutReservedItems) {
  // 19 tokens: below the threshold at which items are reserved.
  const auto tokens = lexer::lex("a = b; c = d; e = f; g = h; i; k", 0);
  ASSERT_EQ(tokens.size(), 19u);
  const auto ast = parse_unit(tokens, 0);
  EXPECT_EQ(ast.items.size(), 1u);
  // Four assignments with two names each and the lone `i` and `k` make 4 * 2 + 2 = 10 rows.
  EXPECT_EQ(ast.references.size(), 10u);
  // Only the last statement lacks its ";".
  ASSERT_EQ(ast.problems.size(), 1u);
  EXPECT_EQ(ast.problems[0].message, "Expected ';'");
}

// A build holds every unit's tables at once: a unit of a few classes keeps
// at most about a kilobyte or an eighth of spare room in each, whatever the
// reservation from its tokens guessed.
TEST(ParseUnit, SmallUnitsKeepLittleSpareRoom) {
  std::string text = "package bus_pkg;\n  import uvm_pkg::*;\n";
  for (int i = 0; i < 6; ++i) {
    const std::string n = std::to_string(i);
    text += "  class item" + n + " extends uvm_sequence_item;\n"
            "    rand bit [31:0] addr, data;\n    rand bit write;\n"
            "    constraint c_addr { addr inside {[0:255]}; }\n"
            "    function new(string name = \"item" + n + "\");\n      super.new(name);\n    endfunction\n"
            "    function void do_copy(uvm_object rhs);\n      item" + n + " t;\n"
            "      $cast(t, rhs);\n      addr = t.addr;\n      data = t.data;\n      write = t.write;\n"
            "    endfunction\n  endclass\n";
  }
  text += "endpackage\n";
  const auto tokens = lexer::lex(text, 0);
  const ast::Ast tree = parse_tree(tokens, 0, TableRoom{});
  // Guards the input: with only a handful of items the limits below would say little about real
  // units.
  ASSERT_GT(tree.items.size(), 40u);
  // Either limit is enough: spare rows of at most 1024 bytes together, or at most an eighth of the
  // rows in use. With 80 rows of 100 bytes, 10 spare rows pass by both, while 12 fail both (1200
  // bytes, and more than 80 / 8 = 10). A vector's capacity is at least its size, so the unsigned
  // difference does not wrap.
  const auto spare_ok = [](std::size_t size, std::size_t capacity, std::size_t row_bytes) {
    const std::size_t spare = capacity - size;
    return spare * row_bytes <= 1024 || spare <= size / 8;
  };
  EXPECT_TRUE(spare_ok(tree.items.size(), tree.items.capacity(), sizeof(ast::Item)))
      << tree.items.size() << " items in room for " << tree.items.capacity();
  EXPECT_TRUE(spare_ok(tree.references.size(), tree.references.capacity(), sizeof(ast::ReferencePath)))
      << tree.references.size() << " references in room for " << tree.references.capacity();
  EXPECT_TRUE(spare_ok(tree.assignments.size(), tree.assignments.capacity(), sizeof(ast::AssignmentRow)))
      << tree.assignments.size() << " assignments in room for " << tree.assignments.capacity();
}

// Tables reserved large enough are faulted in ahead of the parse on other
// threads; the tree comes out as without, whether the room fits, is far too
// large (the rest is given back) or too small for one table (it moves, and
// the warming stops).
TEST(ParseUnit, LargeReservedTablesGiveTheSameTree) {
  std::string text = "module dut #(parameter int W = 8) (input logic clk, input logic [W-1:0] a, b, output logic y);\n";
  for (int i = 0; i < 4000; ++i) {
    const std::string n = std::to_string(i);
    text += "  logic [W-1:0] s" + n + ";\n  assign s" + n + " = a & b | s" + n + ";\n";
    if (i % 100 == 0) text += "  always_ff @(posedge clk) y <= s" + n + "[0];\n";
  }
  text += "endmodule\n";
  const auto tokens = lexer::lex(text, 0);
  // The parse with a default `TableRoom` is the yardstick that each case below is compared with.
  const ast::Ast plain = parse_tree(tokens, 0, TableRoom{});
  // Keeps the second case honest: more than 10000 references cannot fit into a room of 1000, so
  // that table has to grow during the parse.
  ASSERT_GT(plain.references.size(), 10000u);
  struct Case {
    const char* name;
    TableRoom room;
  };
  // The second number is the room for references, the third that for assignments. The text has
  // 4000 `assign` statements, so a room of 10 is outgrown almost at once, while 400000 leaves most
  // of a table unused.
  const Case cases[] = {
      {"room to spare", TableRoom{0, 400000, 40000}},
      {"references outgrow their room", TableRoom{0, 1000, 400000}},
      {"assignments outgrow their room", TableRoom{0, 400000, 10}},
  };
  for (const Case& c : cases) {
    const ast::Ast tree = parse_tree(tokens, 0, c.room);
    std::string difference;
    EXPECT_TRUE(same_tables(plain, tree, &difference)) << c.name << ": " << difference;
  }
}

TEST(NewItem, NamesSpansAndFlags) {
  Fixture f("module m ; `x", 2);
  auto& toks = f.tokens;
  // Name and start in one file: the span covers both.
  const ItemId m = f.open(ItemKind::Module, 0, 1);
  // This reference is used only until the next `new_item`, which may move the table as it grows;
  // the later checks index the table again.
  const auto& item = f.p.ast.items[m];
  EXPECT_EQ(item.name, "m");
  EXPECT_EQ(item.parent, 0u);
  // `module` starts at 0 and `m` ends at 8.
  EXPECT_EQ(item.span, (Span{2, 0, 8}));
  EXPECT_EQ(item.flags, 0u);
  EXPECT_EQ(f.p.ast.items[0].children, std::vector<ItemId>{m});

  // Start in another file: the span is the name's.
  const ItemId other = new_item(f.p, ItemKind::Variable, &toks[1], Span{5, 0, 3});
  EXPECT_EQ(f.p.ast.items[other].span, toks[1].span);
  EXPECT_EQ(f.p.ast.items[other].parent, m);

  // A name from a macro body is not in the source; one from a macro argument is.
  Token from_body = toks[1];
  from_body.flags |= lexer::FROM_MACRO;
  Token from_argument = toks[1];
  from_argument.flags |= lexer::FROM_ARGUMENT;
  EXPECT_EQ(f.p.ast.items[new_item(f.p, ItemKind::Variable, &from_body, toks[0].span)].flags,
            ast::ItemFlags::kNotInSource);
  EXPECT_EQ(f.p.ast.items[new_item(f.p, ItemKind::Variable, &from_argument, toks[0].span)].flags, 0u);

  // Without a name: the start span, marked when it lies in no file.
  const ItemId unnamed = new_item(f.p, ItemKind::Block, nullptr, toks[2].span);
  // With no name token the start span also serves as the name's span, so the item still has a
  // place to point to.
  EXPECT_EQ(f.p.ast.items[unnamed].name_span, toks[2].span);
  EXPECT_TRUE(f.p.ast.items[unnamed].name.empty());
  EXPECT_EQ(f.p.ast.items[unnamed].flags, 0u);
  const ItemId nowhere = new_item(f.p, ItemKind::Block, nullptr, Span{kNoFile, 1, 2});
  EXPECT_EQ(f.p.ast.items[nowhere].flags, ast::ItemFlags::kNotInSource);
  // The variable from the other file, the two from macros and the two unnamed blocks make 5. None
  // of them was pushed as a scope, so all became children of `m`.
  EXPECT_EQ(f.p.ast.items[m].children.size(), 5u);
}

TEST(NewItem, CloseSpanOnlyMovesTheEndForward) {
  Fixture f("module m ; x ;", 0);
  const ItemId m = f.open(ItemKind::Module, 0, 1);
  // `close_span` goes by the token before the cursor. Position 5 is past the last token, so the
  // end becomes that of the final ";", 14.
  f.p.pos = 5;
  close_span(f.p, m);
  EXPECT_EQ(f.p.ast.items[m].span, (Span{0, 0, 14}));
  // The token before the cursor is now `m`, which ends at 8, less than the 14 already reached.
  f.p.pos = 2;  // an earlier previous token does not shrink the span
  close_span(f.p, m);
  EXPECT_EQ(f.p.ast.items[m].span, (Span{0, 0, 14}));
}

TEST(Problems, SameSpanIsReportedOnce) {
  Fixture f("a b", 0);
  f.p.pos = 1;
  // The cursor is at `b`, and the missing ";" is placed where it belongs: as an empty span right
  // behind `a`, at 1. The second call fails in the same way but adds no problem.
  EXPECT_FALSE(expect_punct(f.p, ";"));
  EXPECT_FALSE(expect_punct(f.p, ";"));
  ASSERT_EQ(messages(f.p.ast), std::vector<std::string>{"Expected ';'"});
  EXPECT_EQ(f.p.ast.problems[0].span, (Span{0, 1, 1}));  // at the end of the previous token
  // A different message at the same span is dropped too; another span is kept.
  syntax_error_str(f.p, Span{0, 1, 1}, "Expected ')'");
  syntax_error(f.p, Span{0, 2, 3}, "Unexpected 'b'");
  EXPECT_EQ(messages(f.p.ast), (std::vector<std::string>{"Expected ';'", "Unexpected 'b'"}));
  // A failed `expect_punct` consumes nothing, so the caller decides how to go on from `b`.
  EXPECT_EQ(f.p.pos, 1u);
}

TEST(ItemList, MissingEndWordAtEndOfInput) {
  Fixture f("module m; int a;");
  const ItemId m = f.open(ItemKind::Module, 0, 1);
  // The header is three tokens long; the list starts behind its ";".
  f.p.pos = 3;
  parse_item_list(f.p, "endmodule");
  ASSERT_EQ(messages(f.p.ast), std::vector<std::string>{"Missing 'endmodule'"});
  // The problem points to the name of the unclosed module, not to the end of the input where the
  // lack was noticed.
  EXPECT_EQ(f.p.ast.problems[0].span, f.tokens[1].span);
  EXPECT_EQ(f.p.ast.items[m].name, "m");
  // The list puts its end word on the stack while it runs and has to take it off on the failing
  // path too, or later lists would stop at a word nobody waits for.
  EXPECT_TRUE(f.p.end_words.empty());
}

TEST(ItemList, ForeignEndKeywordIsSkippedAndTheListCloses) {
  Fixture f("module m; endfunction endmodule : m x");
  f.open(ItemKind::Module, 0, 1);
  f.p.pos = 3;
  parse_item_list(f.p, "endmodule");
  ASSERT_EQ(messages(f.p.ast), std::vector<std::string>{"Unexpected 'endfunction'"});
  EXPECT_EQ(f.p.ast.problems[0].span, f.tokens[3].span);
  // `endfunction` closes nothing that is open, so it costs one problem and one token, and the list
  // goes on to `endmodule`. Tokens 5 and 6 are the label, which leaves the cursor on `x`.
  EXPECT_EQ(f.p.pos, 7u);  // after the end label
}

TEST(ItemList, EnclosingEndWordClosesTheInnerList) {
  Fixture f("module m; begin x; endmodule");
  f.open(ItemKind::Module, 0, 1);
  // No list of the module is running here, so its end word is put on the stack by hand, as the
  // enclosing call would have done.
  f.p.end_words.push_back("endmodule");  // the module's own list
  // The block has no name; its `begin` token stands in for both the start and the name.
  f.open(ItemKind::Block, 3, 3);
  f.p.pos = 4;
  parse_item_list(f.p, "end");
  ASSERT_EQ(messages(f.p.ast), std::vector<std::string>{"Missing 'end' before 'endmodule'"});
  EXPECT_EQ(f.p.ast.problems[0].span, f.tokens[6].span);
  // Consuming `endmodule` here would leave the module without its own end and cause a second,
  // false problem.
  EXPECT_EQ(f.p.pos, 6u);  // left for the module's list
  EXPECT_EQ(f.p.end_words, std::vector<std::string_view>{"endmodule"});

  // A list without an end word of its own ends silently.
  f.p.pos = 4;
  // Clears the problem of the first run, so that the check below speaks of the second call alone.
  f.p.ast.problems.clear();
  parse_item_list(f.p, std::nullopt);
  EXPECT_TRUE(f.p.ast.problems.empty());
  EXPECT_EQ(f.p.pos, 6u);
}

TEST(ItemList, DesignUnitKeywordsCloseListsOfPackagesAndClasses) {
  struct Case {
    std::string text;
    ItemKind outer;
    std::string end_word;
    bool closes;
  };
  // Each header is three tokens long, so token 3 is the word that decides. The answer depends on
  // the kind of the open item: a module may hold nested modules and interfaces, but a package or
  // class may not, and a `package` closes all of them. `interface class` starts a class and no
  // design unit, so a package's list goes on past it.
  const std::vector<Case> cases = {
      {"package p ; module", ItemKind::Package, "endpackage", true},
      {"package p ; interface", ItemKind::Package, "endpackage", true},
      {"package p ; interface class", ItemKind::Package, "endpackage", false},
      {"class c ; program", ItemKind::Class, "endclass", true},
      {"class c ; macromodule", ItemKind::InterfaceClass, "endclass", true},
      {"module m ; module", ItemKind::Module, "endmodule", false},
      {"module m ; interface", ItemKind::Module, "endmodule", false},
      {"module m ; package", ItemKind::Module, "endmodule", true},
      {"class c ; package", ItemKind::Class, "endclass", true},
  };
  for (const auto& c : cases) {
    Fixture f(c.text);
    f.open(c.outer, 0, 1);
    f.p.pos = 3;
    parse_item_list(f.p, c.end_word);
    const std::string missing = "Missing '" + c.end_word + "'";
    if (c.closes) {
      EXPECT_EQ(messages(f.p.ast), std::vector<std::string>{missing}) << c.text;
      EXPECT_EQ(f.p.ast.problems[0].span, f.tokens[1].span) << c.text;
      // The keyword is left where it is, so that an outer list can read the design unit from its
      // first word.
      EXPECT_EQ(f.p.pos, 3u) << c.text;
    } else {
      // Only progress is checked here: the list read the keyword as an item of its own, wherever
      // the short text then ends.
      EXPECT_GT(f.p.pos, 3u) << c.text;
    }
  }

  // Blocks are looked through: a module keyword inside a block of a class
  // closes the block's list.
  Fixture f("class c ; begin module");
  f.open(ItemKind::Class, 0, 1);
  f.open(ItemKind::Block, 3, 3);
  f.p.pos = 4;
  parse_item_list(f.p, "end");
  // The message has no "before" part, unlike the one for an enclosing end word: `module` is a
  // keyword that closes the list, not an end word on the stack.
  EXPECT_EQ(messages(f.p.ast), std::vector<std::string>{"Missing 'end'"});
  EXPECT_EQ(f.p.pos, 4u);
}

TEST(ItemList, ItemsAreScannedUpToTheirSemicolon) {
  const auto ast = parse_unit(lexer::lex("; (* full_case *) x = y; z;", 0), 0);
  EXPECT_TRUE(ast.problems.empty());
  // The lone ";" and the attribute leave nothing behind: the rows are `x`, `y` and `z`, and
  // `full_case` has none.
  ASSERT_EQ(ast.references.size(), 3u);
  EXPECT_EQ(ast.references[2].segments[0].text, "z");
}

TEST(Nesting, OneProblemPerUnitWhateverTheLimit) {
  Fixture f("a b c d e f");
  // The counter is set to the limit directly, which spares the test a deeply nested text.
  f.p.depth = kNestingLimit;
  // A refused call still consumes a token. Without that, a loop that calls it until the input ends
  // would not come to an end.
  nested_item(f.p);
  EXPECT_EQ(f.p.pos, 1u);  // one token consumed instead
  nested_statement(f.p);
  EXPECT_EQ(f.p.pos, 2u);
  EXPECT_FALSE(with_nesting(f.p, kTypesTooDeep, [] { FAIL() << "ran past the limit"; }));
  EXPECT_EQ(f.p.pos, 3u);
  // Expressions have a depth counter of their own, yet share the one report per unit: the message
  // that remains is that of the first refusal, at token 0.
  f.p.expression_depth = kNestingLimit;
  parse_expression(f.p, ExprStops{}, ContextKind::kPlain, 0);
  EXPECT_EQ(messages(f.p.ast), std::vector<std::string>{std::string(kBlocksTooDeep)});
  EXPECT_EQ(f.p.ast.problems[0].span, f.tokens[0].span);
  EXPECT_TRUE(f.p.ast.references.empty());
  // A refused call has to leave the counters as they were; a lasting change would shift the limit
  // for all that follows.
  EXPECT_EQ(f.p.depth, kNestingLimit);
  EXPECT_EQ(f.p.expression_depth, kNestingLimit);

  // Below the limit the counter is raised around the call and restored.
  Fixture g("x ;");
  // One below the limit is the last depth that still lets a call in. Inside it the counter equals
  // the limit, and the next level would be refused.
  g.p.depth = kNestingLimit - 1;
  std::uint32_t seen = 0;
  EXPECT_TRUE(with_nesting(g.p, kBlocksTooDeep, [&] { seen = g.p.depth; }));
  EXPECT_EQ(seen, kNestingLimit);
  EXPECT_EQ(g.p.depth, kNestingLimit - 1);
  EXPECT_TRUE(g.p.ast.problems.empty());
}

TEST(Statements, ActionBlocksAndBlocksAreConsumedWhole) {
  struct Case {
    std::string text;
    std::size_t end;  // index of the first token after the action block
  };
  // An `else` belongs to the block with or without a statement before it: in the second case
  // tokens 0 to 3 are the first statement, 4 to 8 the `else` part, and `c` is 9. In the nested
  // case the inner `end` closes only the inner block, and the label after the outer one is taken
  // along. A ";" ends a plain statement even inside an open parenthesis, so `f(a; b)` stops at 4.
  // A bare `end` is left to its owner.
  const std::vector<Case> cases = {
      {"a = 1; b", 4},
      {"a = 1; else b = 2; c", 9},
      {"else b = 2; c", 5},
      {"begin a; begin b; end end : lbl c", 10},
      {"begin a; end else begin b; end c", 9},
      {"fork a; join_none c", 4},
      {"case (x) 1: a; endcase c", 9},
      {"f(a; b); c", 4},
      {"end", 0},
      {"a = 1", 3},
  };
  for (const auto& c : cases) {
    Fixture f(c.text);
    parse_action_block(f.p);
    EXPECT_EQ(f.p.pos, c.end) << c.text;
    // Nested blocks raise the depth; after the call it has to be back at its start.
    EXPECT_EQ(f.p.depth, 0u) << c.text;
  }
}

TEST(Recovery, SkipOperationsStopWhereTheySay) {
  using Op = void (*)(Parser&);
  // `op` is a plain function pointer. A lambda without captures converts to one, which lets the
  // operations that need an end word stand in the same table.
  struct Case {
    std::string name;
    Op op;
    std::string text;
    std::size_t end;
  };
  // The operations differ in how they treat brackets. `skip_past_semicolon` ignores them and stops
  // behind the first ";", at 3, where `skip_statement` passes the one in parentheses and reaches
  // 5. A stray closer does not upset the count, and an end keyword stops a statement even inside
  // an open brace. `skip_to_close_paren` consumes its ")" but leaves an outer ";" alone.
  // `skip_to_end_keyword` passes other end words, takes the label along, and runs to the end of
  // the input if its word does not come.
  const std::vector<Case> cases = {
      {"attributes", skip_attributes, "(* a *) (* b *) x", 6},
      {"attributes unterminated", skip_attributes, "(* a b", 3},
      {"attributes none", skip_attributes, "x (* a *)", 0},
      {"past semicolon", skip_past_semicolon, "a ( ; ) b", 3},
      {"past semicolon end keyword", skip_past_semicolon, "a b endclass ;", 2},
      {"statement", skip_statement, "a ( ; ) ; b", 5},
      {"statement closers", skip_statement, "a ) ; b", 3},
      {"statement item start", skip_statement, "a b function", 2},
      {"statement end keyword", skip_statement, "a { b end", 3},
      {"close paren", skip_to_close_paren, "a ( b ) c ) d", 6},
      {"close paren semicolon", skip_to_close_paren, "a ( ; ) ; ) d", 4},
      {"end keyword", [](Parser& p) { skip_to_end_keyword(p, "endgroup"); }, "a end endgroup : g x", 5},
      {"end keyword missing", [](Parser& p) { skip_to_end_keyword(p, "endgroup"); }, "a end", 2},
      {"delay", skip_delay, "# 5 x", 2},
      {"delay paren", skip_delay, "# ( a , b ) x", 6},
      {"delay none", skip_delay, "x", 0},
  };
  for (const auto& c : cases) {
    Fixture f(c.text);
    c.op(f.p);
    EXPECT_EQ(f.p.pos, c.end) << c.name;
  }
}

TEST(Recovery, SkipBalancedIsAPureAnswer) {
  // The numbers are the start index and the answer, which is the index behind the closer. The
  // start need not be an opener, as "a ) c" shows. If the input ends first, the answer is the
  // number of tokens: 3 for "( ( a".
  const std::vector<std::tuple<std::string, std::size_t, std::size_t>> cases = {
      {"( a [ b ] ) c", 0, 6},
      {"( a ] c", 0, 3},     // the first closer at level 1 ends it, matching or not
      {"a ) c", 0, 2},
      {"( a end ) c", 0, 2},  // an end keyword answers its own index
      {"( ' { a } ) c", 0, 6},
      {"( ( a", 0, 3},
  };
  for (const auto& [text, from, expected] : cases) {
    Fixture f(text);
    EXPECT_EQ(skip_balanced(f.p, from), expected) << text;
    // The answer is an index only; a caller that wants to go there has to set the cursor itself.
    EXPECT_EQ(f.p.pos, 0u);
  }
}

TEST(Recovery, ExpressionLoopsRecordNamesAndReportMissingParens) {
  {
    Fixture f("a + b ) c , d ; e");
    parse_expressions_to_semicolon(f.p, ContextKind::kLenient);
    // The stray ")" and the comma are passed over, and the ";" at 7 is consumed. The names before
    // it give four rows; `e` is not read.
    EXPECT_EQ(f.p.pos, 8u);
    ASSERT_EQ(f.p.ast.references.size(), 4u);
    EXPECT_EQ(f.p.ast.references[3].context, ContextKind::kLenient);
  }
  {
    Fixture f("a ] b ) c");
    EXPECT_TRUE(parse_expression_then_close_paren(f.p, ContextKind::kPlain));
    // The "]" that matches nothing is passed without a problem, and the cursor ends behind the
    // ")".
    EXPECT_EQ(f.p.pos, 4u);
    EXPECT_TRUE(f.p.ast.problems.empty());
  }
  {
    Fixture f("( a ; b");
    parse_paren_expression(f.p, ContextKind::kPlain);
    // The ";" is not consumed, so the statement around the expression can still end there. The
    // problem lies right behind `a`, at 3.
    EXPECT_EQ(f.p.pos, 2u);
    ASSERT_EQ(messages(f.p.ast), std::vector<std::string>{"Expected ')'"});
    EXPECT_EQ(f.p.ast.problems[0].span, (Span{0, 3, 3}));
  }
  {
    Fixture f("( a begin");
    parse_paren_expression(f.p, ContextKind::kPlain);
    // `begin` ends the search just as a ";" does: it starts a statement and cannot belong to the
    // expression.
    EXPECT_EQ(messages(f.p.ast), std::vector<std::string>{"Expected ')'"});
  }
}

TEST(Recovery, DimensionsAreCountedIntoTheFlags) {
  // Builds `x` with `n` dimensions, the last without its "]" if `close_last` is false: (2, false)
  // gives "x [ i ] [ i ;".
  auto dims = [](int n, bool close_last) {
    std::string text = "x";
    for (int i = 0; i < n; ++i) text += (i + 1 < n || close_last) ? " [ i ]" : " [ i";
    return text + " ;";
  };
  // The count held in the flags stops at 15, so 17 dimensions read as 15. A dimension without its
  // "]" is counted too.
  const std::vector<std::tuple<int, bool, std::uint32_t>> cases = {
      {3, true, 3}, {17, true, 15}, {2, false, 2}, {0, true, 0},
  };
  for (const auto& [n, close_last, expected] : cases) {
    Fixture f(dims(n, close_last));
    const ItemId v = f.open(ItemKind::Variable, 0, 0);
    // Steps past the name to the first "[".
    f.p.pos = 1;
    parse_unpacked_dimensions(f.p, v);
    const std::uint32_t flags = f.p.ast.items[v].flags;
    EXPECT_EQ(ast::unpacked_count(flags), expected) << n;
    EXPECT_EQ((flags & ast::ItemFlags::kUnpacked) != 0, expected != 0) << n;
    // The names inside are recorded for each dimension, also for those beyond the highest count.
    EXPECT_EQ(f.p.ast.references.size(), static_cast<std::size_t>(n)) << n;
  }
  // `parse_dimensions` takes no item and so keeps no count; it only moves the cursor and records
  // the names.
  Fixture f("[ a ] [ b ] ;");
  parse_dimensions(f.p);
  EXPECT_EQ(f.p.pos, 6u);
  EXPECT_EQ(f.p.ast.references.size(), 2u);
}

TEST(Recovery, RescanRangeRecordsNamedValueNamesAndRestoresTheCursor) {
  Fixture f("# ( .W ( w ) , virtual interface I , 8 , v ) x");
  f.p.pos = 16;
  // The range is half open: from the "." at 2 up to the ")" at 15, which is left out. The cursor
  // already stands behind it, on `x` at 16, as it would after the values were skipped once.
  rescan_range(f.p, std::make_pair(std::size_t{2}, std::size_t{15}));
  EXPECT_EQ(f.p.pos, 16u);
  std::vector<std::string> names;
  for (const auto& r : f.p.ast.references) names.push_back(r.segments[0].text.str());
  // The name after the "." gets a row ahead of its value. `virtual interface` is passed over to
  // reach `I`, and the literal 8 has no row.
  EXPECT_EQ(names, (std::vector<std::string>{"W", "w", "I", "v"}));
  // No type name handed these values on: the binding has no owner, and none
  // waits for one.
  EXPECT_EQ(f.p.ast.references[0].context, ast::ContextKind::kNamedTypeParameter);
  EXPECT_EQ(f.p.ast.references[0].owner, ast::kNoReference);
  EXPECT_TRUE(f.p.unowned_bindings.empty());
  // Without a range there is nothing to read again, so no row is added.
  rescan_range(f.p, std::nullopt);
  EXPECT_EQ(f.p.ast.references.size(), 4u);
}

TEST(Recovery, ConstraintBlocksTellWhetherTheBraceIsMissing) {
  {
    Fixture f("{ a < b ; c ; } x");
    // The result tells of a missing brace, so false is the good case; the "}" at 7 is consumed.
    EXPECT_FALSE(parse_constraint_block(f.p));
    EXPECT_EQ(f.p.pos, 8u);
    EXPECT_EQ(f.p.ast.references.size(), 3u);
  }
  {
    Fixture f("{ a ; ) ] endclass");
    // The stray closers at 3 and 4 are passed over, and the block stops at `endclass` without
    // consuming it, so the class can still close.
    EXPECT_TRUE(parse_constraint_block(f.p));
    EXPECT_EQ(f.p.pos, 5u);
  }
  {
    Fixture f("{ a");
    // The end of the input counts as a missing brace, too.
    EXPECT_TRUE(parse_constraint_block(f.p));
  }
}

TEST(SmallTests, TokenPredicates) {
  // `const` alone is no direction; only the pair `const ref` is.
  const std::vector<std::pair<std::string, ast::Direction>> directions = {
      {"input", ast::Direction::Input},   {"output", ast::Direction::Output},
      {"inout", ast::Direction::Inout},   {"ref", ast::Direction::Ref},
      {"const ref", ast::Direction::ConstRef}, {"const x", ast::Direction::None},
      {"x", ast::Direction::None},
  };
  for (const auto& [text, dir] : directions) {
    Fixture f(text);
    EXPECT_EQ(port_direction(f.p), dir) << text;
  }

  // A name counts as declared if "=", ";", ")" or "," follows it, after any dimensions. Another
  // name behind it makes it a type, as in "T [3] x". At the end of the input a bare `x` does not
  // count, while "x [3]" does.
  const std::vector<std::pair<std::string, bool>> declared = {
      {"x = 1", true}, {"x ;", true},       {"x )", true},    {"x , y", true},     {"T x", false},
      {"x", false},    {"x [3] ;", true},   {"x [3]", true},  {"T [3] x", false},  {"int x", false},
      {"x [a] [b] = 2", true},
  };
  for (const auto& [text, expected] : declared) {
    Fixture f(text);
    EXPECT_EQ(ident_is_declared_name(f.p), expected) << text;
  }

  // `wreal` is an ordinary identifier elsewhere, so what follows decides: a name with a "(" behind
  // it is an instance of something called `wreal`, not a declaration.
  const std::vector<std::pair<std::string, bool>> wreal = {
      {"wreal w ;", true},  {"wreal [1:0] w [2] ;", true}, {"wreal w", true},
      {"wreal u ( a ) ;", false}, {"wreal ;", false},     {"real w ;", false},
  };
  for (const auto& [text, expected] : wreal) {
    Fixture f(text);
    EXPECT_EQ(at_wreal_declaration(f.p), expected) << text;
  }

  Fixture f("a : disable fork");
  // A failed `eat_colon` or `eat_keyword` leaves the cursor in place, which lets the next check
  // look at the same token.
  EXPECT_FALSE(eat_colon(f.p));
  EXPECT_FALSE(eat_keyword(f.p, "a"));  // an identifier, not a keyword
  advance(f.p);
  EXPECT_TRUE(eat_colon(f.p));
  EXPECT_TRUE(at_disable(f.p));
  // The whole word has to match; a prefix is not enough.
  EXPECT_FALSE(eat_keyword(f.p, "disabl"));
  EXPECT_TRUE(eat_keyword(f.p, "disable"));
  EXPECT_EQ(prev_span(f.p), f.tokens[2].span);
  // `fork` is the last token: the first step moves past it to 4, the second has nowhere to go.
  advance(f.p);
  advance(f.p);
  EXPECT_EQ(f.p.pos, 4u);  // the cursor stops at the end
  EXPECT_EQ(current(f.p).kind, TokenKind::Eof);
  // The end token is empty and lies where the last token ends: "a : disable fork" is 16 characters
  // long.
  EXPECT_EQ(current(f.p).span, (Span{0, 16, 16}));
  EXPECT_EQ(current(f.p).flags, lexer::NEWLINE_BEFORE);
  EXPECT_EQ(previous(f.p).view(), "fork");

  EXPECT_TRUE(is_item_start_keyword("always_latch"));
  EXPECT_TRUE(is_item_start_keyword("macromodule"));
  EXPECT_FALSE(is_item_start_keyword("begin"));
  EXPECT_FALSE(is_item_start_keyword("endmodule"));
}

TEST(TokensText, BlanksDirectivesAndTheLengthCut) {
  // A gap in the source becomes one blank, a line break included, and is dropped before a comma, a
  // semicolon and a closing bracket. It stays after an opening one, hence "x [ 3]". Tokens that
  // touch in the source, as in "a+b", stay joined.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a , b", "a, b"},
      {"f ( a ) ;", "f ( a);"},
      {"x [ 3 ]", "x [ 3]"},
      {"`FOO ( x )", "`FOO ( x)"},
      {"a\nb", "a b"},
      {"a+b", "a+b"},
      {"uvm_component", "uvm_component"},
      {"`BENCH_WIDTH", "`BENCH_WIDTH"},
      {"\"a string literal longer than an inline text\"", "\"a string literal longer than an inline text\""},
  };
  for (const auto& [text, expected] : cases) {
    Fixture f(text);
    EXPECT_EQ(tokens_text(f.p, 0, f.tokens.size()), expected) << text;
  }
  Fixture f("a b c");
  // An end beyond the last token is cut to the token count, so 99 means the rest of the tokens.
  EXPECT_EQ(tokens_text(f.p, 1, 99), "b c");
  EXPECT_EQ(tokens_text(f.p, 2, 2), "");

  std::string long_text;
  // 60 words of five characters, blank included, make 300, well over the cut.
  for (int i = 0; i < 60; ++i) long_text += "abcd ";
  Fixture g(long_text);
  const SmallStr cut = tokens_text(g.p, 0, g.tokens.size());
  EXPECT_TRUE(cut.view().ends_with(" ..."));
  // 165 characters are exactly 33 of these words. The kept part ends with a blank and the mark
  // starts with one, so two blanks stand before the dots.
  EXPECT_EQ(cut.view(), long_text.substr(0, 165) + " ...");
  // A shorter text after a long one holds nothing of the long one.
  EXPECT_EQ(tokens_text(f.p, 0, 2), "a b");
  EXPECT_EQ(tokens_text(f.p, 2, 3), "c");
}

TEST(Assignments, TopLevelReferencesSkipNamesInsideBrackets) {
  auto targets = [](std::string_view lhs) {
    Fixture f(lhs);
    ExprStops stops;
    // The expression has to end before the "=", so that `f.p.pos` is the end of the target's
    // tokens and the rows so far are those of the target alone.
    stops.assignment = true;
    parse_expression(f.p, stops, ContextKind::kPlain, 0);
    const auto rows = static_cast<ReferenceId>(f.p.ast.references.size());
    std::vector<std::string> out;
    for (ReferenceId r : top_level_references(f.p, 0, f.p.pos, 0, rows)) {
      std::string s;
      for (const auto& seg : f.p.ast.references[r].segments) s += (s.empty() ? "" : ".") + seg.text.str();
      out.push_back(s);
    }
    return out;
  };
  EXPECT_EQ(targets("a[i] = 0"), std::vector<std::string>{"a"});
  // The path goes on behind the bracket: `a` and `b` form one reference, while `f` and `x` inside
  // are left out. The braces of a concatenation, below, hide nothing.
  EXPECT_EQ(targets("a[f(x)].b = 0"), std::vector<std::string>{"a.b"});
  EXPECT_EQ(targets("{a, b[c]} = 0"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(targets("this.x = 0"), std::vector<std::string>{"this.x"});

  // A macro body expanded twice: the same source positions occur twice, and
  // each occurrence is matched in turn.
  auto tokens = lexer::lex("a [ b ]", 4);
  // The copy is needed because a vector must not be given a range of its own elements to insert:
  // growing would invalidate the iterators.
  const auto copy = tokens;
  tokens.insert(tokens.end(), copy.begin(), copy.end());
  Parser p(tokens, 4);
  start_unit(p, 4);
  parse_expression(p, ExprStops{}, ContextKind::kPlain, 0);
  parse_expression(p, ExprStops{}, ContextKind::kPlain, 0);
  // The name in the brackets is recorded before the path around it is finished, so the order of
  // rows is not that of the text. Token positions, not row order, have to tell which row is the
  // outer one.
  ASSERT_EQ(p.ast.references.size(), 4u);  // b, a, b, a
  EXPECT_EQ(top_level_references(p, 0, tokens.size(), 0, 4), (std::vector<ReferenceId>{1, 3}));
  // Only the rows asked for are matched; an empty row range selects nothing.
  EXPECT_EQ(top_level_references(p, 0, 4, 2, 4), (std::vector<ReferenceId>{3}));
  EXPECT_TRUE(top_level_references(p, 0, 8, 3, 3).empty());
}

TEST(Assignments, RowsTakeScopeProcessAndEnd) {
  Fixture f("module m ; a = b ;");
  const ItemId m = f.open(ItemKind::Module, 0, 1);
  // The process kind is not an argument of `record_assignment`: like the scope, it is taken from
  // the state of the parser at the time of the call.
  f.p.process = ast::ProcessKind::AlwaysFf;
  // The row ends with the token before the cursor, which is `b` at 5; the ";" is not part of it.
  f.p.pos = 6;
  // The target id is stored as handed over: no expression was parsed here, so the reference table
  // is still empty.
  record_assignment(f.p, ast::AssignmentKind::Nonblocking, f.tokens[3].span, {0});
  ASSERT_EQ(f.p.ast.assignments.size(), 1u);
  const auto& row = f.p.ast.assignments[0];
  EXPECT_EQ(row.scope, m);
  EXPECT_EQ(row.process, ast::ProcessKind::AlwaysFf);
  EXPECT_EQ(row.kind, ast::AssignmentKind::Nonblocking);
  EXPECT_EQ(row.start, f.tokens[3].span);
  EXPECT_EQ(row.end, f.tokens[5].span);
  EXPECT_EQ(row.targets, std::vector<ReferenceId>{0});
  EXPECT_FALSE(row.has_declared());
  EXPECT_EQ(ast::assignment_kind_name(row.kind), "nonblocking");
}

}  // namespace
}  // namespace zandrel::parser
