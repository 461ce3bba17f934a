// The update fuzzer's editor state, the road of an edit through it, and the
// comparison of its incremental world with a full build: difference texts,
// sampling, and faults of the update path that the comparison must notice.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "analysis/ide/nav/nav.h"
#include "analysis/vfs/vfs.h"
#include "analysis/world/world.h"
#include "analysis/world/update.h"
#include "base/panic.h"
#include "project/fs_fixture.h"
#include "server/check/check.h"
#include "server/check/forms.h"
#include "server/check/fuzz/fuzz.h"

namespace zandrel::fuzz {
namespace {

using zandrel::testing::TempDir;

SharedText state_test_text(std::string text) { return std::make_shared<const std::string>(std::move(text)); }

ProblemRecord state_test_record(std::uint32_t line, std::uint32_t character, std::string code, std::string message,
                                Severity severity = Severity::Error) {
  return ProblemRecord{line, character, line, character + 1, severity, std::move(code), std::move(message)};
}

TEST(FuzzDifferenceTextsTest, LocationsProblemLinesAndRecordEquality) {
  const std::vector<ide::Location> locations{{"file:///proj/rtl/top.sv", {{0, 4}, {0, 9}}},
                                             {"untitled:Untitled-1", {{2, 0}, {3, 1}}}};
  EXPECT_EQ(location_texts(locations, "/proj"),
            (std::vector<std::string>{"rtl/top.sv:1:5-1:10", "untitled:Untitled-1:3:1-4:2"}));
  EXPECT_EQ(problem_line(state_test_record(9, 2, "UNDECLARED_IDENTIFIER", "'x' is not declared")),
            "10:3 UNDECLARED_IDENTIFIER 'x' is not declared");

  const ProblemRecord a = state_test_record(1, 1, "C", "m");
  const ProblemRecord warning = state_test_record(1, 1, "C", "m", Severity::Warning);
  EXPECT_FALSE(records_equal(std::vector{a}, std::vector{warning}));
  EXPECT_TRUE(records_equal(std::vector{a, warning}, std::vector{a, warning}));
  EXPECT_TRUE(find_record(std::vector{warning, a}, a));
  EXPECT_FALSE(find_record(std::vector{warning}, a));
  // Records sort by position first, then severity, code and message.
  EXPECT_LT(state_test_record(0, 9, "Z", "z"), state_test_record(1, 0, "A", "a"));
  EXPECT_LT(a, warning);
}

// A project of a package that includes a header and a module that imports it.
class FuzzStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.file(".zandrel/default.build", "+incdir+inc\nrtl/pkg.sv\nrtl/top.sv\n");
    dir_.file("inc/defs.svh", "`define WIDTH 8\ntypedef logic [`WIDTH-1:0] byte_t;\n");
    dir_.file("rtl/pkg.sv", "package cfg_pkg;\n  `include \"defs.svh\"\n  parameter int Depth = 4;\nendpackage\n");
    dir_.file("rtl/top.sv",
              "module top;\n"
              "  import cfg_pkg::*;\n"
              "  byte_t data;\n"
              "  initial data = Depth;\n"
              "endmodule\n");
    dir_.file("notes.sv", "module notes; endmodule\n");
    root_ = std::filesystem::canonical(dir_.path()).string();
    auto load = check::load_project("check", root_, std::nullopt, {}, stderr);
    ASSERT_TRUE(load);
    project_ = load->project;
  }

  std::string path(std::string_view relative) const { return root_ + "/" + std::string(relative); }

  FuzzStep step(std::string_view relative, FuzzChannel channel, std::string text) const {
    return FuzzStep{path(relative), "test", channel, nullptr, state_test_text(std::move(text))};
  }

  std::vector<std::string> compare(const FuzzState& state, std::uint64_t samples = 6) const {
    const world::World full = full_build(state.reference_store, state.project, state.open);
    CompareParams params;
    params.focus = {path("rtl/top.sv"), path("rtl/pkg.sv")};
    params.names = {"data", "Depth"};
    params.root = root_;
    params.seed = 7;
    params.samples = samples;
    return compare_worlds(state, full, params);
  }

  TempDir dir_;
  std::string root_;
  std::shared_ptr<const world::LoadedProject> project_;
};

