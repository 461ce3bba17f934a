// The randomize rules: the token-level call test, which calls reach the
// built-in randomize, the findings of randomize-result-discarded,
// randomize-in-assert and randomize-void-cast with their undecided places,
// the result-check fix, repeated inclusion and the step budget.
#include "analysis/lint/rules/randomize.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "analysis/lint/facts/facts.h"
#include "analysis/lint/rules/rules.h"
#include "analysis/lint/fixture.h"

namespace zandrel::randomize {
namespace {

using lint::testing::fixture_uvm_sources;
using lint::testing::LintWorld;
using lint::testing::Source;

// The findings of one rule as "<text at the span>: <message>", plus its
// undecided places as "? <reason> [at <text>]".
struct RuleRun {
  std::vector<std::string> findings;
  std::vector<std::string> unknown;
  // The findings as the linter returned them, in the same order as the strings, for tests that
  // need offsets or fixes.
  std::vector<lint::Finding> raw;
};

// A span's end is exclusive, so its length is end minus start. The local shared pointer keeps the
// source text alive until substr has copied the piece out.
std::string rnd_text_at(const world::World& w, Span span) {
  const std::shared_ptr<const std::string> text = world::source_file(w, span.file)->text;
  return text->substr(span.start, span.end - span.start);
}

// Lints with a scope holding just the named rule, so another rule's findings cannot mix into the
// lists. The run must also finish: a non-empty incomplete list fails the calling test, though
// whatever was gathered is still returned.
RuleRun rnd_run(const world::World& w, FileId file, world::UnitId unit, std::string_view rule) {
  const lint::FileLintResult r = lint::lint_file(w, file, lint::testing::scope_with({rule}), unit);
  EXPECT_TRUE(r.incomplete.empty());
  RuleRun out;
  for (const lint::Finding& f : r.findings) out.findings.push_back(rnd_text_at(w, f.span) + ": " + f.message);
  // Each count is unrolled into that many equal entries, and the samples then follow as entries of
  // their own. A place that is both counted and sampled therefore appears twice: the one
  // ghost.randomize() statement gives "? unresolved receiver" and "? unresolved receiver at
  // randomize". A reason without a sample, such as "macro", leaves just the counted entry.
  for (const auto& [key, count] : r.unknown)
    for (std::uint32_t i = 0; i < count; ++i) out.unknown.push_back("? " + std::string(key.second));
  for (const lint::UnknownSample& s : r.unknown_samples)
    out.unknown.push_back("? " + std::string(s.reason) + " at " + rnd_text_at(w, s.span));
  out.raw = r.findings;
  return out;
}

std::vector<lexer::Token> rnd_lex(std::string_view text) { return lexer::lex(text, 0); }

// The number in each expected call is the index of the randomize token, with white space not
// counted. In "a.b[i].randomize()" the tokens a . b [ i ] . take 0 to 6, so randomize is 7. The
// last field is true just for the row whose receiver is a macro use.
TEST(RandomizeCallShape, WholeStatementCalls) {
  struct Case {
    const char* text;
    // Empty when the tokens are not one whole randomize call, with or without a with clause.
    std::optional<RandomizeCall> call;
  };
  using R = RandomizeReceiver;
  // The receiver kind follows the first name of the chain: "this.tr.randomize()" counts as
  // ThisOrSuper even though the object randomized is tr. A call on a function's result, as in
  // get_item(3), is still an Object.
  const std::vector<Case> cases = {
      {"obj.randomize()", RandomizeCall{2, R::Object, false}},
      {"randomize", RandomizeCall{0, R::Bare, false}},
      {"randomize()", RandomizeCall{0, R::Bare, false}},
      {"this.tr.randomize() with { x > 0; }", RandomizeCall{4, R::ThisOrSuper, false}},
      {"super.randomize()", RandomizeCall{2, R::ThisOrSuper, false}},
      {"std::randomize(a, b)", RandomizeCall{2, R::Std, false}},
      {"a.b[i].randomize() with (len) { len < 4; }", RandomizeCall{7, R::Object, false}},
      {"`ITEM.randomize()", RandomizeCall{2, R::Object, true}},
      {"get_item(3).randomize()", RandomizeCall{5, R::Object, false}},
      // Not the whole statement, or not a receiver of names.
      {"x = obj.randomize()", std::nullopt},
      {"foo(obj.randomize())", std::nullopt},
      {"!obj.randomize()", std::nullopt},
      {"obj.randomize() + 1", std::nullopt},
      {"obj.randomize() with x", std::nullopt},
      {"obj.randomize(", std::nullopt},
      {"obj randomize()", std::nullopt},
      {"", std::nullopt},
  };
  // The source text is streamed into the failure message, since the compared structures alone
  // would not tell which row failed.
  for (const Case& c : cases) EXPECT_EQ(bare_randomize_call(rnd_lex(c.text)), c.call) << c.text;
}

// The result is the index just past the token that brings the depth back to zero. For "(a[1)]" the
// depth goes 1, 2, 1, 0 over the four brackets, the last being token 5, hence 6.
TEST(RandomizeCallShape, BracketsShareOneDepth) {
  // ( a [ 1 ) ] : the kinds are not matched, the ")" only lowers the depth.
  EXPECT_EQ(skip_bracketed(rnd_lex("(a[1)]"), 0), 6u);
  // Tokens after the closing bracket are left alone: y is token 3, where a caller would go on
  // reading.
  EXPECT_EQ(skip_bracketed(rnd_lex("{x} y"), 0), 3u);
  // Two brackets open and one closes, so the depth ends at 1 and there is no index to return.
  EXPECT_EQ(skip_bracketed(rnd_lex("(a, (b)"), 0), std::nullopt);
  // Anywhere in the range, in either order; the range's end is exclusive.
  EXPECT_TRUE(assertion_with_randomize(rnd_lex("x; assert (y); randomize"), 0, 8));
  // The text has eight tokens and randomize is the last, index 7. An end of 8 takes it in and an
  // end of 7 leaves it out.
  EXPECT_FALSE(assertion_with_randomize(rnd_lex("x; assert (y); randomize"), 0, 7));
  // This is a test on tokens, not on structure: randomize stands outside the assumption and still
  // counts. A true result therefore says no more than that both words occur in the range.
  EXPECT_TRUE(assertion_with_randomize(rnd_lex("randomize; assume (y)"), 0, 6));
  // Cover does not count as an assertion here, although randomize is in the range.
  EXPECT_FALSE(assertion_with_randomize(rnd_lex("cover (obj.randomize())"), 0, 8));
  // The name must be randomize as a whole token; rand does not match.
  EXPECT_FALSE(assertion_with_randomize(rnd_lex("assert (obj.rand())"), 0, 8));
}

// A sequence package that calls randomize in every shape the rules meet.
constexpr std::string_view kRndPkg = R"sv(`include "uvm_macros.svh"
`define RND_ITEM tr

package rnd_pkg;
  import uvm_pkg::*;

  typedef struct { int a; int b; } pair_t;

  class rnd_item extends uvm_sequence_item;
    `uvm_object_utils(rnd_item)
    rand bit [7:0] len;

