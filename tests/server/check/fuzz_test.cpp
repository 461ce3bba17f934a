// The check command's update fuzzer mode: its summary, repeatable runs that
// leave the files alone, folders with nothing to edit, and which files a run
// that writes to disk may touch.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>

#include "project/fs_fixture.h"
#include "server/check/test_support.h"
#include "server/check/fuzz/replay_test_support.h"

namespace zandrel::check {
namespace {

using testing::file_text;
using testing::TempDir;

// Every file under `folder` with its bytes.
std::map<std::string, std::string> fuzz_cli_files(const std::string& folder) {
  // Keys keep the prefix of `folder`, so two snapshots compare equal only when both are taken
  // through the same spelling of the path. Folders get no entry of their own, so only files and
  // their bytes are compared.
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) files[entry.path().string()] = file_text(entry.path().string());
  return files;
}

// Standard error with the run's seconds masked.
std::string fuzz_cli_masked(const std::string& err) {
  // The summary gives whole seconds and the CPU line decimals, so each needs its own pattern:
  // "finding(s), 3 s (" becomes "finding(s), N s (", and "1.25 s" becomes "X s". The other numbers
  // stay, so they must repeat exactly between runs.
  static const std::regex kSeconds("finding\\(s\\), \\d+ s \\(");
  static const std::regex kCpu("\\d+\\.\\d+ s");
  return std::regex_replace(std::regex_replace(err, kSeconds, "finding(s), N s ("), kCpu, "X s");
}

// Splits at newlines and drops them. A final newline adds no empty last line, so back() is the
// last printed line, while empty lines in between are kept: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> fuzz_cli_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // Text without a final newline still yields its last line; start then becomes size + 1, which
    // ends the loop.
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// A copy of the FIFO example in a fresh folder.
class FuzzCliFifo : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so what one test writes to disk reaches
  // neither another test nor the example itself.
  FuzzCliFifo() {
    std::filesystem::copy(ZANDREL_FIXTURES "/../../examples/fifo", copy_.dir("fifo"),
                          std::filesystem::copy_options::recursive);
    root_ = std::filesystem::canonical(copy_ / "fifo").string();
  }

  CheckRun fuzz(std::vector<std::string> extra) const {
    std::vector<std::string> args{root_};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_check(args);
  }

  TempDir copy_;
  std::string root_;
};