TEST_F(FuzzStateTest, EditorStepUpdatesAndPublishes) {
  FuzzState state = start_state(project_, {});
  EXPECT_TRUE(state.published.empty());
  const std::uint64_t before = state.world.id.value();

  // An empty edit runs nothing.
  apply_step(state, {}, false);
  EXPECT_EQ(state.world.id.value(), before);

  apply_step(state,
             {step("rtl/top.sv", FuzzChannel::Editor, "module top;\n  import cfg_pkg::*;\n  initial missing = 1;\nendmodule\n")},
             false);
  ASSERT_EQ(state.published.size(), 1u);
  EXPECT_EQ(state.published.begin()->first, path("rtl/top.sv"));
  EXPECT_EQ(state.published.begin()->second.front().code, "UNDECLARED_IDENTIFIER");
  EXPECT_TRUE(state.open.contains(path("rtl/top.sv")));
  EXPECT_EQ(compare(state), std::vector<std::string>{});

  // Disk without writing acts as Editor; two steps on one file: the last wins.
  apply_step(state,
             {step("rtl/top.sv", FuzzChannel::Disk, "module top; logic a; endmodule\n"),
              step("rtl/top.sv", FuzzChannel::Editor, "module top;\n  import cfg_pkg::*;\n  byte_t b;\nendmodule\n")},
             false);
  EXPECT_TRUE(state.published.empty());
  EXPECT_EQ(*state.open.at(path("rtl/top.sv")), "module top;\n  import cfg_pkg::*;\n  byte_t b;\nendmodule\n");
  EXPECT_EQ(compare(state), std::vector<std::string>{});
}

TEST_F(FuzzStateTest, DiskStepsThatChangeNothingRunNoUpdate) {
  OpenTexts open;
  open.emplace(path("rtl/top.sv"), state_test_text("module top; endmodule\n"));
  FuzzState state = start_state(project_, open);
  const std::uint64_t before = state.world.id.value();
  // The open file's editor text hides the disk change; no unit reads notes.sv.
  apply_step(state,
             {step("rtl/top.sv", FuzzChannel::Disk, "module top; wire w; endmodule\n"),
              step("notes.sv", FuzzChannel::Disk, "module notes; wire w; endmodule\n")},
             true);
  EXPECT_EQ(state.world.id.value(), before);
  EXPECT_EQ(compare(state), std::vector<std::string>{});
  // A file a unit reads and no editor holds is updated from disk.
  apply_step(state, {step("rtl/pkg.sv", FuzzChannel::Disk, "package cfg_pkg;\nendpackage\n")}, true);
  EXPECT_NE(state.world.id.value(), before);
  EXPECT_EQ(compare(state), std::vector<std::string>{});
}

TEST_F(FuzzStateTest, ClosingAnAdHocDocumentRemovesItsUnit) {
  FuzzState state = start_state(project_, {});
  apply_step(state, {step("notes.sv", FuzzChannel::Editor, "module notes;\n  initial gone = 1;\nendmodule\n")}, false);
  EXPECT_TRUE(state.published.contains(path("notes.sv")));
  EXPECT_EQ(compare(state), std::vector<std::string>{});
  apply_step(state, {step("notes.sv", FuzzChannel::Close, "")}, false);
  EXPECT_FALSE(state.published.contains(path("notes.sv")));
  for (const world::SharedUnit& unit : state.world.units) {
    if (unit) {
      EXPECT_NE(unit->kind, world::UnitKind::AdHoc);
    }
  }
  EXPECT_EQ(compare(state), std::vector<std::string>{});
}

