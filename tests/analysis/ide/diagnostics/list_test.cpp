// A file's problem list: the unit walk, de-duplication, build-configuration
// problems, the syntax-error cap and, without a build file, the skipped-code
// and undefined-macro notices.
#include <gtest/gtest.h>

#include <algorithm>

#include "analysis/ide/diagnostics/fixture.h"
#include "analysis/ide/nav/nav.h"
#include "syntax/parser/parser.h"

namespace zandrel::diagnostics {
namespace {

using testing::Fixture;
using testing::messages;
using testing::Options;
using V = std::vector<std::string>;

std::size_t count_code(const std::vector<Problem>& problems, std::string_view code) {
  return static_cast<std::size_t>(
      std::count_if(problems.begin(), problems.end(), [&](const Problem& p) { return p.code == code; }));
}

TEST(FileProblems, KeepsTheFirstFiftySyntaxErrors) {
  std::string text = "module m;\n";
  for (int i = 0; i < 60; ++i) text += "  ) ;\n";
  text += "  initial y = 1;\nendmodule\n";
  Fixture f;
  const world::World w = f.build({{"/ws/m.sv", text}});
  const std::size_t produced = world::unit(w, 1).ast->problems.size();
  ASSERT_GE(produced, 60u);
  const auto problems = file_problems(w, f.file("/ws/m.sv"), false);
  EXPECT_EQ(count_code(problems, parser::kSyntaxError), kMaxSyntaxErrors);
  // The first fifty in their order, then the problems after them.
  for (std::size_t i = 0; i < kMaxSyntaxErrors; ++i) EXPECT_EQ(problems[i], world::unit(w, 1).ast->problems[i]);
  EXPECT_EQ(problems.back().message, "UNDECLARED_IDENTIFIER: 'y' is not declared");
}

// A missing comma in a macro's argument is reported in the argument's text,
// and the names after it still reach their declarations.
TEST(FileProblems, MissingCommaInAMacroArgument) {
  const std::string text =
      "`define info(ID, MSG) $display(\"%s: %s\", ID, MSG)\n"
      "module m;\n  int y;\n  initial `info(\"ID\", $sformatf(\"v %0d\" y));\nendmodule\n";
  Fixture f;
  const world::World w = f.build({{"/ws/m.sv", text}});
  const FileId m = f.file("/ws/m.sv");
  const auto problems = file_problems(w, m, false);
  ASSERT_EQ(messages(problems), V{"Expected ','"});
  const auto end = static_cast<std::uint32_t>(text.find("\"v %0d\"") + 7);
  EXPECT_EQ(problems[0].span, (Span{m, end, end}));
  const auto y = static_cast<std::uint32_t>(text.rfind("y)"));
  const auto found = nav::definition(w, m, y);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].range.start.line, 2u);
  EXPECT_EQ(found[0].range.start.character, 6u);
}

// The same file compiled by two invocations gives the same problem twice.
TEST(FileProblems, DeduplicatesPerUnitTag) {
  const std::string text = "module m;\n  initial y = 1;\nendmodule\n";
  Fixture f;
  const world::World w = f.build({{"/ws/m.sv", text, 0}, {"/ws/m.sv", text, 1}});
  const FileId m = f.file("/ws/m.sv");
  EXPECT_EQ(messages(file_problems(w, m, false)), V{"UNDECLARED_IDENTIFIER: 'y' is not declared"});
  EXPECT_EQ(messages(file_problems(w, m, true)),
            (V{"UNDECLARED_IDENTIFIER: 'y' is not declared", "UNDECLARED_IDENTIFIER: 'y' is not declared"}));
}

TEST(FileProblems, PushUniqueIgnoresCodeAndSeverity) {
  DedupSet seen;
  std::vector<Problem> out;
  push_unique(seen, 0, Problem{"m", "A", Span{1, 2, 3}, Severity::Error}, out);
  push_unique(seen, 0, Problem{"m", "B", Span{1, 2, 3}, Severity::Info}, out);
  push_unique(seen, 0, Problem{"m", "A", Span{1, 2, 4}, Severity::Error}, out);
  push_unique(seen, 0, Problem{"n", "A", Span{1, 2, 3}, Severity::Error}, out);
  push_unique(seen, 7, Problem{"m", "A", Span{1, 2, 3}, Severity::Error}, out);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].code, "A");
  EXPECT_EQ(out[1].span.end, 4u);
}

// A header included by two units: without a chosen context the walk stops
// after the first unit, which merely includes it; a chosen context or all
// contexts show the second unit's problem.
TEST(FileProblems, UnitWalkStopsAtTheFirstIncludingUnit) {
  Fixture f;
  const world::World w = f.build({
      {"/ws/inc.svh", "initial $display(zz);\n", 0, false},
      {"/ws/a.sv", "module a;\n  int zz;\n`include \"inc.svh\"\nendmodule\n"},
      {"/ws/b.sv", "module b;\n`include \"inc.svh\"\nendmodule\n"},
  });
  const FileId inc = f.file("/ws/inc.svh");
  EXPECT_EQ(world::units_of_file(w, inc), (std::vector<world::UnitId>{1, 2}));
  EXPECT_TRUE(file_problems(w, inc, false).empty());
  EXPECT_EQ(messages(file_problems(w, inc, true)), V{"UNDECLARED_IDENTIFIER: 'zz' is not declared"});
  w.contexts->chosen[inc] = 2;
  EXPECT_EQ(messages(file_problems(w, inc, false)), V{"UNDECLARED_IDENTIFIER: 'zz' is not declared"});
}

