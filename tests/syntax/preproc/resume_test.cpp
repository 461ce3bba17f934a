// A run that starts again at a resume point of the previous run of a unit
// gives what a run from the start gives: tokens, problems, includes, macro
// uses and definitions, files and the final macro table. The unit includes
// its files at the root (a guarded macro file, classes inside a package,
// one of them inside a conditional);
// each case edits one file and runs the unit again.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "support/memory_source.h"
#include "syntax/preproc/preproc.h"
#include "syntax/preproc/state.h"

namespace zandrel::preproc {
namespace {

const std::map<std::string, std::string> kRunFiles = {
    {"/r/macros.svh",
     "`ifndef MACROS_SVH\n"
     "`define MACROS_SVH\n"
     "`define field(T, N) rand T N;\n"
     "`define WIDTH 8\n"
     "`endif\n"},
    {"/r/a.svh", "class a; `field(int, x) bit [`WIDTH-1:0] w; endclass\n"},
    {"/r/b.svh", "class b; `field(byte, y) endclass\n"},
    {"/r/c.svh",
     "`ifdef B_EXTRA\n"
     "class b_extra; endclass\n"
     "`endif\n"
     "class c; `field(int, z) int q = 8'h`WIDTH; endclass\n"},
    {"/r/top.sv",
     "`include \"macros.svh\"\n"
     "package p;\n"
     "  `include \"a.svh\"\n"
     "  `include \"b.svh\"\n"
     "  `ifndef NO_C\n"
     "  `include \"c.svh\"\n"
     "  `endif\n"
     "  `include \"macros.svh\"\n"
     "  localparam int W = `WIDTH;\n"
     "endpackage\n"},
};

struct RunUnit {
  testing::MemorySource source;
  IncludeSettings settings;
  FileId root = 0;