// Runs the same command twice per verbosity and compares the masked output, then takes the first
// run's report apart and checks its numbers against each other. The summaries of the quiet and the
// verbose run are compared after the loop.
TEST_F(FuzzCliFifo, RunsAreRepeatableAndLeaveTheFilesAlone) {
  const auto before = fuzz_cli_files(root_);
  // Matched against masked text, hence the literal N. Group 1 is the edits, group 2 the steps and
  // group 3 the list of kinds. The literal 0 makes any finding fail the match.
  static const std::regex kSummary(
      "zandrel check: fuzz seed 7: (\\d+) edits in (\\d+) steps, 0 finding\\(s\\), N s \\((.*)\\)");
  std::string summaries[2];
  for (const bool verbose : {false, true}) {
    std::vector<std::string> extra{"--fuzz-edits", "20", "--seed", "7"};
    if (verbose) extra.push_back("--fuzz-verbose");
    const CheckRun first = fuzz(extra);
    const CheckRun second = fuzz(extra);
    EXPECT_EQ(first.code, 0) << first.err;
    EXPECT_EQ(first.out, "");
    EXPECT_EQ(fuzz_cli_masked(first.err), fuzz_cli_masked(second.err));

    const std::vector<std::string> lines = fuzz_cli_lines(fuzz_cli_masked(first.err));
    // Fatal, because lines.size() - 2 below would wrap around with fewer than two lines.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front(), "fuzz: seed 7, 20 edits; 7 editable files (1 headers), 3 packages, 4 macros, 14 classes");
    // The summary, then the CPU time per kind (masked), one entry per kind
    // of the summary and one for the full builds.
    static const std::regex kTimes("zandrel check: fuzz CPU time per kind: (.*)");
    std::smatch t;
    ASSERT_TRUE(std::regex_match(lines.back(), t, kTimes)) << lines.back();
    const std::string times = t[1].str();
    const std::string& summary = lines[lines.size() - 2];
    std::smatch m;
    ASSERT_TRUE(std::regex_match(summary, m, kSummary)) << summary;
    summaries[verbose ? 1 : 0] = summary;
    const std::uint64_t edits = std::stoull(m[1].str());
    EXPECT_GE(edits, 20u);
    // One turn can make up to three edits, so a turn that starts at 19 edits may end the run at
    // 22.
    EXPECT_LE(edits, 22u);
    // A step holds one or more edits, so there can be fewer steps than edits but not more.
    EXPECT_LE(std::stoull(m[2].str()), edits);
    // "kind count" entries in byte order whose counts add up to the edits.
    std::uint64_t counted = 0;
    // The empty string sorts before any kind, so the first entry passes. The strict comparison
    // also rejects a kind that is listed twice.
    std::string previous;
    const std::string kinds = m[3].str();
    static const std::regex kEntry("([a-z-]+) (\\d+)(, |$)");
    for (auto it = std::sregex_iterator(kinds.begin(), kinds.end(), kEntry); it != std::sregex_iterator(); ++it) {
      EXPECT_LT(previous, (*it)[1].str());
      previous = (*it)[1].str();
      counted += std::stoull((*it)[2].str());
    }
    // The iterator skips text that does not fit kEntry, so a malformed entry shows up here as a
    // sum that is too small.
    EXPECT_EQ(counted, edits) << kinds;
    // Unlike kEntry this allows a space in the name, which the "full build" entry needs.
    static const std::regex kTime("([a-z -]+) (\\d+) steps X s \\(max X s\\)(; |$)");
    std::uint64_t timed = 0;
    bool full_builds = false;
    for (auto it = std::sregex_iterator(times.begin(), times.end(), kTime); it != std::sregex_iterator(); ++it) {
      if ((*it)[1].str() == "full build") {
        full_builds = true;
        // Full builds are counted per step, while the other entries are counted per edit.
        EXPECT_EQ(std::stoull((*it)[2].str()), std::stoull(m[2].str()));
      } else {
        // The same "kind count" pair must stand in the summary, so both lines have to agree on
        // each kind and not just on the total.
        EXPECT_NE(kinds.find((*it)[1].str() + " " + (*it)[2].str()), std::string::npos) << times;
        timed += std::stoull((*it)[2].str());
      }
    }
    EXPECT_TRUE(full_builds) << times;
    EXPECT_EQ(timed, edits) << times;

    std::uint64_t step_lines = 0;
    for (const std::string& line : lines)
      if (line.starts_with("fuzz: step ")) ++step_lines;
    // Verbose output has one line per edit, not per step: a step with three edits prints three
    // lines.
    EXPECT_EQ(step_lines, verbose ? edits : 0u);
    if (!verbose) {
      // The three lines are the header, the summary and the CPU times.
      EXPECT_EQ(lines.size(), 3u);
    }
  }
  // Printing the steps draws nothing.
  EXPECT_EQ(summaries[0], summaries[1]);
  EXPECT_EQ(fuzz_cli_files(root_), before);
}

// Only one edit is asked for, yet the first turn under this seed makes three. The run ends after
// that turn, which gives "3 edits in 1 steps". The case depends on what the seed draws, so a
// change to the drawing may call for another seed.
TEST_F(FuzzCliFifo, OneTurnCanMakeThreeEdits) {
  const CheckRun r = fuzz({"--fuzz-edits", "1", "--seed", "101"});
  EXPECT_NE(r.err.find("zandrel check: fuzz seed 101: 3 edits in 1 steps, 0 finding(s), "), std::string::npos)
      << r.err;
}

