// The lint command never writes a report, a SARIF log or a baseline over a
// file that the run reads: each output option aimed at a source, the build
// file, an argument file, lint.json or the baseline being read is refused
// with exit 2 before anything is written, and the file keeps its bytes. The
// program runs as a user runs it, on a copy of examples/fifo.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "project/fs_fixture.h"
#include "server/fifo_program_support.h"

namespace zandrel::lint_cmd {
namespace {

using zandrel::testing::ProgramRun;

// The example with its sources listed in an argument file, a lint.json
// that names a baseline, and that baseline written by a first run.
std::string outputs_project(const zandrel::testing::TempDir& scratch) {
  const std::string project = zandrel::testing::copy_fifo_example(scratch / "fifo");
  zandrel::testing::write_text_file(project + "/.zandrel/default.build", "+incdir+lib\n-f sources.f\n-top tb_top\n");
  zandrel::testing::write_text_file(project + "/sources.f",
                                    "lib/mini_uvm_pkg.sv\nrtl/fifo_pkg.sv\nrtl/sync_fifo.sv\ntb/fifo_if.sv\n"
                                    "tb/fifo_tb_pkg.sv\ntb/tb_top.sv\n");
  zandrel::testing::write_text_file(project + "/.zandrel/lint.json",
                                    R"({"rulesets": ["recommended", "wuxo"], "baseline": "lint-baseline.json"})"
                                    "\n");
  return project;
}

// The first run of a test: the baseline that lint.json names, written over
// the project in `scratch`'s folder "fifo"; the run lists findings (exit 1).
void outputs_first_baseline(const zandrel::testing::TempDir& scratch) {
  const ProgramRun run = zandrel::testing::run_in_folder(
      {"lint", "fifo", "--write-baseline", "fifo/lint-baseline.json"}, scratch.path(), scratch.path());
  ASSERT_EQ(run.code, 1) << run.err;
}

struct RefusedOutput {
  const char* option;
  const char* target;  // relative to the folder the program runs in
  const char* why;     // what the refusal says the file is
};

TEST(LintOutputsProgram, AnOutputOverAFileTheRunReadsIsRefusedAndTheFileKept) {
  ASSERT_FALSE(zandrel::testing::tested_program().empty()) << "ZANDREL_TEST_BINARY names no program";
  zandrel::testing::TempDir scratch;
  const std::string project = outputs_project(scratch);
  const std::string folder = scratch.path();
  ASSERT_NO_FATAL_FAILURE(outputs_first_baseline(scratch));

  const RefusedOutput rows[] = {
      // Sources of the project, also spelt through another folder.
      {"--output", "fifo/rtl/fifo_pkg.sv", "is a source file of the project, which the run reads"},
      {"--write-baseline", "fifo/rtl/sync_fifo.sv", "is a source file of the project, which the run reads"},
      {"--output-sarif", "./fifo/tb/../lib/mini_uvm_pkg.sv", "is a source file of the project, which the run reads"},
      // An included file is read too.
      {"--output", "fifo/lib/mini_uvm_macros.svh", "is a source file of the project, which the run reads"},
      // The build file and the argument file it names.
      {"--output-sarif", "fifo/.zandrel/default.build", "is the build file, which the run reads"},
      {"--output", "fifo/sources.f",
       "is an input of the build (an argument file, a compile log or .gitignore), which the run reads"},
      // The lint configuration and the baseline it names.
      {"--write-baseline", "fifo/.zandrel/lint.json", "is a lint configuration, which the run reads"},
      {"--output", "fifo/lint-baseline.json", "is the baseline that lint.json names, which the run reads"},
  };
  for (const RefusedOutput& row : rows) {
    SCOPED_TRACE(std::string(row.option) + " " + row.target);
    const std::string target = folder + "/" + row.target;
    const std::string before = zandrel::testing::file_bytes(target);
    ASSERT_FALSE(before.empty());
    for (const char* format : {"text", "sarif"}) {
      const ProgramRun run = zandrel::testing::run_in_folder(
          {"lint", "fifo", "--format", format, row.option, row.target}, folder, scratch.path());
      EXPECT_EQ(run.code, 2) << run.err;
      EXPECT_NE(run.err.find(std::string("lint: ") + row.option + " " + row.target + " " + row.why), std::string::npos)
          << run.err;
      EXPECT_NE(run.err.find("nothing was written"), std::string::npos) << run.err;
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(zandrel::testing::file_bytes(target), before) << row.target << " was changed";
    }
  }
}

TEST(LintOutputsProgram, OutputsThatTheRunDoesNotReadAreWritten) {
  ASSERT_FALSE(zandrel::testing::tested_program().empty()) << "ZANDREL_TEST_BINARY names no program";
  zandrel::testing::TempDir scratch;
  const std::string project = outputs_project(scratch);
  const std::string folder = scratch.path();
  ASSERT_NO_FATAL_FAILURE(outputs_first_baseline(scratch));
  const std::string baseline = zandrel::testing::file_bytes(project + "/lint-baseline.json");
  ASSERT_NE(baseline.find("\"findings\""), std::string::npos) << baseline;

  // The baseline that lint.json names is brought up to date in place (its
  // findings are in the baseline that the run read: no open finding).
  ProgramRun run = zandrel::testing::run_in_folder({"lint", "fifo", "--write-baseline", "fifo/lint-baseline.json"},
                                                   folder, scratch.path());
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.err.find("baseline of 71 finding(s) written to fifo/lint-baseline.json"), std::string::npos) << run.err;
  EXPECT_EQ(zandrel::testing::file_bytes(project + "/lint-baseline.json"), baseline);

