// cast-as-task and display-in-uvm-class: which statements and system tasks
// they report, the $cast result fix, and the classes whose ancestry decides.
// Also the five statement rules over the clean fixture testbench.
#include "analysis/lint/rules/wuxo_simple.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "analysis/ide/diagnostics/diagnostics.h"
#include "analysis/lint/facts/facts.h"
#include "analysis/lint/rules/rules.h"
#include "analysis/lint/fixture.h"
#include "project/fs_fixture.h"

namespace zandrel::wuxo_simple {
namespace {

using lint::testing::fixture_uvm_sources;
using lint::testing::LintWorld;
using lint::testing::Source;

// The span is a half-open range of offsets into the file's stored text, so the length is end minus
// start. The shared pointer keeps that text alive until the substring is copied out.
std::string simple_text_at(const world::World& w, Span span) {
  const std::shared_ptr<const std::string> text = world::source_file(w, span.file)->text;
  return text->substr(span.start, span.end - span.start);
}

// "<text at the span>: <message>" per finding, then "fix: <replacement>" for
// a finding with a fix; "? <reason> at <text>" per sample.
std::vector<std::string> simple_run(const world::World& w, FileId file, world::UnitId unit, std::string_view rule) {
  // Only the named rule is in scope, so a finding from another rule cannot slip into the expected
  // lines.
  const lint::FileLintResult r = lint::lint_file(w, file, lint::testing::scope_with({rule}), unit);
  EXPECT_TRUE(r.incomplete.empty());
  std::vector<std::string> out;
  for (const lint::Finding& f : r.findings) {
    out.push_back(simple_text_at(w, f.span) + ": " + f.message);
    // Replacement lines follow directly after their finding, so a finding with no "fix:" line
    // below it is one that offers none. Only the text of the first edit is rendered, and at(0)
    // throws if a fix carries no edit.
    for (const lint::LintFix& fix : f.fixes) {
      EXPECT_EQ(fix.title, "Check the result of $cast");
      EXPECT_FALSE(fix.preferred);
      out.push_back("fix: " + fix.edits.at(0).new_text);
    }
  }
  // The undecidable places are counted apart from their samples. If the totals differed, some
  // places would have a count but no "? " line, and the comparison in the caller would miss them.
  std::uint32_t counted = 0;
  for (const auto& [key, count] : r.unknown) counted += count;
  EXPECT_EQ(counted, r.unknown_samples.size());
  for (const lint::UnknownSample& s : r.unknown_samples)
    out.push_back("? " + std::string(s.reason) + " at " + simple_text_at(w, s.span));
  return out;
}

// Puts the UVM sources ahead of the project's, so the library is unit 1 and a single project file
// is unit 2, the number the tests pass to simple_run. The caller owns lw because it needs it
// afterwards to turn paths into file ids.
world::World simple_world(LintWorld& lw, std::vector<Source> sources) {
  lw.include_dirs = {std::string(lint::testing::kFixtureUvmFolder)};
  std::vector<Source> all = fixture_uvm_sources();
  all.insert(all.end(), sources.begin(), sources.end());
  return lw.build(all);
}

// Holds eight $cast calls, of which four are bare statements. The other four use the result in an
// expression, an assignment or a condition, or drop it openly with void'. The classes have no UVM
// base, so only the line put in place of %MACROS% ties the file to UVM.
constexpr std::string_view kCastScoreboard = R"sv(%MACROS%
class sb_item;
  bit [31:0] addr;
endclass

class sb_read extends sb_item;
  bit [31:0] data;
endclass

class sb_checker;
  sb_read rd;
  bit ok;

  function sb_item pick(sb_item it);
    return it;
  endfunction