TEST_F(FuzzStateTest, ComparisonNoticesAFaultyUpdatePath) {
  const std::string broken = "module top;\n  import cfg_pkg::*;\n  initial undeclared_name = 1;\nendmodule\n";
  {
    // An update that ignores the files it is given.
    FuzzState state = start_state(project_, {});
    ApplyHooks hooks;
    hooks.update = [](const world::World& old, std::span<const FileId>, project::BuildProgress& progress) {
      return world::update(old, {}, progress);
    };
    apply_step(state, {step("rtl/top.sv", FuzzChannel::Editor, broken)}, false, hooks);
    const std::vector<std::string> differences = compare(state, 0);
    ASSERT_FALSE(differences.empty());
    EXPECT_TRUE(differences.front().starts_with("problems of rtl/top.sv: incremental only [], full build only [3:11 "
                                                "UNDECLARED_IDENTIFIER"))
        << differences.front();
  }
  {
    // A republishing step that installs the world but shows the old problems.
    FuzzState state = start_state(project_, {});
    ApplyHooks hooks;
    hooks.republish = [](FuzzState& s, world::World next, std::span<const FileId>) { s.world = std::move(next); };
    apply_step(state, {step("rtl/top.sv", FuzzChannel::Editor, broken)}, false, hooks);
    const std::vector<std::string> differences = compare(state);
    ASSERT_EQ(differences.size(), 1u);
    EXPECT_TRUE(differences.front().starts_with(
        "problems shown for rtl/top.sv are stale: shown only [], full build only [3:11 UNDECLARED_IDENTIFIER"))
        << differences.front();
  }
}

TEST_F(FuzzStateTest, ProblemsComputedForASnapshotServeOnlyThatSnapshot) {
  FuzzState state = start_state(project_, {});
  const std::string broken = "module top;\n  import cfg_pkg::*;\n  initial missing = 1;\nendmodule\n";
  const std::string mended = "module top;\n  import cfg_pkg::*;\n  initial data = Depth;\n  byte_t data;\nendmodule\n";
  // A problem appears, goes, and the package loses the name the module uses:
  // after each step the records kept are those of the snapshot installed,
  // and what is shown is what a fresh computation of it gives.
  const std::vector<FuzzStep> steps = {
      step("rtl/top.sv", FuzzChannel::Editor, broken),
      step("rtl/top.sv", FuzzChannel::Editor, mended),
      step("rtl/pkg.sv", FuzzChannel::Editor, "package cfg_pkg;\n  `include \"defs.svh\"\nendpackage\n"),
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    apply_step(state, {steps[i]}, false);
    EXPECT_EQ(state.computed.snapshot, state.world.id.value()) << i;
    EXPECT_FALSE(state.computed.records.empty()) << i;
    for (const auto& [file, records] : state.computed.records)
      EXPECT_EQ(records, problem_records(state.world, file)) << i << " " << state.store->path(file);
    EXPECT_EQ(state.published, problems_by_file(state.world, state.open)) << i;
    EXPECT_EQ(compare(state), std::vector<std::string>{}) << i;
  }
  EXPECT_TRUE(state.published.contains(path("rtl/top.sv")));
}

TEST_F(FuzzStateTest, PublishedRecordsAreListedByMembershipAndCut) {
  FuzzState state = start_state(project_, {});
  // An extra shown record, and records repeated a different number of times.
  const ProblemRecord extra = state_test_record(2, 4, "UNDECLARED_IDENTIFIER", "M");
  state.published[path("rtl/top.sv")] = {extra};
  EXPECT_EQ(compare(state), std::vector<std::string>{
                                "problems shown for rtl/top.sv are stale: shown only [3:5 UNDECLARED_IDENTIFIER M], "
                                "full build only []"});
  state.published[path("rtl/top.sv")] = {extra, extra, extra, extra, extra, extra};
  state.published[path("rtl/pkg.sv")] = {state_test_record(0, 0, "A", "1"), state_test_record(0, 1, "A", "2"),
                                         state_test_record(0, 2, "A", "3"), state_test_record(0, 3, "A", "4"),
                                         state_test_record(0, 4, "A", "5")};
  EXPECT_EQ(compare(state), (std::vector<std::string>{
                                "problems shown for rtl/pkg.sv are stale: shown only [1:1 A 1; 1:2 A 2; 1:3 A 3; "
                                "1:4 A 4], full build only []",
                                "problems shown for rtl/top.sv are stale: shown only [3:5 UNDECLARED_IDENTIFIER M; "
                                "3:5 UNDECLARED_IDENTIFIER M; 3:5 UNDECLARED_IDENTIFIER M; 3:5 UNDECLARED_IDENTIFIER "
                                "M], full build only []"}));

  // The same record on both sides, repeated a different number of times.
  state.published.clear();
  apply_step(state, {step("rtl/top.sv", FuzzChannel::Editor, "module top;\n  initial gone = 1;\nendmodule\n")}, false);
  ASSERT_EQ(state.published.at(path("rtl/top.sv")).size(), 1u);
  const ProblemRecord shown = state.published.at(path("rtl/top.sv")).front();
  state.published[path("rtl/top.sv")] = {shown, shown, shown};
  EXPECT_EQ(compare(state), std::vector<std::string>{
                                "problems shown for rtl/top.sv are stale: shown only [], full build only []"});
}

