// Covergroups: header forms, coverpoints and crosses with their check rows
// and sections, bins bodies, and the recovery at missing end words.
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
using ast::ItemFlags;

// `body` inside «covergroup cg;» in a module.
ast::Ast parse_group(std::string_view body) {
  // The fixed prefix makes the covergroup `cg` inside module `m`, so a covergroup's check rows are
  // scoped to `cg`, and offsets in `body` are shifted by the prefix's length.
  return parse("module m; covergroup cg; " + std::string(body) + " endgroup endmodule");
}

TEST(CovergroupHeader, EventSampleArgumentsAndFormals) {
  const auto ev = parse("module m; covergroup cg @(posedge clk); endgroup endmodule");
  EXPECT_TRUE(ev.problems.empty());
  ASSERT_EQ(ev.checks.size(), 1u);
  EXPECT_EQ(ev.checks[0].kind, CheckKind::CovergroupEvent);
  // Each string is a section's number, a colon and the names read there. The event's `clk` falls
  // in section 1.
  EXPECT_EQ(sections(ev, ev.checks[0]), (Strings{"1:clk"}));
  EXPECT_EQ(ev.references[0].context, ContextKind::kLenient);
  EXPECT_EQ(ev.items.at(ev.checks[0].scope).kind, ItemKind::Covergroup);

  const auto sample = parse("module m; covergroup cg with function sample(int v); endgroup endmodule");
  ASSERT_NE(find_item(sample, "v"), nullptr);
  EXPECT_EQ(find_item(sample, "v")->kind, ItemKind::Argument);
  EXPECT_EQ(find_item(sample, "v")->flags & ItemFlags::kSampleArgument, ItemFlags::kSampleArgument);

  const auto formal = parse("module m; covergroup cg(int v); endgroup : cg endmodule");
  EXPECT_TRUE(formal.problems.empty());
  // The flag tells the two argument lists apart: `v` in the covergroup's own list lacks it, while
  // `v` of `sample` above has it.
  EXPECT_EQ(find_item(formal, "v")->flags & ItemFlags::kSampleArgument, 0u);
  // An ItemId is an index into `items`, so the pointer difference turns the found item back into
  // its id.
  EXPECT_EQ(find_item(formal, "v")->parent, static_cast<ItemId>(find_item(formal, "cg") - formal.items.data()));

  // Without a name the whole group is skipped through `endgroup`: its coverpoint gives no check
  // row, and the wire after it is still declared.
  const auto unnamed = parse("module m; covergroup 3; coverpoint a; endgroup wire w; endmodule");
  EXPECT_EQ(messages(unnamed), (Strings{"Expected covergroup name"}));
  EXPECT_TRUE(unnamed.checks.empty());
  EXPECT_NE(find_item(unnamed, "w"), nullptr);
}

TEST(Coverpoint, LabelIffAndBinsSections) {
  const auto ast = parse_group("cp_a : coverpoint a iff (en) { bins lo = {[0:LIM]}; option.weight = 2; }");
  // The streamed message is evaluated only when the check fails, so `front()` is not called on an
  // empty list.
  EXPECT_TRUE(ast.problems.empty()) << messages(ast).front();
  const ast::Item* cp = find_item(ast, "cp_a");
  ASSERT_NE(cp, nullptr);
  EXPECT_EQ(cp->kind, ItemKind::Coverpoint);
  ASSERT_EQ(ast.checks.size(), 1u);
  const auto& row = ast.checks[0];
  EXPECT_EQ(row.kind, CheckKind::Coverpoint);
  EXPECT_EQ(row.label, SmallStr("cp_a"));
  EXPECT_EQ(row.item, static_cast<ItemId>(cp - ast.items.data()));
  EXPECT_EQ(ast.items.at(row.scope).kind, ItemKind::Covergroup);
  // Section 0 is the sampled expression, 3 the iff condition and 4 the bins. The literal 0 and the
  // option line add no names.
  EXPECT_EQ(sections(ast, row), (Strings{"0:a", "3:en", "4:LIM"}));
  for (const auto& r : ast.references)
    EXPECT_EQ(r.context, path_text(r) == "en" ? ContextKind::kPlain : ContextKind::kLenient) << path_text(r);

  // Bins with constants only: no bins section.
  const auto constants = parse_group("coverpoint a { bins lo = {[0:3]}; }");
  EXPECT_EQ(sections(constants, constants.checks.at(0)), (Strings{"0:a"}));
  // A coverpoint without a label still gets its check row, but no item to point to.
  EXPECT_EQ(constants.checks[0].item, ast::kNoItem);
  EXPECT_FALSE(constants.checks[0].label.has_value());
}