  function void check(sb_item item, bit strict);
    $cast(rd, item);
    $cast(rd, pick(item));
    $cast(rd, item) || strict;
    ok = $cast(rd, item);
    if ($cast(rd, item)) ok = 1;
    void'($cast(rd, item));
    if (strict) $cast(rd, item);
    $cast(rd,
          item);
  endfunction
endclass
)sv";

// The 8 is the length of "%MACROS%". Both substitutes are a single line, so the two variants
// differ in that line alone.
std::string simple_scoreboard(bool uvm_macros) {
  std::string text(kCastScoreboard);
  text.replace(text.find("%MACROS%"), 8, uvm_macros ? "`include \"uvm_macros.svh\"" : "// no UVM here");
  return text;
}

// Runs the same scoreboard with and without the macro include. The findings must be the same both
// times, while the reporting call inside the replacement has to follow what the file can use.
TEST(CastAsTask, OnlyTheBareCallStatement) {
  const std::string message =
      ": $cast called as a task: call it as a function and report a failure (if (!$cast(...)) `uvm_fatal(...))";
  for (bool uvm : {true, false}) {
    SCOPED_TRACE(uvm ? "with the UVM macros" : "without them");
    LintWorld lw;
    const world::World w = simple_world(lw, {{"/ws/tb/sb.sv", simple_scoreboard(uvm)}});
    // The $fatal form ends in a semicolon and the `uvm_fatal form does not, since that macro
    // expands to a complete begin/end block. The reported span includes the statement's own
    // semicolon, so the replacement has to supply whatever ending it needs.
    const auto checked = [&](std::string_view call) {
      return uvm ? "if (!" + std::string(call) + ") `uvm_fatal(\"CAST\", \"$cast failed\")"
                 : "if (!" + std::string(call) + ") $fatal(1, \"$cast failed\");";
    };
    // Findings come in source order. In the third one, begin and end around the new if keep an
    // else after the outer if from pairing with the inserted one.
    EXPECT_EQ(simple_run(w, lw.file("/ws/tb/sb.sv"), 2, "cast-as-task"),
              (std::vector<std::string>{
                  "$cast(rd, item);" + message,
                  "fix: " + checked("$cast(rd, item)"),
                  "$cast(rd, pick(item));" + message,
                  "fix: " + checked("$cast(rd, pick(item))"),
                  // The branch of an if is wrapped.
                  "$cast(rd, item);" + message,
                  "fix: begin " + checked("$cast(rd, item)") + " end",
                  // Over two lines: found, without a fix.
                  "$cast(rd,\n          item);" + message,
              }));
  }
}

#ifdef ZANDREL_CORPORA

// An agent package over the real UVM 1.2 that includes its item and its
// sequence; the sequence casts a clone and randomizes it without checking
// either result.
constexpr std::string_view kCastAgentPackage = R"sv(package bus_agent_pkg;
  import uvm_pkg::*;
  `include "uvm_macros.svh"

  `include "bus_item.svh"
  `include "bus_seq.svh"
endpackage : bus_agent_pkg
)sv";

// Not listed in the build file: it is compiled only through the package's include, which comes
// before the sequence because bus_seq names bus_item as its parameter.
constexpr std::string_view kCastAgentItem = R"sv(`ifndef BUS_ITEM_SVH
`define BUS_ITEM_SVH
class bus_item extends uvm_sequence_item;
  `uvm_object_utils(bus_item)
  rand bit [31:0] addr;

  function new(string name = "bus_item");
    super.new(name);
  endfunction : new
endclass : bus_item
`endif
)sv";

// clone() returns a uvm_object handle, so a $cast is needed to get back to bus_item. Both that
// call and item.randomize() stand as bare statements, giving two neighbouring rules something to
// report in one body.
constexpr std::string_view kCastAgentSequence = R"sv(`ifndef BUS_SEQ_SVH
`define BUS_SEQ_SVH
class bus_seq extends uvm_sequence #(bus_item);
  `uvm_object_utils(bus_seq)

  function new(string name = "bus_seq");
    super.new(name);
  endfunction : new