TEST_F(FuzzStateTest, RecordsKeepAFilesFirstFiveHundredProblems) {
  std::string text = "module top;\n";
  for (int i = 0; i < 600; ++i) text += fmt::format("  initial u_{:03} = 1;\n", 599 - i);
  text += "endmodule\n";
  FuzzState state = start_state(project_, {});
  apply_step(state, {step("rtl/top.sv", FuzzChannel::Editor, text)}, false);
  const std::vector<ProblemRecord>& records = state.published.at(path("rtl/top.sv"));
  ASSERT_EQ(records.size(), kMaxProblemRecords);
  // The first 500 problems (lines 2 to 501), sorted.
  EXPECT_EQ(records.front().start_line, 1u);
  EXPECT_EQ(records.back().start_line, 500u);
  EXPECT_TRUE(std::is_sorted(records.begin(), records.end()));
  for (const auto& [shown, list] : state.published) EXPECT_FALSE(world::is_builtin_path(shown)) << shown;
  EXPECT_EQ(problems_by_file(state.world, state.open), state.published);
}

TEST_F(FuzzStateTest, CompiledFilesDifferInOneText) {
  const FuzzState state = start_state(project_, {});
  // A full build of a project that compiles three more files.
  dir_.file(".zandrel/default.build", "+incdir+inc\nrtl/pkg.sv\nrtl/top.sv\nx/a.sv\nx/b.sv\nx/c.sv\n");
  for (const char* name : {"a", "b", "c"}) dir_.file(fmt::format("x/{}.sv", name), fmt::format("module {}; endmodule\n", name));
  auto wider = check::load_project("check", root_, std::nullopt, {}, stderr);
  ASSERT_TRUE(wider);
  const world::World full = full_build(state.reference_store, wider->project, state.open);
  CompareParams params;
  params.root = root_;
  EXPECT_EQ(compare_worlds(state, full, params),
            std::vector<std::string>{"compiled files: incremental only [], full build only [x/a.sv, x/b.sv, x/c.sv]"});
}

TEST_F(FuzzStateTest, IncludedOnlyFiles) {
  const FuzzState state = start_state(project_, {});
  const std::vector<std::string> candidates{path("rtl/pkg.sv"), path("inc/defs.svh"), path("nowhere.sv")};
  UnitCounts counts{{path("rtl/pkg.sv"), 1}, {path("inc/defs.svh"), 1}};
  // A root file and a file the store does not know are skipped.
  EXPECT_EQ(included_only_files(candidates, state.world, counts),
            (std::vector<std::pair<std::string, std::size_t>>{{path("inc/defs.svh"), 1}}));
  counts.erase(path("inc/defs.svh"));
  EXPECT_THROW(included_only_files(candidates, state.world, counts), panic::InternalError);
}

TEST_F(FuzzStateTest, SamplingDrawsFromIdentifierMiddles) {
  FuzzState state = start_state(project_, {});
  const FileId top = *state.store->lookup(path("rtl/top.sv"));
  // "module top;\n  import cfg_pkg::*;\n  byte_t data;\n  initial data = Depth;\nendmodule\n": the
  // identifiers top, cfg_pkg, byte_t, data, data, Depth.
  const std::vector<std::uint32_t> middles{8, 24, 38, 44, 60, 67};
  FuzzRng rng(3);
  FuzzRng mirror(3);
  std::vector<SamplePosition> samples;
  focus_positions(state.world, top, "T", rng, 9, samples);
  ASSERT_EQ(samples.size(), middles.size());  // min(candidates, samples) draws
  for (const SamplePosition& sample : samples) {
    EXPECT_EQ(sample.path, "T");
    EXPECT_EQ(sample.offset, middles[mirror.index(middles.size())]);
  }
  EXPECT_EQ(rng.state(), mirror.state());
  // No samples or no names: no draw.
  focus_positions(state.world, top, "T", rng, 0, samples);
  name_positions(state.world, *state.store, {}, {}, rng, 5, samples);
  EXPECT_EQ(rng.state(), mirror.state());
  // Focus files give no name candidates.
  const std::vector<std::string> focus{path("rtl/top.sv"), path("rtl/pkg.sv"), path("inc/defs.svh")};
  const std::vector<std::string> names{"data"};
  name_positions(state.world, *state.store, focus, names, rng, 5, samples);
  EXPECT_EQ(rng.state(), mirror.state());
  EXPECT_EQ(samples.size(), middles.size());
}

