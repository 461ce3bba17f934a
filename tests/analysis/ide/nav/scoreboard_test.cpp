// Navigation over the scoreboard package: the loop variables of nested
// `foreach` loops (the inner header's «grid[i]» and «pending_q[i]» are uses
// of the outer "i"), and declarations named like their class type (the type
// is the class, the name the declaration, members reached through the name
// are the class's). Definition, references and rename, the rename applied
// and the package built again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/ide/nav/nav.h"
#include "analysis/ide/nav/scoreboard_fixture.h"

namespace zandrel::nav {
namespace {

using scoreboard_testing::ScoreboardProject;
using Names = std::vector<std::string>;

constexpr const char* kSbScoreboard = "sb_scoreboard.svh";
constexpr const char* kSbMonitor = "sb_monitor.svh";

struct ScoreboardNav : ::testing::Test, ScoreboardProject {
  // "<file>:<line>:<column> <text>" of each definition location.
  Names definitions(std::string_view name, std::uint32_t offset) {
    std::vector<Span> spans;
    for (const ide::Location& l : definition(w, file(name), offset)) {
      const FileId target = f.file(l.uri.substr(7));
      const auto start = ide::position_offset(w, target, l.range.start.line, l.range.start.character);
      const auto end = ide::position_offset(w, target, l.range.end.line, l.range.end.character);
      spans.push_back(Span{target, *start, *end});
    }
    return describe(spans);
  }
};

// A place: `delta` bytes into `needle`, searched from `after`.
struct SbPlace {
  const char* file;
  const char* needle;
  std::uint32_t delta;
  const char* after;
};

TEST_F(ScoreboardNav, DefinitionOfLoopVariablesAndOfNamesLikeTheirType) {
  const struct {
    SbPlace at;
    Names want;
  } rows[] = {
      // The inner header's «grid[i]» selects an element: the outer "i".
      {{kSbScoreboard, "grid[i][j])", 5, "clear_grid"}, {"sb_scoreboard.svh:22:19 i"}},
      {{kSbScoreboard, "grid[i][j])", 8, "clear_grid"}, {"sb_scoreboard.svh:23:24 j"}},
      // In the inner body, both loops' variables.
      {{kSbScoreboard, "grid[i][j] =", 5, "clear_grid"}, {"sb_scoreboard.svh:22:19 i"}},
      {{kSbScoreboard, "= i + j", 2, "clear_grid"}, {"sb_scoreboard.svh:22:19 i"}},
      {{kSbScoreboard, "= i + j", 6, "clear_grid"}, {"sb_scoreboard.svh:23:24 j"}},
      // A member array of an element: «pending_q[i].payload[j]».
      {{kSbScoreboard, "pending_q[i].payload[j])", 10, "count_bytes"}, {"sb_scoreboard.svh:29:24 i"}},
      {{kSbScoreboard, "pending_q[i].payload[j])", 13, "count_bytes"}, {"sb_item.svh:3:18 payload"}},
      {{kSbScoreboard, "payload[j] + i", 13, "count_bytes"}, {"sb_scoreboard.svh:29:24 i"}},
      {{kSbScoreboard, "payload[j] + i", 8, "count_bytes"}, {"sb_scoreboard.svh:30:37 j"}},
      // An out-of-block body: «grid[sel]» selects by its class's property.
      {{kSbScoreboard, "grid[sel][c];", 5, "sb_scoreboard::row_sum"}, {"sb_scoreboard.svh:43:7 sel"}},
      {{kSbScoreboard, "grid[sel][c];", 10, "sb_scoreboard::row_sum"}, {"sb_scoreboard.svh:48:22 c"}},
      // «chk(item item = null)»: the type is the class, the name the argument.
      {{kSbScoreboard, "item item = null", 0, "chk"}, {"sb_item.svh:1:7 item"}},
      {{kSbScoreboard, "item item = null", 5, "chk"}, {"sb_scoreboard.svh:35:26 item"}},
      {{kSbScoreboard, "item != null", 0, "chk"}, {"sb_scoreboard.svh:35:26 item"}},
      {{kSbScoreboard, "item.is_excl", 0, "chk"}, {"sb_scoreboard.svh:35:26 item"}},
      {{kSbScoreboard, "item.is_excl", 5, "chk"}, {"sb_item.svh:9:16 is_excl"}},
      // The same as a class property.
      {{kSbMonitor, "item item;", 0, nullptr}, {"sb_item.svh:1:7 item"}},
      {{kSbMonitor, "item item;", 5, nullptr}, {"sb_monitor.svh:3:8 item"}},
      {{kSbMonitor, "item.is_excl", 5, nullptr}, {"sb_item.svh:9:16 is_excl"}},
      {{kSbMonitor, "push_back(item)", 10, nullptr}, {"sb_monitor.svh:3:8 item"}},
      // A name that merely starts like its type.
      {{kSbMonitor, "item_q_t item_q_t_v", 0, nullptr}, {"sb_pkg.sv:8:16 item_q_t"}},
      {{kSbMonitor, "item_q_t item_q_t_v", 9, nullptr}, {"sb_monitor.svh:2:12 item_q_t_v"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.at.file) + " " + r.at.needle + " +" + std::to_string(r.at.delta));
    EXPECT_EQ(definitions(r.at.file, at(r.at.file, r.at.needle, r.at.delta, r.at.after ? r.at.after : "")), r.want);
  }
}

TEST_F(ScoreboardNav, ReferencesOfTheOuterLoopVariableAndOfTheClass) {
  const struct {
    SbPlace at;
    Names want;
  } rows[] = {
      {{kSbScoreboard, "grid[i])", 5, "clear_grid"},
       {"sb_scoreboard.svh:22:19 i", "sb_scoreboard.svh:23:21 i", "sb_scoreboard.svh:24:14 i",
        "sb_scoreboard.svh:24:22 i"}},
      {{kSbScoreboard, "grid[i][j])", 8, "clear_grid"}, {"sb_scoreboard.svh:23:24 j", "sb_scoreboard.svh:24:17 j",
                                                       "sb_scoreboard.svh:24:26 j"}},
      {{kSbScoreboard, "pending_q[i])", 10, "count_bytes"},
       {"sb_scoreboard.svh:29:24 i", "sb_scoreboard.svh:30:26 i", "sb_scoreboard.svh:31:28 i",
        "sb_scoreboard.svh:31:44 i"}},
      {{kSbScoreboard, "int sel", 4, nullptr},
       {"sb_scoreboard.svh:43:7 sel", "sb_scoreboard.svh:48:17 sel", "sb_scoreboard.svh:49:21 sel"}},
      // The class: every type position, none of the names declared like it.
      {{"sb_item.svh", "class item", 6, nullptr},
       {"sb_item.svh:1:7 item", "sb_item.svh:12:12 item", "sb_pkg.sv:8:11 item", "sb_scoreboard.svh:1:44 item",
        "sb_scoreboard.svh:2:3 item", "sb_scoreboard.svh:3:3 item", "sb_scoreboard.svh:4:3 item",
        "sb_scoreboard.svh:5:3 item", "sb_scoreboard.svh:6:3 item", "sb_scoreboard.svh:15:31 item",
        "sb_scoreboard.svh:35:21 item", "sb_monitor.svh:3:3 item"}},
      // The argument: its name and its uses, not its type.
      {{kSbScoreboard, "item item = null", 5, "chk"},
       {"sb_scoreboard.svh:35:26 item", "sb_scoreboard.svh:36:9 item", "sb_scoreboard.svh:36:25 item"}},
      {{kSbMonitor, "item item;", 5, nullptr},
       {"sb_monitor.svh:3:8 item", "sb_monitor.svh:10:9 item", "sb_monitor.svh:10:25 item",
        "sb_monitor.svh:11:28 item"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.at.file) + " " + r.at.needle + " +" + std::to_string(r.at.delta));
    const std::uint32_t offset = at(r.at.file, r.at.needle, r.at.delta, r.at.after ? r.at.after : "");
    std::vector<Span> found = find_references(w, file(r.at.file), offset, true);
    std::vector<std::string> got = describe(found);
    std::vector<std::string> want = r.want;
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    // Without the declaration, one site fewer.
    EXPECT_EQ(find_references(w, file(r.at.file), offset, false).size(), r.want.size() - 1);
  }
}

TEST_F(ScoreboardNav, RenamesApplyAndBuildCleanly) {
  ASSERT_EQ(problems(), Names{});
  const struct {
    SbPlace at;
    const char* new_name;
    std::size_t sites;
    Names texts_after;  // texts found in the renamed files afterwards
    SbPlace renamed;    // a place of the new name afterwards
  } rows[] = {
      {{kSbScoreboard, "grid[i])", 5, "clear_grid"},
       "row",
       4,
       {"foreach (grid[row])", "foreach (grid[row][j])", "grid[row][j] = row + j;"},
       {kSbScoreboard, "grid[row])", 5, "clear_grid"}},
      {{kSbScoreboard, "pending_q[i])", 10, "count_bytes"},
       "n",
       4,
       {"foreach (pending_q[n].payload[j])", "pending_q[n].payload[j] + n;"},
       {kSbScoreboard, "pending_q[n])", 10, "count_bytes"}},
      {{"sb_item.svh", "class item", 6, nullptr},
       "txn",
       12,
       {"function void chk(txn item = null);", "if (item != null && item.is_excl())", "  txn item;",
        "typedef txn item_q_t[$];", "txn pending_q[$];"},
       {"sb_item.svh", "class txn", 6, nullptr}},
      {{kSbScoreboard, "item item = null", 5, "chk"},
       "it",
       3,
       {"function void chk(item it = null);", "if (it != null && it.is_excl())"},
       {kSbScoreboard, "item it = null", 5, "chk"}},
      {{kSbMonitor, "item item;", 5, nullptr},
       "current",
       4,
       {"item current;", "if (current != null && current.is_excl())", "push_back(current);"},
       {kSbMonitor, "item current;", 5, nullptr}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.at.file) + " " + r.at.needle + " -> " + r.new_name);
    ScoreboardProject project;
    const std::uint32_t offset = project.at(r.at.file, r.at.needle, r.at.delta, r.at.after ? r.at.after : "");
    auto answer = rename(project.w, project.file(r.at.file), offset, r.new_name);
    ASSERT_TRUE(answer) << answer.error();
    const auto placed = project.apply_and_rebuild(*answer);
    EXPECT_EQ(placed.size(), r.sites);
    std::string all;
    for (const auto& [path, text] : project.texts) all += text;
    for (const std::string& text : r.texts_after) EXPECT_NE(all.find(text), std::string::npos) << text;
    EXPECT_EQ(project.problems(), Names{});
    const std::uint32_t renamed =
        project.at(r.renamed.file, r.renamed.needle, r.renamed.delta, r.renamed.after ? r.renamed.after : "");
    EXPECT_EQ(project.placed(rename_sites(project.w, project.file(r.renamed.file), renamed)), placed);
  }
}

TEST_F(ScoreboardNav, RenamesThatWouldBeCapturedAreRefused) {
  // The inner loop's "j" would capture the outer "i" of its header and body.
  EXPECT_FALSE(rename(w, file(kSbScoreboard), at(kSbScoreboard, "grid[i])", 5, "clear_grid"), "j"));
  // The argument named "matched" would hide the property its body counts.
  EXPECT_FALSE(rename(w, file(kSbScoreboard), at(kSbScoreboard, "item item = null", 5, "chk"), "matched"));
}

}  // namespace
}  // namespace zandrel::nav