  // Reports beside the project: a new file and one that was there.
  zandrel::testing::write_text_file(folder + "/old.sarif", "old");
  run = zandrel::testing::run_in_folder(
      {"lint", "fifo", "--format", "json", "--output", "report.json", "--output-sarif", "old.sarif"}, folder,
      scratch.path());
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_NE(zandrel::testing::file_bytes(folder + "/report.json").find("\"findings\""), std::string::npos);
  EXPECT_NE(zandrel::testing::file_bytes(folder + "/old.sarif").find("\"Zandrel Lint\""), std::string::npos);

  // Two outputs over one file: the second is refused and neither written.
  run = zandrel::testing::run_in_folder(
      {"lint", "fifo", "--format", "json", "--output", "same.txt", "--output-sarif", "./same.txt"}, folder,
      scratch.path());
  EXPECT_EQ(run.code, 2) << run.err;
  EXPECT_NE(run.err.find("lint: --output-sarif ./same.txt is the file that --output writes"), std::string::npos)
      << run.err;
  EXPECT_FALSE(std::filesystem::exists(folder + "/same.txt"));
}

// Every file output of a run treats a missing folder alike: it is made. An
// output that cannot be written (its parent is a regular file) ends the run
// with 3 and a message that names the path and the system's reason.
TEST(LintOutputsProgram, EachOutputMakesItsFolderOrNamesThePathItCannotWrite) {
  ASSERT_FALSE(zandrel::testing::tested_program().empty()) << "ZANDREL_TEST_BINARY names no program";
  zandrel::testing::TempDir scratch;
  outputs_project(scratch);
  const std::string folder = scratch.path();
  zandrel::testing::write_text_file(folder + "/plain.txt", "a regular file\n");

  struct Row {
    std::vector<std::string> args;  // the output's path is appended
    const char* content;            // a text the written file holds
  };
  const Row rows[] = {
      {{"--format", "text", "--output"}, "[end-label/FMT-6]"},
      {{"--format", "junit", "--output"}, "<testsuites"},
      {{"--format", "json", "--output-sarif"}, "\"Zandrel Lint\""},
      {{"--write-baseline"}, "\"findings\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args.size() > 1 ? row.args[1] + " " + row.args[2] : row.args[0]);
    const std::string name = row.args.size() > 1 ? row.args[1] : std::string("baseline");

    std::vector<std::string> args = {"lint", "fifo"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    const std::string target = "reports/" + name + "/out.txt";
    args.push_back(target);
    const ProgramRun made = zandrel::testing::run_in_folder(args, folder, scratch.path());
    EXPECT_EQ(made.code, 1) << made.err;
    EXPECT_NE(zandrel::testing::file_bytes(folder + "/" + target).find(row.content), std::string::npos);

    args.back() = "plain.txt/" + name + ".txt";
    const ProgramRun blocked = zandrel::testing::run_in_folder(args, folder, scratch.path());
    EXPECT_EQ(blocked.code, 3) << blocked.err;
    const std::size_t at = blocked.err.find("lint: cannot write ");
    ASSERT_NE(at, std::string::npos) << blocked.err;
    const std::string message = blocked.err.substr(at, blocked.err.find('\n', at) - at);
    EXPECT_NE(message.find(" " + args.back() + ": "), std::string::npos) << message;
    EXPECT_FALSE(message.ends_with(": ")) << message;
    EXPECT_EQ(blocked.err.find("zandrel lint:"), std::string::npos) << blocked.err;
  }
}

TEST(LintOutputsProgram, TheConfigurationReportNeverReplacesWhatItReads) {
  ASSERT_FALSE(zandrel::testing::tested_program().empty()) << "ZANDREL_TEST_BINARY names no program";
  zandrel::testing::TempDir scratch;
  const std::string project = outputs_project(scratch);
  for (const char* target : {"fifo/rtl/fifo_pkg.sv", "fifo/.zandrel/lint.json"}) {
    SCOPED_TRACE(target);
    const std::string before = zandrel::testing::file_bytes(scratch / target);
    const ProgramRun run = zandrel::testing::run_in_folder(
        {"lint", "fifo", "--print-config", "fifo/rtl/fifo_pkg.sv", "--output", target}, scratch.path(), scratch.path());
    EXPECT_EQ(run.code, 2) << run.err;
    EXPECT_NE(run.err.find(std::string("lint: --output ") + target + " is a file the configuration report reads"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(zandrel::testing::file_bytes(scratch / target), before);
  }
}

}  // namespace
}  // namespace zandrel::lint_cmd
