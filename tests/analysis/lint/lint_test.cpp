// The lint run of one file: which runs do nothing, the notes on incomplete
// runs, the step budget and cancellation, the order of findings and what a
// report keeps.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "analysis/lint/lint.h"
#include "analysis/select.h"
#include "analysis/lint/fixture.h"

namespace zandrel::lint {
namespace {

using testing::LintWorld;
using testing::ScriptedRule;
using testing::Source;

// Each test that builds this text also supplies /ws/bus_defs.svh, so the include on its first line
// resolves; a new test has to do the same.
constexpr std::string_view kDriverText =
    "`include \"bus_defs.svh\"\n"
    "package drv_pkg;\n"
    "  class drv;\n"
    "    int count;\n"
    "    function void bump();\n"
    "      count = count + 1;\n"
    "    endfunction : bump\n"
    "  endclass : drv\n"
    "endpackage : drv_pkg\n";

struct RunShapeCase {
  const char* name;
  FileScope scope;
  bool in_unit;
  bool linted;
  bool has_context;
};

TEST(LintRun, ShapeOfRunsThatDoLittle) {
  LintWorld lw;
  // The last field, false, keeps a file from being compiled on its own. The header still reaches a
  // unit through the include in drv_pkg.sv, while nothing includes notes.sv, so it serves as the
  // file in no unit.
  const world::World w = lw.build({{"/ws/bus_defs.svh", "`define BUS_W 8\n", false},
                                   {"/ws/drv_pkg.sv", std::string(kDriverText)},
                                   {"/ws/notes.sv", "module notes; endmodule\n", false}});
  const FileId drv = lw.file("/ws/drv_pkg.sv");
  const FileId loose = lw.file("/ws/notes.sv");

  FileScope not_linted = testing::scope_all_rules();
  not_linted.decision = NotLinted{"excluded"};
  FileScope disabled = testing::scope_all_rules();
  disabled.enabled = false;
  FileScope all_off = testing::scope_all_rules();
  for (auto& [id, setting] : all_off.rules) setting.level = LintLevel::Off;

  // An excluded file is not linted at all. A disabled scope or a file without a unit counts as
  // linted but has no context. With each rule off by itself the run gets further: unit and context
  // are there, and the findings are still empty.
  const std::vector<RunShapeCase> cases = {
      {"not linted", not_linted, true, false, false},
      {"lint switched off", disabled, true, true, false},
      {"file in no unit", testing::scope_all_rules(), false, true, false},
      {"every rule off", all_off, true, true, true},
  };
  for (const RunShapeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const FileLintResult r = lint_file(w, c.in_unit ? drv : loose, c.scope);
    EXPECT_EQ(r.linted, c.linted);
    EXPECT_EQ(r.context.has_value(), c.has_context);
    EXPECT_EQ(r.unit.has_value(), c.has_context);
    EXPECT_TRUE(r.findings.empty());
    EXPECT_TRUE(r.incomplete.empty());
    EXPECT_TRUE(r.unknown.empty());
  }
  // With every rule off the unit and its context are filled in, and no facts
  // were built for the file.
  const FileLintResult off = lint_file(w, drv, all_off);
  EXPECT_EQ(off.unit, std::optional<world::UnitId>(1));
  EXPECT_EQ(off.context, select::context_ref(w, 1));
  // The cache belongs to the World that the runs above shared, so a missing or empty one shows
  // that none of them built facts. The check has to stay ahead of the run below, whose enabled
  // rule may fill the cache.
  const auto& caches = w.file_classes->value;
  EXPECT_TRUE(caches == nullptr || caches->file_facts.empty());
  // A unit given by the caller is the one linted in.
  FileScope one = testing::scope_with({"end-label"});
  EXPECT_EQ(lint_file(w, lw.file("/ws/bus_defs.svh"), one, 1).unit, std::optional<world::UnitId>(1));
}

TEST(LintRun, NoteOnSyntaxErrorsAndEncryptedCode) {
  LintWorld lw;
  const world::World w = lw.build({
      {"/ws/broken.sv", "module broken;\n  logic a\n  assign a = ;\nendmodule\n"},
      {"/ws/both.sv",
       "module both;\n  logic a\n  assign a = ;\nendmodule\n`pragma protect begin_protected\n`pragma protect key_block\nXYZ\n"
       "`pragma protect end_protected\n"},
      {"/ws/sealed.sv",
       "module sealed;\nendmodule\n`pragma protect begin_protected\n`pragma protect data_block\nQWERTY\n"
       "`pragma protect end_protected\n"},
      {"/ws/clean.sv", "module clean;\nendmodule\n"},
      // Code left out by `ifdef inside a module, a package, a class and a
      // function: every rule sees what is compiled, nothing is hidden.
      {"/ws/skipped.sv",
       "module skipped;\n`ifdef FOO\n  logic a;\n`endif\nendmodule : skipped\n"
       "package cfg_pkg;\n`ifndef SYNTHESIS\n  int unsigned seed;\n`endif\n"
       "  class cfg;\n`ifdef USE_COV\n    bit cov_on;\n`endif\n"
       "    function void build();\n`ifdef DEBUG_CFG\n      $display(\"build\");\n`endif\n"
       "    endfunction : build\n  endclass : cfg\nendpackage : cfg_pkg\n"},
      {"/ws/vendor_ip.sv",
       "module vendor_ip(input logic clk);\n`protected\nMZ@3^9QF0ALK=;0R\n`endprotected\nendmodule : vendor_ip\n"},
  });
  const rules::RuleMeta tree_meta = testing::test_meta("tree-rule");
  // The true marks a rule that works on text. Syntax errors give a note under the name lint when a
  // rule without this mark runs, and none when the text rule runs alone.
  const rules::RuleMeta text_meta = testing::test_meta("text-rule", true);
  const ScriptedRule tree_rule(tree_meta, [](LintContext&) {});
  // Setting stop_reason by hand imitates a rule that ran out of steps; the run turns it into a
  // note under the rule's ID. The note is expected in each row, so the text rule runs on broken
  // and encrypted files too.
  const ScriptedRule text_rule(text_meta, [](LintContext& c) { c.stop_reason = "budget"; });
  const std::vector<const rules::Rule*> both = {&text_rule, &tree_rule};
  const std::vector<const rules::Rule*> text_only = {&text_rule};
  const FileScope scope = testing::scope_with({"tree-rule", "text-rule"});

  struct Case {
    const char* file;
    const std::vector<const rules::Rule*>* rules;
    std::vector<IncompleteNote> notes;
  };
  // both.sv has a syntax error and an encrypted block but expects a single lint note: the syntax
  // errors win. The lint note comes first although the text rule leads the list.
  const std::vector<Case> cases = {
      {"/ws/broken.sv", &both, {{"lint", "syntax errors in the file"}, {"text-rule", "budget"}}},
      {"/ws/both.sv", &both, {{"lint", "syntax errors in the file"}, {"text-rule", "budget"}}},
      {"/ws/sealed.sv", &both, {{"lint", "encrypted code in the file"}, {"text-rule", "budget"}}},
      {"/ws/broken.sv", &text_only, {{"text-rule", "budget"}}},
      {"/ws/clean.sv", &both, {{"text-rule", "budget"}}},
      {"/ws/skipped.sv", &both, {{"text-rule", "budget"}}},
      {"/ws/vendor_ip.sv", &both, {{"lint", "encrypted code in the file"}, {"text-rule", "budget"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.rules == &both ? " with a tree rule" : " text rules only"));
    const FileLintResult r = lint_file_with_rules(w, lw.file(c.file), scope, std::nullopt, *c.rules);
    EXPECT_EQ(r.incomplete, c.notes);
  }
}

TEST(LintRun, StepBudgetAndCancellation) {
  LintWorld lw;
  world::World w = lw.build({{"/ws/drv_pkg.sv", std::string(kDriverText)}, {"/ws/bus_defs.svh", "", false}});
  const FileId file = lw.file("/ws/drv_pkg.sv");
  const Span at{file, 10, 12};
  const rules::RuleMeta long_meta = testing::test_meta("long-rule");
  const rules::RuleMeta short_meta = testing::test_meta("short-rule");
  std::uint64_t long_steps = 0;
  std::uint64_t short_steps = 0;
  // This rule has no end of its own: it loops until step() returns false, for the budget or for
  // cancellation. It reports on its third step, to show that findings made before a stop are kept.
  const ScriptedRule long_rule(long_meta, [&](LintContext& c) {
    while (c.step())
      if (c.steps == 3) rules::report(c, std::nullopt, at, "early");
    long_steps = c.steps;
  });
  const ScriptedRule short_rule(short_meta, [&](LintContext& c) {
    for (int i = 0; i < 100; ++i)
      if (!c.step()) return;
    rules::report(c, std::nullopt, at, "finished");
    short_steps = c.steps;
  });
  const std::vector<const rules::Rule*> list = {&long_rule, &short_rule};
  const FileScope scope = testing::scope_with({"long-rule", "short-rule"});

  FileLintResult r = lint_file_with_rules(w, file, scope, std::nullopt, list);
  // The step that is refused is counted as well, hence one more than the budget. The short rule
  // still finishes after this one, so the steps of one rule are not charged to the next.
  EXPECT_EQ(long_steps, kStepBudget + 1);
  EXPECT_EQ(r.incomplete, (std::vector<IncompleteNote>{{"long-rule", "budget"}}));
  ASSERT_EQ(r.findings.size(), 2u);
  // Both findings have the same span, so the rule ID decides the order and long-rule comes before
  // short-rule.
  EXPECT_EQ(r.findings[0].message, "early");

  // The flag is already set when the run starts, but step() acts on it when the count reaches
  // kCancelPollInterval. The long rule stops at exactly that count, while the short one is done
  // after 100 steps and is not stopped. The test therefore needs an interval greater than 100.
  w.cancel = std::make_shared<std::atomic<bool>>(true);
  r = lint_file_with_rules(w, file, scope, std::nullopt, list);
  EXPECT_EQ(long_steps, kCancelPollInterval);
  EXPECT_EQ(short_steps, 100u);
  EXPECT_EQ(r.incomplete, (std::vector<IncompleteNote>{{"long-rule", "cancelled"}}));
  // short_steps was 100 after the first run too, so the second finding is what proves that the
  // short rule ran again after the long one was cancelled.
  EXPECT_EQ(r.findings.size(), 2u);
}

TEST(LintRun, FindingsSortByStartEndAndRuleIdKeepingReportOrder) {
  LintWorld lw;
  const world::World w = lw.build({{"/ws/drv_pkg.sv", std::string(kDriverText)}, {"/ws/bus_defs.svh", "", false}});
  const FileId file = lw.file("/ws/drv_pkg.sv");
  const rules::RuleMeta b_meta = testing::test_meta("b-rule");
  const rules::RuleMeta a_meta = testing::test_meta("a-rule");
  const rules::RuleMeta ab_meta = testing::test_meta("a-rule-b");
  // The four reports come out of order. Start 5 sorts first although its end, 50, is the largest;
  // among those starting at 30, end 35 precedes 40; the two equal spans keep their report order,
  // second before third.
  const ScriptedRule b_rule(b_meta, [&](LintContext& c) {
    rules::report(c, std::nullopt, {file, 30, 40}, "b second");
    rules::report(c, std::nullopt, {file, 30, 35}, "b shorter");
    rules::report(c, std::nullopt, {file, 30, 40}, "b third");
    rules::report(c, std::nullopt, {file, 5, 50}, "b first");
  });
  const ScriptedRule a_rule(a_meta, [&](LintContext& c) { rules::report(c, "sub", {file, 30, 40}, "a"); });
  const ScriptedRule ab_rule(ab_meta, [&](LintContext& c) { rules::report(c, std::nullopt, {file, 30, 40}, "ab"); });
  // The list order differs from the ID order, so a-rule, a-rule-b, b-rule at the shared span 30 to
  // 40 must come from sorting. The shorter ID goes before the one that extends it.
  const std::vector<const rules::Rule*> list = {&b_rule, &ab_rule, &a_rule};
  FileScope scope = testing::scope_with({"b-rule", "a-rule", "a-rule-b"});
  scope.rules["a-rule"].level = LintLevel::Error;
  const FileLintResult r = lint_file_with_rules(w, file, scope, std::nullopt, list);
  std::vector<std::string> order;
  for (const Finding& f : r.findings) order.push_back(std::string(f.rule) + ": " + f.message);
  EXPECT_EQ(order, (std::vector<std::string>{"b-rule: b first", "b-rule: b shorter", "a-rule: a", "a-rule-b: ab",
                                             "b-rule: b second", "b-rule: b third"}));
  EXPECT_EQ(r.findings[2].level, LintLevel::Error);
  EXPECT_EQ(r.findings[2].subcheck, std::optional<std::string_view>("sub"));
  EXPECT_EQ(r.findings[0].level, LintLevel::Warning);
  EXPECT_FALSE(r.findings[0].suppressed.has_value());
}

TEST(LintRun, ReportsStayInTheLintedFile) {
  LintWorld lw;
  const world::World w = lw.build({{"/ws/bus_defs.svh", "`define BUS_W 8\n", false},
                                   {"/ws/drv_pkg.sv", std::string(kDriverText)}});
  const FileId file = lw.file("/ws/drv_pkg.sv");
  const FileId header = lw.file("/ws/bus_defs.svh");
  const rules::RuleMeta meta = testing::test_meta("place-rule");
  const ScriptedRule rule(meta, [&](LintContext& c) {
    // This one is dropped: its span lies in the header, and being included by the linted file is
    // not enough to keep it.
    rules::report(c, std::nullopt, {header, 0, 7}, "in the included file");
    LintFix here{"here", {{{file, 0, 1}, "x"}}, true};
    // One edit of this fix is in the header, so the whole fix goes, not just that edit. The fix
    // without edits stays, as nothing in it touches another file.
    LintFix there{"there", {{{file, 2, 3}, "y"}, {{header, 0, 1}, "z"}}, false};
    LintFix nothing{"nothing", {}, false};
    rules::report_with(c, std::nullopt, {file, 0, 8}, std::string("with fixes"),
                       {{{header, 0, 7}, "the define"}, {{file, 9, 10}, "local"}}, {here, there, nothing});
    // Indexes 0, 5, 10, 15 and 20 fall in the header and the other 20 in the linted file. All 25
    // are counted, but samples are kept for the linted file alone, which gives the 20 below.
    for (int i = 0; i < 25; ++i) rules::count_unknown_at(c, "macro", {i % 5 == 0 ? header : file, 1, 2});
    // Without a place there is nothing to sample, so this adds to the counts and the samples all
    // keep the reason macro.
    rules::count_unknown(c, "class ancestry");
  });
  const std::vector<const rules::Rule*> list = {&rule};
  const FileLintResult r = lint_file_with_rules(w, file, testing::scope_with({"place-rule"}), std::nullopt, list);
  ASSERT_EQ(r.findings.size(), 1u);
  const Finding& f = r.findings[0];
  EXPECT_EQ(f.message, "with fixes");
  ASSERT_EQ(f.fixes.size(), 2u);
  EXPECT_EQ(f.fixes[0].title, "here");
  EXPECT_TRUE(f.fixes[0].preferred);
  EXPECT_EQ(f.fixes[1].title, "nothing");
  // Related places are not held to the linted file: the one in the header stays.
  ASSERT_EQ(f.related.size(), 2u);
  EXPECT_EQ(f.related[0].span.file, header);

  EXPECT_EQ(r.unknown.at({"place-rule", "macro"}), 25u);
  EXPECT_EQ(r.unknown.at({"place-rule", "class ancestry"}), 1u);
  ASSERT_EQ(r.unknown_samples.size(), 20u);
  for (const UnknownSample& s : r.unknown_samples) {
    EXPECT_EQ(s.span.file, file);
    EXPECT_EQ(s.rule, "place-rule");
    EXPECT_EQ(s.reason, "macro");
  }
}

TEST(LintRun, UnknownCountsAreKeyedByReasonText) {
  LintWorld lw;
  const world::World w = lw.build({{"/ws/drv_pkg.sv", std::string(kDriverText)}, {"/ws/bus_defs.svh", "", false}});
  const FileId file = lw.file("/ws/drv_pkg.sv");
  const rules::RuleMeta meta = testing::test_meta("reason-rule");
  const ScriptedRule rule(meta, [&](LintContext& c) {
    // Two texts with equal contents at different addresses count as one.
    const std::string first = "unresolved name";
    const std::string second = "unresolved name";
    // Static, so the texts outlive the callback and can still be read through the result after the
    // run. Two string objects are needed because equal literals may share one address, which would
    // hide a comparison by pointer.
    static const std::string kept_first = first;
    static const std::string kept_second = second;
    rules::count_unknown(c, kept_first);
    rules::count_unknown(c, kept_second);
  });
  const std::vector<const rules::Rule*> list = {&rule};
  const FileLintResult r = lint_file_with_rules(w, file, testing::scope_with({"reason-rule"}), std::nullopt, list);
  ASSERT_EQ(r.unknown.size(), 1u);
  EXPECT_EQ(r.unknown.begin()->second, 2u);
}

}  // namespace
}  // namespace zandrel::lint