TEST_F(FuzzStateTest, PositionTexts) {
  OpenTexts open;
  open.emplace(path("rtl/top.sv"), state_test_text("module top;\n\n\tinitial;\nendmodule\n"));
  const FuzzState state = start_state(project_, open);
  const FileId top = *state.store->lookup(path("rtl/top.sv"));
  EXPECT_EQ(location_text(state.world, top, 0, root_, path("rtl/top.sv")), "rtl/top.sv:1:1");
  // Right after the tab at the start of line 3.
  EXPECT_EQ(location_text(state.world, top, 14, root_, path("rtl/top.sv")), "rtl/top.sv:3:2");
  // A file the world has no text for.
  EXPECT_EQ(location_text(state.world, 9999, 5, root_, path("gone.sv")), "gone.sv:1:1");
}

TEST(FuzzCompareTest, TwoBuildsOfTheExampleAgree) {
  const std::string root = std::filesystem::canonical(ZANDREL_FIXTURES "/../../examples/fifo").string();
  auto load = check::load_project("check", root, std::nullopt, {}, stderr);
  ASSERT_TRUE(load);
  const FuzzState state = start_state(load->project, {});
  const world::World full = full_build(state.reference_store, state.project, state.open);
  CompareParams params;
  params.root = root;
  params.seed = 11;
  params.names = {"count", "vif", "fifo_item"};
  for (const FileId file : world::compiled_files(state.world)) params.focus.push_back(state.store->path(file));
  for (const std::uint64_t samples : {0u, 6u}) {
    params.samples = samples;
    EXPECT_EQ(compare_worlds(state, full, params), std::vector<std::string>{}) << samples;
  }
}

}  // namespace
}  // namespace zandrel::fuzz

namespace zandrel::fuzz {
namespace {

// 200 scripted editor events over a copy of the FIFO example: comment lines
// inserted, an identifier renamed through one file, a line deleted, and
// documents closed again; after each one the incremental world must answer
// like a full build of the same texts.
TEST(FuzzCompareTest, ScriptedEditsOfTheExampleMatchFullBuilds) {
  TempDir dir;
  const std::filesystem::path source = std::filesystem::canonical(ZANDREL_FIXTURES "/../../examples/fifo");
  std::filesystem::copy(source, dir.path(), std::filesystem::copy_options::recursive);
  const std::string root = std::filesystem::canonical(dir.path()).string();
  auto load = check::load_project("check", root, std::nullopt, {}, stderr);
  ASSERT_TRUE(load);
  FuzzState state = start_state(load->project, {});
  std::vector<std::string> files;
  for (const FileId file : world::compiled_files(state.world)) files.push_back(state.store->path(file));
  ASSERT_EQ(files.size(), 7u);

  const std::string names[] = {"count", "vif", "item", "word_t", "push", "clk"};
  FuzzRng rng(20);
  CompareParams params;
  params.root = root;
  params.samples = 3;
  params.names = {"count", "item"};
  for (int turn = 0; turn < 200; ++turn) {
    const std::string& path = files[rng.index(files.size())];
    const SharedText current = state.store->shared_text(*state.store->lookup(path));
    ASSERT_TRUE(current);
    std::string text = *current;
    FuzzStep step{path, "scripted", FuzzChannel::Editor, current, nullptr};
    switch (rng.below(4)) {
      case 0: {  // a comment line after a random line start
        const std::size_t at = text.find('\n', rng.index(text.size()));
        text.insert(at == std::string::npos ? text.size() : at + 1, fmt::format("// turn {}\n", turn));
        break;
      }
      case 1: {  // one name renamed through the file
        const std::string& name = names[rng.index(std::size(names))];
        const std::vector<std::uint32_t> at = word_positions(text, name);
        for (auto it = at.rbegin(); it != at.rend(); ++it) text.replace(*it, name.size(), name + "_r");
        break;
      }
      case 2: {  // a line deleted
        const std::size_t start = text.rfind('\n', rng.index(text.size()));
        const std::size_t from = start == std::string::npos ? 0 : start + 1;
        const std::size_t end = text.find('\n', from);
        text.erase(from, end == std::string::npos ? std::string::npos : end - from + 1);
        break;
      }
      default:
        step.channel = FuzzChannel::Close;
    }
    step.after = state_test_text(std::move(text));
    apply_step(state, {step}, false);
    params.seed = static_cast<std::uint64_t>(turn);
    params.focus = {path};
    const world::World full = full_build(state.reference_store, state.project, state.open);
    const std::vector<std::string> differences = compare_worlds(state, full, params);
    ASSERT_EQ(differences, std::vector<std::string>{}) << "turn " << turn << " " << channel_name(step.channel) << " "
                                                        << path;
  }
}

}  // namespace
}  // namespace zandrel::fuzz