TEST_F(FuzzCliFifo, DiskStepsWriteOnlyUnderTheFolder) {
  // The build also compiles a package outside the copy.
  TempDir outside;
  // Canonical, so that the later search for this path in the output compares the spelling without
  // links; a different spelling would make its absence prove nothing.
  const std::string extra = std::filesystem::canonical(outside.dir(".")).string() + "/ext_pkg.sv";
  const std::string extra_text =
      "package ext_pkg;\n  class ext_item;\n    rand bit [7:0] data;\n  endclass\nendpackage\n";
  { std::ofstream(extra, std::ios::binary) << extra_text; }
  { std::ofstream(root_ + "/.zandrel/default.build", std::ios::app) << extra << "\n"; }
  // Taken after the build file has been extended, so a later difference comes from the run and not
  // from this setup.
  const auto before = fuzz_cli_files(root_);

  const CheckRun r = fuzz({"--fuzz-edits", "80", "--seed", "1", "--fuzz-disk", "--fuzz-verbose"});
  EXPECT_EQ(r.code, 0) << r.err;
  // The outside package is compiled, but only the copy's files are edited.
  EXPECT_TRUE(r.err.starts_with("fuzz: seed 1, 80 edits; 7 editable files (1 headers), 4 packages, ")) << r.err;
  // The verbose step lines end in how the edit was delivered. At least one must be a disk step, or
  // the checks below would say nothing about writing.
  EXPECT_NE(r.err.find(" (Disk)\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(extra), std::string::npos) << r.err;
  EXPECT_NE(fuzz_cli_files(root_), before);
  EXPECT_EQ(file_text(extra), extra_text);
}

// A folder whose build compiles only files outside it.
TEST(FuzzCli, FilesOutsideTheFolderAreEditedButNeverWritten) {
  TempDir outside;
  const std::string ext = std::filesystem::canonical(outside.dir("ext")).string();
  // The keys serve twice: as the files to create and as the only paths a step line may name.
  const std::map<std::string, std::string> texts{
      {ext + "/ext_pkg.sv",
       "package ext_pkg;\n  class ext_item;\n    rand bit [7:0] data;\n  endclass\nendpackage\n"},
      {ext + "/ext_counter.sv",
       "module ext_counter (input logic clk, output logic [3:0] q);\n  import ext_pkg::*;\n"
       "  always_ff @(posedge clk) q <= q + 1;\nendmodule\n"}};
  for (const auto& [path, text] : texts) std::ofstream(path, std::ios::binary) << text;
  TempDir folder;
  folder.file(".zandrel/default.build", ext + "/ext_pkg.sv\n" + ext + "/ext_counter.sv\n");

  const CheckRun r = run_check({folder.path(), "--fuzz-edits", "30", "--fuzz-disk", "--fuzz-verbose"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.err.starts_with("fuzz: seed 1, 30 edits; 2 editable files (0 headers), 1 packages, 0 macros, "
                                "1 classes\n"))
      << r.err;
  // Group 1 is the edited file and group 2 the way the edit was delivered.
  static const std::regex kStep("fuzz: step \\d+: [a-z-]+ (\\S+) \\((\\w+)\\)");
  std::size_t steps = 0;
  for (const std::string& line : fuzz_cli_lines(r.err)) {
    std::smatch m;
    // The header, the summary and the CPU time line do not match and are skipped. The count of
    // steps checked below keeps a pattern that matches nothing from passing.
    if (!std::regex_match(line, m, kStep)) continue;
    ++steps;
    EXPECT_TRUE(texts.contains(m[1].str())) << line;
    // --fuzz-disk is given, but these files lie outside the folder, so their edits must be
    // delivered in another way.
    EXPECT_NE(m[2].str(), "Disk") << line;
  }
  EXPECT_GE(steps, 30u);
  for (const auto& [path, text] : texts) EXPECT_EQ(file_text(path), text) << path;
}

// Pins the size limit from both sides: 400000 bytes can still be edited, 400001 cannot.
TEST(FuzzCli, OversizedFilesAreNeverEdited) {
  // One module padded with a comment to exactly `size` bytes.
  auto padded = [](std::size_t size) {
    const std::string head = "module big;\n";
    const std::string tail = "endmodule\n";
    // The 3 stands for the two slashes and the newline of the comment. For 400000 bytes the head
    // takes 12 and the tail 10, which leaves 399975 times 'x'.
    return head + "//" + std::string(size - head.size() - tail.size() - 3, 'x') + "\n" + tail;
  };
  for (const auto& [size, editable] : std::vector<std::pair<std::size_t, bool>>{{400001, false}, {400000, true}}) {
    TempDir folder;
    folder.file(".zandrel/default.build", "big.sv\n");
    ASSERT_EQ(padded(size).size(), size);
    folder.file("big.sv", padded(size));
    const CheckRun r = run_check({folder.path(), "--fuzz-edits", "1"});
    if (editable) {
      EXPECT_EQ(r.code, 0) << r.err;
      EXPECT_TRUE(r.err.starts_with("fuzz: seed 1, 1 edits; 1 editable files (0 headers), ")) << r.err;
    } else {
      // A run that tested nothing names the file and why, and fails as an
      // unusable run.
      EXPECT_EQ(r.code, kExitUsage) << r.err;
      EXPECT_EQ(fuzz_cli_masked(r.err),
                "fuzz: no file could be edited: the build compiles no readable file of at most 400000 bytes:\n"
                "  " + std::filesystem::canonical(folder / "big.sv").string() + ": larger than 400000 bytes\n"
                "zandrel check: fuzz seed 1: 0 edits in 0 steps, 0 finding(s), N s ()\n");
    }
  }
}

}  // namespace
}  // namespace zandrel::check
