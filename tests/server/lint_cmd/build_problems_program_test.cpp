// The lint command names every problem of the build file as `check` does,
// on standard error with the build file and its line, and lists them in the
// SARIF log as tool execution notifications; the counts, the JSON report
// and the exit codes stay those of a run that says nothing. The program runs
// as a user runs it, on a copy of examples/fifo with one fault in its build.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/json.hpp>

#include <string>
#include <vector>

#include "project/fs_fixture.h"
#include "server/fifo_program_support.h"

namespace zandrel::lint_cmd {
namespace {

using zandrel::testing::ProgramRun;

// The build file of the example without its `-top` line.
constexpr const char* kBuildSources =
    "+incdir+lib\n"
    "lib/mini_uvm_pkg.sv\n"
    "rtl/fifo_pkg.sv\n"
    "rtl/sync_fifo.sv\n"
    "tb/fifo_if.sv\n"
    "tb/fifo_tb_pkg.sv\n"
    "tb/tb_top.sv\n";

struct BuildFault {
  const char* name;
  const char* build;  // the lines after kBuildSources (line 8 on)
  // Files beside the build file, as path and text ("" path: none).
  std::vector<std::pair<const char*, const char*>> files;
  bool fifo;           // rtl/pipe.sv is made a FIFO
  const char* file;    // the file the problem names, relative to the project
  int line;            // its line, from 1
  const char* piece;   // a piece of the message
  int lint_exit;       // what lint answers (without --no-fail-on-compile-errors)
  bool blocking;       // an input of the build was not read
  int compile_errors;  // the compiler's own, beside the build problem
};

std::vector<BuildFault> build_faults() {
  return {
      {"missing file", "rtl/fifo_status.sv\n-top tb_top\n", {}, false, ".zandrel/default.build", 8, "fifo_status.sv",
       1, true, 0},
      {"missing list", "-f lists/extra.f\n-top tb_top\n", {}, false, ".zandrel/default.build", 8, "extra.f", 1, true,
       0},
      {"circular list",
       "-f lists/a.f\n-top tb_top\n",
       {{"lists/a.f", "-f b.f\n"}, {"lists/b.f", "-f a.f\n"}},
       false, "lists/b.f", 1, "a.f", 1, true, 0},
      // A FIFO is no file to read: named in the build, and not compiled.
      {"fifo", "rtl/pipe.sv\n-top tb_top\n", {}, true, ".zandrel/default.build", 8, "pipe.sv", 1, true, 1},
      {"unclosed if", "-top tb_top\n{% if FAST %}\n+define+FAST\n", {}, false, ".zandrel/default.build", 9,
       "{% if %} without {% endif %}", 0, false, 0},
      {"expression", "-top tb_top\n+define+WIDTH={{ WIDTH }}\n", {}, false, ".zandrel/default.build", 9,
       "{{ WIDTH }}", 0, false, 0},
      {"misspelt directive", "-top tb_top\n+zandrel_incdri+lib\n", {}, false, ".zandrel/default.build", 9,
       "zandrel_incdri", 0, false, 0},
  };
}

// The project of one fault, in a folder of its own below `scratch`.
std::string build_fault_project(const zandrel::testing::TempDir& scratch, const BuildFault& fault, int index) {
  const std::string project = zandrel::testing::copy_fifo_example(scratch / ("p" + std::to_string(index)));
  zandrel::testing::write_text_file(project + "/.zandrel/default.build", std::string(kBuildSources) + fault.build);
  for (const auto& [path, text] : fault.files) zandrel::testing::write_text_file(project + "/" + path, text);
  if (fault.fifo) {
    EXPECT_EQ(::mkfifo((project + "/rtl/pipe.sv").c_str(), 0644), 0);
  }
  return project;
}

TEST(LintBuildProblemsProgram, EachBuildProblemIsNamedAsCheckNamesIt) {
  ASSERT_FALSE(zandrel::testing::tested_program().empty()) << "ZANDREL_TEST_BINARY names no program";
  zandrel::testing::TempDir scratch;
  const std::vector<BuildFault> faults = build_faults();
  for (std::size_t i = 0; i < faults.size(); ++i) {
    const BuildFault& fault = faults[i];
    SCOPED_TRACE(fault.name);
    const std::string project = build_fault_project(scratch, fault, static_cast<int>(i));
    const std::string where = project + "/" + fault.file + ":" + std::to_string(fault.line) + ": build config: ";

    const ProgramRun check = zandrel::testing::run_in_folder({"check", project}, project, scratch.path());
    const std::string check_lines = zandrel::testing::lines_holding(check.err, ": build config: ");
    ASSERT_NE(check_lines.find(where), std::string::npos) << check.err;
    ASSERT_NE(zandrel::testing::lines_holding(check_lines, where).find(fault.piece), std::string::npos) << check.err;

    const ProgramRun lint = zandrel::testing::run_in_folder(
        {"lint", project, "--format", "json", "--output-sarif", scratch / "log.sarif"}, project, scratch.path());
    EXPECT_EQ(zandrel::testing::lines_holding(lint.err, ": build config: "), check_lines) << lint.err;
    EXPECT_EQ(lint.code, fault.lint_exit) << lint.err;
    // The fixed fields of the JSON report count what they counted before.
    const boost::json::value report = boost::json::parse(lint.out);
    EXPECT_EQ(report.at("compile").at("buildInputsNotRead"), fault.blocking ? 1 : 0) << lint.out;
    EXPECT_EQ(report.at("compile").at("errors"), fault.compile_errors) << lint.out;
    EXPECT_EQ(lint.err.find("no file to lint"), std::string::npos) << lint.err;

    const boost::json::value sarif = boost::json::parse(zandrel::testing::file_bytes(scratch / "log.sarif"));
    const boost::json::value& invocation = sarif.at("runs").at(0).at("invocations").at(0);
    ASSERT_TRUE(invocation.as_object().contains("toolExecutionNotifications")) << invocation;
    const boost::json::array& notes = invocation.at("toolExecutionNotifications").as_array();
    bool named = false;
    for (const boost::json::value& note : notes) {
      const boost::json::value& location = note.at("locations").at(0).at("physicalLocation");
      if (location.at("artifactLocation").at("uri") != boost::json::value(fault.file)) continue;
      if (location.at("region").at("startLine") != fault.line) continue;
      named = true;
      const std::string message(note.at("message").at("text").as_string());
      EXPECT_NE(message.find(fault.piece), std::string::npos) << message;
      EXPECT_NE(check_lines.find(where + message), std::string::npos) << message;
      EXPECT_EQ(note.at("level"), fault.blocking ? "error" : "warning");
      EXPECT_EQ(location.at("artifactLocation").at("uriBaseId"), "%SRCROOT%");
    }
    EXPECT_TRUE(named) << invocation;
    // The SARIF report of --format names them the same way.
    const ProgramRun sarif_run =
        zandrel::testing::run_in_folder({"lint", project, "--format", "sarif"}, project, scratch.path());
    EXPECT_EQ(boost::json::parse(sarif_run.out).at("runs").at(0).at("invocations"),
              sarif.at("runs").at(0).at("invocations"));
  }
}

TEST(LintBuildProblemsProgram, ACleanBuildAddsNoNotification) {
  ASSERT_FALSE(zandrel::testing::tested_program().empty()) << "ZANDREL_TEST_BINARY names no program";
  zandrel::testing::TempDir scratch;
  const std::string project = zandrel::testing::copy_fifo_example(scratch / "fifo");
  const ProgramRun run =
      zandrel::testing::run_in_folder({"lint", project, "--format", "sarif"}, project, scratch.path());
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.err.find("build config"), std::string::npos) << run.err;
  EXPECT_EQ(boost::json::parse(run.out).at("runs").at(0).at("invocations"),
            boost::json::parse(R"([{"executionSuccessful": true}])"));
}

TEST(LintBuildProblemsProgram, ABuildThatCompilesNothingIsNamed) {
  ASSERT_FALSE(zandrel::testing::tested_program().empty()) << "ZANDREL_TEST_BINARY names no program";
  zandrel::testing::TempDir scratch;
  const std::string project = zandrel::testing::copy_fifo_example(scratch / "fifo");
  const std::string build = project + "/.zandrel/default.build";

  // An empty build file is named as such, not as a question of ownership.
  zandrel::testing::write_text_file(build, "\n");
  ProgramRun run = zandrel::testing::run_in_folder({"lint", project}, project, scratch.path());
  EXPECT_EQ(run.code, 2) << run.err;
  EXPECT_EQ(run.err, "lint: no file to lint (the build file " + build + " is empty)\n");

  // A build whose only list is missing: the list's line, then the reason.
  zandrel::testing::write_text_file(build, "// the design\n-f rtl/files.f\n");
  run = zandrel::testing::run_in_folder({"lint", project}, project, scratch.path());
  EXPECT_EQ(run.code, 2) << run.err;
  EXPECT_TRUE(run.err.starts_with(build + ":2: build config: ")) << run.err;
  EXPECT_NE(run.err.find("files.f"), std::string::npos) << run.err;
  EXPECT_TRUE(run.err.ends_with("lint: no file to lint (the build file " + build + " compiles no source file)\n"))
      << run.err;
}

}  // namespace
}  // namespace zandrel::lint_cmd
