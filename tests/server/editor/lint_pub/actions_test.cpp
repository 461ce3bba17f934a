// The quick fixes offered on lint findings: which findings a range selects,
// the order and shape of the rule's fixes, waivers and file suppressions, the
// indentation the waiver copies, the select-reason command, the handler's
// kind filter, and waivers and suppressions applied to a testbench and to the
// real program's answers.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "analysis/disk_fs.h"
#include "analysis/ide/ide.h"
#include "analysis/lint/config/config.h"
#include "analysis/lint/lint.h"
#include "server/handler_fixture.h"
#include "project/fs_fixture.h"
#include "project/project.h"
#include "server/scripted_client.h"
#include "server/editor/lint_pub/lint_pub.h"
#include "server/protocol/message.h"
#include "server/dispatch/spawn.h"

namespace zandrel::server {
namespace {

namespace json = boost::json;
namespace fs = std::filesystem;

// Reads in binary mode, so line ends reach the copied fixtures byte for byte and offsets stay the
// same. A path that cannot be opened gives an empty string rather than an error.
std::string quick_read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// ---- A bus agent's stimulus package over the stand-in UVM library ----------------------

const char* const kQuickPkg =
    "// Stimulus classes of the bus agent, one file per class.\n"
    "`include \"uvm_macros.svh\"\n"
    "\n"
    "package stim_pkg;\n"
    "  import uvm_pkg::*;\n"
    "\n"
    "  `include \"stim_item.svh\"\n"
    "  `include \"stim_monitor.svh\"\n"
    "  `include \"stim_driver.svh\"\n"
    "endpackage : stim_pkg\n";

// The field len matters beyond this class: two tests add the line "tr.len = coutn;" to the driver,
// which needs a real field on the left so that the misspelt argument on the right is the problem.
const char* const kQuickItem =
    "class stim_item extends uvm_sequence_item;\n"
    "  `uvm_object_utils(stim_item)\n"
    "  rand bit [7:0] len;\n"
    "  rand bit [31:0] addr;\n"
    "\n"
    "  function new(string name = \"stim_item\");\n"
    "    super.new(name);\n"
    "  endfunction : new\n"
    "endclass : stim_item\n";

// Registered as an object by mistake; its build phase became a task.
const char* const kQuickMonitor =
    "class stim_monitor extends uvm_monitor;\n"
    "  `uvm_object_utils(stim_monitor)\n"
    "\n"
    "  function new(string name, uvm_component parent);\n"
    "    super.new(name, parent);\n"
    "  endfunction : new\n"
    "\n"
    "  task build_phase(uvm_phase phase);\n"
    "  endtask : build_phase\n"
    "endclass : stim_monitor\n";

// Each discarded randomize() sits on a line of its own shape; the comments
// at the line ends name them for the tests.
const char* const kQuickDriver =
    "class stim_driver extends uvm_driver #(stim_item);\n"
    "  `uvm_component_utils(stim_driver)\n"
    "\n"
    "  stim_item tr;\n"
    "\n"
    "  function new(string name, uvm_component parent);\n"
    "    super.new(name, parent);\n"
    "  endfunction : new\n"
    "\n"
    "  task send_burst(int count);\n"
    "    tr = stim_item::type_id::create(\"tr\");\n"
    "    tr.randomize(); // one\n"
    "    tr.randomize(); tr.randomize(); // pair\n"
    "    tr.randomize(); // third\n"
    "    for (int i = 0; i < count; i++) begin\n"
    "\t\t    tr.randomize(); // tabbed\n"
    "    end\n"
    "    /* replayed */ tr.randomize(); // behind a comment\n"
    "    // LNG-10 waived: the replay checks every item itself\n"
    "    tr.randomize(); // waived\n"
    "    // randomize-result-discarded waived:\n"
    "    tr.randomize(); // waived without reason\n"
    "    // zandrel-lint: enable=randomize-result-discarded\n"
    "    // zandrel-lint: disable=randomize-result-discarded replayed from a seed\n"
    "    tr.randomize(); // suppressed\n"
    "  endtask : send_burst\n"
    "endclass : stim_driver\n";

// The two rules named here are switched on besides the ruleset. CommentRulesOfferOnlyTheirOwnFixes
// asserts that a suppression-unmatched finding exists, so dropping that entry would take away what
// it looks for.
const char* const kQuickLintJson =
    R"({"comment": "the recommended rules and the checks of waivers and suppressions",
  "rulesets": ["recommended"],
  "rules": {"waiver-unattached": "warning", "suppression-unmatched": "info"}})";

// The project folder on disk (build file, lint.json, sources) and a file
// store over it in which tests change texts as an editor does.
struct QuickProject {
  // Declared first because the constructor writes the whole project through it and the other
  // helpers build on the folder it holds.
  zandrel::testing::TempDir dir;
  std::string root;
  std::shared_ptr<vfs::Vfs> store = std::make_shared<vfs::Vfs>();
  lint_pub::LintPublisher publisher;
  // The number of the last edit. edit() raises it before use, so the first edited text goes in as
  // version 2 and later ones count on from there.
  std::int32_t version = 1;

  // Lays out the whole project on disk before anything is loaded. Tests that need other contents
  // overwrite single files afterwards and then build, reset or start the program.
  QuickProject() {
    // Copies the library folder flat, one level deep, into ws/uvm. The include directories in the
    // build file below point there.
    for (const auto& entry : fs::directory_iterator(fs::path(ZANDREL_FIXTURES) / "lint" / "uvm"))
      dir.file("ws/uvm/" + entry.path().filename().string(), quick_read(entry.path()));
    dir.file("ws/tb/stim_pkg.sv", kQuickPkg);
    dir.file("ws/tb/stim_item.svh", kQuickItem);
    dir.file("ws/tb/stim_monitor.svh", kQuickMonitor);
    dir.file("ws/tb/stim_driver.svh", kQuickDriver);
    // The library package is listed ahead of stim_pkg, which imports it. The .svh files are not
    // listed: they come in through the include lines, found by way of the two include directories.
    dir.file("ws/.zandrel/default.build", "+incdir+uvm\n+incdir+tb\nuvm/uvm_pkg.sv\ntb/stim_pkg.sv\n");
    dir.file("ws/.zandrel/lint.json", kQuickLintJson);
    // Taken last, since fs::canonical needs an existing path. With links resolved, the paths made
    // from root agree with one another whatever form the temporary folder's own path has.
    root = fs::canonical(dir / "ws").string();
  }

