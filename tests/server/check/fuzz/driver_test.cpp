// The fuzz run against an update path that misses one file's changes: the
// finding's messages, its reduction, report and saved file, the finding
// limit with its resets, and a finding no replay shows again.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <regex>

#include "base/panic.h"
#include "server/check/test_support.h"
#include "server/check/fuzz/replay_test_support.h"

namespace zandrel::testing {
namespace {

// Every line a run sends, and its answer.
struct DriverRun {
  std::vector<std::string> lines;
  fuzz::FuzzSummary summary;

  // The lines that start with `prefix`.
  std::vector<std::string> starting(std::string_view prefix) const {
    std::vector<std::string> out;
    for (const std::string& line : lines)
      if (line.starts_with(prefix)) out.push_back(line);
    return out;
  }
};

DriverRun driver_run(const check::ProjectLoad& load, const fuzz::FuzzOptions& options, const fuzz::ApplyHooks& hooks) {
  DriverRun run;
  run.summary = fuzz::fuzz_main(load.project, options, [&](std::string_view line) { run.lines.emplace_back(line); },
                                hooks);
  return run;
}

fuzz::FuzzOptions driver_options(std::uint64_t findings, std::optional<std::string> save = std::nullopt,
                                 std::uint64_t edits = 400) {
  fuzz::FuzzOptions options;
  options.edits = edits;
  options.seed = 7;
  options.samples = 4;
  options.findings = findings;
  options.save = std::move(save);
  return options;
}

// The turn of a "fuzz: step T: N difference(s), reducing..." line.
std::uint64_t driver_reducing_turn(const std::string& line) {
  static const std::regex kReducing("fuzz: step (\\d+): (\\d+) difference\\(s\\), reducing\\.\\.\\.");
  std::smatch m;
  if (!std::regex_match(line, m, kReducing)) return 0;
  return std::stoull(m[1].str());
}

int driver_replay(const check::ProjectLoad& load, const std::string& file, const fuzz::ApplyHooks& hooks) {
  check::CheckOptions options;
  options.fuzz_replay = file;
  return check::capture_console([&](const check::Console& console) {
           return check::run_replay(load, options, console, hooks);
         }).code;
}

constexpr std::string_view kDriverSeedLine =
    "fuzz: seed 7, 400 edits; 6 editable files (2 headers), 1 packages, 1 macros, 2 classes";

TEST_F(ArbiterBench, AMissedHeaderChangeIsReducedReportedAndSaved) {
  TempDir out;
  const std::string folder = out / "findings/new";
  const fuzz::ApplyHooks hooks = ignoring("tb/txn.svh");
  const DriverRun run = driver_run(bench_.load(), driver_options(1, folder), hooks);

  ASSERT_FALSE(run.lines.empty());
  EXPECT_EQ(run.lines.front(), kDriverSeedLine);
  ASSERT_EQ(run.summary.findings.size(), 1u) << run.lines.back();
  const fuzz::FuzzFinding& finding = run.summary.findings.front();
  const std::uint64_t turn = finding.turn;
  ASSERT_GT(turn, 0u);

  // The last three lines: reducing, the report, where it was saved; the run
  // stops at its one allowed finding.
  ASSERT_GE(run.lines.size(), 4u);
  const auto last = run.lines.end() - 3;
  EXPECT_EQ(driver_reducing_turn(last[0]), turn) << last[0];
  EXPECT_EQ(last[0], fmt::format("fuzz: step {}: {} difference(s), reducing...", turn, finding.differences.size()));
  EXPECT_EQ(last[1], finding.report);
  EXPECT_TRUE(finding.report.starts_with(fmt::format("reproducer (seed 7, step {}):", turn))) << finding.report;
  EXPECT_FALSE(finding.report.ends_with(fuzz::kUnreducedNote)) << finding.report;
  const std::string saved = fmt::format("{}/fuzz-7-{}.json", folder, turn);
  EXPECT_EQ(last[2], fmt::format("fuzz: reproducer saved to {} (replay with --fuzz-replay)", saved));
  EXPECT_LT(run.summary.edits, 400u);
  EXPECT_FALSE(finding.differences.empty());

  // The file replays the finding with the faulty update and nothing without
  // it; it samples as the turn did.
  EXPECT_EQ(driver_replay(bench_.load(), saved, hooks), check::kExitProblems);
  EXPECT_EQ(driver_replay(bench_.load(), saved, fuzz::real_operations()), check::kExitClean);
  const Result<fuzz::ReproducerFile> file = fuzz::parse_reproducer(file_text(saved));
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(file->seed, 7 ^ (turn * 0x9E3779B9ULL));
  EXPECT_EQ(file->samples, 4u);
  ASSERT_FALSE(file->edits.empty());
  EXPECT_LE(file->names.size(), 6u);
  // Focus names are identifiers over 2 bytes (taken from the lines the
  // turn changed, which the reduction may have cut since).
  for (const std::string& name : file->names) EXPECT_GT(name.size(), 2u);

  // Without the fault the same run finds nothing and makes all its edits.
  const DriverRun clean = driver_run(bench_.load(), driver_options(1, std::nullopt, 40), fuzz::real_operations());
  EXPECT_TRUE(clean.summary.findings.empty()) << clean.lines.back();
  EXPECT_GE(clean.summary.edits, 40u);
  EXPECT_LE(clean.summary.edits, 42u);
  std::uint64_t kinds = 0;
  for (const auto& [kind, count] : clean.summary.kinds) kinds += count;
  EXPECT_EQ(kinds, clean.summary.edits);
  EXPECT_LE(clean.summary.steps, clean.summary.edits);
}

TEST_F(ArbiterBench, TheFindingLimitStopsOrResetsAndGoesOn) {
  const fuzz::ApplyHooks hooks = ignoring("tb/txn.svh");
  const DriverRun one = driver_run(bench_.load(), driver_options(1), hooks);
  ASSERT_EQ(one.summary.findings.size(), 1u);

  // Saving into a regular file fails; the run still goes on to three findings.
  TempDir out;
  const std::string blocker = out / "blocker";
  { std::ofstream(blocker) << "not a folder\n"; }
  const DriverRun three = driver_run(bench_.load(), driver_options(3, blocker), hooks);
  ASSERT_EQ(three.summary.findings.size(), 3u);
  const std::vector<std::string> failed = three.starting("fuzz: cannot save ");
  ASSERT_EQ(failed.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string prefix =
        fmt::format("fuzz: cannot save {}/fuzz-7-{}.json: ", blocker, three.summary.findings[i].turn);
    EXPECT_TRUE(failed[i].starts_with(prefix) && failed[i].size() > prefix.size()) << failed[i];
  }
  EXPECT_EQ(file_text(blocker), "not a folder\n");

  // The first finding is the one-finding run's; the later ones come after it.
  EXPECT_EQ(three.summary.findings[0].turn, one.summary.findings[0].turn);
  EXPECT_EQ(three.summary.findings[0].report, one.summary.findings[0].report);
  EXPECT_LT(three.summary.findings[0].turn, three.summary.findings[1].turn);
  EXPECT_LT(three.summary.findings[1].turn, three.summary.findings[2].turn);
  EXPECT_GT(three.summary.edits, one.summary.edits);
  EXPECT_EQ(three.starting("fuzz: step ").size(), 3u);

  // After each reset the run starts from a fresh build of the texts then
  // open: every saved finding replays from its own start texts.
  const std::string folder = out / "saved";
  const DriverRun saved = driver_run(bench_.load(), driver_options(3, folder), hooks);
  ASSERT_EQ(saved.summary.findings.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(saved.summary.findings[i].report, three.summary.findings[i].report);
    const std::string file = fmt::format("{}/fuzz-7-{}.json", folder, saved.summary.findings[i].turn);
    EXPECT_EQ(driver_replay(bench_.load(), file, hooks), check::kExitProblems) << file;
  }
}

TEST_F(ArbiterBench, TheCheckCommandPrintsFindingsAndFails) {
  check::CheckOptions options;
  options.fuzz_edits = 400;
  options.seed = 7;
  options.fuzz_findings = 2;
  options.fuzz_samples = 4;
  const check::CheckRun r = check::capture_console([&](const check::Console& console) {
    return check::run_fuzz(bench_.load(), options, console, ignoring("tb/txn.svh"));
  });
  EXPECT_EQ(r.code, check::kExitProblems);
  const DriverRun run = driver_run(bench_.load(), driver_options(2, std::nullopt, 400), ignoring("tb/txn.svh"));
  ASSERT_EQ(run.summary.findings.size(), 2u);

  // The finding lines follow the summary on standard error; the reports,
  // each with a line break, fill standard output.
  std::string err;
  std::string out;
  for (const fuzz::FuzzFinding& finding : run.summary.findings) {
    err += fmt::format("zandrel check: fuzz finding at step {}: {}\n", finding.turn, finding.differences.front());
    out += finding.report + "\n";
  }
  static const std::regex kSummary(
      "zandrel check: fuzz seed 7: \\d+ edits in \\d+ steps, 2 finding\\(s\\), \\d+ s \\([^\n]*\\)\n"
      "zandrel check: fuzz CPU time per kind: [^\n]*\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.err, m, kSummary)) << r.err;
  EXPECT_EQ(m.suffix().str(), err);
  EXPECT_EQ(r.out, out);
}

// An update that fails on its first call, and once more on the third call
// after `arm` (never inside the replays of the first finding, which run
// before its report is sent): the live run sees both failures, no replay
// does.
struct DriverFailingUpdate {
  std::shared_ptr<int> countdown = std::make_shared<int>(0);

  fuzz::ApplyHooks hooks() const {
    fuzz::ApplyHooks hooks;
    hooks.update = [countdown = countdown](const world::World& old, std::span<const FileId> changed,
                                           project::BuildProgress& progress) {
      if (*countdown >= 0 && (*countdown)-- == 0) ZPANIC("update lost its way");
      return world::update(old, changed, progress);
    };
    return hooks;
  }
  void arm() const { *countdown = 2; }
};

TEST_F(ArbiterBench, FindingsNoReplayShowsAreReportedWholeFromTheResetTexts) {
  TempDir out;
  fuzz::FuzzOptions options = driver_options(2, out / "saved");
  options.seed = 1;
  const DriverFailingUpdate failing;
  DriverRun run;
  run.summary = fuzz::fuzz_main(
      bench_.load().project, options,
      [&](std::string_view line) {
        run.lines.emplace_back(line);
        if (line.starts_with("reproducer (seed 1, step 1):")) failing.arm();
      },
      failing.hooks());
  ASSERT_EQ(run.summary.findings.size(), 2u);
  for (const fuzz::FuzzFinding& finding : run.summary.findings) {
    EXPECT_EQ(finding.differences, std::vector<std::string>{"internal error in update: update lost its way"});
    EXPECT_TRUE(finding.report.starts_with(fmt::format("reproducer (seed 1, step {}):", finding.turn)))
        << finding.report;
    EXPECT_TRUE(finding.report.ends_with(fuzz::kUnreducedNote)) << finding.report;
    EXPECT_NE(finding.report.find("internal error in update: update lost its way"), std::string::npos);
  }
  EXPECT_EQ(run.summary.findings[0].turn, 1u);

  // The first is saved unreduced with turn 1's sampling seed.
  const Result<fuzz::ReproducerFile> first = fuzz::parse_reproducer(file_text(out / "saved/fuzz-1-1.json"));
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->seed, 0x9E3779B8u);
  ASSERT_EQ(first->edits.size(), 1u);
  EXPECT_TRUE(first->start_texts.empty());

  // The second starts from the texts the first turn left open, with only
  // the three edits made since.
  const std::uint64_t turn = run.summary.findings[1].turn;
  const Result<fuzz::ReproducerFile> second =
      fuzz::parse_reproducer(file_text(out / fmt::format("saved/fuzz-1-{}.json", turn)));
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->edits.size(), 3u);
  EXPECT_NE(run.summary.findings[1].report.find("  start: the files on disk, with these files open in the editor:\n"),
            std::string::npos);
  ASSERT_EQ(second->start_texts.size(), first->edits[0].size());
  for (const fuzz::FuzzStep& step : first->edits[0]) {
    const auto text = second->start_texts.find(step.path);
    ASSERT_NE(text, second->start_texts.end()) << step.path;
    EXPECT_EQ(*text->second, *step.after) << step.path;
  }
}

// An update that takes far more CPU than the budget on its fourth call.
fuzz::ApplyHooks driver_slow_update(double seconds) {
  auto calls = std::make_shared<int>(0);
  fuzz::ApplyHooks hooks;
  hooks.update = [calls, seconds](const world::World& old, std::span<const FileId> changed,
                                  project::BuildProgress& progress) {
    if (++*calls == 4) {
      const std::clock_t until = std::clock() + static_cast<std::clock_t>(seconds * CLOCKS_PER_SEC);
      volatile std::uint64_t spin = 0;
      while (std::clock() < until) spin = spin + 1;
    }
    return world::update(old, changed, progress);
  };
  return hooks;
}

TEST_F(ArbiterBench, AStepOverItsBudgetIsAFindingWithItsEdit) {
  TempDir out;
  fuzz::FuzzOptions options = driver_options(1, out / "slow", 40);
  options.step_budget_ms = 100;
  const DriverRun run = driver_run(bench_.load(), options, driver_slow_update(0.4));
  ASSERT_EQ(run.summary.findings.size(), 1u) << run.lines.back();
  const fuzz::FuzzFinding& finding = run.summary.findings.front();
  ASSERT_EQ(finding.differences.size(), 1u);
  static const std::regex kOver("step took \\d+\\.\\d s of CPU, over the budget of 0\\.1 s");
  EXPECT_TRUE(std::regex_match(finding.differences.front(), kOver)) << finding.differences.front();
  EXPECT_EQ(run.starting("fuzz: step " + std::to_string(finding.turn) + ": step took").size(), 1u);
  // The reproducer is the slow turn's edit on the texts open before it; it
  // is saved, and no replay was made.
  const Result<fuzz::ReproducerFile> file =
      fuzz::parse_reproducer(file_text(out / fmt::format("slow/fuzz-7-{}.json", finding.turn)));
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(file->edits.size(), 1u);
  EXPECT_TRUE(run.starting("fuzz: step " + std::to_string(finding.turn) + ": 1 difference(s), reducing").empty());
  // The slow turn's time is in its kinds' entries.
  double slowest = 0;
  for (const auto& [kind, times] : run.summary.times)
    if (kind != "full build") slowest = std::max(slowest, times.max_s);
  EXPECT_GE(slowest, 0.3);
}

}  // namespace
}  // namespace zandrel::testing
