// Saves, changes on disk reported by the editor's watchers, configuration
// changes and cancellation.
#include <gtest/gtest.h>

#include "analysis/world/world.h"
#include "notifications_fixture.h"
#include "support/log_capture.h"

namespace zandrel::server::testing {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

// The project has one unit that reads two files, only one of them named in the build file. This
// lets tests tell a file listed by the project from one that is merely included. Call
// write_built_project() before load(), which takes the files as they are then.
class WorkspaceTest : public NotificationFixture {
 protected:
  // A build file reading top.sv, which includes defs.svh.
  void write_built_project() {
    write(".zandrel/default.build", "top.sv\n");
    write("top.sv", "`include \"defs.svh\"\nmodule top; endmodule\n");
    write("defs.svh", "`define W 8\n");
  }
};

// The file change types of the language server protocol.
constexpr int kCreated = 1;
constexpr int kChanged = 2;
constexpr int kDeleted = 3;

// The same build file is reported by two routes with different waits, 800ms after a save and 500ms
// after a watcher's report. Neither route starts an update or a check of open build files.
TEST_F(WorkspaceTest, SavedAndWatchedBuildFileRebuilds) {
  write_built_project();
  load();
  Instant before = Clock::now();
  notify("textDocument/didSave", json::object{{"textDocument", {{"uri", uri(".zandrel/default.build")}}}});
  EXPECT_TRUE(set_ahead(state.build.rebuild_at, before, Clock::now(), 800ms));
  EXPECT_FALSE(state.edits.timer);
  EXPECT_FALSE(state.build_file_check_at);

  // Unset so that the second route has to set the time itself.
  state.build.rebuild_at.reset();
  before = Clock::now();
  watched({{".zandrel/default.build", kChanged}});
  EXPECT_TRUE(set_ahead(state.build.rebuild_at, before, Clock::now(), 500ms));
  EXPECT_FALSE(state.edits.timer);
  EXPECT_FALSE(state.build_file_check_at);

  // A saved source file needs nothing more.
  state.build.rebuild_at.reset();
  notify("textDocument/didSave", json::object{{"textDocument", {{"uri", uri("top.sv")}}}});
  EXPECT_FALSE(state.build.rebuild_at);
}

// A rebuild is due 1500ms ahead when the set of files could differ, which depends on whether a
// build file lists the sources or the folder is searched.
TEST_F(WorkspaceTest, CreatedAndDeletedFilesRebuildWhenTheFileListCanChange) {
  struct Case {
    const char* file;
    int type;
    bool build_file;
    bool rebuild;
  };
  // With a build file, source suffixes count in either case (X.SVH) and notes.txt does not.
  // Without one, a created notes.txt is enough. A mere change of x.sv never rebuilds. The name
  // "rtl" has no suffix but is the folder of the listed rtl/top.sv, while nothing is read from
  // "docs".
  const std::vector<Case> cases = {
      {"x.sv", kCreated, true, true},        {"x.sv", kCreated, false, true},
      {"X.SVH", kDeleted, true, true},       {"lib.vlib", kCreated, true, true},
      {"notes.txt", kCreated, true, false},  {"notes.txt", kCreated, false, true},
      {"x.sv", kChanged, true, false},       {"x.sv", kChanged, false, false},
      {"rtl", kDeleted, true, true},         {"docs", kDeleted, true, false},
  };
  for (const Case& c : cases) {
    // Each row starts from an empty folder and a new store, so no file or id of an earlier row can
    // sway the result.
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    state.vfs = std::make_shared<vfs::Vfs>();
    if (c.build_file) write(".zandrel/default.build", "rtl/top.sv\n");
    write("rtl/top.sv", "module top; endmodule\n");
    load();
    state.build.rebuild_at.reset();
    const Instant before = Clock::now();
    // The disk itself is not altered to match: x.sv does not exist when its creation is reported,
    // and rtl is still there when its deletion is.
    watched({{c.file, c.type}});
    EXPECT_EQ(set_ahead(state.build.rebuild_at, before, Clock::now(), 1500ms), c.rebuild)
        << c.file << " type " << c.type << (c.build_file ? " with" : " without") << " a build file";
  }
}

// Covers three kinds of changed file: one read by a unit, one with an editor text, and one that no
// unit reads.
TEST_F(WorkspaceTest, AChangedFileThatAUnitReadsIsMarkedChanged) {
  write_built_project();
  load();
  // The lookup succeeds because the build read defs.svh through the include, though the build file
  // does not name it.
  const FileId defs = *state.vfs->lookup(path("defs.svh"));
  const FileId top = *state.vfs->lookup(path("top.sv"));
  // The store still holds the text with 8 from the build. Only the report below makes it read the
  // file again.
  write("defs.svh", "`define W 16\n");
  watched({{"defs.svh", kChanged}});
  // New contents leave the list of files as it was, so an update is enough.
  EXPECT_FALSE(state.build.rebuild_at);
  EXPECT_TRUE(state.edits.changed_files.contains(defs));
  EXPECT_EQ(state.edits.unapplied_edits.at(defs), 1u);
  EXPECT_TRUE(state.edits.timer);
  EXPECT_EQ(*state.vfs->shared_text(defs), "`define W 16\n");  // read afresh

  // A file with an editor text is left alone.
  open("top.sv", "module top; wire w; endmodule\n");
  (void)jobs_handed_out();
  // Emptied so that only the watcher's report could put top.sv back.
  state.edits.changed_files.clear();
  watched({{"top.sv", kChanged}});
  EXPECT_FALSE(state.edits.changed_files.contains(top));

  // A file no unit reads is remembered while an update runs.
  state.vfs->file_id(path("loose.sv"));
  state.build.parked_world = state.world;
  watched({{"loose.sv", kChanged}});
  const FileId loose = *state.vfs->lookup(path("loose.sv"));
  // The change is numbered like an edit but kept apart from changed_files, as there is no unit to
  // analyse again for it.
  EXPECT_TRUE(state.edits.unread_disk_changes.contains(loose));
  EXPECT_TRUE(state.edits.unapplied_edits.contains(loose));
  EXPECT_FALSE(state.edits.changed_files.contains(loose));
}

// A cached baseline and the full check generation serve as markers: a lint configuration empties
// the first and raises the second.
TEST_F(WorkspaceTest, LintConfigurationResetsAndRechecksWithoutRebuild) {
  write_built_project();
  load();
  // The path need not exist, as only the presence of the entry is looked at.
  state.lint_state->baselines["/p/baseline.json"] = lint_pub::BaselineCacheEntry{};
  const std::uint64_t full_before = state.diagnostics_ledger->full_check_generation;
  // The second file lies in the .zandrel folder of a subfolder and is newly created. Neither leads
  // to a rebuild, unlike a created source file.
  watched({{".zandrel/lint.json", kChanged}, {"sub/.zandrel/format.json", kCreated}});
  EXPECT_TRUE(state.lint_state->baselines.empty());
  EXPECT_GT(state.diagnostics_ledger->full_check_generation, full_before);
  EXPECT_FALSE(state.build.rebuild_at);

  // A text file of the folder, or a lint.json one level below, is no lint
  // configuration.
  const std::uint64_t full_after = state.diagnostics_ledger->full_check_generation;
  state.lint_state->baselines["/p/baseline.json"] = lint_pub::BaselineCacheEntry{};
  // Three near misses in one report: another suffix, one folder too deep, and the suffix in upper
  // case. The planted baseline must survive all of them.
  watched({{".zandrel/notes.txt", kChanged}, {".zandrel/sub/lint.json", kChanged}, {".zandrel/lint.JSON", kChanged}});
  EXPECT_EQ(state.diagnostics_ledger->full_check_generation, full_after);
  EXPECT_EQ(state.lint_state->baselines.size(), 1u);
}

// The text of the path alone decides: both kinds of slash separate, the folder must be directly
// above the file, and its name and the suffix are matched by case. A bare ".json" has no name
// before the suffix and is refused, as are ".." and the empty path.
TEST(ConfigJsonPathTest, AJsonFileDirectlyInsideTheFolder) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {"/p/.zandrel/lint.json", true},       {"/p/.zandrel/format.json", true},
      {"C:\\p\\.zandrel\\lint.json", true}, {".zandrel/lint.json", true},
      {"/p/.zandrel/sub/lint.json", false},  {"/p/.zandrel/lint.JSON", false},
      {"/p/lint.json", false},               {"/p/.Zandrel/lint.json", false},
      {"/p/.zandrel/.json", false},          {"/p/.zandrel/lint.json.bak", false},
      {"/p/.zandrel/notes.txt", false},      {"lint.json", false},
      {"/p/.zandrel/..", false},             {"", false},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(is_config_json_path(path), want) << path;
}