TEST(FileProblems, BuildConfigurationProblems) {
  const std::string text = "module m;\nendmodule\n// tail line\n";
  Options options;
  options.build_problems = {
      {"/ws/m.sv", "in range", project::Span32{0, 6}, 0},
      {"/ws//m.sv", "range past the text", project::Span32{10, 400}, 2},
      {"/ws/other.sv", "other file", project::Span32{0, 1}, 0},
      {"/ws/m.sv", "no range", std::nullopt, 1},
  };
  Fixture f;
  const world::World w = f.build({{"/ws/m.sv", text}}, options);
  const FileId m = f.file("/ws/m.sv");
  const auto problems = file_problems(w, m, false);
  ASSERT_EQ(problems.size(), 3u);
  EXPECT_EQ(problems[0].message, "in range");
  EXPECT_EQ(problems[0].code, BUILD_CONFIG);
  EXPECT_EQ(problems[0].severity, Severity::Warning);
  EXPECT_EQ(problems[0].span, (Span{m, 0, 6}));
  const auto tail = static_cast<std::uint32_t>(text.find("// tail"));
  EXPECT_EQ(problems[1].span, (Span{m, tail, tail + 12}));
  EXPECT_EQ(problems[2].span, (Span{m, 10, 19}));
}

const std::string kUses1 = "Its use in this file is";

std::string undefined_macro(std::string_view name, std::string_view uses) {
  return "Macro `" + std::string(name) + " is not defined in any file of the folder. " + std::string(uses) +
         " not expanded. Without a build file Zandrel does not know your simulator's defines or libraries outside "
         "the folder: add +define+" + std::string(name) +
         "=... or the files that define it to a build file (docs/build-files.md).";
}

TEST(FileProblems, UndefinedMacrosRegroupedWithoutBuildFile) {
  // FOO is used three times, BAR once; DEFD is defined by another file of the
  // folder and keeps its per-use problem.
  const std::string text =
      "module m;\n  int a = `BAR;\n  int b = `FOO;\n  int c = `FOO;\n  int d = `DEFD;\n  int e = `FOO;\nendmodule\n";
  const std::string other = "`define DEFD 1\nmodule o;\nendmodule\n";
  for (bool build_file : {false, true}) {
    Fixture f;
    const world::World w = f.build({{"/ws/m.sv", text}, {"/ws/o.sv", other}}, Options{build_file, {}});
    const FileId m = f.file("/ws/m.sv");
    const auto problems = file_problems(w, m, false);
    if (build_file) {
      EXPECT_EQ(messages(problems), (V{"Macro `BAR is not defined", "Macro `FOO is not defined",
                                       "Macro `FOO is not defined", "Macro `DEFD is not defined",
                                       "Macro `FOO is not defined"}));
      continue;
    }
    EXPECT_EQ(messages(problems), (V{"Macro `DEFD is not defined", undefined_macro("BAR", kUses1),
                                     undefined_macro("FOO", "Its 3 uses in this file are")}));
    const auto first_foo = static_cast<std::uint32_t>(text.find("`FOO"));
    EXPECT_EQ(problems[2].span.start, first_foo);
    EXPECT_EQ(problems[2].code, UNDEFINED_MACRO);
    EXPECT_EQ(problems[2].severity, Severity::Info);
  }
}

// The uses in list order 90, 10, 50: the notice spans the use at 10.
TEST(FileProblems, UndefinedMacroNoticeSpansTheEarliestUse) {
  std::string text = "module m;\n";
  auto pad_to = [&](std::size_t offset) { text.resize(offset, ' '); };
  for (std::size_t at : {10, 50, 90}) {
    pad_to(at);
    text += "`FOO";
  }
  text += "\nendmodule\n";
  Fixture f;
  world::World w = f.build({{"/ws/m.sv", text}}, Options{false, {}});
  world::Unit unit = *w.units[1];
  ASSERT_EQ(unit.problems.size(), 3u);
  std::rotate(unit.problems.begin(), unit.problems.begin() + 2, unit.problems.end());
  ASSERT_EQ(unit.problems[0].span.start, 90u);
  w.units[1] = std::make_shared<const world::Unit>(std::move(unit));
  const auto problems = file_problems(w, f.file("/ws/m.sv"), false);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].message, undefined_macro("FOO", "Its 3 uses in this file are"));
  EXPECT_EQ(problems[0].span.start, 10u);
  EXPECT_EQ(problems[0].span.end, 14u);
}

