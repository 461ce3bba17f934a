/*
 * Runs the whole check command on small projects and compares its exit code, standard output and
 * standard error. Problem lines and query answers are expected on standard output, while
 * statistics, build problems and the summary go to standard error. Exit code 0 stands for a run
 * without errors, 1 for errors in the code or a build problem that blocks, and 2 for a run that
 * could not be used. Times vary from run to run, so they are matched by pattern or masked before
 * comparing. All tests but the last call the command inside the test process; the last one starts
 * the real program.
 */
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "project/fs_fixture.h"
#include "project/netpath.h"
#include "server/check/check.h"
#include "server/check/test_support.h"

namespace zandrel::check {
namespace {

const std::string kFixtures = ZANDREL_FIXTURES "/check";

// The command prints canonical paths, so expected lines are built from them too. This throws for a
// path that does not exist, so it suits only files and folders that are already there.
std::string canonical(const std::string& path) { return std::filesystem::canonical(path).string(); }

// Leaves all counts open, since most tests only need to know that the line was printed. Tests that
// care about a count check it separately.
const std::regex kStatistics(
    "zandrel check: \\d+ top files, \\d+ files, \\d+ declarations, \\d+ macros, \\d+ packages, \\d+ classes, "
    "\\d+ design elements; config \\d+ ms, build \\d+ ms\n");

// The cases also fix which complaint wins. With a missing folder and an unreadable query file, the
// query file is reported, so it is read before the folder is looked at. Nothing may reach standard
// output in any of them.
TEST(CheckMainTest, UsageErrorsEndBeforeTheLoad) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, "usage: zandrel-server check <dir> [--build FILE] [-q] [--max N] [--goto F:L:C] ...\n"},
      {{kFixtures + "/clean", "extra"}, "check: unexpected argument extra\n"},
      {{"--help"}, "check: --help is not a folder\n"},
      {{kFixtures + "/clean", "--seed", "-5"}, "check: --seed needs a number\n"},
      {{kFixtures + "/none", "--queries", "/nonexistent"}, "check: cannot read the query file /nonexistent\n"},
      {{kFixtures + "/none"}, "check: " + kFixtures + "/none is not a folder\n"},
  };
  for (const auto& [args, want] : cases) {
    CheckRun r = run_check(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, want);
    EXPECT_EQ(r.out, "");
  }
}

TEST(CheckMainTest, MissingBuildFileFailsWithTheLoadersMessage) {
  CheckRun r = run_check({kFixtures + "/clean", "--build", kFixtures + "/clean/.zandrel/none.build"});
  EXPECT_EQ(r.code, 2);
  // Only the start is compared; what follows the path is left open.
  EXPECT_TRUE(r.err.starts_with("check: Cannot read the build file " + kFixtures + "/clean/.zandrel/none.build"))
      << r.err;
}