// While a build runs, changes are noted by path, whether they come from a watcher or a save.
TEST_F(WorkspaceTest, DiskChangesDuringABuildAreCollected) {
  write_built_project();
  load();
  const FileId defs = *state.vfs->lookup(path("defs.svh"));
  state.build.running = true;
  watched({{"defs.svh", kChanged}, {"new.sv", kCreated}});
  notify("textDocument/didSave", json::object{{"textDocument", {{"uri", uri("top.sv")}}}});
  // The set holds all three paths: the changed file, the created one that has no id yet, and the
  // saved one.
  EXPECT_EQ(state.build.disk_changes_during_build,
            (std::set<std::string>{path("defs.svh"), path("new.sv"), path("top.sv")}));
  // A file that a unit reads is also noted by its id, next to its path.
  EXPECT_TRUE(state.build.changed_during_build.contains(defs));
  // Put back so that the destructor does not wait for a build that never started.
  state.build.running = false;
}

// An open build document lists files, so its check depends on which files exist and not on what
// they contain.
TEST_F(WorkspaceTest, WatchedChangesMoveTheBuildFileCheckWhenFilesComeAndGo) {
  load();
  open("list.f", "a.sv\n", "plaintext");
  // Opening list.f had already set a check time, which would hide whether the reports set one.
  state.build_file_check_at.reset();
  watched({{"a.sv", kChanged}});
  EXPECT_FALSE(state.build_file_check_at);
  const Instant before = Clock::now();
  // One created file in the report is enough to schedule the check, even next to a plain change.
  watched({{"a.sv", kChanged}, {"b.sv", kCreated}});
  EXPECT_TRUE(set_ahead(state.build_file_check_at, before, Clock::now(), 300ms));
}