  std::string path(std::string_view rel) const { return root + "/" + std::string(rel); }
  // Joins the path as it is, without percent-encoding, so it suits paths that need none. The
  // select-reason test uses ide::file_url instead, as it compares with a URI the actions produce.
  std::string uri(std::string_view rel) const { return "file://" + path(rel); }

  // Loads the project from disk anew and makes a new World over the shared store. A World already
  // handed out is const and does not follow later edits, so a test calls this again after edit()
  // and swaps in the result.
  std::shared_ptr<const world::World> build() const {
    project::BuildProgress progress;
    project::Project p = project::load_project(root, std::nullopt, {}, progress);
    auto loaded = std::make_shared<const world::LoadedProject>(world::build_define_tables(root, std::move(p), {}));
    return std::make_shared<const world::World>(world::build_uncancellable(store, std::move(loaded)));
  }

  // Settings are kept through the publisher member, which is why lint_pub::reset on that same
  // publisher later affects what this store answers.
  std::shared_ptr<config::LintConfigStore> lint_store() {
    return lint_pub::update_settings(publisher, root, lint_pub::LintClientSettings{});
  }

  // Finds files the store already knows, so call it after build(): the store starts empty and the
  // constructor puts nothing into it. An unknown path gives a default FileId.
  FileId file(std::string_view rel) const { return store->lookup(path(rel)).value_or(FileId{}); }
  // Dereferences the store's answer at once, so the path has to be one that the store holds a text
  // for.
  std::string text(std::string_view rel) const { return *store->shared_text(file(rel)); }
  // The editor's text of a file, over the one on disk.
  void edit(std::string_view rel, std::string text) {
    // Changes the store alone. The file on disk keeps its text, and findings change once a World
    // has been built after this call.
    store->set_text(path(rel), std::make_shared<const std::string>(std::move(text)), ++version);
  }
};

// The findings of a file as the actions see them.
std::vector<lint::Finding> quick_findings(const world::World& world, config::LintConfigStore& store, FileId file) {
  const disk_fs::Disk disk;
  // The file decision comes first because lint_file needs its scope. It is made from the same
  // World and settings store that the tests hand to code_actions, so both look at the same rules.
  const lint::FileScope scope = lint::file_decision(world, store, disk, file);
  // A file that is not linted gives an empty list here, which a caller cannot tell from a file
  // without findings. Suppressed findings, by contrast, stay in the list and carry their
  // suppressed mark.
  if (!std::holds_alternative<lint::Linted>(scope.decision)) return {};
  return lint::lint_file(world, file, scope).findings;
}

// Keeps the order of the actions, as the tests compare whole lists. An action without a title
// makes at() throw, which fails the test.
std::vector<std::string> quick_titles(const std::vector<json::object>& actions) {
  std::vector<std::string> out;
  for (const json::object& action : actions) out.emplace_back(action.at("title").as_string());
  return out;
}

// The one text edit of an action, as (line, character, new text) of its start;
// the range must be empty.
struct QuickInsert {
  // Positions count from 0, so the defaults of -1 can never equal the place of a real insertion.
  std::int64_t line = -1;
  std::int64_t character = -1;
  std::string text;
  bool operator==(const QuickInsert&) const = default;
};
// The checks are EXPECT, not ASSERT, because an ASSERT cannot be used in a function that returns a
// value. With an empty list the at(0) calls throw instead of reading past the end.
QuickInsert quick_insert(const json::object& action) {
  const json::array& changes = action.at("edit").at("documentChanges").as_array();
  EXPECT_EQ(changes.size(), 1u);
  const json::array& edits = changes.at(0).at("edits").as_array();
  EXPECT_EQ(edits.size(), 1u);
  const json::value& range = edits.at(0).at("range");
  // Equal start and end mean a pure insertion that replaces no text. The callers rely on this when
  // they take the length of the new text as the distance by which later text moves.
  EXPECT_EQ(range.at("start"), range.at("end"));
  return {range.at("start").at("line").to_number<std::int64_t>(),
          range.at("start").at("character").to_number<std::int64_t>(),
          std::string(edits.at(0).at("newText").as_string())};
}

// The byte offset of the `nth` occurrence of `needle`.
std::uint32_t quick_at(std::string_view text, std::string_view needle, int nth = 0) {
  // The count starts at 0, so nth = 0 is the first match. Each further search starts one byte
  // after the last hit, so overlapping matches count too.
  std::size_t at = text.find(needle);
  for (int i = 0; i < nth && at != std::string_view::npos; ++i) at = text.find(needle, at + 1);
  // A missing needle marks the test as failed and prints the needle, but the function still
  // returns, with a value that is no position in the text.
  EXPECT_NE(at, std::string_view::npos) << needle;
  return static_cast<std::uint32_t>(at);
}

// Counts the line feeds before the offset, which gives the zero-based line of the protocol. In
// "ab\ncd\nx" the offset 6 has two line feeds before it, so the answer is 2. The offset must not
// exceed the length of the text.
std::int64_t quick_line(std::string_view text, std::uint32_t offset) {
  return std::count(text.begin(), text.begin() + offset, '\n');
}