TEST(Coverpoint, BinsConditionsFunctionsAndBraceGroups) {
  const auto cond = parse_group("coverpoint a { bins hi = {[8:15]} iff (mode); wildcard bins w = {4'b1??0}; }");
  // The condition on a bin is recorded twice, as an iff section of its own and within the bins
  // section.
  EXPECT_EQ(sections(cond, cond.checks.at(0)), (Strings{"0:a", "3:mode", "4:mode"}));

  // A function inside the bins body is excluded from the bins sections.
  const auto fn = parse_group(
      "cp : coverpoint a { bins x = {P}; function int f(int q); return q; endfunction bins y[] = {R}; }");
  EXPECT_TRUE(fn.problems.empty()) << messages(fn).front();
  // The function splits the bins into two sections, `P` before it and `R` after it. Its own `q`
  // appears in neither.
  EXPECT_EQ(sections(fn, fn.checks.at(0)), (Strings{"0:a", "4:P", "4:R"}));
  EXPECT_EQ(fn.items.at(find_item(fn, "f")->parent).name, "cp");

  // The size of a bins array is a plain use; «[]» has none.
  const auto sized =
      parse_group("coverpoint a { bins lo[N] = {[0:3]}; bins hi[] = {[4:7]}; illegal_bins bad[2*M+1] = {8}; }");
  EXPECT_TRUE(sized.problems.empty()) << messages(sized).front();
  EXPECT_EQ(rows(sized), (Strings{"a/9", "N/0", "M/0"}));
  // Array sizes count as bins names too: `N` and the `M` of `2*M+1` share one section.
  EXPECT_EQ(sections(sized, sized.checks.at(0)), (Strings{"0:a", "4:N M"}));

  const auto group = parse_group("coverpoint {a, b};");
  ASSERT_EQ(group.checks.size(), 1u);
  EXPECT_EQ(sections(group, group.checks[0]), (Strings{"0:a b"}));
}

TEST(Cross, ItemsAndBody) {
  const auto ast = parse_group("axb : cross cp_a, cp_b { ignore_bins z = binsof(cp_a) intersect {0}; }");
  EXPECT_TRUE(ast.problems.empty()) << messages(ast).front();
  EXPECT_EQ(find_item(ast, "axb")->kind, ItemKind::Cross);
  ASSERT_EQ(ast.checks.size(), 1u);
  EXPECT_EQ(ast.checks[0].kind, CheckKind::Cross);
  // The crossed names come first, in section 5. `cp_a` returns in section 4 because `binsof` names
  // it in the body.
  EXPECT_EQ(sections(ast, ast.checks[0]), (Strings{"5:cp_a cp_b", "4:cp_a"}));
}

TEST(CovergroupBody, OptionsFunctionsAndEndWords) {
  const auto ast = parse_group("option.per_instance = 1; function void sample_me(); endfunction coverpoint a;");
  EXPECT_TRUE(ast.problems.empty()) << messages(ast).front();
  EXPECT_EQ(find_item(ast, "sample_me")->kind, ItemKind::Function);
  // Only the coverpoint makes a check row; the option and the function make none.
  EXPECT_EQ(ast.checks.size(), 1u);

  // A covergroup without endgroup before endclass: the class still closes.
  const auto open = parse("class c; covergroup cg; coverpoint a; endclass int after;");
  EXPECT_EQ(messages(open), (Strings{"Missing 'endgroup'"}));
  // The problem is placed at the covergroup's name, offset 20, and not at the `endclass` that
  // revealed it.
  EXPECT_EQ(open.problems[0].span.start, std::string_view("class c; covergroup ").size());
  // Item 0 is the root of the unit, so this parent shows that the class was closed before `after`.
  EXPECT_EQ(find_item(open, "after")->parent, 0u);
  EXPECT_EQ(open.items.at(find_item(open, "cg")->parent).kind, ItemKind::Class);
}

TEST(CovergroupBody, BinsBodyWithoutBraceStopsAtEndKeywords) {
  // The bins body's "}" is missing: `endgroup` still closes the covergroup
  // and the next coverpoint is not swallowed into the bins.
  struct Case {
    const char* text;
    Strings messages;
  };
  // The missing brace gives no message of its own. Only an end word that closes an outer scope,
  // `endclass` or `endmodule`, reports the missing `endgroup`.
  const Case cases[] = {
      {"module m; covergroup cg; coverpoint a { bins x = {1}; endgroup wire w; endmodule", {}},
      {"class k; covergroup cg; coverpoint a { bins x = {1}; endclass int w;", {"Missing 'endgroup'"}},
      {"module m; covergroup cg; coverpoint a { bins x = {1}; endmodule int w;", {"Missing 'endgroup'"}},
  };
  for (const Case& c : cases) {
    const auto ast = parse(c.text);
    EXPECT_EQ(messages(ast), c.messages) << c.text;
    const ast::Item* w = find_item(ast, "w");
    ASSERT_NE(w, nullptr) << c.text;
    EXPECT_NE(ast.items[w->parent].kind, ItemKind::Covergroup) << c.text;
    // The unclosed coverpoint still yields its check row, exactly once.
    ASSERT_EQ(ast.checks.size(), 1u) << c.text;
  }
}

}  // namespace
}  // namespace zandrel::parser