// ---- Configuration ---------------------------------------------------------------

json::object configuration(json::object section, bool wrapped = true) {
  // Editors may send the section under its name or as the settings themselves. Both shapes can be
  // built here.
  if (wrapped) return {{"settings", {{"zandrel", std::move(section)}}}};
  return {{"settings", std::move(section)}};
}

// Changes build settings together with inlay hints and lint. The build covers the follow-up work
// for all of them, so no separate refresh or recheck is started.
TEST_F(WorkspaceTest, ChangedSettingsAreLoggedAndStartABuild) {
  load();
  zandrel::testing::LogCapture logs;
  const std::uint64_t builds = state.build.generation;
  const std::uint64_t full_before = state.diagnostics_ledger->full_check_generation;
  // With the client's support switched on, a missing refresh can only mean that it was left to the
  // build.
  state.client_flags.inlay_hint_refresh = true;
  notify("workspace/didChangeConfiguration",
         configuration({{"maxProblems", 12},
                        {"env", {{"TOKEN", "secret"}}},
                        {"inlayHints", {{"ports", false}}},
                        {"lint", {{"enable", false}}}}));
  EXPECT_EQ(state.settings.max_problems, 12u);
  EXPECT_EQ(state.settings.env.at("TOKEN"), "secret");
  // Exactly one build is started, during the call. It is a real one, and the destructor waits for
  // its report.
  EXPECT_EQ(state.build.generation, builds + 1);
  const auto lines = logs.matching("settings changed: ");
  ASSERT_EQ(lines.size(), 1u);
  // The values of environment variables are masked and their names kept. Inlay hint and lint
  // settings are not part of this line.
  EXPECT_EQ(lines[0], "settings changed: Settings { build_file: none, env: {\"TOKEN\": \"***\"}, uvm_home: none, "
                      "max_problems: 12 }");
  // Looks through each captured line, not just the settings line, for the value.
  for (const auto& line : logs.lines()) EXPECT_EQ(line.message.find("secret"), std::string::npos) << line.message;
  // The build refreshes and rechecks when it finishes: nothing more now.
  for (const auto& m : sent()) EXPECT_NE(m.at("method"), "workspace/inlayHint/refresh");
  EXPECT_EQ(state.diagnostics_ledger->full_check_generation, full_before);
  // The new values are in place at once, although their visible effect waits for the build.
  EXPECT_FALSE(state.inlay_hints.ports);
  EXPECT_FALSE(state.lint_settings.enable);
}

