// The self-tests of `check` (--write-check, --fuzz-edits) over a build that
// could not read its inputs: they print the build problems as the normal
// check does, fail when one of them is blocking, and say when no file could
// be edited (exit 2), instead of reporting a test of nothing as a success. The
// program runs as a user runs it, on a copy of examples/fifo.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "project/fs_fixture.h"
#include "server/fifo_program_support.h"

namespace zandrel::check {
namespace {

using zandrel::testing::ProgramRun;

// `check PROJECT MODE...` run in the project's folder.
ProgramRun self_test_run(const std::string& project, const std::vector<std::string>& mode,
                         const zandrel::testing::TempDir& scratch) {
  std::vector<std::string> args = {"check", project};
  args.insert(args.end(), mode.begin(), mode.end());
  return zandrel::testing::run_in_folder(args, project, scratch.path());
}

TEST(CheckSelfTestsProgram, AMissingListIsPrintedAndFailsTheRun) {
  ASSERT_FALSE(zandrel::testing::tested_program().empty()) << "ZANDREL_TEST_BINARY names no program";
  zandrel::testing::TempDir scratch;
  const std::string project = zandrel::testing::copy_fifo_example(scratch / "fifo");
  const std::string build = project + "/.zandrel/default.build";
  zandrel::testing::write_text_file(build, "// the design and its testbench\n-f lists/all.f\n-top tb_top\n");

  const ProgramRun normal = zandrel::testing::run_in_folder({"check", project}, project, scratch.path());
  ASSERT_EQ(normal.code, 1) << normal.err;
  const std::string problem = zandrel::testing::lines_holding(normal.err, ": build config: ");
  ASSERT_TRUE(problem.starts_with(build + ":2: build config: ")) << normal.err;
  ASSERT_NE(problem.find("all.f"), std::string::npos) << problem;

  const std::vector<std::vector<std::string>> modes = {{"--fuzz-edits", "30"}, {"--write-check", "3"}};
  for (const std::vector<std::string>& mode : modes) {
    SCOPED_TRACE(mode[0]);
    const ProgramRun run = self_test_run(project, mode, scratch);
    // Nothing was edited: an unusable run.
    EXPECT_EQ(run.code, 2) << run.err;
    EXPECT_TRUE(run.err.starts_with(problem)) << run.err;
    EXPECT_NE(run.err.find("no file could be edited"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

TEST(CheckSelfTestsProgram, ABlockingProblemBesideEditableFilesStillFails) {
  ASSERT_FALSE(zandrel::testing::tested_program().empty()) << "ZANDREL_TEST_BINARY names no program";
  zandrel::testing::TempDir scratch;
  const std::string project = zandrel::testing::copy_fifo_example(scratch / "fifo");
  const std::string build = project + "/.zandrel/default.build";
  std::string text = zandrel::testing::file_bytes(build);
  if (!text.ends_with('\n')) text += '\n';
  text += "rtl/fifo_status.sv\n";
  zandrel::testing::write_text_file(build, text);

  const std::vector<std::vector<std::string>> modes = {{"--fuzz-edits", "2", "--seed", "1"},
                                                       {"--write-check", "1", "--seed", "1"}};
  for (const std::vector<std::string>& mode : modes) {
    SCOPED_TRACE(mode[0]);
    const ProgramRun run = self_test_run(project, mode, scratch);
    EXPECT_EQ(run.code, 1) << run.err;
    EXPECT_NE(run.err.find(build + ":11: build config: "), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("no file could be edited"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(" 0 finding(s)"), std::string::npos) << run.err;
  }

  // Without the build problem the same runs pass.
  text.erase(text.find("rtl/fifo_status.sv\n"));
  zandrel::testing::write_text_file(build, text);
  for (const std::vector<std::string>& mode : modes) {
    const ProgramRun run = self_test_run(project, mode, scratch);
    EXPECT_EQ(run.code, 0) << mode[0] << "\n" << run.err;
    EXPECT_EQ(run.err.find("build config"), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace zandrel::check
