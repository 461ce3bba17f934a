// Clocking blocks, default clocking, sequence and property declarations,
// assertion expressions and the split of recorded names into clocking-event,
// disable-iff and body sections.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "syntax/lexer.h"
#include "syntax/parser/parser.h"
#include "syntax/parser/helpers.h"

namespace zandrel::parser {
namespace {

using namespace test;

using ast::CheckKind;
using ast::ContextKind;
using ast::SectionRole;

TEST(SequenceProperty, PropertySections) {
  const auto ast = parse(module("property p(int n); @(posedge clk) disable iff (rst) a |-> ##n b; endproperty"));
  // The streamed text is evaluated only when the check fails, so front() is not called on an empty
  // list of messages.
  EXPECT_TRUE(ast.problems.empty()) << messages(ast).front();
  ASSERT_EQ(ast.checks.size(), 1u);
  const auto& row = ast.checks[0];
  EXPECT_EQ(row.kind, CheckKind::PropertyDeclaration);
  EXPECT_EQ(row.form, ast::CheckForm::Declaration);
  EXPECT_EQ(row.label, SmallStr("p"));
  // Each string is a role number followed by the names in that section: 1 for a clocking event, 2
  // for disable iff and 0 for the body. The "n" in the delay counts as a body name.
  EXPECT_EQ(sections(ast, row), (Strings{"1:clk", "2:rst", "0:a n b"}));
  for (const auto& r : ast.references) EXPECT_EQ(r.context, ContextKind::kLenient) << path_text(r);
  const ast::Item* p = find_item(ast, "p");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->kind, ItemKind::Property);
  // An item's id is its index in ast.items, so the distance from the start of the array must equal
  // the id in the check row.
  EXPECT_EQ(row.item, static_cast<ItemId>(p - ast.items.data()));
  // The formal argument is the property's single child. Uses of "n" in the body add none.
  ASSERT_EQ(p->children.size(), 1u);
  EXPECT_EQ(ast.items[p->children[0]].name, "n");
}

TEST(SequenceProperty, EventInTheMiddleLocalsAndRecovery) {
  const auto ast = parse(module("sequence s; a ##1 @(posedge c2) b; endsequence : s"));
  EXPECT_TRUE(ast.problems.empty());
  ASSERT_EQ(ast.checks.size(), 1u);
  EXPECT_EQ(ast.checks[0].kind, CheckKind::SequenceDeclaration);
  // An event inside the body closes the section before it, and what follows the event opens a
  // second body section.
  EXPECT_EQ(sections(ast, ast.checks[0]), (Strings{"0:a", "1:c2", "0:b"}));

  // Local variables become children; the body follows them.
  const auto locals = parse(module("sequence s2; int x; logic [1:0] y; (a, x = d) ##1 b; endsequence"));
  const ast::Item* s2 = find_item(locals, "s2");
  ASSERT_NE(s2, nullptr);
  Strings children;
  for (ItemId id : s2->children) children.push_back(std::string(locals.items[id].name.view()));
  EXPECT_EQ(children, (Strings{"x", "y"}));

  // Without a name: skipped through the end word, nothing built.
  const auto unnamed = parse(module("sequence ; a; endsequence wire w;"));
  EXPECT_TRUE(unnamed.problems.empty());
  EXPECT_TRUE(unnamed.checks.empty());
  // Finding "w" proves that parsing resumed right after endsequence and did not drop the rest of
  // the module.
  EXPECT_NE(find_item(unnamed, "w"), nullptr);

  // A missing end word is not reported.
  const auto open = parse("module m; property q; a; endmodule");
  EXPECT_TRUE(open.problems.empty()) << messages(open).front();
  EXPECT_EQ(find_item(open, "q")->kind, ItemKind::Property);
}

TEST(SplitClockingSections, MacroEventsStartNoRegion) {
  // The "@" comes from a macro body: its event is not a clocking region.
  auto tokens = lexer::lex("module m; sequence s; a ##1 @(posedge c2) b; endsequence endmodule", 0);
  // The origin bits are cleared before the new origin is set, since OR alone would mix two
  // origins. The other flags are kept.
  for (auto& t : tokens)
    if (t.text == "@") t.flags = (t.flags & ~lexer::ORIGIN_MASK) | lexer::FROM_MACRO;
  const auto ast = parse_unit(tokens, 0);
  ASSERT_EQ(ast.checks.size(), 1u);
  // "c2" is still recorded, but as an ordinary body name between "a" and "b".
  EXPECT_EQ(sections(ast, ast.checks[0]), (Strings{"0:a c2 b"}));

  // An empty row range gives one empty body section.
  Parser p(tokens, 0);
  start_unit(p, 0);
  EXPECT_EQ(split_clocking_sections(p, 0, tokens.size(), 0, 0),
            (std::vector<ast::CheckSection>{{0, SectionRole::Body, 0}}));
}

TEST(AssertionExpression, ConcurrentAndImmediate) {
  const auto ast = parse(module("assert property (@(posedge clk) req |=> ack);"));
  ASSERT_EQ(ast.checks.size(), 1u);
  // The leading event gets a section of its own, and the names on both sides of "|=>" stay
  // together in one body section.
  EXPECT_EQ(sections(ast, ast.checks[0]), (Strings{"1:clk", "0:req ack"}));

  // An event without parentheses is split off in the same way, with the disable condition
  // following as its own section.
  const auto named = parse(module("assert property (@clk disable iff (rst) a);"));
  EXPECT_EQ(sections(named, named.checks.at(0)), (Strings{"1:clk", "2:rst", "0:a"}));

  const auto immediate = parse("module m; initial assert (a == b); endmodule");
  ASSERT_EQ(immediate.checks.size(), 1u);
  EXPECT_EQ(sections(immediate, immediate.checks[0]), (Strings{"0:a b"}));

  // An immediate assertion does not take a leading event as a clock section.
  const auto open = parse("module m; initial assert (a == b; endmodule");
  // The unclosed parenthesis gives exactly one message, with no further ones at endmodule.
  EXPECT_EQ(messages(open), (Strings{"Expected ')'"}));
}

TEST(Clocking, BlocksAndSignals) {
  const std::string text =
      module("clocking cb @(posedge clk); input #1step a, b = top.x; output c; endclocking : cb");
  const auto ast = parse(text);
  EXPECT_TRUE(ast.problems.empty()) << messages(ast).front();
  const ast::Item* cb = find_item(ast, "cb");
  ASSERT_NE(cb, nullptr);
  EXPECT_EQ(cb->kind, ItemKind::ClockingBlock);
  // The block's span takes in the label after endclocking, so it ends just before the " endmodule"
  // that closes the text.
  EXPECT_EQ(cb->span.end, text.size() - std::string_view(" endmodule").size());
  Strings signals;
  for (ItemId id : cb->children) {
    const ast::Item& s = ast.items[id];
    EXPECT_EQ(s.kind, ItemKind::Variable);
    EXPECT_EQ(s.value_text(), "clocking signal");
    signals.push_back(std::string(s.name.view()) + "/" + std::to_string(static_cast<int>(s.direction)));
  }
  // The number is the direction: 0 for the inputs and 1 for the output. "b" takes the direction of
  // the item list that "a" began.
  EXPECT_EQ(signals, (Strings{"a/0", "b/0", "c/1"}));
  // "b" does not appear because its value names another signal, so "top.x" is recorded in its
  // place. "a" and "c" have no value and refer to signals of their own names. The "#1step" skew
  // records nothing.
  EXPECT_EQ(rows(ast), (Strings{"clk/0", "a/9", "top.x/9", "c/9"}));
  ASSERT_EQ(ast.checks.size(), 1u);
  EXPECT_EQ(ast.checks[0].kind, CheckKind::ClockingBlock);
  // Only the event belongs to the check's sections. The signals are recorded as references but
  // stay outside them.
  EXPECT_EQ(sections(ast, ast.checks[0]), (Strings{"1:clk"}));

  const auto missing = parse(module("clocking cb @(posedge clk); input a endclocking"));
  // The missing semicolon is reported once, and endclocking still closes the block.
  EXPECT_EQ(messages(missing), (Strings{"Expected ';'"}));

  // The signal each item names: its own name, a name written after '=',
  // none for another expression.
  const auto named = parse(module("clocking cb @(posedge clk); input a, b = top.x, d = x + y, e = v[2]; endclocking"));
  const ast::Item* block = find_item(named, "cb");
  ASSERT_NE(block, nullptr);
  Strings clocked;
  for (ItemId id : block->children) {
    const ast::Item& s = named.items[id];
    std::string signal = "-";
    // An item without a clocked signal holds kNoReference, which is not an index, so it is tested
    // before the references are looked up.
    if (s.clocked_signal() != ast::kNoReference) {
      signal.clear();
      for (const ast::Segment& seg : named.references.at(s.clocked_signal()).segments)
        signal += (signal.empty() ? "" : ".") + std::string(seg.text.view());
    }
    clocked.push_back(std::string(s.name.view()) + "=" + signal);
  }
  // A bit select such as "v[2]" counts as another expression, just like "x + y", so neither item
  // names a signal.
  EXPECT_EQ(clocked, (Strings{"a=a", "b=top.x", "d=-", "e=-"}));
}

TEST(Clocking, DefaultAndGlobalForms) {
  const auto ref = parse(module("default clocking cb;"));
  EXPECT_EQ(rows(ref), (Strings{"cb/9"}));
  ASSERT_EQ(ref.checks.size(), 1u);
  EXPECT_EQ(ref.checks[0].kind, CheckKind::DefaultClocking);
  // This form only points to a block by name. The row therefore has no sections and no item, and
  // its label carries the name.
  EXPECT_TRUE(ref.checks[0].sections.empty());
  EXPECT_EQ(ref.checks[0].item, ast::kNoItem);
  EXPECT_EQ(ref.checks[0].label, SmallStr("cb"));

  const auto block = parse(module("default clocking cb @(posedge clk); endclocking"));
  ASSERT_EQ(block.checks.size(), 1u);
  // The row's kind records that the block is the default, while the item it points to is still an
  // ordinary ClockingBlock.
  EXPECT_EQ(block.checks[0].kind, CheckKind::DefaultClocking);
  EXPECT_EQ(sections(block, block.checks[0]), (Strings{"1:clk"}));
  // The block's event is recorded as kPlain, unlike the names in a property declaration, which are
  // kLenient.
  EXPECT_EQ(block.references.at(0).context, ContextKind::kPlain);
  EXPECT_EQ(block.items.at(block.checks[0].item).kind, ItemKind::ClockingBlock);

  const auto global = parse(module("global clocking @(posedge gclk); endclocking"));
  ASSERT_EQ(global.checks.size(), 1u);
  EXPECT_EQ(global.checks[0].kind, CheckKind::ClockingBlock);
  // A global clocking block may go without a name, and its row then has no label instead of an
  // empty one.
  EXPECT_FALSE(global.checks[0].label.has_value());

  // Without "@": the block and its signals, but no check row.
  const auto plain = parse(module("clocking cb; input a; endclocking"));
  EXPECT_TRUE(plain.checks.empty());
  EXPECT_NE(find_item(plain, "a"), nullptr);

  // A reference that is not a default builds no row.
  const auto bare = parse(module("clocking cb;"));
  // The name is still recorded as a reference, so only the word "default" makes the difference
  // between a row and none.
  EXPECT_TRUE(bare.checks.empty());
  EXPECT_EQ(rows(bare), (Strings{"cb/9"}));
}

TEST(Clocking, PropertiesInsideAndMissingEnd) {
  const auto ast = parse(module("clocking cb @(posedge clk); property p; a; endproperty endclocking"));
  const ast::Item* p = find_item(ast, "p");
  ASSERT_NE(p, nullptr);
  // The property hangs under the clocking block, not directly under the module.
  EXPECT_EQ(ast.items[p->parent].kind, ItemKind::ClockingBlock);

  // A clocking block without endclocking ends at the module's end word.
  const auto open = parse("module m; clocking cb @(posedge clk); input a; endmodule wire w;");
  EXPECT_TRUE(open.problems.empty()) << messages(open).front();
  // "w" stands after endmodule, so item 0 as its parent shows that the open block did not swallow
  // the module's end word.
  EXPECT_EQ(find_item(open, "w")->parent, 0u);
}

}  // namespace
}  // namespace zandrel::parser