namespace zandrel::fuzz {
namespace {

// Paths in difference texts are shown relative to the root, whether the
// root is written the POSIX or the Windows way.
TEST(FuzzDifferenceTextsTest, LocationsRelativeToAPosixOrWindowsRoot) {
  struct Row {
    std::string_view root;
    std::string_view uri;
    std::string_view shown;
  };
  const Row rows[] = {
      {"/proj", "file:///proj/rtl/top.sv", "rtl/top.sv:1:5-1:10"},
      {"C:\\proj", "file:///C:/proj/rtl/top.sv", "rtl/top.sv:1:5-1:10"},
      {"C:\\proj", "file:///c%3A/proj/rtl/top.sv", "rtl/top.sv:1:5-1:10"},  // as VS Code writes it
      {"C:\\proj", "file:///D:/lib/uvm_pkg.sv", "D:/lib/uvm_pkg.sv:1:5-1:10"},
      {"C:\\proj", "untitled:Untitled-1", "untitled:Untitled-1:1:5-1:10"},
  };
  for (const Row& row : rows) {
    const std::vector<ide::Location> at{{std::string(row.uri), {{0, 4}, {0, 9}}}};
    EXPECT_EQ(location_texts(at, row.root), std::vector<std::string>{std::string(row.shown)}) << row.uri;
  }
}

// Definitions must agree in order (the editor jumps to the first); references
// only as a collection.
TEST(FuzzDifferenceTextsTest, DefinitionOrderCountsReferenceOrderDoesNot) {
  using Texts = std::vector<std::string>;
  struct Row {
    Texts incremental, full;
    bool definitions, references;
  };
  const Row rows[] = {
      {{}, {}, true, true},
      {{"a.sv:1:1-1:2", "b.sv:2:1-2:2"}, {"a.sv:1:1-1:2", "b.sv:2:1-2:2"}, true, true},
      {{"a.sv:1:1-1:2", "b.sv:2:1-2:2"}, {"b.sv:2:1-2:2", "a.sv:1:1-1:2"}, false, true},
      {{"a.sv:1:1-1:2"}, {"a.sv:1:1-1:2", "b.sv:2:1-2:2"}, false, false},
      // The same texts, repeated a different number of times.
      {{"a.sv:1:1-1:2", "a.sv:1:1-1:2", "b.sv:2:1-2:2"}, {"a.sv:1:1-1:2", "b.sv:2:1-2:2", "b.sv:2:1-2:2"}, false,
       false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(definitions_agree(row.incremental, row.full), row.definitions) << check::list_form(row.full);
    EXPECT_EQ(references_agree(row.incremental, row.full), row.references) << check::list_form(row.full);
  }
}

TEST_F(FuzzStateTest, StaleProblemsAreShownRelativeToTheRoot) {
  struct Row {
    std::string root;
    std::string path;
  };
  const Row rows[] = {
      {root_, path("rtl/top.sv")},
      {"/proj", "/proj/rtl/top.sv"},
      {"C:\\proj", "C:\\proj\\rtl\\top.sv"},
      {"C:\\proj", "C:/proj/rtl/top.sv"},
  };
  for (const Row& row : rows) {
    FuzzState state = start_state(project_, {});
    state.published[row.path] = {state_test_record(2, 4, "UNDECLARED_IDENTIFIER", "M")};
    const world::World full = full_build(state.reference_store, state.project, state.open);
    CompareParams params;
    params.root = row.root;
    EXPECT_EQ(compare_worlds(state, full, params),
              std::vector<std::string>{"problems shown for rtl/top.sv are stale: shown only [3:5 "
                                       "UNDECLARED_IDENTIFIER M], full build only []"})
        << row.path;
  }
}

// A project of `count` modules m00.sv, m01.sv, ... in that compile order;
// each names Depth 11 times and Width 3 times.
std::shared_ptr<const world::LoadedProject> sampling_module_project(const TempDir& dir, int count) {
  std::string build;
  for (int i = 0; i < count; ++i) {
    const std::string name = fmt::format("m{:02}", i);
    build += name + ".sv\n";
    dir.file(name + ".sv", fmt::format("module {};\n"
                                       "  localparam int Depth = 1;\n"
                                       "  localparam int Width = Depth;\n"
                                       "  initial $display(Depth, Depth, Depth, Depth, Depth, Depth, Depth, Depth, "
                                       "Depth, Width, Width);\n"
                                       "endmodule\n",
                                       name));
  }
  dir.file(".zandrel/default.build", build);
  auto load = check::load_project("check", std::filesystem::canonical(dir.path()).string(), std::nullopt, {}, stderr);
  EXPECT_TRUE(load);
  return load ? load->project : nullptr;
}

// The name scan takes at most 8 occurrences per name and file, and tests the
// 400-candidate limit after each whole file, so it ends a little above 400.
// With more samples than candidates every candidate count is one draw.
TEST(FuzzSamplingTest, NameScanStopsAfterTheFileThatPassesTheLimit) {
  TempDir dir;
  const auto project = sampling_module_project(dir, 55);
  ASSERT_TRUE(project);
  const FuzzState state = start_state(project, {});
  struct Row {
    std::vector<std::string> names;
    std::size_t draws;
    int files_scanned;
  };
  const Row rows[] = {
      {{"Depth"}, 408, 51},           // 50 files give exactly 400: not past the limit yet
      {{"Depth", "Width"}, 407, 37},  // 11 per file: 396 after 36 files
      {{"Width"}, 165, 55},           // never reaches the limit
      {{"Nowhere"}, 0, 0},
  };
  const std::string text = *state.store->shared_text(*state.store->lookup(dir / "m00.sv"));
  const std::vector<std::uint32_t> depths = word_positions(text, "Depth");
  ASSERT_EQ(depths.size(), 11u);
  for (const Row& row : rows) {
    FuzzRng rng(5);
    const std::uint64_t start = rng.state();
    std::vector<SamplePosition> samples;
    name_positions(state.world, *state.store, {}, row.names, rng, 1000, samples);
    EXPECT_EQ(samples.size(), row.draws) << row.names.front();
    if (row.draws == 0) {
      EXPECT_EQ(rng.state(), start);
    }
    for (const SamplePosition& sample : samples) {
      const std::string file = std::filesystem::path(sample.path).stem().string();
      EXPECT_LT(std::stoi(file.substr(1)), row.files_scanned) << sample.path;
      if (row.names.size() == 1 && row.names.front() == "Depth") {
        EXPECT_LT(sample.offset, depths[8]) << "past the 8th occurrence in " << sample.path;
      }
    }
  }
}

// Samples of names: the declaration of Depth in a package and its uses in
// two modules.
class FuzzSampleQueriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.file(".zandrel/default.build", "rtl/pkg.sv\nrtl/top.sv\nrtl/extra.sv\n");
    dir_.file(".zandrel/without_extra.build", "rtl/pkg.sv\nrtl/top.sv\n");
    dir_.file(".zandrel/reordered.build", "rtl/pkg.sv\nrtl/extra.sv\nrtl/top.sv\n");
    dir_.file("rtl/pkg.sv", "package cfg_pkg;\n  parameter int Depth = 4;\nendpackage\n");
    dir_.file("rtl/top.sv",
              "module top;\n"
              "  import cfg_pkg::*;\n"
              "  logic [Depth-1:0] a, b, c;\n"
              "  initial a = Depth;\n"
              "  initial b = Depth + Depth;\n"
              "  initial c = Depth * Depth;\n"
              "endmodule\n");
    dir_.file("rtl/extra.sv", "module extra;\n  import cfg_pkg::*;\n  initial $display(Depth, Depth);\nendmodule\n");
    root_ = std::filesystem::canonical(dir_.path()).string();
  }