// The text after the action's edits of that document (ASCII texts).
std::string quick_apply(std::string text, const json::object& action) {
  // Byte offsets into the text as it was before any change. All positions are turned into offsets
  // first, as a line and character would mean another place once the text had been altered.
  struct Replacement {
    std::size_t from, to;
    std::string with;
  };
  const auto offset = [&](const json::value& position) {
    const auto line = position.at("line").to_number<std::size_t>();
    std::size_t at = 0;
    for (std::size_t l = 0; l < line; ++l) at = text.find('\n', at) + 1;
    return at + position.at("character").to_number<std::size_t>();
  };
  std::vector<Replacement> replacements;
  // Edits are gathered from all the changed documents without looking at their URIs, so the action
  // must concern this one document.
  for (const json::value& change : action.at("edit").at("documentChanges").as_array())
    for (const json::value& edit : change.at("edits").as_array())
      replacements.push_back({offset(edit.at("range").at("start")), offset(edit.at("range").at("end")),
                              std::string(edit.at("newText").as_string())});
  // Sorted from the back of the text to the front: a replacement then leaves the offsets of those
  // still to come untouched, even when it changes the length.
  std::sort(replacements.begin(), replacements.end(),
            [](const Replacement& a, const Replacement& b) { return a.from > b.from; });
  for (const Replacement& r : replacements) text.replace(r.from, r.to - r.from, r.with);
  return text;
}

// The members are initialised in the order written, and that order matters: the project on disk
// comes first, the build fills the file store, and only then can the driver's ID and text be
// looked up. A test that edits the driver must renew world and text itself.
struct LintQuickFixes : ::testing::Test {
  QuickProject project;
  std::shared_ptr<const world::World> world = project.build();
  std::shared_ptr<config::LintConfigStore> store = project.lint_store();
  FileId driver = project.file("tb/stim_driver.svh");
  std::string text = project.text("tb/stim_driver.svh");

  // Asks about the driver file only; tests on other files call lint_pub::code_actions directly.
  // The offsets are bytes into text, which must be the text that world was built from.
  std::vector<json::object> actions(std::uint32_t start, std::uint32_t end, bool select_reason = false) {
    return lint_pub::code_actions(*world, *store, driver, start, end, select_reason);
  }
  // The range of the whole line holding `needle`.
  std::vector<json::object> actions_on_line(std::string_view needle, bool select_reason = false) {
    // For a needle on the first line rfind finds nothing, and npos + 1 wraps to 0, the start of
    // the text. The end is the line feed itself, which the driver text has after every line.
    const std::uint32_t at = quick_at(text, needle);
    const std::size_t start = text.rfind('\n', at) + 1;
    return actions(static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(text.find('\n', at)), select_reason);
  }
};

// ---- Which findings a range selects ------------------------------------------------------