    function new(string name = "rnd_item");
      super.new(name);
    endfunction

    function void self_check();
      randomize();
      this.randomize() with {len < 4;};
      super.randomize();
    endfunction
  endclass

  // A class with a randomize of its own, and one that inherits it.
  class own_item;
    function int randomize();
      return 1;
    endfunction
    function void go();
      randomize();
      this.randomize();
    endfunction
  endclass

  class own_child extends own_item;
    function void go_on();
      randomize();
    endfunction
  endclass

  class rnd_seq extends uvm_sequence #(rnd_item);
    `uvm_object_utils(rnd_seq)
    own_child oc;
    pair_t p;
    virtual rnd_if vif;

    function new(string name = "rnd_seq");
      super.new(name);
    endfunction

    task body();
      rnd_item tr;
      int x;
      tr = rnd_item::type_id::create("tr");
      tr.randomize();
      std::randomize(x);
      x = tr.randomize();
      if (!tr.randomize()) `uvm_fatal("RAND", "cannot randomize")
      oc.randomize();
      p.randomize();
      vif.randomize();
      ghost.randomize();
      `RND_ITEM.randomize();
      void'(tr.randomize());
      void'(ghost.randomize());
      void'($cast(oc, tr));
      assert (tr.randomize() with {len < 2;}) else $error("x");
      assume (randomize());
      cover (tr.randomize());
      assert #0 (tr.randomize());
      assert final (tr.randomize());
      assert (tr.randomize() && oc.randomize() && tr.randomize());
      assert (ghost.randomize());
      assert (x > 0);
    endtask
  endclass
endpackage
)sv";

// Gives the virtual interface handle vif in rnd_seq a declared type, so that vif.randomize() has a
// known receiver instead of an undecided one.
constexpr std::string_view kRndIf = "interface rnd_if;\n  logic valid;\nendinterface\n";

// The member order matters: w is initialized by build(), which uses lw, so lw has to be declared,
// and thus constructed, before w. The file ID is looked up in the constructor body, once the
// sources have been added.
struct RndWorld {
  LintWorld lw;
  world::World w;
  FileId file = 0;
  RndWorld() : w(build()) { file = lw.file("/ws/tb/rnd_pkg.sv"); }
  // The include folder is set before building, because rnd_pkg.sv includes uvm_macros.svh. The
  // interface goes in ahead of the package that refers to it.
  world::World build() {
    lw.include_dirs = {std::string(lint::testing::kFixtureUvmFolder)};
    std::vector<Source> sources = fixture_uvm_sources();
    sources.push_back({"/ws/tb/rnd_if.sv", std::string(kRndIf)});
    sources.push_back({"/ws/tb/rnd_pkg.sv", std::string(kRndPkg)});
    return lw.build(sources);
  }
};

// Tied to the order of sources in build(): the worlds that append a single file to the fixture
// sources use unit 2 for it, and here rnd_if.sv comes first, which makes rnd_pkg.sv unit 3. Change
// both together.
constexpr world::UnitId kRndUnit = 3;

// Calls whose result is used, by the assignment to x, by an if, an assertion or a void cast, are
// not discarded and must stay out of the list. So must oc.randomize(), because own_child inherits
// the int randomize() that own_item declares.
TEST(RandomizeResultDiscarded, CallsThatReachTheBuiltinMethod) {
  const RndWorld rw;
  const RuleRun run = rnd_run(rw.w, rw.file, kRndUnit, "randomize-result-discarded");
  const std::string message =
      ": The result of randomize() is discarded: a failed randomization goes unnoticed. Check it (if "
      "(!x.randomize()) `uvm_error(...)) or discard it explicitly with void'(...)";
  // Findings are compared in source order, and each span takes in the with clause and the
  // semicolon. The first three come from rnd_item::self_check, the other two from rnd_seq::body.
  EXPECT_EQ(run.findings, (std::vector<std::string>{
                              "randomize();" + message,
                              "this.randomize() with {len < 4;};" + message,
                              "super.randomize();" + message,
                              "tr.randomize();" + message,
                              "std::randomize(x);" + message,
                          }));
  // The struct and interface receivers and the own randomize give nothing at all.
  EXPECT_EQ(run.unknown, (std::vector<std::string>{"? macro", "? unresolved receiver",
                                                   "? unresolved receiver at randomize"}));
}

