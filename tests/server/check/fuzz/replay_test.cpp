// Replaying fuzz findings from scratch and shrinking them, over a small
// arbiter bench (an interface with modports, a module with a generate block,
// a package that includes its parameterized classes). The faulty update
// path these tests inject ignores every change of one chosen file, so a
// description shows a difference exactly when the incremental side misses a
// change of that file.
#include <gtest/gtest.h>

#include <fmt/core.h>

#include <filesystem>
#include <functional>
#include <stdexcept>

#include "analysis/world/world.h"
#include "analysis/world/update.h"
#include "base/panic.h"
#include "project/fs_fixture.h"
#include "server/check/check.h"
#include "server/check/fuzz/fuzz.h"
#include "server/check/fuzz/replay_test_support.h"

namespace zandrel::fuzz {
namespace {

using zandrel::testing::ArbiterBench;

TEST_F(ArbiterBench, ReplaysOfCorrectUpdatesAgree) {
  // Nothing open and no edit: two full builds of the disk texts.
  EXPECT_EQ(replay_steps(project_, {}, {}, params()), std::vector<std::string>{});

  OpenTexts start;
  start.emplace(path("tb/driver.svh"), text(disk("tb/driver.svh")));
  const std::vector<FuzzEdit> edits{
      {step("tb/txn.svh", FuzzChannel::Editor, kTxnWithId)},
      {step("rtl/arbiter.sv", FuzzChannel::Editor, kArbiterUndeclaredA),
       step("tb/scratch.sv", FuzzChannel::Editor, "module scratch; endmodule\n")},
      {step("tb/scratch.sv", FuzzChannel::Close, "")},
      {step("tb/driver.svh", FuzzChannel::Close, "")},
  };
  EXPECT_EQ(replay_steps(project_, start, edits, params()), std::vector<std::string>{});
}

TEST_F(ArbiterBench, AMissedChangeShowsAsADifference) {
  const std::vector<FuzzEdit> edits{{step("rtl/arbiter.sv", FuzzChannel::Editor, kArbiterUndeclaredA)}};
  const std::vector<std::string> differences = replay_steps(project_, {}, edits, params(), ignoring("rtl/arbiter.sv"));
  ASSERT_FALSE(differences.empty());
  EXPECT_EQ(differences.front(),
            "problems of rtl/arbiter.sv: incremental only [], full build only [13:34 UNDECLARED_IDENTIFIER "
            "UNDECLARED_IDENTIFIER: 'stall_a' is not declared]");
  // The same edit of another file is not missed.
  EXPECT_EQ(replay_steps(project_, {}, edits, params(), ignoring("tb/txn.svh")), std::vector<std::string>{});
}

TEST_F(ArbiterBench, AFailureInsideAReplayIsItsOneDifference) {
  const std::vector<FuzzEdit> edits{{step("tb/txn.svh", FuzzChannel::Editor, kTxnWithId)}};
  struct Case {
    std::function<void()> fail;
    std::string want;
  };
  const Case cases[] = {
      {[] { ZPANIC("boom"); }, "internal error in replay: boom"},
      {[] { throw std::runtime_error("no memory for the unit"); }, "internal error in replay: no memory for the unit"},
      {[] { throw 7; }, "internal error in replay: "},
  };
  for (const Case& c : cases) {
    ApplyHooks hooks;
    hooks.update = [&c](const world::World&, std::span<const FileId>,
                        project::BuildProgress&) -> std::optional<world::World> {
      c.fail();
      return std::nullopt;
    };
    EXPECT_EQ(replay_steps(project_, {}, edits, params(), hooks), std::vector<std::string>{c.want});
  }
  // A cancelled update is an internal error of the state.
  ApplyHooks cancelled;
  cancelled.update = [](const world::World&, std::span<const FileId>, project::BuildProgress&) {
    return std::optional<world::World>();
  };
  EXPECT_EQ(replay_steps(project_, {}, edits, params(), cancelled),
            std::vector<std::string>{"internal error in replay: an update that nothing cancels finishes"});
}

TEST_F(ArbiterBench, ADiskStepOfAReplayOpensItsTextAndWritesNothing) {
  const std::string before = disk("tb/txn.svh");
  const auto written = std::filesystem::last_write_time(path("tb/txn.svh"));
  OpenTexts seen;
  ApplyHooks hooks;
  hooks.republish = [&seen](FuzzState& state, world::World next, std::span<const FileId> changed) {
    seen = state.open;
    republish_problems(state, std::move(next), changed);
  };
  const std::vector<FuzzEdit> edits{{step("tb/txn.svh", FuzzChannel::Disk, kTxnWithId)}};
  EXPECT_EQ(replay_steps(project_, {}, edits, params(), hooks), std::vector<std::string>{});
  ASSERT_TRUE(seen.contains(path("tb/txn.svh")));
  EXPECT_EQ(*seen.at(path("tb/txn.svh")), kTxnWithId);
  EXPECT_EQ(disk("tb/txn.svh"), before);
  EXPECT_EQ(std::filesystem::last_write_time(path("tb/txn.svh")), written);
}

TEST_F(ArbiterBench, ShrinkingKeepsTheLastEditAlone) {
  OpenTexts start;
  start.emplace(path("tb/driver.svh"), text(disk("tb/driver.svh")));
  const std::vector<FuzzEdit> edits{
      {step("tb/txn.svh", FuzzChannel::Editor, kTxnWithId)},
      {step("tb/tb_top.sv", FuzzChannel::Editor, disk("tb/tb_top.sv") + "// the top, once more\n")},
      {step("rtl/arbiter.sv", FuzzChannel::Editor, kArbiterUndeclaredA)},
  };
  const ApplyHooks hooks = ignoring("rtl/arbiter.sv");
  const std::optional<ShrunkReproducer> shrunk = shrink_reproducer(project_, start, edits, params(), hooks);
  ASSERT_TRUE(shrunk);
  ASSERT_EQ(shrunk->tail.size(), 1u);
  ASSERT_EQ(shrunk->tail.front().size(), 1u);
  EXPECT_EQ(shrunk->tail.front().front().path, path("rtl/arbiter.sv"));
  // The folded texts of txn.svh and tb_top.sv and the given driver.svh are
  // not needed.
  EXPECT_TRUE(shrunk->start_texts.empty());
  EXPECT_FALSE(shrunk->differences.empty());
  EXPECT_EQ(shrunk->differences, replay_steps(project_, {}, shrunk->tail, params(), hooks));
}

TEST_F(ArbiterBench, ShrinkingLooksAtMostTwelveEditsBack) {
  const ApplyHooks hooks = ignoring("rtl/arbiter.sv");
  std::vector<FuzzEdit> edits{{step("rtl/arbiter.sv", FuzzChannel::Editor, kArbiterUndeclaredA)}};
  for (int i = 1; i < 13; ++i)
    edits.push_back({step("tb/tb_top.sv", FuzzChannel::Editor, disk("tb/tb_top.sv") + fmt::format("// edit {}\n", i))});
  ASSERT_EQ(edits.size(), 13u);
  // The whole list shows the difference, but only its first edit makes it.
  EXPECT_FALSE(replay_steps(project_, {}, edits, params(), hooks).empty());
  EXPECT_FALSE(shrink_reproducer(project_, {}, edits, params(), hooks));

  // Twelve edits: the tail is all of them.
  edits.pop_back();
  const std::optional<ShrunkReproducer> shrunk = shrink_reproducer(project_, {}, edits, params(), hooks);
  ASSERT_TRUE(shrunk);
  EXPECT_EQ(shrunk->tail.size(), 12u);
  EXPECT_TRUE(shrunk->start_texts.empty());
}

TEST_F(ArbiterBench, FoldedStepsOpenAndCloseStartTexts) {
  const std::vector<FuzzEdit> edits{
      {step("rtl/arbiter.sv", FuzzChannel::Disk, kArbiterUndeclaredA)},
      {step("tb/scratch.sv", FuzzChannel::Editor, "module scratch; endmodule\n")},
      {step("tb/scratch.sv", FuzzChannel::Close, "")},
      {step("rtl/arbiter.sv", FuzzChannel::Close, "")},
  };
  const std::optional<ShrunkReproducer> shrunk =
      shrink_reproducer(project_, {}, edits, params(), ignoring("rtl/arbiter.sv"));
  ASSERT_TRUE(shrunk);
  ASSERT_EQ(shrunk->tail.size(), 1u);
  EXPECT_EQ(shrunk->tail.front().front().channel, FuzzChannel::Close);
  // The folded Disk step left the arbiter open with its text, which the
  // difference needs: the incremental side never sees it closed. The closed
  // scratch file is gone.
  ASSERT_EQ(shrunk->start_texts.size(), 1u);
  EXPECT_EQ(shrunk->start_texts.begin()->first, path("rtl/arbiter.sv"));
  EXPECT_EQ(*shrunk->start_texts.begin()->second, kArbiterUndeclaredA);
  ASSERT_FALSE(shrunk->differences.empty());
  EXPECT_EQ(shrunk->differences.front(),
            "problems of rtl/arbiter.sv: incremental only [13:34 UNDECLARED_IDENTIFIER UNDECLARED_IDENTIFIER: "
            "'stall_a' is not declared], full build only []");
}

TEST_F(ArbiterBench, DroppedStartTextsRestartTheirFirstStepFromDisk) {
  const SharedText txn0 = text("class txn; endclass\n");
  const SharedText txn1 = text("class txn; int a; endclass\n");
  OpenTexts start;
  start.emplace(path("tb/txn.svh"), txn0);
  start.emplace(path("rtl/arbiter.sv"), text(kArbiterUndeclaredA));
  // One edit: two steps on txn.svh, then the arbiter broken differently.
  FuzzEdit edit{step("tb/txn.svh", FuzzChannel::Editor, "class txn; int a; endclass\n"),
                step("tb/txn.svh", FuzzChannel::Editor, kTxnWithId),
                step("rtl/arbiter.sv", FuzzChannel::Editor, kArbiterUndeclaredB)};
  edit[0].before = txn0;
  edit[1].before = txn1;
  edit[2].before = start.at(path("rtl/arbiter.sv"));
  const std::vector<FuzzEdit> edits{edit};
  const ApplyHooks hooks = ignoring("rtl/arbiter.sv");
  const std::vector<std::string> first = replay_steps(project_, start, edits, params(), hooks);
  ASSERT_FALSE(first.empty());

  const std::optional<ShrunkReproducer> shrunk = shrink_reproducer(project_, start, edits, params(), hooks);
  ASSERT_TRUE(shrunk);
  EXPECT_TRUE(shrunk->start_texts.empty());
  ASSERT_EQ(shrunk->tail.size(), 1u);
  const FuzzEdit& kept = shrunk->tail.front();
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(*kept[0].before, disk("tb/txn.svh"));
  EXPECT_EQ(kept[1].before, txn1);
  EXPECT_EQ(*kept[2].before, disk("rtl/arbiter.sv"));
  // The differences are those of the replay without the start texts, not of
  // the first one, which still saw the arbiter open with its other fault.
  EXPECT_EQ(shrunk->differences, replay_steps(project_, {}, shrunk->tail, params(), hooks));
  EXPECT_NE(shrunk->differences, first);
}

// The reduction of a finding over real replays: the tail search alone when
// it reaches the cause, else delta debugging first and the tail search on
// what is left.
TEST_F(ArbiterBench, ReductionReachesACauseBeyondTheTailSearch) {
  const ApplyHooks hooks = ignoring("rtl/arbiter.sv");
  OpenTexts start;
  start.emplace(path("tb/driver.svh"), text(disk("tb/driver.svh") + "// open in the editor\n"));
  std::vector<FuzzEdit> edits{{step("tb/txn.svh", FuzzChannel::Editor, kTxnWithId)},
                              {step("rtl/arbiter.sv", FuzzChannel::Editor, kArbiterUndeclaredA)}};
  for (int i = 1; i <= 12; ++i)
    edits.push_back({step("tb/tb_top.sv", FuzzChannel::Editor, disk("tb/tb_top.sv") + fmt::format("// edit {}\n", i))});
  for (FuzzEdit& edit : edits) edit.front().before = text("stale");
  ASSERT_FALSE(shrink_reproducer(project_, start, edits, params(), hooks));

  const std::optional<ShrunkReproducer> reduced = reduce_finding(project_, start, edits, params(), hooks);
  ASSERT_TRUE(reduced);
  ASSERT_EQ(reduced->tail.size(), 1u);
  ASSERT_EQ(reduced->tail.front().size(), 1u);
  const FuzzStep& kept = reduced->tail.front().front();
  EXPECT_EQ(kept.path, path("rtl/arbiter.sv"));
  // The edit's one changed line is cut down to what still leaves a name
  // undeclared.
  const EditLines disk_lines = split_lines(disk("rtl/arbiter.sv"));
  const std::vector<DiffHunk> hunks = line_diff(disk_lines.lines, split_lines(*kept.after).lines);
  ASSERT_EQ(hunks.size(), 1u);
  ASSERT_EQ(hunks.front().added.size(), 1u);
  EXPECT_LT(hunks.front().added.front().size(), 10u) << hunks.front().added.front();
  EXPECT_FALSE(reduced->stopped_early);
  // The before text is the one the kept edits leave, not the history's.
  ASSERT_TRUE(kept.before);
  EXPECT_EQ(*kept.before, disk("rtl/arbiter.sv"));
  // The open driver text plays no part.
  EXPECT_TRUE(reduced->start_texts.empty());
  ASSERT_FALSE(reduced->differences.empty());
  EXPECT_NE(reduced->differences.front().find("UNDECLARED_IDENTIFIER"), std::string::npos);
  EXPECT_EQ(reduced->differences, replay_steps(project_, {}, reduced->tail, params(), hooks));

  // A history the tail search reduces is answered as it answers.
  edits.erase(edits.begin() + 2, edits.begin() + 8);
  const std::optional<ShrunkReproducer> direct = reduce_finding(project_, start, edits, params(), hooks);
  const std::optional<ShrunkReproducer> shrunk = shrink_reproducer(project_, start, edits, params(), hooks);
  ASSERT_TRUE(direct);
  ASSERT_TRUE(shrunk);
  EXPECT_EQ(direct->tail.size(), shrunk->tail.size());
  EXPECT_EQ(direct->start_texts, shrunk->start_texts);
  EXPECT_EQ(direct->differences, replay_steps(project_, direct->start_texts, direct->tail, params(), hooks));

  // Correct updates leave nothing to reduce.
  EXPECT_FALSE(reduce_finding(project_, start, edits, params()));
}

// A planted difference inside an edit of many hunks: the reduction keeps the
// one hunk that shows it, within its time limit; past the limit it answers
// what it has, marked as stopped early.
TEST_F(ArbiterBench, TextsShrinkToTheHunkThatMatters) {
  const ApplyHooks hooks = ignoring("rtl/arbiter.sv");
  std::string noisy(kArbiterUndeclaredA);
  auto insert_after = [&noisy](std::string_view line, std::string_view added) {
    const std::size_t at = noisy.find('\n', noisy.find(line)) + 1;
    noisy.insert(at, added);
  };
  insert_after("module arbiter", "  // Grants are combinational.\n\n");
  insert_after("input  logic         clk,", "  // The request lines, one per master.\n");
  insert_after("output logic [N-1:0] gnt", "  // localparam int LAST = N - 1;\n\n\n");
  insert_after("for (genvar i", "    // One grant per index.\n");
  noisy += "// end of arbiter.sv\n";
  const std::vector<FuzzEdit> edits{{step("rtl/arbiter.sv", FuzzChannel::Editor, noisy)}};
  const EditLines disk_lines = split_lines(disk("rtl/arbiter.sv"));
  ASSERT_EQ(line_diff(disk_lines.lines, split_lines(noisy).lines).size(), 6u);

  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  const std::optional<ShrunkReproducer> reduced = reduce_finding(project_, {}, edits, params(), hooks, limit);
  ASSERT_TRUE(reduced);
  EXPECT_FALSE(reduced->stopped_early);
  EXPECT_LT(std::chrono::steady_clock::now(), limit);
  ASSERT_EQ(reduced->tail.size(), 1u);
  const std::vector<DiffHunk> hunks =
      line_diff(disk_lines.lines, split_lines(*reduced->tail.front().front().after).lines);
  ASSERT_EQ(hunks.size(), 1u);
  EXPECT_EQ(hunks.front().removed.size(), 1u);  // the grant line that names stall_a
  ASSERT_EQ(hunks.front().added.size(), 1u);
  EXPECT_NE(reduced->differences.front().find("UNDECLARED_IDENTIFIER"), std::string::npos);

  // A deadline already passed: the tail search gives up before its first
  // replay, and delta debugging has nothing to split; the one replay left
  // answers the edit as it came, marked.
  const std::optional<ShrunkReproducer> early =
      reduce_finding(project_, {}, edits, params(), hooks, std::chrono::steady_clock::now());
  ASSERT_TRUE(early);
  EXPECT_TRUE(early->stopped_early);
  EXPECT_EQ(*early->tail.front().front().after, noisy);
  const std::string report = finding_report(bench_.root(), 7, 1, {}, edits, early->differences, early);
  EXPECT_TRUE(report.ends_with(kStoppedEarlyNote)) << report;
}

TEST_F(ArbiterBench, NothingToShrink) {
  EXPECT_FALSE(shrink_reproducer(project_, {}, {}, params()));
  const std::vector<FuzzEdit> edits{{step("tb/txn.svh", FuzzChannel::Editor, kTxnWithId)}};
  EXPECT_FALSE(shrink_reproducer(project_, {}, edits, params()));
}

}  // namespace
}  // namespace zandrel::fuzz