  std::shared_ptr<const world::LoadedProject> load(std::optional<std::string> build) const {
    if (build) build = root_ + "/.zandrel/" + *build;
    auto loaded = check::load_project("check", root_, build, {}, stderr);
    EXPECT_TRUE(loaded);
    return loaded ? loaded->project : nullptr;
  }

  CompareParams name_params(std::uint64_t seed) const {
    CompareParams params;
    params.names = {"Depth"};
    params.root = root_;
    params.seed = seed;
    params.samples = 12;  // more than the 9 occurrences: each is one draw
    return params;
  }

  TempDir dir_;
  std::string root_;
};

// References are asked at samples 0, 4, 8, ...; a sample in a file that the
// full build's store does not know is skipped but keeps its index.
TEST_F(FuzzSampleQueriesTest, ReferencesAtEveryFourthSampleCountingSkippedOnes) {
  const FuzzState state = start_state(load(std::nullopt), {});
  const world::World full = full_build(state.reference_store, load("without_extra.build"), state.open);
  const std::string extra = root_ + "/rtl/extra.sv";
  for (const std::uint64_t seed : {3u, 8u, 21u}) {
    const CompareParams params = name_params(seed);
    FuzzRng rng(params.seed);
    std::vector<SamplePosition> samples;
    name_positions(state.world, *state.store, params.focus, params.names, rng, params.samples, samples);
    ASSERT_EQ(samples.size(), 9u);

    // The full build lacks the two uses in extra.sv, so every sample that is
    // asked differs in its references, and in nothing else.
    std::vector<std::string> expected{"compiled files: incremental only [rtl/extra.sv], full build only []"};
    bool skipped_before_asked = false, skipped = false;
    for (std::size_t i = 0; i < samples.size(); ++i) {
      if (samples[i].path == extra) {
        skipped = true;
        continue;
      }
      if (i % 4 != 0) continue;
      skipped_before_asked |= skipped;
      const FileId file = *state.store->lookup(samples[i].path);
      expected.push_back(fmt::format(
          "references at {}: incremental only [\"rtl/extra.sv:3:20-3:25\", \"rtl/extra.sv:3:27-3:32\"], full build "
          "only []",
          location_text(state.world, file, samples[i].offset, root_, samples[i].path)));
    }
    EXPECT_TRUE(skipped_before_asked) << "seed " << seed << " skips no sample before an asked one";
    EXPECT_EQ(compare_worlds(state, full, params), expected) << "seed " << seed;
  }
}

TEST_F(FuzzSampleQueriesTest, ReferencesInAnotherUnitOrderAgree) {
  const FuzzState state = start_state(load(std::nullopt), {});
  const world::World full = full_build(state.reference_store, load("reordered.build"), state.open);
  // The same references come in another order from the reordered build.
  const std::string pkg = root_ + "/rtl/pkg.sv";
  const std::uint32_t declaration = word_positions(*state.store->shared_text(*state.store->lookup(pkg)), "Depth")[0];
  const std::vector<std::string> mine =
      location_texts(nav::references(state.world, *state.store->lookup(pkg), declaration, true), root_);
  const std::vector<std::string> theirs =
      location_texts(nav::references(full, *state.reference_store->lookup(pkg), declaration, true), root_);
  ASSERT_NE(mine, theirs);
  ASSERT_TRUE(references_agree(mine, theirs));
  for (const std::uint64_t seed : {3u, 8u, 21u}) EXPECT_EQ(compare_worlds(state, full, name_params(seed)), std::vector<std::string>{});
}

}  // namespace
}  // namespace zandrel::fuzz