// A configuration typed by a mixin base's type parameter: the class below
// the base binds it, so its randomize() is the built-in one; inside the
// generic base the binding is a guess and the place stays undecided.
TEST(RandomizeResultDiscarded, AHandleTypedByABoundTypeParameter) {
  // Both methods hold the same statement on the same inherited handle. In rnd_test the extends
  // clause binds CFG to rnd_cfg, while in mx_base CFG has just its default, uvm_object.
  constexpr std::string_view kMixinPkg = R"sv(package mx_rnd_pkg;
  import uvm_pkg::*;
  virtual class mx_base #(type BASE = uvm_component, type CFG = uvm_object) extends BASE;
    CFG configuration;
    function new(string name, uvm_component parent);
      super.new(name, parent);
    endfunction
    function void reroll();
      configuration.randomize();
    endfunction
  endclass
  class rnd_cfg extends uvm_object;
    rand int len;
    function new(string name = "rnd_cfg");
      super.new(name);
    endfunction
  endclass
  class rnd_test extends mx_base #(uvm_test, rnd_cfg);
    function new(string name, uvm_component parent);
      super.new(name, parent);
    endfunction
    function void build_phase(uvm_phase phase);
      configuration.randomize();
    endfunction
  endclass
endpackage
)sv";
  LintWorld lw;
  lw.include_dirs = {std::string(lint::testing::kFixtureUvmFolder)};
  std::vector<Source> sources = fixture_uvm_sources();
  sources.push_back({"/ws/tb/mx_rnd_pkg.sv", std::string(kMixinPkg)});
  const world::World w = lw.build(sources);
  const RuleRun run = rnd_run(w, lw.file("/ws/tb/mx_rnd_pkg.sv"), 2, "randomize-result-discarded");
  // Stops the test here if the count differs, since the lines below index the first finding.
  ASSERT_EQ(run.raw.size(), 1u);
  EXPECT_EQ(rnd_text_at(w, run.raw[0].span), "configuration.randomize();");
  // The two calls read alike, so the text cannot tell which one was reported; the offset can. The
  // literal is the whole file, so a position found in it is also a file offset.
  EXPECT_GT(run.raw[0].span.start, kMixinPkg.find("class rnd_test"));
  EXPECT_EQ(run.unknown, (std::vector<std::string>{"? unresolved receiver", "? unresolved receiver at randomize"}));
}