TEST(SkippedRegions, FindsTheDecidingMacro) {
  struct Case {
    std::string text;
    std::string after;  // the region starts right after this text's first occurrence
    std::optional<SkippedRegion> want;
    const char* what;
  };
  const std::string nested = "`ifdef OUTER\n`ifdef INNER\n`endif\n`else\n`endif\n";
  const std::string not_found = "`endif\n`else\n";
  const std::vector<Case> cases = {
      {"`ifdef FOO\nx\n`endif\n", "`ifdef", SkippedRegion{"FOO", 7, 10, false}, "ifdef"},
      {"`ifndef  BAR // c\n`endif\n", "`ifndef", SkippedRegion{"BAR", 9, 12, true}, "ifndef"},
      {"`ifdef A\n`elsif B_2\n`endif\n", "`elsif", SkippedRegion{"B_2", 16, 19, false}, "elsif"},
      {"`ifdef D\nx\n`else\ny\n`endif\n", "`else", SkippedRegion{"D", 11, 16, true}, "else of ifdef"},
      {"`ifndef D\n`else\n`endif\n", "`else", SkippedRegion{"D", 10, 15, false}, "else of ifndef"},
      {nested, "`else", SkippedRegion{"OUTER", 33, 38, true}, "else around a nested pair"},
      {not_found, "`else", std::nullopt, "else without opening"},
      {"`ifdef\n`endif\n", "`ifdef", std::nullopt, "no macro name"},
      {"`define X\n", "`define", std::nullopt, "other directive"},
  };
  for (const Case& c : cases) {
    const auto start = static_cast<std::uint32_t>(c.text.find(c.after) + c.after.size());
    EXPECT_EQ(skipped_regions(c.text, start), c.want) << c.what;
  }
  EXPECT_FALSE(skipped_regions("ifdef X", 5));  // no backtick
  EXPECT_FALSE(skipped_regions("`ifdef X", 99));
  EXPECT_EQ(identifier_around("  \xe2\x80\x83" "ab_1+", 10), (Identifier{"ab_1", 15, 19}));
  EXPECT_FALSE(identifier_around("  +x", 0));
}

// Packages with inactive regions used from another file: each region with
// recorded uses gets a notice naming its deciding macro and the count.
TEST(FileProblems, SkippedCodeNoticesWithoutBuildFile) {
  const std::string pkg =
      "`define DEF\n`define BAR\n"
      "package p1;\n`ifdef FOO\n  int a;\n`endif\nendpackage\n"
      "package p2;\n`ifdef DEF\n`else\n  int b;\n`endif\nendpackage\n"
      "package p3;\n`ifndef BAR\n  int c;\n`endif\nendpackage\n"
      "package p4;\n`ifdef UNUSED\n`endif\nendpackage\n";
  const std::string user =
      "module m1;\n  import p1::*;\n  initial begin y1 = 1; y2 = 2; end\nendmodule\n"
      "module m2;\n  import p2::*;\n  initial y3 = 1;\nendmodule\n"
      "module m3;\n  import p3::*;\n  initial y4 = 1;\nendmodule\n";
  const std::string tail =
      " in the project may need names declared here and are not checked. Without a build file Zandrel does not "
      "know your simulator's defines";
  for (bool build_file : {false, true}) {
    Fixture f;
    const world::World w =
        f.build({{"/ws/pkg.sv", pkg}, {"/ws/user.sv", user}}, Options{build_file, {}});
    const FileId p = f.file("/ws/pkg.sv");
    const auto problems = file_problems(w, p, false);
    if (build_file) {
      EXPECT_TRUE(problems.empty());
      EXPECT_TRUE(world::problem_table(w)->by_file.empty());
      continue;
    }
    EXPECT_EQ(messages(problems),
              (V{"SKIPPED_CODE: `FOO` is not defined, so this code is skipped. 2 uses" + tail +
                     ": add +define+FOO to a build file (docs/build-files.md).",
                 "SKIPPED_CODE: This code is skipped because `DEF` is defined. 1 use" + tail + ".",
                 "SKIPPED_CODE: This code is skipped because `BAR` is defined. 1 use" + tail + "."}));
    ASSERT_EQ(problems.size(), 3u);
    const auto foo = static_cast<std::uint32_t>(pkg.find("FOO"));
    EXPECT_EQ(problems[0].span, (Span{p, foo, foo + 3}));
    const auto els = static_cast<std::uint32_t>(pkg.find("`else"));
    EXPECT_EQ(problems[1].span, (Span{p, els, els + 5}));
    EXPECT_EQ(problems[0].severity, Severity::Info);
    EXPECT_EQ(problems[0].code, SKIPPED_CODE);
    // The user file itself reports nothing: the names may be declared there.
    EXPECT_TRUE(file_problems(w, f.file("/ws/user.sv"), false).empty());
    // One table per snapshot.
    EXPECT_EQ(world::problem_table(w).get(), world::problem_table(w).get());
  }
}

}  // namespace
}  // namespace zandrel::diagnostics