  RunUnit() {
    for (const auto& [path, text] : kRunFiles) source.add(path, text);
    root = source.file_id("/r/top.sv");
  }
  Preprocessed run(const MacroTable& start) { return preprocess(source, settings, root, start, true, true); }
};

PreviousRun previous_run_of(const Preprocessed& pre) {
  return PreviousRun{*pre.resume_points, output_tokens(pre), pre.problems,   pre.includes,
                     pre.macro_uses,     pre.defines,        pre.macro_refs, pre.indirect_macro_names,
                     pre.files,          pre.inactive_ranges,    std::nullopt};
}

// How many files the run read before `changed`.
std::size_t files_read_before(const Preprocessed& pre, FileId changed) {
  for (std::size_t i = 0; i < pre.files.size(); ++i)
    if (pre.files[i] == changed) return i;
  return pre.files.size();
}

TEST(ResumedPreprocessing, EqualsARunFromTheStart) {
  struct Case {
    const char* name;
    const char* path;
    const char* from;
    const char* to;
    std::size_t files_before_point;  // files the run had read at the point it starts from
  };
  const Case cases[] = {
      {"class body", "/r/b.svh", "`field(byte, y)", "`field(byte, y) int extra;", 3},
      {"a define the later files use", "/r/b.svh", "endclass\n", "endclass\n`define B_EXTRA\n", 3},
      {"a macro redefined for the rest", "/r/a.svh", "endclass\n", "endclass\n`define WIDTH 16\n", 2},
      {"unterminated conditional", "/r/c.svh", "`endif\n", "\n", 4},
      {"based number value from a macro", "/r/c.svh", "8'h`WIDTH", "8'h`WIDTH + 1", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunUnit unit;
    const Preprocessed before = unit.run({});
    ASSERT_TRUE(before.resume_points);
    const FileId edited = unit.source.file_id(c.path);
    std::string text = *unit.source.shared_text(edited);
    const std::size_t at = text.find(c.from);
    ASSERT_NE(at, std::string::npos);
    unit.source.add(c.path, text.replace(at, std::string(c.from).size(), c.to));

    const std::optional<std::size_t> point =
        usable_resume_point(*before.resume_points, before.resume_points->start, files_read_before(before, edited));
    ASSERT_TRUE(point.has_value());
    EXPECT_EQ(before.resume_points->points[*point].files, c.files_before_point);
    const Preprocessed resumed = preprocess_from(unit.source, unit.settings, unit.root, previous_run_of(before), *point);
    const Preprocessed full = unit.run({});
    std::string difference;
    EXPECT_TRUE(same_output(full, resumed, &difference)) << difference;
    // The run after it can start again from the resumed run's points.
    ASSERT_TRUE(resumed.resume_points);
    ASSERT_EQ(resumed.resume_points->points.size(), full.resume_points->points.size());
    for (std::size_t i = 0; i < full.resume_points->points.size(); ++i) {
      EXPECT_EQ(resumed.resume_points->points[i].position, full.resume_points->points[i].position) << i;
      EXPECT_EQ(resumed.resume_points->points[i].tokens, full.resume_points->points[i].tokens) << i;
    }
  }
}

TEST(ResumedPreprocessing, NoPointWithoutAnUnchangedStart) {
  RunUnit unit;
  const Preprocessed before = unit.run({});
  ASSERT_TRUE(before.resume_points);
  const ResumePoints& points = *before.resume_points;
  // Only the root read: the point at the first include qualifies; nothing
  // read, or another starting table, none does.
  EXPECT_EQ(usable_resume_point(points, points.start, 1), std::optional<std::size_t>(0));
  EXPECT_FALSE(usable_resume_point(points, points.start, 0).has_value());
  MacroTable other;
  macro_table::insert(other, std::make_shared<const MacroDef>(predefine("OTHER", std::nullopt)));
  EXPECT_FALSE(usable_resume_point(points, other, before.files.size()).has_value());
  // The outputs the comparison tells apart.
  Preprocessed changed = unit.run({});
  std::string difference;
  ASSERT_TRUE(same_output(before, changed, &difference)) << difference;
  changed.includes.back().entered = !changed.includes.back().entered;
  EXPECT_FALSE(same_output(before, changed, &difference));
  EXPECT_EQ(difference.rfind("includes", 0), 0u) << difference;
}

// A UVM-style package: class files included at the package's root, one of
// them including a configuration class of its own, a parameter snippet
// included inside two class bodies, and the macro file read again at the end.
const std::map<std::string, std::string> kPackageFiles = {
    {"/t/uvm_macros.svh",
     "`ifndef UVM_MACROS_SVH\n"
     "`define UVM_MACROS_SVH\n"
     "`define uvm_object_utils(T) typedef uvm_object_registry #(T, `\"T`\") type_id;\n"
     "`define uvm_component_utils(T) typedef uvm_component_registry #(T, `\"T`\") type_id;\n"
     "`define uvm_info(ID, MSG, VERB) uvm_report_info(ID, MSG, VERB, `__FILE__, `__LINE__);\n"
     "`endif\n"},
    {"/t/defs.svh", "`define DATA_W 32\n"},
    {"/t/timeouts.svh", "localparam int TIMEOUT_NS = 100;\n"},
    {"/t/seq_item.svh",
     "class seq_item extends uvm_sequence_item;\n"
     "  `uvm_object_utils(seq_item)\n"
     "  rand bit [`DATA_W-1:0] data;\n"
     "  function new(string name = \"seq_item\"); super.new(name); endfunction\n"
     "endclass\n"},
    {"/t/driver.svh",
     "class driver #(type T = seq_item) extends uvm_driver #(T);\n"
     "  `uvm_component_utils(driver)\n"
     "  `include \"timeouts.svh\"\n"
     "`ifdef DRV_DEBUG\n"
     "  int debug_count;\n"
     "`endif\n"
     "  virtual task run_phase(uvm_phase phase);\n"
     "    `uvm_info(\"DRV\", \"start\", UVM_LOW)\n"
     "    seq_item_port.get_next_item(req);\n"
     "  endtask\n"
     "endclass\n"},
    {"/t/agent_cfg.svh", "class agent_cfg extends uvm_object;\n  `uvm_object_utils(agent_cfg)\nendclass\n"},
    {"/t/agent.svh",
     "`include \"agent_cfg.svh\"\n"
     "class agent extends uvm_agent;\n"
     "  `uvm_component_utils(agent)\n"
     "  driver #(seq_item) drv;\n"
     "  agent_cfg cfg;\n"
     "endclass\n"},
    {"/t/env.svh",
     "class env extends uvm_env;\n"
     "  `uvm_component_utils(env)\n"
     "  `include \"timeouts.svh\"\n"
     "  agent agt;\n"
     "  bit [`DATA_W-1:0] last;\n"
     "`ifdef WITH_SCB\n"
     "  scoreboard scb;\n"
     "`endif\n"
     "endclass\n"},
    {"/t/agent_pkg.sv",
     "`include \"uvm_macros.svh\"\n"
     "`include \"defs.svh\"\n"
     "package agent_pkg;\n"
     "  import uvm_pkg::*;\n"
     "  `include \"seq_item.svh\"\n"
     "  `include \"driver.svh\"\n"
     "  `include \"agent.svh\"\n"
     "  `include \"env.svh\"\n"
     "  `include \"uvm_macros.svh\"\n"
     "endpackage\n"},
};

void expect_same_points(const ResumePoints& a, const ResumePoints& b) {
  ASSERT_EQ(a.points.size(), b.points.size());
  macro_table::EqMemo memo;
  for (std::size_t i = 0; i < a.points.size(); ++i) {
    SCOPED_TRACE(i);
    const ResumePoint& x = a.points[i];
    const ResumePoint& y = b.points[i];
    EXPECT_EQ(x.position, y.position);
    EXPECT_EQ(x.conditionals, y.conditionals);
    EXPECT_EQ(x.pending_inactive, y.pending_inactive);
    EXPECT_EQ(x.counters, y.counters);
    EXPECT_EQ(x.pending_marks, y.pending_marks);
    const std::uint32_t ax[] = {x.tokens,     x.problems,       x.includes, x.macro_uses,      x.defines,
                                x.macro_refs, x.indirect_names, x.files,    x.inactive_ranges, x.protected_ranges};
    const std::uint32_t bx[] = {y.tokens,     y.problems,       y.includes, y.macro_uses,      y.defines,
                                y.macro_refs, y.indirect_names, y.files,    y.inactive_ranges, y.protected_ranges};
    EXPECT_TRUE(std::equal(std::begin(ax), std::end(ax), std::begin(bx)));
    MacroTable ma = x.macros;
    MacroTable mb = y.macros;
    EXPECT_TRUE(macro_table::eq(ma, mb, memo));
  }
  EXPECT_EQ(a.file_starts, b.file_starts);
}

// After one file is edited, the resumed run takes the rest of the previous
// run once it is back in that run's state (the tokens it ends with are the
// previous run's) and otherwise runs to the end; both ways it makes what a
// run from the start makes, and a run after the edit is undone can start
// again from its points.
TEST(ResumedPreprocessing, TakesThePreviousTailOnceInStep) {
  struct Case {
    const char* name;
    const char* path;
    const char* from;
    const char* to;
    bool tail_taken;
  };
  const Case cases[] = {
      {"class body", "/t/driver.svh", "    seq_item_port", "    int extra;\n    seq_item_port", true},
      {"a macro used later redefined", "/t/seq_item.svh", "endclass\n", "endclass\n`define DATA_W 64\n", false},
      {"a define that a later conditional tests", "/t/driver.svh", "endclass\n", "endclass\n`define WITH_SCB\n",
       false},
      // The include and problem lists grow by one: later includes' parents
      // move.
      {"an include that is not found", "/t/driver.svh", "endclass\n", "endclass\n`include \"driver_cb.svh\"\n",
       true},
      // A file read again counts its tokens against the unit's budget: the
      // counters differ from the previous run's.
      {"an include of a guarded file read before", "/t/driver.svh", "endclass\n",
       "endclass\n`include \"uvm_macros.svh\"\n", false},
      {"inside an inactive `ifdef", "/t/driver.svh", "int debug_count;", "int debug_count, debug_max;", true},
      {"an `ifdef left open", "/t/driver.svh", "`endif\n", "\n", false},
      // Read again inside a later class: only what follows that is taken.
      {"a snippet the tail reads again", "/t/timeouts.svh", "100", "250", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::MemorySource source;
    for (const auto& [path, text] : kPackageFiles) source.add(path, text);
    const IncludeSettings settings;
    const FileId root = source.file_id("/t/agent_pkg.sv");
    const auto full_run = [&] { return preprocess(source, settings, root, {}, true, true); };
    const FileId edited = source.file_id(c.path);
    const std::string original = *source.shared_text(edited);
    std::string text = original;
    const std::size_t at = text.find(c.from);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, std::string(c.from).size(), c.to);

    const Preprocessed before = full_run();
    ASSERT_TRUE(before.resume_points);
    const std::vector<FileId> changed{edited};
    const std::string* versions[] = {&text, &original};
    Preprocessed previous = full_run();
    for (const std::string* version : versions) {
      source.add(c.path, *version);
      const std::optional<std::size_t> point = usable_resume_point(
          *previous.resume_points, previous.resume_points->start, files_read_before(previous, edited));
      ASSERT_TRUE(point.has_value());
      PreviousRun run = previous_run_of(previous);
      run.changed = changed;
      Preprocessed resumed = preprocess_from(source, settings, root, run, *point);
      const Preprocessed full = full_run();
      std::string difference;
      EXPECT_TRUE(same_output(full, resumed, &difference)) << difference;
      ASSERT_TRUE(resumed.resume_points);
      expect_same_points(*full.resume_points, *resumed.resume_points);
      EXPECT_EQ(resumed.previous_tail > 0, c.tail_taken) << resumed.previous_tail;
      const std::span<const lexer::Token> now = output_tokens(resumed);
      const std::span<const lexer::Token> then = output_tokens(previous);
      ASSERT_LE(resumed.previous_tail, std::min(now.size(), then.size()));
      EXPECT_TRUE(std::equal(now.end() - resumed.previous_tail, now.end(), then.end() - resumed.previous_tail));
      // Without the changed files the tail is never taken.
      PreviousRun unknown = previous_run_of(previous);
      const Preprocessed plain = preprocess_from(source, settings, root, unknown, *point);
      EXPECT_EQ(plain.previous_tail, 0u);
      EXPECT_TRUE(same_output(full, plain, &difference)) << difference;
      previous = std::move(resumed);
    }
  }
}

}  // namespace
}  // namespace zandrel::preproc