// Three statements of rnd_seq::body must give nothing: the cover, which is neither assert nor
// assume, the assert of x > 0, which has no call, and the assert on ghost, which is undecided.
TEST(RandomizeInAssert, ImmediateAssertAndAssumeOnly) {
  const RndWorld rw;
  const RuleRun run = rnd_run(rw.w, rw.file, kRndUnit, "randomize-in-assert");
  const auto named = [](std::string_view kind) {
    return ": randomize() is called inside an " + std::string(kind) +
           ": when assertions are turned off the randomization is skipped too. Call it before and check its result "
           "with if";
  };
  // The span ends at the closing parenthesis, so the else branch of the first assert and the
  // semicolons are left out. An assertion is reported once however many calls it holds: the last
  // row has two calls on tr, and one on oc that reaches own_item's method.
  EXPECT_EQ(run.findings, (std::vector<std::string>{
                              "assert (tr.randomize() with {len < 2;})" + named("assert"),
                              "assume (randomize())" + named("assume"),
                              "assert #0 (tr.randomize())" + named("assert"),
                              "assert final (tr.randomize())" + named("assert"),
                              "assert (tr.randomize() && oc.randomize() && tr.randomize())" + named("assert"),
                          }));
  EXPECT_EQ(run.unknown, (std::vector<std::string>{"? unresolved receiver", "? unresolved receiver at randomize"}));
}

// The cast of $cast(oc, tr) is ignored because the call inside is not randomize. For ghost the
// sample points at the void token, where the other two rules point at randomize.
TEST(RandomizeVoidCast, VoidCastOfTheBuiltinCall) {
  const RndWorld rw;
  const RuleRun run = rnd_run(rw.w, rw.file, kRndUnit, "randomize-void-cast");
  EXPECT_EQ(run.findings, (std::vector<std::string>{
                              "void'(tr.randomize());: void'(randomize()): check the result instead (LNG-10)"}));
  EXPECT_EQ(run.unknown, (std::vector<std::string>{"? unresolved receiver", "? unresolved receiver at void"}));
}