// A self-test mode replaces the normal check: neither the statistics line, recognised by "top
// files", nor the answer to --goto may appear.
TEST(CheckMainTest, SelfTestModesAreNotRunAsANormalCheck) {
  std::vector<std::string> args = {kFixtures + "/clean", "--write-check", "2", "--goto", "top.sv:1:1"};
  CheckRun r = run_check(args);
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(r.err.starts_with("zandrel check: write check seed 1: ")) << r.err;
  EXPECT_EQ(r.err.find("top files"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("== --goto"), std::string::npos) << r.out;

  // A write check of 0 cases leaves the fuzzer to run; the query is not run.
  r = run_check({kFixtures + "/clean", "--write-check", "0", "--fuzz-edits", "3", "--goto", "top.sv:1:1"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("fuzz: seed 1, 3 edits; 1 editable files (0 headers), ")) << r.err;
  // The newline in front makes sure that the summary starts a line of its own after the header.
  EXPECT_NE(r.err.find("\nzandrel check: fuzz seed 1: "), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("top files"), std::string::npos) << r.err;
}

TEST(CheckMainTest, BuildConfigLinesAndBlockingProblems) {
  const std::string blocking = canonical(kFixtures + "/blocking");
  CheckRun r = run_check({blocking});
  EXPECT_TRUE(std::regex_search(r.err, kStatistics)) << r.err;
  // A build problem is printed as file, line and message; the 3 is the line in the build file that
  // names the missing source.
  EXPECT_NE(r.err.find(blocking + "/.zandrel/default.build:3: build config: File not found: " + blocking +
                       "/missing.sv\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.code, 1);

  // A problem that reads every input does not fail the run.
  const std::string other = canonical(kFixtures + "/nonblocking");
  r = run_check({other});
  // The wording after the option is left open, so the search stops there.
  EXPECT_NE(r.err.find(other + "/.zandrel/default.build:2: build config: Unknown option +defin+"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.code, 0) << r.err;
}

// A folder with nothing to compile (a CI job pointed at the wrong folder, a
// build file not filled in yet) is no clean project: the build file or the
// folder is named as a build problem and the run is unusable.
TEST(CheckMainTest, AProjectWithNothingToCompileFails) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> files;
    std::vector<std::string> options;
    // Begins with the four letters ROOT, because the temporary folder's path is known only once
    // the case runs.
    std::string want;  // the last line on standard error, "ROOT" for the folder
  };
  // The third case has a build file that names a source, but --build auto sets it aside, so the
  // message names the folder and not the build file.
  const Case cases[] = {
      {"a build file of comments", {{".zandrel/default.build", "// sources come later\n"}, {"top.sv", "module top; endmodule\n"}}, {},
       "ROOT/.zandrel/default.build:1: build config: the build file names no source file"},
      {"no build file, no source", {{"README.md", "notes\n"}}, {},
       "ROOT: build config: automatic configuration found no SystemVerilog source in the folder (name the sources in "
       ".zandrel/default.build or give --build FILE)"},
      {"--build auto over a folder without sources", {{".zandrel/default.build", "../rtl/top.sv\n"}}, {"--build", "auto"},
       "ROOT: build config: automatic configuration found no SystemVerilog source in the folder (name the sources in "
       ".zandrel/default.build or give --build FILE)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zandrel::testing::TempDir t;
    for (const auto& [path, text] : c.files) t.file(path, text);
    const std::string root = canonical(t.path());
    std::vector<std::string> args = {root};
    args.insert(args.end(), c.options.begin(), c.options.end());
    // Each case runs as a normal check and as a write check, because a self-test over nothing must
    // not pass either.
    for (const std::vector<std::string>& mode : std::vector<std::vector<std::string>>{{}, {"--write-check", "2"}}) {
      std::vector<std::string> all = args;
      all.insert(all.end(), mode.begin(), mode.end());
      const CheckRun r = run_check(all);
      EXPECT_EQ(r.code, kExitUsage) << r.err;
      EXPECT_EQ(r.out, "");
      std::string want = c.want;
      // Replaces exactly the leading "ROOT" and keeps the rest: "ROOT: build config" becomes the
      // folder's path followed by ": build config".
      want.replace(0, 4, root);
      EXPECT_TRUE(r.err.ends_with(want + "\n")) << r.err;
      // A summary with "0 errors" would make the empty project look like a clean one.
      EXPECT_EQ(r.err.find("0 errors"), std::string::npos) << r.err;
    }
  }
}

TEST(CheckMainTest, StatisticsOfACleanProject) {
  CheckRun r = run_check({kFixtures + "/clean"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.err.starts_with("zandrel check: 1 top files, 1 files, ")) << r.err;
  EXPECT_TRUE(std::regex_search(r.err, kStatistics)) << r.err;
  EXPECT_NE(r.err.find(" classes, 1 design elements; "), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

// The summary line with its milliseconds masked.
std::string summary_of(const std::string& err) {
  std::smatch m;
  static const std::regex kSummary("zandrel check: \\d+ errors, [^\n]*\n");
  // On a miss the returned text cannot equal any expected summary, so the comparison fails and
  // shows what was printed instead.
  if (!std::regex_search(err, m, kSummary)) return "no summary in: " + err;
  return std::regex_replace(m.str(), std::regex("\\(\\d+ ms for"), "(N ms for");
}

TEST(CheckMainTest, ProblemLinesSummaryAndExitCode) {
  const std::string top = canonical(kFixtures + "/errors/top.sv");
  const std::string line = top + ":3:14: Error: UNDECLARED_IDENTIFIER: 'x' is not declared\n";
  const std::string summary =
      "zandrel check: 1 errors, 0 warnings (N ms for diagnostics) [(\"UNDECLARED_IDENTIFIER\", 1)]\n";
  CheckRun r = run_check({kFixtures + "/errors"});
  // Compared as a whole, so a second problem line or any other output would fail.
  EXPECT_EQ(r.out, line);
  EXPECT_TRUE(std::regex_search(r.err, kStatistics)) << r.err;
  EXPECT_EQ(summary_of(r.err), summary);
  EXPECT_EQ(r.code, 1);
  // -q and --max 0 print no line; the counts and the exit code stay.
  for (const auto& quiet : std::vector<std::vector<std::string>>{{"-q"}, {"--max", "0"}, {"--max", "1", "--quiet"}}) {
    std::vector<std::string> args = {kFixtures + "/errors"};
    args.insert(args.end(), quiet.begin(), quiet.end());
    r = run_check(args);
    EXPECT_EQ(r.out, "") << quiet[0];
    EXPECT_EQ(summary_of(r.err), summary) << quiet[0];
    EXPECT_EQ(r.code, 1) << quiet[0];
  }
}

TEST(CheckMainTest, WarningsAloneSucceed) {
  const std::string top = canonical(kFixtures + "/warnings/top.sv");
  CheckRun r = run_check({kFixtures + "/warnings"});
  // The message begins with its code, which is therefore not repeated.
  EXPECT_EQ(r.out, top + ":3:3: Warning: NON_EXISTING_DESIGN_ELEMENT: Design element 'missing_block' is not defined\n");
  EXPECT_EQ(summary_of(r.err),
            "zandrel check: 0 errors, 1 warnings (N ms for diagnostics) [(\"NON_EXISTING_DESIGN_ELEMENT\", 1)]\n");
  // Warnings are counted in the summary but do not change the exit code.
  EXPECT_EQ(r.code, 0);
}

// The missing source is a build problem and not an error in the code, so the summary counts
// nothing while the exit code still reports the failure.
TEST(CheckMainTest, BlockingBuildProblemAloneFails) {
  CheckRun r = run_check({kFixtures + "/blocking"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(summary_of(r.err), "zandrel check: 0 errors, 0 warnings (N ms for diagnostics) []\n");
  EXPECT_EQ(r.code, 1);
}

TEST(CheckMainTest, FilesInPathOrderAndFiveHundredProblemsPerFile) {
  zandrel::testing::TempDir t;
  // 600 warnings, then one error that falls beyond the first 500.
  std::string many = "module many;\n  logic a;\n";
  for (int i = 0; i < 600; ++i) many += fmt::format("  missing_{0} u{0} ();\n", i);
  many += "  assign a = late;\nendmodule\n";
  t.file("a.sv", many);
  // "a/z.sv" comes before "a.sv" component by component (not byte by byte).
  t.file("a/z.sv", "module z;\n  logic b;\n  assign b = y;\nendmodule\n");
  t.file(".zandrel/default.build", "a.sv\na/z.sv\n");
  const std::string root = canonical(t.path());

  // The limit on printed lines is set far out of reach, so only the cut at 500 per file applies: 1
  // line from a/z.sv and 500 from a.sv make 501.
  CheckRun r = run_check({t.path(), "--max", "100000"});
  std::vector<std::string> lines;
  std::stringstream in(r.out);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 501u) << r.err;
  EXPECT_EQ(lines[0], root + "/a/z.sv:3:14: Error: UNDECLARED_IDENTIFIER: 'y' is not declared");
  EXPECT_EQ(lines[1], root + "/a.sv:3:3: Warning: NON_EXISTING_DESIGN_ELEMENT: Design element 'missing_0' is not defined");
  EXPECT_EQ(lines[500], root + "/a.sv:502:3: Warning: NON_EXISTING_DESIGN_ELEMENT: Design element 'missing_499' is not defined");
  // The one error counted is the one in a/z.sv; the one about `late` fell to the cut and is
  // missing from the counts.
  EXPECT_EQ(summary_of(r.err),
            "zandrel check: 1 errors, 500 warnings (N ms for diagnostics) "
            "[(\"NON_EXISTING_DESIGN_ELEMENT\", 500), (\"UNDECLARED_IDENTIFIER\", 1)]\n");
  EXPECT_EQ(r.code, 1);

  // --max counts lines over all files; the dropped error alone still fails.
  t.file(".zandrel/default.build", "a.sv\n");
  // With a/z.sv out of the build, the only error left is the one beyond the cut, so the exit code
  // cannot come from anywhere else.
  r = run_check({t.path(), "--max", "3"});
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3);
  // The counts cover the 500 problems kept for the file, not the 3 lines printed.
  EXPECT_EQ(summary_of(r.err),
            "zandrel check: 0 errors, 500 warnings (N ms for diagnostics) [(\"NON_EXISTING_DESIGN_ELEMENT\", 500)]\n");
  EXPECT_EQ(r.code, 1);
}

TEST(CheckMainTest, AutomaticConfigurationCompilesASelfIncludingFile) {
  zandrel::testing::TempDir t;
  t.file("a.sv", "`include \"a.sv\"\nmodule a;\nendmodule\n");
  const std::string root = canonical(t.path());
  CheckRun r = run_check({t.path(), "--build", "auto"});
  EXPECT_TRUE(r.err.starts_with("zandrel check: 1 top files, 1 files, ")) << r.err;
  // Column 10 is the opening quote of the file name, right after the nine characters of "`include
  // ".
  EXPECT_TRUE(r.out.starts_with(root + "/a.sv:1:10: Error: RECURSIVE_INCLUDE: Recursive include of \"a.sv\"")) << r.out;
  // The include is reported once and not again for each level of nesting.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  EXPECT_EQ(r.code, 1);
}

TEST(CheckMainTest, ExampleProjectIsClean) {
  CheckRun r = run_check({ZANDREL_FIXTURES "/../../examples/fifo"});
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(std::regex_search(r.err, kStatistics)) << r.err;
  EXPECT_EQ(summary_of(r.err), "zandrel check: 0 errors, 0 warnings (N ms for diagnostics) []\n");
  EXPECT_EQ(r.code, 0);
}

TEST(CheckMainTest, QueriesRunInOrderAfterTheReport) {
  const std::string top = canonical(kFixtures + "/clean/top.sv");
  // The leading colons matter: this is GoogleTest's function that returns a folder path, not the
  // project's TempDir class in zandrel::testing.
  const std::string queries = ::testing::TempDir() + "/check_main_queries.txt";
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before the command reads it. The line starting with # is a comment and gives no query.
  std::ofstream(queries) << "# file queries\n--files -\n--tokens " << top << ":1:1\n";
  // The queries run in the order of the arguments, with those from the file put in where --queries
  // stands: --uvm, --files, --tokens, --goto.
  CheckRun r = run_check({kFixtures + "/clean", "--uvm", "-", "--queries", queries, "--goto", "top.sv:3"});
  EXPECT_EQ(r.code, 0) << r.err;
  std::string out = std::regex_replace(r.out, std::regex("-- \\d+ ms"), "-- N ms");
  // "top.sv:3" lacks a column, so its answer is "bad location". That is an answer like any other:
  // the exit code stays 0 and the query is timed too.
  EXPECT_EQ(out, "== --uvm -\ntests:  (configured: -)\n-- N ms\n== --files -\n" + top + "\n-- N ms\n== --tokens " + top + ":1:1\n-- N ms\n"
                 "== --goto top.sv:3\nbad location\n-- N ms\n");

  // Without a queries file no query is timed.
  r = run_check({kFixtures + "/clean", "--goto", "top.sv:3", "--query-timeout", "5"});
  EXPECT_EQ(r.out, "== --goto top.sv:3\nbad location\n");
}

// Needs ZANDREL_TEST_BINARY to hold the path of the built program; without it the test fails
// rather than being skipped.
TEST(CheckMainTest, ProgramHandsCheckToTheCommand) {
  const char* binary = std::getenv("ZANDREL_TEST_BINARY");
  ASSERT_NE(binary, nullptr);
  const std::string err_file = ::testing::TempDir() + "/check_main_err.txt";
  // No folder is given. The usage text shows that the program took --log-level and its value for
  // itself, since the command would otherwise have complained about them.
  const std::string command = std::string(binary) + " check --log-level warn 2>" + err_file + " >/dev/null";
  const int status = std::system(command.c_str());
  // system returns a wait status, and WEXITSTATUS means something only when the shell ended
  // normally, so that is checked first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  std::stringstream err;
  err << std::ifstream(err_file).rdbuf();
  EXPECT_EQ(err.str(), "usage: zandrel-server check <dir> [--build FILE] [-q] [--max N] [--goto F:L:C] ...\n");
}

}  // namespace
}  // namespace zandrel::check
