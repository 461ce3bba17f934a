// A run that starts again at a resume point of the previous run of a unit
// gives what a run from the start gives: tokens, problems, includes, macro
// uses and definitions, files and the final macro table. The unit includes
// its files at the root (a guarded macro file, classes inside a package,
// one of them inside a conditional);
// each case edits one file and runs the unit again.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/memory_source.h"
#include "syntax/preproc.h"
#include "syntax/preproc_state.h"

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
                     pre.files,          pre.inactive_ranges};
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

}  // namespace
}  // namespace zandrel::preproc