// One class method body around `statement`, in a unit with or without the
// UVM report macros; the replacement text of the result-discarded fix, or
// "no fix".
std::string rnd_fix_of(std::string_view statement, bool uvm_macros) {
  // The include line alone decides whether the report macros are there for the fix to use; the
  // rest of the file is the same in both cases.
  std::string text = uvm_macros ? "`include \"uvm_macros.svh\"\n" : "";
  // These members and the argument c are the names a statement may use. All have declared types,
  // so each receiver can be resolved.
  text +=
      "class fix_item;\n  rand int len;\nendclass\n\nclass fix_user;\n  fix_item obj;\n  fix_item tr;\n"
      "  fix_item tbl[string];\n\n  task run(bit c);\n";
  text += statement;
  text += "\n  endtask\nendclass\n";
  LintWorld lw;
  lw.include_dirs = {std::string(lint::testing::kFixtureUvmFolder)};
  std::vector<Source> sources = fixture_uvm_sources();
  sources.push_back({"/ws/tb/fix_user.sv", text});
  const world::World w = lw.build(sources);
  const RuleRun run = rnd_run(w, lw.file("/ws/tb/fix_user.sv"), 2, "randomize-result-discarded");
  // An unexpected count is returned as text, so the caller's comparison fails and shows the
  // number, and the indexing below is not reached.
  if (run.raw.size() != 1) return "findings: " + std::to_string(run.raw.size());
  if (run.raw[0].fixes.empty()) return "no fix";
  const lint::LintFix& fix = run.raw[0].fixes[0];
  EXPECT_EQ(fix.title, "Check the result of randomize()");
  // The fix is offered without being marked as the preferred one.
  EXPECT_FALSE(fix.preferred);
  EXPECT_EQ(fix.edits.size(), 1u);
  // The edit replaces exactly the reported span, semicolon included, so the new text has to end
  // the statement itself.
  EXPECT_EQ(fix.edits[0].span, run.raw[0].span);
  return fix.edits[0].new_text;
}

TEST(RandomizeResultDiscarded, FixChecksTheResult) {
  struct Case {
    const char* what;
    const char* statement;
    bool uvm;
    const char* replacement;
  };
  // The uvm_fatal form has no trailing semicolon, while the $fatal form needs one. In the branch
  // of an if or else the new if is wrapped in begin and end; a bare one would capture an else that
  // follows, since else binds to the nearest if. In the message string each quote and backslash
  // gets a backslash in front, so the two backslashes in tbl["x\\y"] become four. The call over
  // two lines is still a finding, but comes without a fix.
  const std::vector<Case> cases = {
      {"in begin-end with the UVM macros", "    begin\n      obj.randomize();\n    end", true,
       "if (!obj.randomize()) `uvm_fatal(\"RAND\", \"obj.randomize() failed\")"},
      {"the branch of an if, without them", "    if (c) tr.randomize() with {len < 8;};", false,
       "begin if (!tr.randomize() with {len < 8;}) $fatal(1, \"tr.randomize() failed\"); end"},
      {"after a statement", "    obj = new();\n    obj.randomize();", false,
       "if (!obj.randomize()) $fatal(1, \"obj.randomize() failed\");"},
      {"labelled, right after begin", "    begin\n      lbl: obj.randomize();\n    end", false,
       "if (!obj.randomize()) $fatal(1, \"obj.randomize() failed\");"},
      {"labelled, after else", "    if (c) obj = null;\n    else lbl: obj.randomize();", false,
       "begin if (!obj.randomize()) $fatal(1, \"obj.randomize() failed\"); end"},
      {"quotes and backslashes escaped", "    tbl[\"x\\\\y\"].randomize();", false,
       "if (!tbl[\"x\\\\y\"].randomize()) $fatal(1, \"tbl[\\\"x\\\\\\\\y\\\"].randomize() failed\");"},
      {"over two lines", "    obj.randomize() with {\n      len < 8; };", true, "no fix"},
  };
  for (const Case& c : cases) EXPECT_EQ(rnd_fix_of(c.statement, c.uvm), c.replacement) << c.what;
}

