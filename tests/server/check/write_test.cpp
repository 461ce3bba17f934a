// The check command's write-check mode: its summary and result lines, runs
// that repeat exactly, the labels of verbose runs, a project with nothing to
// rename, and realistic runs over the FIFO example and a testbench over the
// real UVM library that find nothing.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "project/fs_fixture.h"
#include "server/check/test_support.h"

namespace zandrel::check {
namespace {

using testing::TempDir;

const std::string kWriteFifo = ZANDREL_FIXTURES "/../../examples/fifo";

std::vector<std::string> write_cli_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Standard error with the run's seconds masked.
std::string write_cli_masked(const std::string& err) {
  static const std::regex kSeconds("note\\(s\\), \\d+ s$");
  std::string out;
  for (const std::string& line : write_cli_lines(err)) out += std::regex_replace(line, kSeconds, "note(s), N s") + "\n";
  return out;
}

const std::regex kWriteSummary(
    "zandrel check: write check seed (\\d+): (\\d+) renames, (\\d+) refused, (\\d+) quick fixes, (\\d+) finding\\(s\\), "
    "(\\d+) note\\(s\\), \\d+ s");

TEST(CheckWriteTest, SummaryAndResultLinesRepeatWithTheSeed) {
  const CheckRun first = run_check({kWriteFifo, "--write-check", "5", "--seed", "1"});
  const CheckRun second = run_check({kWriteFifo, "--write-check", "5", "--seed", "1"});
  EXPECT_EQ(first.code, 0) << first.out << first.err;
  EXPECT_EQ(first.out, second.out);
  EXPECT_EQ(write_cli_masked(first.err), write_cli_masked(second.err));

  // Without --fuzz-verbose only the summary reaches standard error.
  const std::vector<std::string> err = write_cli_lines(first.err);
  ASSERT_EQ(err.size(), 1u) << first.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_match(err[0], m, kWriteSummary)) << err[0];
  EXPECT_EQ(m[1].str(), "1");
  EXPECT_EQ(std::stoull(m[2].str()) + std::stoull(m[3].str()), 5u);
  EXPECT_EQ(m[5].str(), "0");
  // One "note: " line per note, nothing else on standard output.
  const std::vector<std::string> out = write_cli_lines(first.out);
  EXPECT_EQ(out.size(), std::stoull(m[6].str()));
  for (const std::string& line : out) EXPECT_TRUE(line.starts_with("note: rename '")) << line;
}

TEST(CheckWriteTest, VerboseRunsPrintEachLabelBeforeItsResult) {
  const CheckRun quiet = run_check({kWriteFifo, "--write-check", "12", "--seed", "3"});
  const CheckRun verbose = run_check({kWriteFifo, "--write-check", "12", "--seed", "3", "--fuzz-verbose"});
  EXPECT_EQ(verbose.code, quiet.code);
  // Printing draws nothing: the same cases, the same results.
  EXPECT_EQ(verbose.out, quiet.out);
  EXPECT_EQ(write_cli_lines(write_cli_masked(verbose.err)).back(), write_cli_lines(write_cli_masked(quiet.err)).back());

  static const std::regex kLabel(
      "write check: (rename '(\\w+)' \\((macro|macro argument|header|any)\\) at [^ ]+:\\d+:\\d+ to '\\2_rn(\\d+)')");
  static const std::regex kFixLabel(
      "write check: (misspell '\\w+' as '\\w+' at [^ ]+:\\d+:\\d+|remove 'import \\w*::\\*' at [^ ]+:\\d+:1)");
  const std::vector<std::string> lines = write_cli_lines(verbose.err);
  std::size_t labels = 0;
  std::size_t fix_labels = 0;
  std::size_t results = 0;
  std::string last_label;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    std::smatch m;
    if (std::regex_match(lines[i], m, kLabel)) {
      ++labels;
      EXPECT_EQ(fix_labels, 0u) << "the quick-fix cases come after every rename: " << lines[i];
      // Each new name carries the number of the case it belongs to.
      EXPECT_LE(std::stoull(m[4].str()), labels) << lines[i];
      last_label = m[1].str();
      continue;
    }
    if (std::regex_match(lines[i], m, kFixLabel)) {
      ++fix_labels;
      last_label = m[1].str();
      continue;
    }
    ASSERT_TRUE(lines[i].starts_with("write check: note: ") || lines[i].starts_with("write check: FINDING: "))
        << lines[i];
    ++results;
    const std::string text = lines[i].substr(lines[i].find(": ", 13) + 2);
    EXPECT_TRUE(i > 0 && text.starts_with(last_label + ": ") && lines[i - 1] == "write check: " + last_label)
        << lines[i];
  }
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines.back(), m, kWriteSummary)) << lines.back();
  EXPECT_GE(labels, std::stoull(m[2].str()) + std::stoull(m[3].str()));
  // Every case that asked for quick fixes printed its label first.
  EXPECT_GE(fix_labels, std::stoull(m[4].str()));
  EXPECT_GT(std::stoull(m[4].str()), 0u);
  EXPECT_EQ(results, std::stoull(m[5].str()) + std::stoull(m[6].str()));
  EXPECT_GT(std::stoull(m[6].str()), 0u) << "the seed was chosen for a run with a note";
}