  task body();
    bus_item item;
    uvm_sequence_item proto;
    proto = bus_item::type_id::create("proto");
    $cast(item, proto.clone());
    item.randomize();
    start_item(item);
    finish_item(item);
  endtask : body
endclass : bus_seq
`endif
)sv";

// The sequence file's problems and its findings under every rule, as
// "<rule>: <text at the span>" lines.
struct CastAgentRun {
  // Messages of the diagnostics run, kept apart from lint findings so the test can tell whether
  // the file still compiles.
  std::vector<std::string> problems;
  std::vector<std::string> findings;
  // The same findings in the same order as the lines above, with the spans and edits needed to
  // rewrite the source.
  std::vector<lint::Finding> raw;
};

// Loads the folder from disk on each call, so a second run sees a sequence file rewritten in
// between.
CastAgentRun simple_agent_run(const std::string& root) {
  const world::World w = lint::testing::load_folder(root);
  CastAgentRun run;
  for (FileId file : world::compiled_files(w)) {
    // Findings in the UVM sources and the other agent files are left out. If no path matched, the
    // run would come back empty without an error here; the caller's check of the replacements
    // would then fail.
    if (!world::store_path(w, file).ends_with("/bus_seq.svh")) continue;
    for (const Problem& p : diagnostics::file_problems(w, file, false)) run.problems.push_back(p.message);
    const lint::FileLintResult r = lint::lint_file(w, file, lint::testing::scope_all_rules());
    EXPECT_TRUE(r.incomplete.empty());
    for (const lint::Finding& f : r.findings) {
      run.findings.push_back(std::string(f.rule) + ": " + simple_text_at(w, f.span));
      run.raw.push_back(f);
    }
  }
  return run;
}

// The $cast fix in a sequence that an agent package includes writes
// `uvm_fatal, as the randomize() fix on the next line does; the fixed file
// compiles as before and no rule finds anything new in it.
TEST(CastAsTask, FixInAnAgentSequenceOverTheRealUvm) {
  zandrel::testing::TempDir dir;
  const std::string uvm = std::string(ZANDREL_CORPORA) + "/uvm-1.2/src";
  // Source order matters: uvm_pkg.sv is listed before the agent package that imports it. The item
  // and the sequence are found through +incdir+agent.
  dir.file(".zandrel/default.build",
           "+incdir+" + uvm + "\n" + uvm + "/uvm_pkg.sv\n+incdir+agent\nagent/bus_agent_pkg.sv\n");
  dir.file("agent/bus_agent_pkg.sv", kCastAgentPackage);
  dir.file("agent/bus_item.svh", kCastAgentItem);
  dir.file("agent/bus_seq.svh", kCastAgentSequence);
  const std::string root = std::filesystem::weakly_canonical(dir.path()).string();

  const CastAgentRun before = simple_agent_run(root);
  // The starting file must be free of problems, or the same check after the rewrite would not show
  // that the edit kept it compiling.
  EXPECT_EQ(before.problems, std::vector<std::string>{});
  // Edit spans are offsets into the original text. Using them on this copy works because the
  // sequence has one $cast; a second replacement would need its offsets shifted by the first.
  std::string fixed(kCastAgentSequence);
  std::vector<std::string> replacements;
  for (const lint::Finding& f : before.raw) {
    // Both rules' replacements are collected for comparison, but only the $cast one is applied.
    if (f.rule != "cast-as-task" && f.rule != "randomize-result-discarded") continue;
    ASSERT_EQ(f.fixes.size(), 1u) << f.rule;
    ASSERT_EQ(f.fixes[0].edits.size(), 1u) << f.rule;
    replacements.push_back(f.fixes[0].edits[0].new_text);
    if (f.rule == "cast-as-task") {
      const lint::LintEdit& edit = f.fixes[0].edits[0];
      fixed.replace(edit.span.start, edit.span.end - edit.span.start, edit.new_text);
    }
  }
  // Both statements stand directly in the task body, so neither replacement is wrapped in begin
  // and end.
  EXPECT_EQ(replacements, (std::vector<std::string>{
                              "if (!$cast(item, proto.clone())) `uvm_fatal(\"CAST\", \"$cast failed\")",
                              "if (!item.randomize()) `uvm_fatal(\"RAND\", \"item.randomize() failed\")",
                          }));

  dir.file("agent/bus_seq.svh", fixed);
  const CastAgentRun after = simple_agent_run(root);
  EXPECT_EQ(after.problems, std::vector<std::string>{});
  // The rewritten file should lose the cast-as-task finding and keep the rest in order, including
  // the one for randomize(), which was left unchanged. The lines hold text rather than offsets, so
  // the longer statement does not disturb the comparison.
  std::vector<std::string> expected;
  for (const std::string& finding : before.findings)
    if (!finding.starts_with("cast-as-task: ")) expected.push_back(finding);
  EXPECT_EQ(after.findings, expected);
}

#endif  // ZANDREL_CORPORA

// Covers a class without a base, one directly under uvm_env, one reaching it through disp_env, and
// one whose base is not declared. $displayx and $infox are near misses that must be ignored, and
// the module's calls lie outside any class.
constexpr std::string_view kDisplayClasses = R"sv(`include "uvm_macros.svh"
package disp_pkg;
  import uvm_pkg::*;

  class plain_stats;
    int n;
    function void show();
      $display("n=%0d", n);
      $displayh(n);
      $info("n=%0d", n);
      $displayx(n);
    endfunction
    extern function void later();
  endclass

  function void plain_stats::later();
    $display("later");
  endfunction

  class disp_env extends uvm_env;
    function new(string name, uvm_component parent);
      super.new(name, parent);
    endfunction
    task run_phase(uvm_phase phase);
      $write("env running");
      $infox("not a report task");
    endtask
  endclass

  class disp_leaf extends disp_env;
    function new(string name, uvm_component parent);
      super.new(name, parent);
    endfunction
    function void report_phase(uvm_phase phase);
      $strobeh(1);
    endfunction
  endclass

  class lost_base extends nowhere_base;
    function void f();
      $write("a");
      $error("b");
      $display("c");
    endfunction
  endclass
endpackage

module disp_top;
  function void tell();
    $display("module function");
  endfunction
  initial $display("initial block");
endmodule
)sv";