// Sends a series of configurations to one state, each differing from the last in few members, to
// show which member causes which reaction.
TEST_F(WorkspaceTest, InlayAndLintChangesAloneStartNoBuild) {
  load();
  // Set beforehand so that the 12 sent each time equals the current value and gives no reason for
  // a build.
  state.settings.max_problems = 12;
  state.client_flags.inlay_hint_refresh = true;
  zandrel::testing::LogCapture logs;
  const std::uint64_t builds = state.build.generation;

  notify("workspace/didChangeConfiguration",
         configuration({{"maxProblems", 12}, {"inlayHints", {{"arguments", false}}}, {"format", {{"indent", 4}}}}));
  auto messages = sent();
  // The indent changed as well, yet the single message is the inlay refresh: format settings are
  // only stored.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].at("method"), "workspace/inlayHint/refresh");
  EXPECT_FALSE(state.inlay_hints.arguments);
  EXPECT_EQ(state.format_settings, (json::value{{"indent", 4}}));
  EXPECT_EQ(state.build.generation, builds);

  // Lint alone: a full recheck, no refresh.
  const std::uint64_t full_before = state.diagnostics_ledger->full_check_generation;
  notify("workspace/didChangeConfiguration",
         configuration({{"maxProblems", 12}, {"inlayHints", {{"arguments", false}}}, {"lint", {{"rulesets", json::array{}}}}}));
  EXPECT_GT(state.diagnostics_ledger->full_check_generation, full_before);
  // The empty list is taken as a value of its own and replaces the previous rulesets.
  EXPECT_EQ(state.lint_settings.rulesets, std::vector<lint_pub::Ruleset>{});
  EXPECT_TRUE(sent().empty());
  // A configuration stands for the whole section: the format member was left out this time, so its
  // earlier value is gone. The inlay member is repeated for the same reason, to keep it unchanged.
  EXPECT_EQ(state.format_settings, json::value(nullptr));

  // The same again: nothing at all.
  const std::uint64_t full_after = state.diagnostics_ledger->full_check_generation;
  notify("workspace/didChangeConfiguration",
         configuration({{"maxProblems", 12}, {"inlayHints", {{"arguments", false}}}, {"lint", {{"rulesets", json::array{}}}}}));
  EXPECT_EQ(state.diagnostics_ledger->full_check_generation, full_after);
  EXPECT_TRUE(sent().empty());

  // Unwrapped settings are read as the section; settings that do not decode
  // start nothing, and the other members still apply.
  notify("workspace/didChangeConfiguration",
         configuration({{"maxProblems", 12}, {"inlayHints", {{"arguments", true}}}, {"lint", {{"rulesets", json::array{}}}}},
                       false));
  EXPECT_TRUE(state.inlay_hints.arguments);
  // The one refresh shows that the unwrapped section was read: arguments went from false back to
  // true.
  EXPECT_EQ(sent().size(), 1u);
  // An array stands where an object is expected, so the build settings keep their values.
  notify("workspace/didChangeConfiguration", json::object{{"settings", {{"zandrel", json::array{1, 2, 3, 4, 5}}}}});
  EXPECT_EQ(state.settings.max_problems, 12u);
  EXPECT_EQ(state.build.generation, builds);
  // The capture has run since before the first notification, so this holds for the whole series.
  EXPECT_TRUE(logs.matching("settings changed").empty());
}

// The setting is stored either way. Only the request to refresh depends on what the client
// supports.
TEST_F(WorkspaceTest, InlayRefreshNeedsTheClientsSupport) {
  load();
  state.client_flags.inlay_hint_refresh = false;
  notify("workspace/didChangeConfiguration", configuration({{"inlayHints", {{"ports", false}}}}));
  EXPECT_FALSE(state.inlay_hints.ports);
  EXPECT_TRUE(sent().empty());
}

// ---- Cancellation ------------------------------------------------------------------

TEST_F(WorkspaceTest, CancelAnswersAHeldRequestOrFlagsARunningOne) {
  load();
  // Entered straight into the list, this request has no running job that could answer it.
  PendingRequest held{.waits_for = {}, .id = message::RequestId(7), .document = {}, .job = {}};
  state.pending_requests.push_back(std::move(held));
  auto running = std::make_shared<std::atomic<bool>>(false);
  auto text_running = std::make_shared<std::atomic<bool>>(false);
  // The test keeps its own share of each flag, so it can read it after the handler has set it. The
  // ids differ in type on purpose, one a number and one a text.
  state.in_flight->tokens.emplace(message::RequestId(8), running);
  state.in_flight->tokens.emplace(message::RequestId("9"), text_running);

  // A text id never matches a numeric one.
  notify("$/cancelRequest", json::object{{"id", "7"}});
  notify("$/cancelRequest", json::object{{"id", "8"}});
  notify("$/cancelRequest", json::object{{"id", 9}});
  // All three ids had the right digits but the wrong type, so the held request stays and both
  // flags remain unset.
  EXPECT_EQ(state.pending_requests.size(), 1u);
  EXPECT_FALSE(running->load());
  EXPECT_FALSE(text_running->load());
  EXPECT_TRUE(sent().empty());

  notify("$/cancelRequest", json::object{{"id", 7}});
  // Cancelling a held request removes it and answers it in the same step, under its own id.
  EXPECT_TRUE(state.pending_requests.empty());
  const auto messages = sent();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].at("id"), 7);
  // The protocol's error code for a cancelled request.
  EXPECT_EQ(messages[0].at("error").at("code"), -32800);

  notify("$/cancelRequest", json::object{{"id", 8}});
  notify("$/cancelRequest", json::object{{"id", "9"}});
  EXPECT_TRUE(running->load());
  EXPECT_TRUE(text_running->load());
  EXPECT_TRUE(sent().empty());  // the running job answers by itself
}

}  // namespace
}  // namespace zandrel::server::testing
