// Reduction of a fuzz finding: delta debugging over whole edits against an
// injected replay, its budget, and the before texts recomputed afterwards.
#include <gtest/gtest.h>

#include "project/fs_fixture.h"
#include "server/check/fuzz/fuzz.h"

namespace {

using zandrel::fuzz::FuzzChannel;
using zandrel::fuzz::FuzzEdit;
using zandrel::fuzz::FuzzStep;

// Edit i is one step on the path "e{i}", so that lists read as numbers.
std::vector<FuzzEdit> reduce_numbered(int count) {
  std::vector<FuzzEdit> edits;
  for (int i = 0; i < count; ++i)
    edits.push_back({FuzzStep{"e" + std::to_string(i), "insert-line", FuzzChannel::Editor, nullptr,
                              std::make_shared<const std::string>("x")}});
  return edits;
}

std::string reduce_names(std::span<const FuzzEdit> edits) {
  std::string out;
  for (const auto& edit : edits) out += edit.front().path.substr(1) + (&edit == &edits.back() ? "" : ",");
  return out;
}

// A replay that shows the difference when every needed edit is still there,
// remembering every candidate it was asked about.
struct ReduceOracle {
  std::vector<std::string> needed;
  std::vector<std::string> asked;
  bool operator()(std::span<const FuzzEdit> candidate) {
    std::string names = reduce_names(candidate);
    asked.push_back(names);
    for (const auto& n : needed)
      if (std::none_of(candidate.begin(), candidate.end(), [&](const FuzzEdit& e) { return e.front().path == n; }))
        return false;
    return true;
  }
};

zandrel::fuzz::DeltaResult reduce_run(int count, ReduceOracle& oracle, std::size_t budget) {
  return zandrel::fuzz::delta_debug_edits(
      reduce_numbered(count), [&](std::span<const FuzzEdit> c) { return oracle(c); }, budget);
}

TEST(FuzzReduce, AfterARemovalTheNextPassStillHalves) {
  ReduceOracle oracle{{"e5"}, {}};
  auto result = reduce_run(8, oracle, 400);
  EXPECT_EQ(reduce_names(result.edits), "5");
  // Halves of 8, then halves of the 4 left (n stays 2), then of 2.
  EXPECT_EQ(oracle.asked, (std::vector<std::string>{"4,5,6,7", "6,7", "4,5", "5"}));
  EXPECT_EQ(result.replays, 4u);
}

TEST(FuzzReduce, FailedPassesRefineUntilSingleEdits) {
  ReduceOracle oracle{{"e3", "e7"}, {}};
  auto result = reduce_run(8, oracle, 400);
  EXPECT_EQ(reduce_names(result.edits), "3,7");
  EXPECT_EQ(oracle.asked.size(), result.replays);
  // Quarters are tried only after both halves failed.
  ASSERT_GE(oracle.asked.size(), 3u);
  EXPECT_EQ(oracle.asked[0], "4,5,6,7");
  EXPECT_EQ(oracle.asked[1], "0,1,2,3");
  EXPECT_EQ(oracle.asked[2], "2,3,4,5,6,7");
}

TEST(FuzzReduce, BudgetStopsMidPassAndKeepsWhatWasFound) {
  ReduceOracle oracle{{"e3", "e7"}, {}};
  // Two failed halves, one removed quarter, then one failed candidate of the
  // next pass uses up 4 replays.
  auto result = reduce_run(8, oracle, 4);
  EXPECT_EQ(reduce_names(result.edits), "2,3,4,5,6,7");
  EXPECT_EQ(result.replays, 4u);
  EXPECT_EQ(oracle.asked.back(), "4,5,6,7");
}

TEST(FuzzReduce, FewerThanTwoEditsAreNotReplayed) {
  for (int count : {0, 1}) {
    ReduceOracle oracle{{}, {}};
    auto result = reduce_run(count, oracle, 400);
    EXPECT_EQ(result.edits.size(), static_cast<std::size_t>(count));
    EXPECT_EQ(result.replays, 0u);
    EXPECT_TRUE(oracle.asked.empty());
  }
}

TEST(FuzzReduce, NothingRemovableKeepsTheWholeList) {
  ReduceOracle oracle{{"e0", "e1", "e2", "e3", "e4"}, {}};
  auto result = reduce_run(5, oracle, 400);
  EXPECT_EQ(reduce_names(result.edits), "0,1,2,3,4");
  // n grows 2, 4, 5 (chunks of 3, 2, 1) and each pass fails.
  EXPECT_EQ(result.replays, 2u + 3u + 5u);
}

TEST(FuzzReduce, BeforeTextsFollowTheKeptEdits) {
  zandrel::testing::TempDir dir;
  std::string pkg = dir.file("tb/bus_pkg.sv", "package bus_pkg;\nendpackage\n");
  std::string item = dir.file("tb/bus_item.svh", "class bus_item;\nendclass\n");
  auto text = [](std::string t) { return std::make_shared<const std::string>(std::move(t)); };
  zandrel::fuzz::OpenTexts start{{pkg, text("package bus_pkg;\n  int a;\nendpackage\n")}};
  auto step = [&](std::string path, FuzzChannel channel, std::string after) {
    return FuzzStep{std::move(path), "replayed", channel, text("stale"), text(std::move(after))};
  };
  std::vector<FuzzEdit> edits{
      {step(pkg, FuzzChannel::Editor, "P1"), step(item, FuzzChannel::Disk, "I1")},
      {step(pkg, FuzzChannel::Close, "")},
      {step(pkg, FuzzChannel::Editor, "P2"), step(item, FuzzChannel::Editor, "I2")},
  };
  auto out = zandrel::fuzz::recompute_befores(start, edits);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(*out[0][0].before, "package bus_pkg;\n  int a;\nendpackage\n");
  EXPECT_EQ(*out[0][1].before, "class bus_item;\nendclass\n");
  EXPECT_EQ(*out[1][0].before, "P1");
  EXPECT_EQ(*out[2][0].before, "package bus_pkg;\nendpackage\n");  // closed: the disk again
  EXPECT_EQ(*out[2][1].before, "I1");
  EXPECT_EQ(*out[2][1].after, "I2");
}

}  // namespace