TEST(CheckWriteTest, NothingToRenameWhenEveryFileIsOutsideTheFolder) {
  TempDir dir;
  dir.file("lib/counter.sv",
           "module counter #(parameter int W = 4) (input logic clk, output logic [W-1:0] q);\n"
           "  always_ff @(posedge clk) q <= q + 1;\n"
           "endmodule\n");
  dir.file("proj/.zandrel/default.build", "../lib/counter.sv\n");
  const std::string proj = std::filesystem::canonical(dir / "proj").string();
  const CheckRun r = run_check({proj, "--write-check", "3"});
  // The run tested nothing: it says so, names each file and why, and fails
  // as an unusable run.
  EXPECT_EQ(r.code, kExitUsage) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(write_cli_masked(r.err),
            "zandrel check: write check seed 1: 0 renames, 0 refused, 0 quick fixes, 0 finding(s), 0 note(s), N s\n"
            "zandrel check: write check: no file could be edited: the build compiles no file of the folder " +
                proj + ":\n  " + std::filesystem::canonical(dir / "lib/counter.sv").string() +
                ": outside the project folder\n");
}

TEST(CheckWriteTest, FiftyRenamesOfTheExampleFindNothing) {
  const CheckRun r = run_check({kWriteFifo, "--write-check", "50", "--seed", "4"});
  EXPECT_EQ(r.code, 0) << r.out;
  std::smatch m;
  const std::string err = write_cli_lines(r.err).back();
  ASSERT_TRUE(std::regex_match(err, m, kWriteSummary)) << r.err;
  EXPECT_EQ(std::stoull(m[2].str()) + std::stoull(m[3].str()), 50u);
  EXPECT_EQ(m[5].str(), "0") << r.out;
}

#ifdef ZANDREL_CORPORA
// A testbench over the real UVM library that writes names twice (clocking
// items, modports in types, forward typedefs, extern methods and overrides,
// `local::`, binds, upward and `$root` paths): renames of what the random
// sites name leave code that builds and no old name behind.
TEST(CheckWriteTest, RenamesInATestbenchOfTiedNamesFindNothing) {
  const CheckRun r = run_check({ZANDREL_FIXTURES "/ties", "--write-check", "40", "--seed", "7"});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  std::smatch m;
  const std::string err = write_cli_lines(r.err).back();
  ASSERT_TRUE(std::regex_match(err, m, kWriteSummary)) << r.err;
  EXPECT_EQ(m[5].str(), "0") << r.out;
  EXPECT_GT(std::stoull(m[2].str()), 20u) << r.err;
}
#endif  // ZANDREL_CORPORA

}  // namespace
}  // namespace zandrel::check