// A header included twice without a guard: the two budgeted rules only
// count it, the void cast is still checked.
TEST(RandomizeRules, RepeatedInclusionIsCountedOnce) {
  LintWorld lw;
  const std::string header =
      "class twice_item;\n  rand int len;\n  function void f();\n    randomize();\n    assert (randomize());\n"
      "    void'(randomize());\n  endfunction\nendclass\n";
  // The false keeps the header from being a unit of its own; it is seen through top.sv, which is
  // unit 1.
  const world::World w = lw.build({{"/ws/twice.svh", header, false},
                                   {"/ws/top.sv", "`include \"twice.svh\"\n`include \"twice.svh\"\n"}});
  const FileId file = lw.file("/ws/twice.svh");
  // Checks the fact the rules depend on first, so that a failure below points at the rules and not
  // at the inclusion tracking.
  EXPECT_TRUE(facts::file_facts(w, 1, file)->repeated_inclusion);
  for (std::string_view rule : {"randomize-result-discarded", "randomize-in-assert"}) {
    const RuleRun run = rnd_run(w, file, 1, rule);
    EXPECT_TRUE(run.findings.empty()) << rule;
    // One entry in all, although the header is read twice. There is no "at" entry either, so the
    // reason is counted without a sample.
    EXPECT_EQ(run.unknown, (std::vector<std::string>{"? repeated inclusion"})) << rule;
  }
  EXPECT_FALSE(rnd_run(w, file, 1, "randomize-void-cast").findings.empty());
}

// Calls the check directly on a context built by hand, because the number of steps already spent
// has to be set before it runs.
TEST(RandomizeRules, StepBudgetAndCancellation) {
  LintWorld lw;
  const world::World built = lw.build({{"/ws/steps.sv",
                                        "class step_item;\n  rand int len;\n"
                                        "  function void a();\n    randomize();\n  endfunction\n"
                                        "  function void b();\n    randomize();\n  endfunction\nendclass\n"}});
  const FileId file = lw.file("/ws/steps.sv");
  const std::shared_ptr<const facts::LintFacts> f = facts::file_facts(built, 1, file);
  ASSERT_EQ(f->bodies.size(), 2u);
  // The steps one body costs, which the second case subtracts from the budget. The two methods
  // differ only in name, so the second body costs the same.
  const std::uint64_t first_body = f->bodies[0].end - f->bodies[0].first + 1;

  struct Case {
    const char* what;
    std::uint64_t steps_before;
    bool cancel;
    std::size_t findings;
    // The reason the check stopped early, or empty when it went through both bodies.
    std::optional<std::string_view> stop;
  };
  // Reaching the budget is allowed and passing it is not. Starting at kStepBudget - first_body,
  // the first body brings the sum to exactly kStepBudget and is checked; the second goes over and
  // stops the run with one finding. The cancel flag is read only when the sum crosses a multiple
  // of 4096: from 4095 the first body crosses it and nothing is reported, while from 1 both short
  // bodies stay below and the set flag goes unnoticed.
  const std::vector<Case> cases = {
      {"within the budget", 0, false, 2, std::nullopt},
      {"the first body reaches the budget exactly, the second passes it", lint::kStepBudget - first_body, false, 1,
       "budget"},
      {"already past the budget", lint::kStepBudget, false, 0, "budget"},
      {"a sum crossing a multiple of 4096 reads the flag", 4096 - 1, true, 0, "cancelled"},
      {"no crossing, no read of the flag", 1, true, 2, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case works on its own copy, so its cancel flag does not carry over into the shared
    // world or the next case. The facts are computed once and reused.
    world::World w = world::plain_copy(built);
    w.cancel = std::make_shared<std::atomic<bool>>(c.cancel);
    lint::LintContext context;
    context.world = &w;
    context.facts = f;
    context.meta = rules::find_rule("randomize-result-discarded");
    context.file = file;
    context.unit = 1;
    context.steps = c.steps_before;
    check_randomize_result_discarded(context);
    EXPECT_EQ(context.findings.size(), c.findings);
    EXPECT_EQ(context.stop_reason, c.stop);
  }
}

}  // namespace
}  // namespace zandrel::randomize