TEST_F(LintQuickFixes, ARangeSelectsTheFindingsItTouchesAtEitherEnd) {
  const std::vector<lint::Finding> findings = quick_findings(*world, *store, driver);
  // The line-end comment is part of the needle because the bare call occurs many times in the
  // driver.
  const std::uint32_t one = quick_at(text, "tr.randomize(); // one");
  const auto first = std::find_if(findings.begin(), findings.end(),
                                  [&](const lint::Finding& f) { return f.span.start == one; });
  ASSERT_NE(first, findings.end()) << "no finding on the first randomize()";
  ASSERT_EQ(first->rule, "randomize-result-discarded");
  // The rows below are built from the span the rule reports, so they test the edges of the finding
  // whatever length the rule gives it.
  const Span span = first->span;
  // The order is part of the contract: the rule's own fix, then the waiver, then the file
  // suppression.
  const std::vector<std::string> offered = {"Check the result of randomize()", "Waive LNG-10 here",
                                            "Turn randomize-result-discarded off in this file"};

  struct Row {
    const char* what;
    std::uint32_t start, end;
    std::vector<std::string> want;
  };
  // Both ends of a span count as touched. The statement is indented by four spaces, so the range
  // from start - 4 to start - 1 covers indentation and stops one byte short. The needle of the
  // waived row ends in a line feed to keep it apart from the line marked "waived without reason".
  // The last two rows lie on findings that are already silenced, which offer nothing.
  const Row rows[] = {
      {"a cursor at the finding's end", span.end, span.end, offered},
      {"a cursor at the finding's start", span.start, span.start, offered},
      {"a range inside it", span.start + 1, span.end - 1, offered},
      {"a range ending one byte before its start", span.start - 4, span.start - 1, {}},
      {"a cursor on the waived finding", quick_at(text, "tr.randomize(); // waived\n"),
       quick_at(text, "tr.randomize(); // waived\n"), {}},
      {"a cursor on the suppressed finding", quick_at(text, "tr.randomize(); // suppressed"),
       quick_at(text, "tr.randomize(); // suppressed"), {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(quick_titles(actions(row.start, row.end)), row.want);
  }
}

TEST_F(LintQuickFixes, FilesThatAreNotLintedOfferNothing) {
  // The UVM library is never linted, though its text would give findings.
  const FileId library = project.file("uvm/uvm_components.svh");
  // The range spans the whole library text, so an empty answer cannot come from having missed the
  // findings.
  const std::string library_text = project.text("uvm/uvm_components.svh");
  EXPECT_TRUE(lint_pub::code_actions(*world, *store, library, 0, static_cast<std::uint32_t>(library_text.size()),
                                     true)
                  .empty());
  // The driver excluded by the lint.json, read again after the caches drop.
  project.dir.file("ws/.zandrel/lint.json",
                   R"({"exclude": [{"path": "tb/stim_driver.svh", "reason": "generated by the bus model"}]})");
  // The new lint.json is on disk, but the settings read earlier still answer. This also shows that
  // the range does offer actions, so the empty answer after the reset is due to the exclusion.
  ASSERT_FALSE(actions(0, static_cast<std::uint32_t>(text.size())).empty());
  // Drops what was read of the settings. World and store stay the same objects, so the change in
  // the next answer comes from the lint.json alone.
  lint_pub::reset(project.publisher);
  EXPECT_TRUE(actions(0, static_cast<std::uint32_t>(text.size())).empty());
}

// ---- The three actions of a finding ------------------------------------------------------

TEST_F(LintQuickFixes, RuleFixWaiverAndFileSuppressionOfAFinding) {
  const std::vector<json::object> got = actions_on_line("tr.randomize(); // one");
  ASSERT_EQ(got.size(), 3u);
  // The same text gives both the byte offset, used to find the finding, and the line, used to
  // check where the waiver goes.
  const std::uint32_t at = quick_at(text, "tr.randomize(); // one");
  const std::int64_t line = quick_line(text, at);

  // Every action carries the finding's diagnostic, unmarked by any baseline.
  const std::vector<lint::Finding> findings = quick_findings(*world, *store, driver);
  const auto finding = std::find_if(findings.begin(), findings.end(),
                                    [&](const lint::Finding& f) { return f.span.start == at; });
  ASSERT_NE(finding, findings.end());
  // Built by the same function from the same finding, so the comparison holds every field of the
  // attached diagnostic, not just its message or range.
  const std::optional<json::object> diagnostic = lint_pub::finding_diagnostic(*world, *finding);
  ASSERT_TRUE(diagnostic);
  for (const json::object& action : got) {
    SCOPED_TRACE(action.at("title").as_string());
    EXPECT_EQ(action.at("kind"), "quickfix");
    EXPECT_EQ(action.at("diagnostics"), json::array{*diagnostic});
    // The actions were asked for without the select-reason command, and this rule's fix is not a
    // preferred one, so neither key may appear, not even with a false or null value.
    for (const char* absent : {"isPreferred", "command", "disabled", "data"}) EXPECT_FALSE(action.contains(absent));
  }

  EXPECT_EQ(got[0].at("title"), "Check the result of randomize()");
  // Checks the effect, not the wording: after the fix the bare statement is gone from its line.
  // How the rule phrases the check is left open here.
  EXPECT_EQ(quick_apply(text, got[0]).find("tr.randomize(); // one"), std::string::npos);

  EXPECT_EQ(got[1].at("title"), "Waive LNG-10 here");
  // Inserted at character 0 with its own indentation and line feed, so the statement's line moves
  // down whole and keeps its leading spaces.
  EXPECT_EQ(quick_insert(got[1]), (QuickInsert{line, 0, "    // LNG-10 waived: <reason>\n"}));

  EXPECT_EQ(got[2].at("title"), "Turn randomize-result-discarded off in this file");
  EXPECT_EQ(quick_insert(got[2]),
            (QuickInsert{0, 0, "// zandrel-lint: disable-file=randomize-result-discarded <reason>\n"}));
}

TEST_F(LintQuickFixes, WaiversPerRuleAndLineAndOneSuppressionPerRule) {
  // The range starts at the first call and ends just after the third line's call, before its
  // comment. It touches four findings on three lines: four fixes, three waivers and one
  // suppression make the eight actions.
  const std::uint32_t from = quick_at(text, "tr.randomize(); // one");
  const std::uint32_t to = quick_at(text, "// third");
  const std::vector<json::object> got = actions(from, to);
  const std::string fix = "Check the result of randomize()";
  const std::string waive = "Waive LNG-10 here";
  const std::string off = "Turn randomize-result-discarded off in this file";
  // one: all three; the pair: two fixes and one waiver (the first's); third:
  // its fix and waiver. The suppression comes once, after the first waiver.
  EXPECT_EQ(quick_titles(got), (std::vector<std::string>{fix, waive, off, fix, waive, fix, fix, waive}));
  ASSERT_EQ(got.size(), 8u);
  // The needles are the line-end comments, which name a line even where it holds two calls.
  const auto line_of = [&](std::string_view needle) { return quick_line(text, quick_at(text, needle)); };
  // The waivers sit at places 1, 4 and 7 of the list. The one at 4 stands for both calls of the
  // pair, as one comment before the line covers them together.
  EXPECT_EQ(quick_insert(got[1]).line, line_of("// one"));
  EXPECT_EQ(quick_insert(got[4]).line, line_of("// pair"));
  EXPECT_EQ(quick_insert(got[7]).line, line_of("// third"));
  // Both fixes of the pair rewrite their own call.
  EXPECT_NE(got[3].at("edit"), got[5].at("edit"));
}

TEST_F(LintQuickFixes, TheWaiverCopiesTheLineIndentation) {
  const std::vector<json::object> tabbed = actions_on_line("tr.randomize(); // tabbed");
  ASSERT_EQ(tabbed.size(), 3u);
  // Two tabs and four spaces come back as they were, neither expanded nor evened out, so the
  // comment lines up with the statement at any tab width.
  EXPECT_EQ(quick_insert(tabbed[1]).text, "\t\t    // LNG-10 waived: <reason>\n");

  struct Row {
    std::string_view text, indent;
  };
  // Tested directly, since the driver text has no such lines. Just spaces and tabs count, and the
  // first other byte ends the run: " \\f  tr" gives one space although more spaces follow the form
  // feed. A text made of blanks alone is returned whole, and an empty one gives an empty
  // indentation.
  const Row rows[] = {
      {"\t\t    tr.randomize();", "\t\t    "},
      {" \f  tr.randomize();", " "},  // a form feed ends the indentation
      {"tr.randomize();", ""},
      {"    \n    next line", "    "},  // the line feed ends it too
      {"  \xC2\xA0x", "  "},          // a no-break space is no indentation
      {"   ", "   "},
      {"", ""},
  };
  // The row is printed as a JSON string so that tabs, form feeds and line feeds show up as escapes
  // in a failure message.
  for (const Row& row : rows) EXPECT_EQ(lint_pub::leading_indent(row.text), row.indent) << json::serialize(json::string(row.text));
}

// A statement behind a comment on its line is waived from the line before,
// as a statement alone on its line is.
TEST_F(LintQuickFixes, AStatementBehindACommentIsWaivedFromTheLineBefore) {
  const std::vector<json::object> got = actions_on_line("tr.randomize(); // behind a comment");
  EXPECT_EQ(quick_titles(got), (std::vector<std::string>{"Check the result of randomize()", "Waive LNG-10 here",
                                                         "Turn randomize-result-discarded off in this file"}));
  ASSERT_EQ(got.size(), 3u);
  // The line is looked up by the leading comment: the insertion goes above that comment, at the
  // start of the line, and not between it and the call.
  EXPECT_EQ(quick_insert(got[1]), (QuickInsert{quick_line(text, quick_at(text, "/* replayed */")), 0,
                                               "    // LNG-10 waived: <reason>\n"}));
}

// Findings about waivers and suppressions offer only their own fixes, and
// these rules propose none.
TEST_F(LintQuickFixes, CommentRulesOfferOnlyTheirOwnFixes) {
  // The driver text provokes both rules: one waiver ends at its colon without a reason, and an
  // enable comment stands ahead of the disable comment for the same rule.
  const std::vector<lint::Finding> findings = quick_findings(*world, *store, driver);
  for (const char* rule : {"waiver-without-reason", "suppression-unmatched"}) {
    SCOPED_TRACE(rule);
    const auto finding = std::find_if(findings.begin(), findings.end(),
                                      [&](const lint::Finding& f) { return f.rule == rule; });
    // Without this check a rule that is switched off would pass unnoticed, as there would be no
    // finding to ask about.
    ASSERT_NE(finding, findings.end());
    EXPECT_TRUE(actions(finding->span.start, finding->span.start).empty());
  }
}

// The waiver names the rule's first style-guide reference, or the rule's ID
// when it has none; the suppression names the ID; the fix the rule prefers
// is marked.
TEST_F(LintQuickFixes, TheWaiverNamesTheReferenceOrTheRuleAndPreferredFixesAreMarked) {
  // Uses the monitor file, whose two mistakes cover the cases the driver lacks: a fix marked as
  // preferred, and a rule without a style-guide reference.
  const FileId monitor = project.file("tb/stim_monitor.svh");
  const std::string monitor_text = project.text("tb/stim_monitor.svh");
  struct Row {
    const char* what;
    std::string_view at;  // the range selected: the first occurrence of this text
    std::vector<std::string> titles;
    std::string waiver, suppression;
  };
  // The first row expects three actions and the second two, as its rule proposes no fix. There the
  // rule's ID stands in the waiver where FAC-2 stands in the first. Both lines are indented by two
  // spaces, which the waivers repeat.
  const Row rows[] = {
      {"a registration macro of the wrong family: a reference and a preferred fix",
       "`uvm_object_utils(stim_monitor)",
       {"Use `uvm_component_utils", "Waive FAC-2 here", "Turn uvm-registration-mismatch off in this file"},
       "  // FAC-2 waived: <reason>\n",
       "// zandrel-lint: disable-file=uvm-registration-mismatch <reason>\n"},
      {"a function phase written as a task: no reference, no fix",
       "build_phase",
       {"Waive uvm-override-signature here", "Turn uvm-override-signature off in this file"},
       "  // uvm-override-signature waived: <reason>\n",
       "// zandrel-lint: disable-file=uvm-override-signature <reason>\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The first match counts: for build_phase that is the name in the task's header, not the label
    // after endtask.
    const std::uint32_t at = quick_at(monitor_text, row.at);
    const std::vector<json::object> got =
        lint_pub::code_actions(*world, *store, monitor, at, at + static_cast<std::uint32_t>(row.at.size()), false);
    EXPECT_EQ(quick_titles(got), row.titles);
    ASSERT_EQ(got.size(), row.titles.size());
    // Three actions mean that a fix leads the list, so the mark is checked on the first action in
    // that case alone.
    if (got.size() == 3) {
      EXPECT_EQ(got[0].at("isPreferred"), true);
    }
    // Counted from the end, since the waiver and the suppression close the list whether or not a
    // fix comes before them.
    const json::object& waiver = got[got.size() - 2];
    EXPECT_EQ(quick_insert(waiver), (QuickInsert{quick_line(monitor_text, at), 0, row.waiver}));
    EXPECT_EQ(quick_insert(got.back()), (QuickInsert{0, 0, row.suppression}));
  }
}

TEST_F(LintQuickFixes, TheSelectReasonCommandPointsAtTheInsertedLine) {
  // Pins the exact shape that a client must handle: a title, the command's name, and the URI and
  // zero-based line as plain arguments.
  EXPECT_EQ(lint_pub::select_reason_command("file:///ws/a.sv", 41),
            (json::object{{"title", "Select the reason"},
                          {"command", "zandrel.lint.selectReason"},
                          {"arguments", json::array{"file:///ws/a.sv", 41}}}));

  const std::vector<json::object> got = actions_on_line("tr.randomize(); // third", true);
  ASSERT_EQ(got.size(), 3u);
  const std::int64_t line = quick_line(text, quick_at(text, "// third"));
  const std::string uri = ide::file_url(project.path("tb/stim_driver.svh"));
  // The rule's fix leaves no placeholder for a reason behind, so it carries no command.
  EXPECT_FALSE(got[0].contains("command"));
  EXPECT_EQ(got[1].at("command"), lint_pub::select_reason_command(uri, static_cast<std::uint32_t>(line)));
  EXPECT_EQ(got[2].at("command"), lint_pub::select_reason_command(uri, 0));
}

// ---- Through the code-action handler ----------------------------------------------------

TEST_F(LintQuickFixes, TheHandlerAppendsThemToTheProblemsQuickFixes) {
  // A misspelt argument on the line before a discarded randomize().
  std::string edited = text;
  // The needle includes the four leading spaces, so the new line goes in whole before the
  // statement's line and leaves its indentation alone.
  edited.insert(quick_at(edited, "    tr.randomize(); // one"), "    tr.len = coutn;\n");
  project.edit("tb/stim_driver.svh", edited);
  // The edit reached the store only. World and text are both renewed so that the handler's answer
  // and the line computed below refer to the same driver text.
  world = project.build();
  text = edited;
  const std::int64_t line = quick_line(text, quick_at(text, "tr.len = coutn;"));

  testing::HandlerProject client;
  // Sends one request through the handler. Without a value for only, the key is left out
  // altogether, which is the client asking for all kinds; a null lint store turns the lint actions
  // off.
  const auto ask = [&](std::optional<json::array> only, std::shared_ptr<config::LintConfigStore> lint) {
    json::object context{{"diagnostics", json::array{}}};
    if (only) context["only"] = std::move(*only);
    // From the start of the misspelt line to character 30 of the next. That next line is 26
    // characters long, so the range runs past its end and takes in the whole randomize()
    // statement.
    const json::object params{
        {"textDocument", {{"uri", project.uri("tb/stim_driver.svh")}}},
        {"range", {{"start", {{"line", line}, {"character", 0}}}, {"end", {{"line", line + 1}, {"character", 30}}}}},
        {"context", std::move(context)}};
    const json::value answer = testing::ask(client, spawn_kinds::kCodeAction, "textDocument/codeAction", params, world,
                                            CodeActionContext{std::move(lint), false});
    std::vector<std::string> titles;
    for (const json::value& action : answer.as_array()) titles.emplace_back(action.at("title").as_string());
    return titles;
  };
  const std::vector<std::string> lint_titles = {"Check the result of randomize()", "Waive LNG-10 here",
                                                "Turn randomize-result-discarded off in this file"};
  // The answer without a lint store is the yardstick: it holds the problem's own fixes, and its
  // number and wording are not fixed by this test.
  const std::vector<std::string> problems = ask(json::array{"quickfix"}, nullptr);
  ASSERT_FALSE(problems.empty()) << "the misspelt argument offers no fix";
  EXPECT_EQ(std::count(problems.begin(), problems.end(), "Waive LNG-10 here"), 0);

  // The expected list is the yardstick with the three lint titles behind it, which proves that the
  // lint actions come last and leave the others unchanged.
  std::vector<std::string> both = problems;
  both.insert(both.end(), lint_titles.begin(), lint_titles.end());
  EXPECT_EQ(ask(json::array{"quickfix"}, store), both);
  EXPECT_EQ(ask(std::nullopt, store), both);
  // The range is the same as before, so an empty answer shows that the filter by kind drops the
  // lint actions as well as the problem's fixes.
  EXPECT_TRUE(ask(json::array{"refactor"}, store).empty());
}

// ---- Waivers and suppressions applied ----------------------------------------------------

// Every waiver offered on the lint fixtures' bus testbench (with a few faults
// added), under every rule, covers its finding once inserted, and no waiver
// is left unattached; every file suppression silences its rule in that file.
TEST(LintQuickFixesApplied, WaiversAndSuppressionsOfTheBusTestbench) {
  zandrel::testing::TempDir dir;
  const fs::path fixtures = fs::path(ZANDREL_FIXTURES) / "lint";
  for (const char* folder : {"tb", "uvm"})
    for (const auto& entry : fs::directory_iterator(fixtures / folder))
      dir.file(std::string("ws/") + folder + "/" + entry.path().filename().string(), quick_read(entry.path()));
  // Both rulesets are on to raise as many kinds of finding as the fixtures allow. The extra rule
  // reports a waiver that covers nothing, which is how a wrongly placed one would show.
  dir.file("ws/.zandrel/lint.json",
           R"({"rulesets": ["recommended", "wuxo"], "rules": {"waiver-unattached": "warning"}})");
  const std::string root = fs::canonical(dir / "ws").string();
  // A few careless edits, so that statements have findings too.
  const auto fault = [&](const char* file, std::string_view from, std::string_view to) {
    const std::string path = root + "/tb/" + file;
    std::string text = quick_read(path);
    const std::size_t at = text.find(from);
    // Inside the lambda a failed ASSERT leaves the lambda, not the test. The failure is still
    // recorded, and the file on disk stays as it was.
    ASSERT_NE(at, std::string::npos) << file << ": " << from;
    text.replace(at, from.size(), to);
    dir.file(std::string("ws/tb/") + file, text);
  };
  // The faults are written to disk before the first build, so the store first meets the files with
  // the faults in them.
  fault("bus_driver.svh", "      drive_item(item);\n",
        "      item.randomize();\n      $display(\"driving %0h\", item.data);\n      drive_item(item);\n");
  // Two discarded calls on one line put two findings behind the same waiver.
  fault("bus_seq.svh", "      finish_item(req);\n", "      finish_item(req);\n      req.randomize(); req.randomize();\n");
  auto vfs = std::make_shared<vfs::Vfs>();
  // Called once for the starting state and again after each inserted comment, over the same file
  // store, so each World sees the text set last.
  const auto build = [&] {
    project::BuildProgress progress;
    project::Project p = project::load_project(root, std::nullopt, {}, progress);
    auto loaded = std::make_shared<const world::LoadedProject>(world::build_define_tables(root, std::move(p), {}));
    return std::make_shared<const world::World>(world::build_uncancellable(vfs, std::move(loaded)));
  };
  lint_pub::LintPublisher publisher;
  const auto store = lint_pub::update_settings(publisher, root, lint_pub::LintClientSettings{});
  const auto world = build();

  // Counted so that the test cannot pass by finding nothing to insert; the loops below would be
  // content with an empty list.
  std::size_t waivers = 0;
  std::size_t suppressions = 0;
  for (const char* name : {"bus_item.svh", "bus_driver.svh", "bus_monitor.svh", "bus_agent.svh", "bus_seq.svh",
                           "bus_test.svh", "bus_pkg.sv", "bus_if.sv", "tb_top.sv"}) {
    const std::string path = root + "/tb/" + name;
    SCOPED_TRACE(path);
    // Taken without a check, so each name in the list must be a file that the build brought into
    // the store.
    const FileId file = *vfs->lookup(path);
    const std::string original = *vfs->shared_text(file);
    const std::vector<lint::Finding> findings = quick_findings(*world, *store, file);
    for (const lint::Finding& finding : findings) {
      // A finding silenced already offers no waiver or suppression, so there would be nothing to
      // apply.
      if (finding.suppressed) continue;
      SCOPED_TRACE(std::string(finding.rule) + " at " + std::to_string(finding.span.start));
      const std::vector<json::object> offered =
          lint_pub::code_actions(*world, *store, file, finding.span.start, finding.span.start, false);
      const std::string suffix = " off in this file";
      for (const json::object& action : offered) {
        const std::string title(action.at("title").as_string());
        // The lint actions share one kind, so the title tells them apart. Anything else is a
        // rule's own fix, which this test leaves alone.
        const bool waiver = title.starts_with("Waive ");
        const bool suppression = title.starts_with("Turn ") && title.ends_with(suffix);
        if (!waiver && !suppression) continue;
        // Each action is applied to the original text, never on top of the one before, so the
        // offsets of the first build's findings stay right for all of them.
        vfs->set_text(path, std::make_shared<const std::string>(quick_apply(original, action)), 2);
        const auto after = build();
        const std::vector<lint::Finding> again = quick_findings(*after, *store, file);
        // The number of bytes by which everything after the insertion moves. A waiver for a line
        // indented by four spaces, "    // LNG-10 waived: <reason>" with its line feed, has 4 + 26
        // + 1 = 31 bytes, so a finding at offset 100 is looked for at 131.
        const std::size_t inserted = quick_insert(action).text.size();
        if (waiver) {
          ++waivers;
          // The waived finding moved down by the inserted line.
          const auto moved = std::find_if(again.begin(), again.end(), [&](const lint::Finding& f) {
            return f.rule == finding.rule && f.span.start == finding.span.start + inserted;
          });
          ASSERT_NE(moved, again.end()) << title;
          // A waived finding does not vanish from the list but stays with its suppressed mark, so
          // it must first be found again and then be seen to carry the mark.
          EXPECT_TRUE(moved->suppressed.has_value()) << title;
          EXPECT_EQ(std::count_if(again.begin(), again.end(),
                                  [](const lint::Finding& f) { return f.rule == "waiver-unattached"; }),
                    0)
              << title;
        } else {
          ++suppressions;
          // A file suppression covers the whole file, so all findings of this rule are checked,
          // not just the one the action was offered on. Other rules may keep theirs.
          for (const lint::Finding& f : again) {
            if (f.rule == finding.rule) {
              EXPECT_TRUE(f.suppressed.has_value()) << title << " at " << f.span.start;
            }
          }
        }
      }
      // Puts the original back before the next finding, and leaves the file unchanged for the
      // builds that test the other files.
      vfs->set_text(path, std::make_shared<const std::string>(original), 3);
    }
  }
  // Lower bounds rather than exact numbers, so the fixtures can gain findings without breaking the
  // test.
  EXPECT_GE(waivers, 2u);
  EXPECT_GE(suppressions, 3u);
}

// Findings that start on a comment line (a malformed TODO, a long comment)
// or on an `include line (a header without a guard): the waiver goes on the
// line before and covers the finding once inserted.
TEST(LintQuickFixesApplied, WaiversOfCommentAndIncludeLines) {
  zandrel::testing::TempDir dir;
  // This header has a guard of its own, so the missing guard is a matter of bus_defs.svh alone.
  dir.file("ws/tb/bus_params.svh",
           "`ifndef BUS_PARAMS_SVH\n`define BUS_PARAMS_SVH\nparameter int BUS_DEPTH = 16;\n`endif\n");
  // The include line is the first of the file, so the finding about the missing guard starts on it
  // and the waiver has to become the new first line.
  dir.file("ws/tb/bus_defs.svh", "`include \"bus_params.svh\"\n`define BUS_W 32\n");
  dir.file("ws/tb/bus_item.svh",
           "`ifndef BUS_ITEM_SVH\n`define BUS_ITEM_SVH\nclass bus_item;\n"
           "  // TODO fix the burst length once the fabric settles it\n"
           "  rand bit [7:0] len;\n"
           "  // The address map below follows the register document of the bus fabric, revision C, section four, "
           "table two, and its errata.\n"
           "  /* Block comments keep their own lines. */ rand bit [31:0] addr;\n"
           "endclass : bus_item\n`endif\n");
  dir.file("ws/tb/bus_pkg.sv",
           "package bus_pkg;\n  `include \"bus_defs.svh\"\n  `include \"bus_item.svh\"\nendpackage : bus_pkg\n");
  dir.file("ws/.zandrel/default.build", "+incdir+tb\ntb/bus_pkg.sv\n");
  dir.file("ws/.zandrel/lint.json",
           R"({"rulesets": ["recommended", "wuxo"], "rules": {"waiver-unattached": "warning"}})");
  const std::string root = fs::canonical(dir / "ws").string();
  auto vfs = std::make_shared<vfs::Vfs>();
  const auto build = [&] {
    project::BuildProgress progress;
    project::Project p = project::load_project(root, std::nullopt, {}, progress);
    auto loaded = std::make_shared<const world::LoadedProject>(world::build_define_tables(root, std::move(p), {}));
    return std::make_shared<const world::World>(world::build_uncancellable(vfs, std::move(loaded)));
  };
  lint_pub::LintPublisher publisher;
  const auto store = lint_pub::update_settings(publisher, root, lint_pub::LintClientSettings{});
  const auto world = build();

  // Records what was really tested, in the order of files and findings, for the comparison at the
  // end.
  std::vector<std::string> waived;  // rule and line
  for (const char* name : {"bus_defs.svh", "bus_item.svh"}) {
    const std::string path = root + "/tb/" + name;
    const FileId file = *vfs->lookup(path);
    const std::string original = *vfs->shared_text(file);
    for (const lint::Finding& finding : quick_findings(*world, *store, file)) {
      // Other findings may turn up under the two rulesets; they are passed over, so the final list
      // depends on these three rules alone.
      if (finding.rule != "todo-format" && finding.rule != "line-length" && finding.rule != "include-guard") continue;
      // One is added because quick_line counts from 0 while the message names lines as an editor
      // shows them.
      const std::string where = std::string(finding.rule) + " on line " +
                                std::to_string(quick_line(original, finding.span.start) + 1) + " of " + name;
      SCOPED_TRACE(where);
      const std::vector<json::object> offered =
          lint_pub::code_actions(*world, *store, file, finding.span.start, finding.span.start, false);
      // The waiver's place in the list depends on whether the rule has a fix, so it is sought by
      // its title.
      const auto action = std::find_if(offered.begin(), offered.end(), [](const json::object& a) {
        return std::string_view(a.at("title").as_string()).starts_with("Waive ");
      });
      ASSERT_NE(action, offered.end()) << json::serialize(json::value_from(offered));
      // On the line before: inserted at the start of the finding's line.
      const QuickInsert insert = quick_insert(*action);
      EXPECT_EQ(insert.line, quick_line(original, finding.span.start));
      EXPECT_EQ(insert.character, 0);
      vfs->set_text(path, std::make_shared<const std::string>(quick_apply(original, *action)), 2);
      const auto after = build();
      const std::vector<lint::Finding> again = quick_findings(*after, *store, file);
      const auto moved = std::find_if(again.begin(), again.end(), [&](const lint::Finding& f) {
        // The comment goes in ahead of the finding, so the finding's start moves by exactly the
        // length of the inserted text.
        return f.rule == finding.rule && f.span.start == finding.span.start + insert.text.size();
      });
      ASSERT_NE(moved, again.end());
      EXPECT_TRUE(moved->suppressed.has_value());
      EXPECT_EQ(std::count_if(again.begin(), again.end(),
                              [](const lint::Finding& f) { return f.rule == "waiver-unattached"; }),
                0);
      // Restores the text so that the next finding's offsets, taken from the first build, fit
      // again.
      vfs->set_text(path, std::make_shared<const std::string>(original), 3);
      waived.push_back(where);
    }
  }
  // An exact list: it fails when one of the three findings is missing as well as when a further
  // one of these rules appears.
  EXPECT_EQ(waived, (std::vector<std::string>{"include-guard on line 1 of bus_defs.svh",
                                               "todo-format on line 4 of bus_item.svh",
                                               "line-length on line 6 of bus_item.svh"}));
}

// The real program, asked over a misspelt argument and the discarded
// randomize() on the next line: the problem's fixes first, then the lint
// actions.
TEST(LintQuickFixesProgram, ACodeActionRequestOnAFindingLine) {
  const char* program = std::getenv("ZANDREL_TEST_BINARY");
  // FAIL ends the test here, so a run without the variable is reported as a failure and not passed
  // over.
  if (program == nullptr) FAIL() << "ZANDREL_TEST_BINARY names no program (ctest sets it to the built zandrel-server)";
  QuickProject project;
  std::string driver = kQuickDriver;
  driver.insert(driver.find("    tr.randomize(); // one"), "    tr.len = coutn;\n");
  // Replaces the driver on disk before the program starts. The same text is sent with didOpen
  // later, so the disk and the editor agree and the computed line holds for both.
  project.dir.file("ws/tb/stim_driver.svh", driver);
  const std::int64_t line = quick_line(driver, quick_at(driver, "tr.len = coutn;"));
  const std::string uri = project.uri("tb/stim_driver.svh");

  using message::Notification;
  using message::Request;
  using message::RequestId;
  testing::ScriptedClient client({program});
  // Naming the command under clientCommands tells the server that the client can run it. The check
  // on the waiver's arguments at the end depends on this.
  client.send(Request{RequestId(1), "initialize",
                      json::object{{"processId", nullptr},
                                   {"rootUri", "file://" + project.root},
                                   {"capabilities", json::object{}},
                                   {"initializationOptions",
                                    json::object{{"clientCommands", json::array{"zandrel.lint.selectReason"}}}}}});
  client.send(Notification{"initialized", json::object{}});
  ASSERT_TRUE(client.response(1));
  // The status notification is awaited before any request about the file, so that the answer rests
  // on a finished build.
  ASSERT_TRUE(client.notification("zandrel/status")) << "the first build did not finish";
  client.send(Notification{"textDocument/didOpen",
                           json::object{{"textDocument", {{"uri", uri}, {"languageId", "systemverilog"},
                                                          {"version", 1}, {"text", driver}}}}});
  // The context names no kinds, so both the problem's fixes and the lint actions are due. The
  // range covers the misspelt line and the statement below it.
  client.send(Request{RequestId(2), "textDocument/codeAction",
                      json::object{{"textDocument", {{"uri", uri}}},
                                   {"range", {{"start", {{"line", line}, {"character", 0}}},
                                              {"end", {{"line", line + 1}, {"character", 30}}}}},
                                   {"context", {{"diagnostics", json::array{}}}}}});
  const auto answer = client.response(2);
  ASSERT_TRUE(answer);
  const auto& response = std::get<message::Response>(*answer);
  ASSERT_FALSE(response.error) << message::encode(*answer);
  ASSERT_TRUE(response.result.is_array()) << message::encode(*answer);
  std::vector<std::string> titles;
  for (const json::value& action : response.result.as_array()) titles.emplace_back(action.at("title").as_string());
  // Three lint actions and at least one fix for the misspelt argument. The check also keeps the
  // end() - 3 below inside the list.
  ASSERT_GE(titles.size(), 4u) << message::encode(*answer);
  // The last three are the lint actions, so the waiver is second from the end. Its command names
  // line + 1, because the randomize() call is one line below the misspelt argument.
  const std::vector<std::string> tail(titles.end() - 3, titles.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"Check the result of randomize()", "Waive LNG-10 here",
                                            "Turn randomize-result-discarded off in this file"}));
  // The problem's fix comes first; the waiver carries the command.
  EXPECT_EQ(response.result.as_array()[titles.size() - 2].at("command").at("arguments"),
            (json::array{uri, line + 1}));

  // The protocol asks for this order: after a shutdown request the exit notification ends the
  // server with code 0, and without one the code would be 1.
  client.send(Request{RequestId(3), "shutdown", nullptr});
  ASSERT_TRUE(client.response(3));
  client.send(Notification{"exit", nullptr});
  EXPECT_EQ(client.server.wait(), 0);
}

}  // namespace
}  // namespace zandrel::server