TEST(DisplayInUvmClass, DisplayInClassesAndReportTasksInUvmClasses) {
  LintWorld lw;
  const world::World w = simple_world(lw, {{"/ws/tb/disp.sv", std::string(kDisplayClasses)}});
  // Message for the $display family, which is reported in a class whatever its ancestry.
  const auto any_class = [](std::string_view task) {
    return std::string(task) + ": " + std::string(task) +
           " in a class: report with `uvm_info and the other UVM report macros (or $info/$warning/$error/$fatal "
           "in a UVM-free package)";
  };
  // Message for the other report tasks, which need a class known to descend from UVM.
  const auto uvm_class = [](std::string_view task) {
    return std::string(task) + ": " + std::string(task) +
           " in a UVM class: report with `uvm_info, `uvm_warning, `uvm_error or `uvm_fatal";
  };
  // $info in plain_stats yields nothing because that class has no UVM base. In lost_base the
  // ancestry stays open: the sample is taken at $write, and the later $error adds no second one.
  EXPECT_EQ(simple_run(w, lw.file("/ws/tb/disp.sv"), 2, "display-in-uvm-class"),
            (std::vector<std::string>{
                any_class("$display"),
                any_class("$displayh"),
                any_class("$display"),  // the out-of-block body
                uvm_class("$write"),
                uvm_class("$strobeh"),  // through a project base class
                any_class("$display"),  // still reported where the ancestry is unknown
                "? class ancestry at $write",
            }));
}

// The position is passed by reference and moves on with each call, so the loop resumes after the
// task just returned and ends with it at the end of the range. $display and $writex are passed
// over.
TEST(NextReportTask, WalksTheSecondListOnly) {
  const std::vector<lexer::Token> tokens = lexer::lex("$display(a); $write(b); $info(c); $monitoro(d); $writex(e);", 0);
  std::size_t at = 0;
  std::vector<std::string> seen;
  while (std::optional<ReportTask> t = next_report_task(tokens, at, tokens.size())) seen.push_back(t->text);
  EXPECT_EQ(seen, (std::vector<std::string>{"$write", "$info", "$monitoro"}));
  EXPECT_EQ(at, tokens.size());
  // The walk above left the position at the end, so it must be reset. The tokens of "$display(a);"
  // hold indexes 0 to 4, and the end index 5 is excluded.
  at = 0;
  EXPECT_EQ(next_report_task(tokens, at, 5), std::nullopt);  // the range ends before $write
}

// The clean bus testbench of the lint fixtures: none of the statement rules
// finds or counts anything, and its classes reach the roots they should.
TEST(StatementRules, CleanFixtureTestbench) {
  const std::string root = lint::testing::lint_fixture_path("");
  const world::World w = lint::testing::load_folder(root);
  const lint::FileScope scope = lint::testing::scope_with({"randomize-result-discarded", "randomize-in-assert",
                                                           "cast-as-task", "randomize-void-cast",
                                                           "display-in-uvm-class"});
  std::size_t linted = 0;
  std::optional<world::UnitId> package_unit;
  for (FileId file : world::compiled_files(w)) {
    const std::string path = world::store_path(w, file);
    // Limits the check to the testbench folder; other compiled files in the fixture tree are not
    // expected to be clean here.
    if (path.find("/lint/tb/") == std::string::npos) continue;
    const lint::FileLintResult r = lint::lint_file(w, file, scope);
    ++linted;
    // The message is streamed only when the expectation fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(r.findings.empty()) << path << ": " << r.findings.front().message;
    EXPECT_TRUE(r.unknown.empty()) << path;
    EXPECT_TRUE(r.incomplete.empty()) << path;
    // Remembers the unit in which this included file was linted, because the class lookups below
    // need it.
    if (path.ends_with("/bus_item.svh")) package_unit = r.unit;
  }
  // Guards against a path filter that matches too little, which would let the loop pass without
  // checking anything.
  EXPECT_GE(linted, 9u);
  ASSERT_TRUE(package_unit.has_value());

  // Sequence items and sequences must resolve to the object root, while the driver, monitor, agent
  // and test must resolve to the component root.
  const std::vector<std::pair<std::string_view, facts::UvmRootKind>> roots = {
      {"bus_item", facts::UvmRootKind::Object},     {"bus_seq", facts::UvmRootKind::Object},
      {"bus_driver", facts::UvmRootKind::Component}, {"bus_monitor", facts::UvmRootKind::Component},
      {"bus_agent", facts::UvmRootKind::Component},  {"bus_test", facts::UvmRootKind::Component},
  };
  for (const auto& [name, root_kind] : roots) {
    const ast::ItemId cls = lint::testing::find_item(w, *package_unit, ast::ItemKind::Class, name);
    // Stops before the ancestry query, which needs a class that was found.
    ASSERT_NE(cls, ast::kNoItem) << name;
    const auto ancestry = facts::class_ancestry(w, *package_unit, cls);
    EXPECT_EQ(ancestry->root(), root_kind) << name;
    ASSERT_NE(ancestry->classes(), nullptr) << name;
  }
}

}  // namespace
}  // namespace zandrel::wuxo_simple
