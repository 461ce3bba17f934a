// The code-action handler: the kind filter, the order of the sources, the
// records of quick fixes and rewrites, the files an action may touch, the
// answers for unknown documents, the job's stale test and `changes` rewrite,
// and fixes applied to copies of the FIFO example.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "analysis/ide/actions.h"
#include "analysis/ide/diagnostics/diagnostics.h"
#include "analysis/ide/ide.h"
#include "server/handler_fixture.h"
#include "project/fs_fixture.h"
#include "server/check/check.h"
#include "server/loop/diagnostics.h"
#include "server/shared.h"
#include "server/dispatch/spawn.h"

namespace zandrel::server {
namespace {

namespace json = boost::json;
namespace fs = std::filesystem;
namespace kinds = spawn_kinds;
using testing::handler_uri;
using testing::HandlerProject;
using testing::HandlerSource;

// ---- Reading answers ----------------------------------------------------------------------

std::vector<std::string> action_titles(const json::value& answer) {
  // An answer that is no list becomes a single entry holding its text, so a comparison with the
  // wanted titles fails and shows the answer, where `as_array` would throw.
  std::vector<std::string> out;
  if (!answer.is_array()) {
    out.push_back("not a list: " + json::serialize(answer));
    return out;
  }
  for (const json::value& action : answer.as_array()) out.emplace_back(action.at("title").as_string());
  return out;
}

// The byte offset of an editor position in an ASCII text.
std::size_t action_offset(std::string_view text, const json::value& position) {
  const auto line = position.at("line").to_number<std::size_t>();
  std::size_t at = 0;
  // The text must have the line: a search that finds no newline gives npos, and adding one wraps
  // that to 0.
  for (std::size_t l = 0; l < line; ++l) at = text.find('\n', at) + 1;
  return at + position.at("character").to_number<std::size_t>();
}

// The text of `uri` after the action's edits for it (from `documentChanges`).
std::string apply_action(std::string text, const json::value& action, std::string_view uri) {
  struct Replacement {
    std::size_t from, to;
    std::string with;
  };
  // The offsets are all worked out against the text as it was sent, before the first replacement
  // moves anything.
  std::vector<Replacement> replacements;
  for (const json::value& entry : action.at("edit").at("documentChanges").as_array()) {
    // Edits for other documents are passed over, so an action that does not touch `uri` gives the
    // text back unchanged.
    if (entry.at("textDocument").at("uri").as_string() != uri) continue;
    for (const json::value& edit : entry.at("edits").as_array()) {
      replacements.push_back({action_offset(text, edit.at("range").at("start")),
                              action_offset(text, edit.at("range").at("end")),
                              std::string(edit.at("newText").as_string())});
    }
  }
  // The last edit goes first. With edits at bytes 5 and 40, replacing at 40 leaves byte 5 where it
  // was, while the other order would shift the second edit by the first one's change in length.
  std::sort(replacements.begin(), replacements.end(),
            [](const Replacement& a, const Replacement& b) { return a.from > b.from; });
  for (const Replacement& r : replacements) text.replace(r.from, r.to - r.from, r.with);
  return text;
}

// The files an action edits, by URI.
std::vector<std::string> action_uris(const json::value& action) {
  // One entry for each document edit, in the order of the answer and with repeats kept. Comparing
  // the result with a list of one therefore also shows that no second file is edited.
  std::vector<std::string> out;
  for (const json::value& entry : action.at("edit").at("documentChanges").as_array())
    out.emplace_back(entry.at("textDocument").at("uri").as_string());
  return out;
}

// The request as clients send it: `context` is required, its `diagnostics`
// are not read.
json::object action_params(std::string_view uri, json::object start, json::object end) {
  // The two positions are passed on as given, without putting them in order, which lets a test
  // send a range with its end first. Boost.JSON turns a braced list of string-keyed pairs into an
  // object, so the inner braces become objects and not arrays.
  return json::object{{"textDocument", {{"uri", uri}}},
                      {"range", {{"start", std::move(start)}, {"end", std::move(end)}}},
                      {"context", {{"diagnostics", json::array{}}}}};
}

// Puts a new `context` in place of the one in `params`. Without a value the member `only` is left
// out, while an empty array is sent as it is: the first asks for every kind, the second for none.
json::object action_with_only(json::object params, std::optional<json::array> only) {
  json::object context{{"diagnostics", json::array{}}};
  if (only) context["only"] = std::move(*only);
  params["context"] = std::move(context);
  return params;
}

// ---- A testbench with an instance, a package of classes and a misspelt name ---------------

const char* const kActCore =
    "// A storage element with a parameterised width and depth.\n"
    "module fifo_core #(\n"
    "  parameter int Width = 8,\n"
    "  parameter int Depth = 4\n"
    ") (\n"
    "  input  logic             clk,\n"
    "  input  logic [Width-1:0] din,\n"
    "  output logic [Width-1:0] dout\n"
    ");\n"
    "  logic [Width-1:0] mem [Depth];\n"
    "  always_ff @(posedge clk) begin\n"
    "    mem[0] <= din;\n"
    "    dout <= mem[Depth-1];\n"
    "  end\n"
    "endmodule\n";

// `rdta` is the undeclared name, one letter short of `rdata`, and the instance passes both its
// parameters and its ports by order, so it has two rewrites to offer. The tests find their
// positions by pieces of this text, such as `u_core`, `rdta;` and `lane;`, so a change here must
// keep those pieces and their first places.
const char* const kActTop =
    "module act_top;\n"
    "  logic clk;\n"
    "  logic [15:0] wdata;\n"
    "  logic [15:0] rdata;\n"
    "  fifo_core #(16, 8) u_core (clk, wdata, rdata);\n"
    "  initial wdata = rdta;\n"
    "  generate\n"
    "    for (genvar i = 0; i < 2; i++) begin : g_lane\n"
    "      logic [15:0] lane;\n"
    "    end\n"
    "  endgenerate\n"
    "endmodule\n";

// The macro stands ahead of the package because the included class uses it, and the base class is
// included ahead of the class that extends it. With `burst_seq` as the argument, the quoted part
// of the macro expands to the string "burst_seq".
const char* const kActSeqPkg =
    "`define seq_utils(T) \\\n"
    "  static function string type_name(); \\\n"
    "    return `\"T`\"; \\\n"
    "  endfunction\n"
    "package seq_pkg;\n"
    "  `include \"base_seq.svh\"\n"
    "  `include \"burst_seq.svh\"\n"
    "endpackage\n";

// Two pure virtual methods, of which the derived class implements one. The type parameter is given
// as `bit [7:0]` there, not left at its default.
const char* const kActBaseSeq =
    "virtual class base_seq #(type T = int);\n"
    "  T items[$];\n"
    "  pure virtual task body();\n"
    "  pure virtual function int unsigned size_hint(int unsigned limit);\n"
    "endclass\n";

// Implements `body` but not `size_hint`, and is not virtual itself, so exactly one method remains
// to be offered.
const char* const kActBurstSeq =
    "class burst_seq extends base_seq #(bit [7:0]);\n"
    "  `seq_utils(burst_seq)\n"
    "  task body();\n"
    "    items.push_back(8'h1);\n"
    "  endtask\n"
    "endclass\n";

// Members are set up in the order of their declaration, and the snapshot is built from the
// project, so `project` has to stay above `world`.
struct CodeActions : ::testing::Test {
  HandlerProject project{std::vector<HandlerSource>{
      {"/ws/rtl/fifo_core.sv", kActCore},
      {"/ws/rtl/act_top.sv", kActTop},
      {"/ws/tb/base_seq.svh", kActBaseSeq, false},
      {"/ws/tb/burst_seq.svh", kActBurstSeq, false},
      {"/ws/tb/seq_pkg.sv", kActSeqPkg},
  }};
  std::shared_ptr<const world::World> world = project.build();

  // Asks against the snapshot taken when the fixture was set up. A test that changes a file and
  // wants to see the effect has to build a snapshot of its own.
  json::value ask(json::value params) {
    return testing::ask(project, kinds::kCodeAction, "textDocument/codeAction", std::move(params), world);
  }
  // From the instance's name to the end of the line using `rdta`.
  json::object instance_range() const {
    // The start lies two characters into `u_core`, which the rewrites need, and the end lies just
    // past the semicolon after `rdta`, so the undeclared name is covered too. One request thus
    // brings two quick fixes and two rewrites.
    return action_params(handler_uri("/ws/rtl/act_top.sv"), project.position_of("/ws/rtl/act_top.sv", "u_core", 2),
                        project.position_of("/ws/rtl/act_top.sv", "rdta;", 5));
  }
};

// The rows follow one rule: the requested kind is empty, equals the kind, or begins it when a dot
// is added. "refactor" plus a dot begins "refactor.rewrite", but "quick" plus a dot does not begin
// "quickfix", and "refactor." would need two dots.
TEST(CodeActionKinds, ARequestedKindAdmitsItselfAndTheKindsBelowIt) {
  struct Row {
    std::string_view requested, kind;
    bool admits;
  };
  const Row rows[] = {
      {"", "quickfix", true},
      {"", "refactor.rewrite", true},
      {"quickfix", "quickfix", true},
      {"refactor", "refactor.rewrite", true},
      {"refactor.rewrite", "refactor.rewrite", true},
      {"quick", "quickfix", false},                // a prefix, but not a parent kind
      {"refactor.", "refactor.rewrite", false},    // the parent is "refactor", not "refactor."
      {"refactor.rewrite", "refactor", false},     // a child never admits its parent
      {"refactor.rewrite.more", "refactor.rewrite", false},
      {"source", "quickfix", false},
  };
  for (const Row& row : rows)
    EXPECT_EQ(code_action_kind_admits(row.requested, row.kind), row.admits) << row.requested << " / " << row.kind;
}

// The titles are compared as ordered lists, so the rows also fix the order: it comes from the
// sources and not from the list. Both orders of the two kinds want the same four titles.
TEST_F(CodeActions, TheOnlyListChoosesTheSources) {
  const std::vector<std::string> fixes = {"Did you mean 'rdata'?", "Declare variable 'rdta'"};
  const std::vector<std::string> rewrites = {"Use named port connections for u_core",
                                             "Use named parameter values for fifo_core"};
  std::vector<std::string> every = fixes;
  every.insert(every.end(), rewrites.begin(), rewrites.end());
  struct Row {
    const char* name;
    std::optional<json::array> only;
    std::vector<std::string> want;
  };
  const Row rows[] = {
      // The problem's fixes first, then the instance's rewrites.
      {"no only", std::nullopt, every},
      {"the empty kind", json::array{""}, every},
      {"quick fixes", json::array{"quickfix"}, fixes},
      {"the parent of rewrites", json::array{"refactor"}, rewrites},
      {"rewrites", json::array{"refactor.rewrite"}, rewrites},
      {"a prefix that is no kind", json::array{"quick"}, {}},
      {"both kinds", json::array{"quickfix", "refactor.rewrite"}, every},
      {"both kinds, the other way round", json::array{"refactor.rewrite", "quickfix"}, every},
      {"an empty list", json::array{}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The rows are const, so each request gets a copy of the list together with a fresh range.
    const json::value answer = ask(action_with_only(instance_range(), row.only));
    EXPECT_EQ(action_titles(answer), row.want);
  }
}

TEST_F(CodeActions, QuickFixesCarryTheirProblemAndRewritesCarryNone) {
  const json::value answer = ask(instance_range());
  ASSERT_TRUE(answer.is_array()) << answer;
  // Stops the test here on a wrong count, because the checks below index the actions 0 to 3.
  ASSERT_EQ(answer.as_array().size(), 4u) << answer;

  // The problem each fix names, converted as the publisher converts it.
  const FileId top = project.file("/ws/rtl/act_top.sv");
  // Refers to the text held by the store, so the file must not be given a new text while this name
  // is in use.
  const std::string& text = *project.store->shared_text(top);
  const auto rdta = static_cast<std::uint32_t>(text.find("rdta;"));
  // An empty span on the first byte of the name is enough to find its problem. It gives the same
  // two fixes, in the same order, as the wider range of the request, which is why `i` can pair a
  // fix with an action.
  const std::vector<actions::QuickFix> fixes = actions::quick_fixes(*world, top, rdta, rdta);
  ASSERT_EQ(fixes.size(), 2u);
  for (std::size_t i = 0; i < fixes.size(); ++i) {
    SCOPED_TRACE(fixes[i].title);
    const json::object& action = answer.at(i).as_object();
    // The wanted record comes from the same conversion that published problems go through, so a
    // change of that format needs no change here.
    const std::optional<json::object> diagnostic = problem_to_diagnostic(*world, fixes[i].diagnostic);
    ASSERT_TRUE(diagnostic);
    EXPECT_EQ(action.at("diagnostics"), json::array{*diagnostic});
    EXPECT_EQ(action.at("kind"), "quickfix");
  }
  // Only the single suggestion is preferred; the member is absent, not false.
  EXPECT_EQ(answer.at(0).at("isPreferred"), true);
  EXPECT_FALSE(answer.at(1).as_object().contains("isPreferred"));
  // The source reads `wdata = rdta;`, so the searched text can appear only once the edit has been
  // applied in the right place.
  EXPECT_NE(apply_action(text, answer.at(0), handler_uri("/ws/rtl/act_top.sv")).find("wdata = rdata;"),
            std::string::npos);

  // Actions 2 and 3 are the rewrites, which follow the two fixes. They answer no problem, so both
  // members tied to problems must be missing.
  for (std::size_t i = 2; i < 4; ++i) {
    const json::object& action = answer.at(i).as_object();
    EXPECT_EQ(action.at("kind"), "refactor.rewrite");
    EXPECT_FALSE(action.contains("diagnostics"));
    EXPECT_FALSE(action.contains("isPreferred"));
  }
  // Every action has its edit and nothing the client would have to run.
  for (const json::value& action : answer.as_array()) {
    // The names are sorted because the order of members does not matter, and the two optional ones
    // are taken out. What is left must be exactly three, so an added member such as `command`
    // would fail the comparison.
    std::vector<std::string> keys;
    for (const auto& member : action.as_object()) keys.emplace_back(member.key());
    std::sort(keys.begin(), keys.end());
    keys.erase(std::remove(keys.begin(), keys.end(), "diagnostics"), keys.end());
    keys.erase(std::remove(keys.begin(), keys.end(), "isPreferred"), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"edit", "kind", "title"})) << action;
  }
}

// Quick fixes look at the whole range, rewrites at its first position. The rows therefore move the
// start about and keep clear of `rdta`, so that a title from its fixes cannot blur the result.
TEST_F(CodeActions, RewritesLookOnlyAtTheRangesStart) {
  const std::string uri = handler_uri("/ws/rtl/act_top.sv");
  const std::string burst = handler_uri("/ws/tb/burst_seq.svh");
  struct Row {
    const char* name;
    json::object params;
    std::vector<std::string> want;
  };
  const Row rows[] = {
      // Starting on the line before the instance, the range covers it but the
      // cursor is outside it.
      {"a range ending inside the instance",
       action_params(uri, project.position_of("/ws/rtl/act_top.sv", "logic [15:0] rdata"),
                    project.position_of("/ws/rtl/act_top.sv", "u_core", 3)),
       {}},
      {"a cursor on the ordered ports",
       action_params(uri, project.position_of("/ws/rtl/act_top.sv", "wdata, rdata"),
                    project.position_of("/ws/rtl/act_top.sv", "wdata, rdata")),
       {"Use named port connections for u_core", "Use named parameter values for fifo_core"}},
      {"inside a class with a method still to implement",
       action_params(burst, project.position_of("/ws/tb/burst_seq.svh", "task body"),
                    project.position_of("/ws/tb/burst_seq.svh", "task body")),
       {"Implement pure virtual method size_hint"}},
      {"on a clean line of the generate block",
       action_params(uri, project.position_of("/ws/rtl/act_top.sv", "lane;"),
                    project.position_of("/ws/rtl/act_top.sv", "lane;", 5)),
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(action_titles(ask(row.params)), row.want);
  }

  // The skeleton lands in the class's own file and leaves it free of problems.
  const json::value implement = ask(rows[2].params);
  // Row 2 is the class with the method still to implement; its only action is used by index from
  // here on.
  ASSERT_EQ(action_titles(implement).size(), 1u);
  EXPECT_EQ(action_uris(implement.at(0)), std::vector<std::string>{burst});
  // Puts the edited text into the store and builds a second snapshot, since the fixture's own was
  // taken from the old text.
  project.set("/ws/tb/burst_seq.svh", apply_action(kActBurstSeq, implement.at(0), burst));
  const auto rebuilt = project.build(2);
  // Comparing with an empty list, and not just asking for emptiness, makes a failure print the
  // problems that remain.
  EXPECT_EQ(diagnostics::file_problems(*rebuilt, project.file("/ws/tb/burst_seq.svh"), false),
            std::vector<Problem>{});
}

// Null and the empty list mean different things here: null says the document is not known, an
// empty list says it is known and has nothing to offer. The three unknown ones are an unsaved
// document, a file path the project does not have, and a web address that merely ends in a known
// path.
TEST_F(CodeActions, UnknownDocumentsAnswerNullAndNothingToOfferAnEmptyList) {
  const json::object nowhere{{"line", 0}, {"character", 0}};
  EXPECT_EQ(ask(action_params("untitled:Untitled-1", nowhere, nowhere)), nullptr);
  EXPECT_EQ(ask(action_params(handler_uri("/ws/rtl/not_there.sv"), nowhere, nowhere)), nullptr);
  EXPECT_EQ(ask(action_params("https://example.com/ws/rtl/act_top.sv", nowhere, nowhere)), nullptr);
  // A position past the end of the text clamps to it.
  const json::object far{{"line", 400}, {"character", 9}};
  EXPECT_EQ(ask(action_params(handler_uri("/ws/rtl/fifo_core.sv"), nowhere, far)), json::array{});
}

// Both ends lie after the instance, at the start of the `initial` line and at its end. Whichever
// of them is taken as the cursor, no rewrite applies, and the two fixes stand alone in both
// answers.
TEST_F(CodeActions, ARangeSentEndFirstCoversTheSameProblems) {
  const json::object before = project.position_of("/ws/rtl/act_top.sv", "  initial");
  const json::object after = project.position_of("/ws/rtl/act_top.sv", "rdta;", 5);
  const std::string uri = handler_uri("/ws/rtl/act_top.sv");
  const std::vector<std::string> fixes = {"Did you mean 'rdata'?", "Declare variable 'rdta'"};
  EXPECT_EQ(action_titles(ask(action_params(uri, before, after))), fixes);
  EXPECT_EQ(action_titles(ask(action_params(uri, after, before))), fixes);
}

// ---- One fix as a record ----------------------------------------------------------------------

TEST_F(CodeActions, AFixIsWrittenOnlyWhenItsEditsConvert) {
  const FileId top = project.file("/ws/rtl/act_top.sv");
  const std::string& text = *project.store->shared_text(top);
  const auto rdta = static_cast<std::uint32_t>(text.find("rdta;"));
  // Covers the four letters of the name and leaves out the semicolon, which serves only to find
  // the right place.
  const Span name{top, rdta, rdta + 4};
  // A file the store knows by its path only: no text anywhere.
  const FileId gone = project.store->file_id("/ws/rtl/gone.sv");
  // Unlike `gone`, this file does have a text. Its edits must be turned down for the folder it
  // lies in, so the two files test separate reasons for refusing.
  const FileId builtin = project.store->set_text(std::string(world::kBuiltinFolder) + "/std.sv",
                                                 std::make_shared<const std::string>("package std;\nendpackage\n"), 1);
  // The message starts with the code, as problems carry it. The diagnostic is expected to drop
  // that prefix, which the check of `message` below shows.
  const Problem placed{"UNDECLARED_IDENTIFIER: 'rdta' is not declared", "UNDECLARED_IDENTIFIER", name,
                       Severity::Error};
  const Problem unplaced{"UNDECLARED_IDENTIFIER: 'rdta' is not declared", "UNDECLARED_IDENTIFIER",
                         Span{gone, 0, 4}, Severity::Error};

  // The edit lies in a file with text, but the problem lies in one without. The action is still
  // useful, so it must be written, only without the problem it answers.
  const actions::QuickFix fix{"Did you mean 'rdata'?", unplaced, {{name, "rdata"}}, false};
  const std::optional<json::object> written = problem_for_code_action(*world, fix);
  ASSERT_TRUE(written);
  EXPECT_FALSE(written->contains("diagnostics")) << "the problem's file has no text";
  EXPECT_FALSE(written->contains("isPreferred"));
  EXPECT_EQ(written->at("kind"), "quickfix");
  EXPECT_EQ(written->at("title"), "Did you mean 'rdata'?");
  EXPECT_EQ(written->at("edit").at("documentChanges").at(0).at("edits").at(0).at("newText"), "rdata");

  // The same fix with a problem that can be placed and the preferred mark set, so both optional
  // members must now appear.
  const actions::QuickFix preferred{"Did you mean 'rdata'?", placed, {{name, "rdata"}}, true};
  const std::optional<json::object> with_problem = problem_for_code_action(*world, preferred);
  ASSERT_TRUE(with_problem);
  EXPECT_EQ(with_problem->at("isPreferred"), true);
  const json::value& diagnostic = with_problem->at("diagnostics").at(0);
  EXPECT_EQ(diagnostic.at("message"), "'rdta' is not declared");
  EXPECT_EQ(diagnostic.at("source"), "zandrel");

  for (const FileId elsewhere : {gone, builtin}) {
    // The first edit converts and the second, an insertion at the start of the other file, does
    // not. The whole action must go, because applying only the first edit would leave the fix half
    // done.
    const actions::QuickFix lost{"Declare variable 'rdta'", placed, {{name, "rdata"}, {Span{elsewhere, 0, 0}, "x"}},
                                 false};
    EXPECT_EQ(problem_for_code_action(*world, lost), std::nullopt) << project.store->path(elsewhere);
  }
}

// ---- The files an action may touch ------------------------------------------------------------

// A wrapper module whose body comes from an include: declaring a name used in
// the body inserts into the wrapper's file.
const char* const kActShell =
    "// A wrapper whose body is kept in a file of its own.\n"
    "module shell;\n"
    "  logic [7:0] count;\n"
    "  `include \"shell_body.svh\"\n"
    "endmodule\n";

// `cuont` is near the declared `count`, which gives two fixes with different targets: the
// suggestion edits this file, while the declaration edits the wrapper that includes it. The tests
// below depend on that split.
const char* const kActShellBody =
    "  initial begin\n"
    "    count = 0;\n"
    "    cuont = 1;\n"
    "  end\n";

// Calls the handler itself, with a snapshot and a client given by the test, because the workspace
// root and the open documents are what the test varies.
json::value ask_actions_in(const std::shared_ptr<const world::World>& world, const ClientSender& client,
                   json::object params) {
  Result<CodeActionParams> decoded = read_protocol_params<CodeActionParams>(params);
  EXPECT_TRUE(decoded.ok());
  HandlerOutcome outcome =
      handle_code_action("textDocument/codeAction", client, std::move(decoded).value(), {}, world);
  return testing::outcome_value(outcome);
}

TEST(CodeActionFiles, FixesThatWouldEditAClosedFileOutsideTheWorkspaceAreNotOffered) {
  zandrel::testing::TempDir dir;
  const std::string shell = dir.file("lib/shell.sv", kActShell);
  const std::string body = dir.file("ws/shell_body.svh", kActShellBody);
  dir.dir("other");
  auto [client, client_rx] = channel::unbounded<message::Message>();
  const auto store = std::make_shared<vfs::Vfs>();
  // Only the root differs from one snapshot to the next. The include folder stays at `ws`, so the
  // body is still found when the root is the empty folder `other`.
  auto build = [&](const std::string& root) {
    project::Project p;
    p.root = root;
    project::BuildInvocation& inv = p.invocations.emplace_back();
    inv.files = {shell};
    inv.include_dirs = {dir / "ws"};
    return std::make_shared<const world::World>(world::build_uncancellable(
        store, std::make_shared<const world::LoadedProject>(world::build_define_tables(root, std::move(p), {}))));
  };
  const std::size_t at = std::string_view(kActShellBody).find("cuont");
  const json::object cursor{
      {"line", 2}, {"character", static_cast<std::int64_t>(at - std::string_view(kActShellBody).rfind('\n', at) - 1)}};
  const json::object params = action_params(ide::file_url(body), cursor, cursor);

  // The body lies in the workspace, the wrapper outside it, neither is open.
  EXPECT_EQ(action_titles(ask_actions_in(build(dir / "ws"), client, params)),
            std::vector<std::string>{"Did you mean 'count'?"});
  // The request's own document is never held against a fix, even outside
  // the workspace.
  EXPECT_EQ(action_titles(ask_actions_in(build(dir / "other"), client, params)),
            std::vector<std::string>{"Did you mean 'count'?"});
  // Open in the editor, the wrapper may be edited wherever it lies.
  store->set_text(shell, std::make_shared<const std::string>(kActShell), 4);
  // The snapshot has to be built after the text is set, or the wrapper would still count as
  // closed. The version 4 given to the store must come back in the edit, which ties it to the text
  // it was made for.
  const json::value open = ask_actions_in(build(dir / "ws"), client, params);
  EXPECT_EQ(action_titles(open), (std::vector<std::string>{"Did you mean 'count'?", "Declare variable 'cuont'"}));
  ASSERT_EQ(action_titles(open).size(), 2u);
  EXPECT_EQ(action_uris(open.at(1)), std::vector<std::string>{ide::file_url(shell)});
  EXPECT_EQ(open.at(1).at("edit").at("documentChanges").at(0).at("textDocument").at("version"), 4);
  // The open text equals the one on disk, so the constant can stand in for the document when the
  // edit is applied.
  EXPECT_NE(apply_action(kActShell, open.at(1), ide::file_url(shell)).find("logic cuont;"), std::string::npos);
}

TEST(CodeActionFiles, EditsInBuiltInFilesOrWithoutAUrlDropOnlyTheirAction) {
  // The same wrapper, once among the built-in files and once known by a path
  // that has no URL; both are open in the editor.
  for (const std::string& shell : {std::string(world::kBuiltinFolder) + "/shell.sv", std::string("lib/shell.sv")}) {
    SCOPED_TRACE(shell);
    // The wrapper is no longer beside its body, so the include is rewritten to a full path. The 16
    // is the length of the quoted name: fourteen characters and two quotes.
    HandlerProject project{std::vector<HandlerSource>{
        {shell, std::string(kActShell).replace(std::string(kActShell).find("\"shell_body.svh\""), 16,
                                               "\"/ws/shell_body.svh\"")},
        {"/ws/shell_body.svh", kActShellBody, false},
    }};
    const auto world = project.build();
    // Both fixes exist; the declaration's edit is what cannot be offered.
    const FileId body = project.file("/ws/shell_body.svh");
    const auto at = static_cast<std::uint32_t>(std::string_view(kActShellBody).find("cuont"));
    std::vector<std::string> offered;
    // Asks the source of the fixes directly, past the handler. Both must be there, or the shorter
    // answer below would prove nothing about the handler's filter.
    for (const actions::QuickFix& fix : actions::quick_fixes(*world, body, at, at)) offered.push_back(fix.title);
    EXPECT_EQ(offered, (std::vector<std::string>{"Did you mean 'count'?", "Declare variable 'cuont'"}));

    const json::object cursor = project.position_of("/ws/shell_body.svh", "cuont");
    const json::value answer = testing::ask(project, kinds::kCodeAction, "textDocument/codeAction",
                                            action_params(handler_uri("/ws/shell_body.svh"), cursor, cursor), world);
    // The suggestion edits only the body, which has a URL and is not built in, so it survives the
    // loss of the other action.
    EXPECT_EQ(action_titles(answer), std::vector<std::string>{"Did you mean 'count'?"});
  }
}

// ---- Through the request job --------------------------------------------------------------------

// Started jobs are caught instead of run, so that a test can change the
// store between the dispatch and the run.
class ActionJobs {
 public:
  // The job body is replaced by one that sends each task into a channel owned by this object. The
  // lambda is mutable because it keeps the sender and uses it on every call.
  ActionJobs() {
    auto [tx, rx] = channel::unbounded<RequestTask>();
    rx_ = std::move(rx);
    set_request_job_body([tx = std::move(tx)](RequestTask task) mutable { (void)tx.send(std::move(task)); });
  }
  // The body is set through a free function and would outlive this object, so it is cleared here.
  // Otherwise the jobs of later tests would still be sent to this channel and not run.
  ~ActionJobs() { set_request_job_body({}); }
  std::optional<RequestTask> next() {
    // Waits for a limited time, so that a request which starts no job fails the test and does not
    // hang it.
    auto got = rx_.recv_timeout(std::chrono::seconds(10));
    if (got.status != channel::RecvStatus::Ok) return std::nullopt;
    return std::move(*got.value);
  }

 private:
  channel::Receiver<RequestTask> rx_;
};

// The base fixture is complete before these members are set up, so the constructor can hand its
// store and snapshot to the server state.
struct CodeActionJob : CodeActions {
  ActionJobs jobs;
  ServerState state;
  channel::Receiver<message::Message> client_rx;

  CodeActionJob() {
    // The server state gets the sending end and the test keeps the receiving one, which is how
    // `run` reads the response.
    auto [tx, rx] = channel::unbounded<message::Message>();
    state.client = std::move(tx);
    client_rx = std::move(rx);
    // The store is shared and not copied: a text set through `project` while a job waits is seen
    // by that job when it runs.
    state.vfs = project.store;
    state.in_flight = std::make_shared<InFlightTable>();
    state.world = world;
  }

  // Spawns the request as the dispatcher does; the caught job is run after
  // `meanwhile`, and its response is read as the client reads it.
  json::object run(const json::value& params, const std::function<void()>& meanwhile) {
    // Read from text, as the transport hands requests over.
    spawn_request(state,
                  message::Request{message::RequestId(7), "textDocument/codeAction",
                                   json::parse(json::serialize(params))},
                  kinds::kCodeAction, CodeActionContext{});
    // The failures below are reported as an `error` member with a plain string. A test that wants
    // a result stops at its first assertion and prints it, and one that wants a certain error
    // finds another value.
    std::optional<RequestTask> task = jobs.next();
    if (!task) return {{"error", "no job"}};
    // Runs on the test's own thread between catching the job and running it, so the change falls
    // at the same point every time and needs no waiting.
    meanwhile();
    run_request_job(std::move(*task));
    auto got = client_rx.recv_timeout(std::chrono::seconds(10));
    if (got.status != channel::RecvStatus::Ok) return {{"error", "no response"}};
    // The response is encoded and parsed again, so the checks see what is sent and not the values
    // inside the server.
    return json::parse(message::encode(*got.value)).as_object();
  }
};

TEST_F(CodeActionJob, AClientWithoutDocumentChangesGetsAChangesMapPerAction) {
  // The flag is set on the state before the request is spawned. The second half of the test
  // switches it on the same state and gets the other form, so it is taken anew for each request.
  state.client_flags.document_changes = false;
  const json::object response = run(instance_range(), [] {});
  ASSERT_TRUE(response.contains("result")) << json::serialize(response);
  const json::array& answer = response.at("result").as_array();
  ASSERT_EQ(answer.size(), 4u);
  const std::string uri = handler_uri("/ws/rtl/act_top.sv");
  for (const json::value& action : answer) {
    SCOPED_TRACE(json::serialize(action));
    const json::object& edit = action.at("edit").as_object();
    EXPECT_FALSE(edit.contains("documentChanges"));
    ASSERT_TRUE(edit.contains("changes"));
    // One entry under the document's own URI means that the rewritten map has neither lost the
    // file nor gained another.
    EXPECT_EQ(edit.at("changes").as_object().size(), 1u);
    EXPECT_TRUE(edit.at("changes").at(uri).is_array());
  }
  EXPECT_EQ(answer.at(0).at("edit").at("changes").at(uri).at(0).at("newText"), "rdata");

  // The first request has been answered by now, so `run` can use its fixed id again on the same
  // state and snapshot.
  state.client_flags.document_changes = true;
  const json::object kept = run(instance_range(), [] {});
  ASSERT_TRUE(kept.contains("result")) << json::serialize(kept);
  const json::value& first = kept.at("result").at(0);
  EXPECT_EQ(first.at("edit").at("documentChanges").at(0).at("textDocument").at("uri"), json::value(uri));
}

TEST_F(CodeActionJob, AChangeOfAnyDocumentDuringTheRequestAsksAgain) {
  state.client_flags.document_changes = true;
  // The package's file is untouched by every action of the range.
  const json::object response = run(instance_range(), [&] {
    // The added comment line changes the text but not the meaning of the package. The test for
    // staleness must go by the store as a whole, since no edit in the answer would have touched
    // this file.
    project.set("/ws/tb/seq_pkg.sv", std::string("// edited\n") + kActSeqPkg);
  });
  ASSERT_TRUE(response.contains("error")) << json::serialize(response);
  EXPECT_EQ(response.at("error"),
            (json::object{{"code", -32801},
                          {"message", "the documents changed while the edits were made: ask again"}}));
}

// ---- On copies of the FIFO example ---------------------------------------------------------------

std::string read_action_file(const fs::path& path) {
  // A file that cannot be opened reads as an empty text, so a mistaken path shows up later as a
  // search that finds nothing.
  std::stringstream text;
  text << std::ifstream(path).rdbuf();
  return text.str();
}

// One replacement in a file of the example.
struct FifoChange {
  std::string rel, from, to;
};

// A copy of the example with replacements made on disk, loaded as the check
// command loads a folder.
class FifoCopy {
 public:
  // Every replacement is made on the copy before the project is loaded, so the loader reads the
  // changed files and the example itself stays as it is.
  explicit FifoCopy(const std::vector<FifoChange>& changes) {
    const fs::path source = fs::path(ZANDREL_FIXTURES) / ".." / ".." / "examples" / "fifo";
    fs::copy(source, dir_.path(), fs::copy_options::recursive);
    for (const FifoChange& change : changes) {
      std::string text = read_action_file(dir_ / change.rel);
      // Saved before the replacement. If two changes name the same file, the second entry holds a
      // text already changed once, but `original` returns the first match and so the untouched
      // one.
      originals_.emplace_back(change.rel, text);
      const std::size_t at = text.find(change.from);
      EXPECT_NE(at, std::string::npos) << change.from;
      // Only the first occurrence is replaced. A missing one has been reported by the line above,
      // and skipping it avoids the exception that `replace` throws for a position past the end.
      if (at != std::string::npos) text.replace(at, change.from.size(), change.to);
      std::ofstream(dir_ / change.rel, std::ios::trunc) << text;
    }
    auto loaded = check::load_project("check", dir_.path(), std::nullopt, {});
    EXPECT_TRUE(loaded);
    if (loaded) project_ = loaded->project;
  }

  std::string uri(std::string_view rel) const { return ide::file_url(dir_ / rel); }
  // Reads the copy on disk, which stays as the constructor left it. Texts given to `build` go to
  // the store only, so this still returns the changed file after a fix has been tried.
  std::string text(std::string_view rel) const { return read_action_file(dir_ / rel); }
  std::string original(std::string_view rel) const {
    for (const auto& [name, saved] : originals_)
      if (name == rel) return saved;
    // A file without a replacement was never saved, and its text on disk is the original.
    return text(rel);
  }

  // A snapshot of the copy, with an editor text for `rel` when given.
  std::shared_ptr<const world::World> build(std::string_view rel = {}, std::optional<std::string> edited = {}) {
    // The edited text acts as an open document over the file on disk, with a version that rises on
    // each call. It stays in the store, so later snapshots see it too.
    if (edited) store_->set_text(dir_ / rel, std::make_shared<const std::string>(std::move(*edited)), ++version_);
    return std::make_shared<const world::World>(world::build_uncancellable(store_, project_));
  }
  std::vector<Problem> problems(const world::World& world, std::string_view rel) const {
    // The result of the lookup is used unchecked, so the store must already know the file; call
    // this with a snapshot that `build` has made.
    return diagnostics::file_problems(world, *store_->lookup(dir_ / rel), false);
  }
  // {line, character} of `delta` bytes into the first `needle` of the file
  // on disk (after `after` when given).
  json::object at(std::string_view rel, std::string_view needle, std::uint32_t delta = 0,
                  std::string_view after = {}) const {
    const std::string t = text(rel);
    // `after` moves the start of the search past earlier matches, as when the same field occurs in
    // several classes. Both texts must be in the file, since a failed search is not caught here.
    const std::size_t offset = t.find(needle, after.empty() ? 0 : t.find(after)) + delta;
    const auto line = std::count(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(offset), '\n');
    const std::size_t start = line == 0 ? 0 : t.rfind('\n', offset - 1) + 1;
    return {{"line", line}, {"character", static_cast<std::int64_t>(offset - start)}};
  }
  json::value ask(const std::shared_ptr<const world::World>& world, std::string_view rel, json::object start,
                  json::object end) const {
    return testing::ask(client_, kinds::kCodeAction, "textDocument/codeAction",
                        action_params(uri(rel), std::move(start), std::move(end)), world);
  }

 private:
  zandrel::testing::TempDir dir_;
  std::vector<std::pair<std::string, std::string>> originals_;
  std::shared_ptr<vfs::Vfs> store_ = std::make_shared<vfs::Vfs>();
  std::shared_ptr<const world::LoadedProject> project_;
  HandlerProject client_;  // only its client side is used
  std::int32_t version_ = 0;
};

// The pointer leads into `answer`, so it is valid only while that value lives and is not changed.
// Null stands both for a missing title and for an answer that is no list, so callers assert on it
// before use.
const json::value* action_titled(const json::value& answer, std::string_view title) {
  if (!answer.is_array()) return nullptr;
  for (const json::value& action : answer.as_array())
    if (action.at("title").as_string() == title) return &action;
  return nullptr;
}

TEST(CodeActionsOnTheFifo, AMisspeltVariableIsRestoredByItsSuggestion) {
  const std::string top = "tb/tb_top.sv";
  FifoCopy copy({{top, "    test = new(\"test\", null);", "    tset = new(\"test\", null);"}});
  const auto world = copy.build();
  // Makes sure that the misspelling is a problem at all; without this, the clean result at the end
  // would say nothing about the fix.
  ASSERT_FALSE(copy.problems(*world, top).empty());
  const json::value answer = copy.ask(world, top, copy.at(top, "tset"), copy.at(top, "tset", 4));
  const json::value* fix = action_titled(answer, "Did you mean 'test'?");
  ASSERT_NE(fix, nullptr) << answer;
  EXPECT_EQ(fix->at("isPreferred"), true);
  // The edit is applied to the file on disk and compared with the text saved before the change.
  // Equality shows that the fix undoes the misspelling to the byte and touches nothing else.
  const std::string fixed = apply_action(copy.text(top), *fix, copy.uri(top));
  EXPECT_EQ(fixed, copy.original(top));
  EXPECT_EQ(copy.problems(*copy.build(top, fixed), top), std::vector<Problem>{});
}

TEST(CodeActionsOnTheFifo, APureMethodAddedToABaseClassIsImplementedInTheDerivedOne) {
  const std::string tb = "tb/fifo_tb_pkg.sv";
  // Making the base class virtual with a pure method leaves each class that extends it without
  // that method incomplete. The comment line added above the method must not get in the way of
  // copying its declaration.
  FifoCopy copy({{"lib/mini_uvm_pkg.sv", "  class mu_monitor extends mu_component;\n",
                  "  virtual class mu_monitor extends mu_component;\n"
                  "    // How many words the monitor still expects.\n"
                  "    pure virtual function int unsigned pending_words(bit flush);\n"}});
  const auto world = copy.build();
  // The cursor is in the derived monitor of the testbench package.
  const json::object cursor = copy.at(tb, "int unsigned checked;", 0, "class fifo_monitor");
  // Start and end are the same, so this is a bare cursor inside the class and not a selection.
  const json::value answer = copy.ask(world, tb, cursor, cursor);
  EXPECT_EQ(action_titles(answer), std::vector<std::string>{"Implement pure virtual method pending_words"});
  const json::value* action = action_titled(answer, "Implement pure virtual method pending_words");
  ASSERT_NE(action, nullptr) << answer;
  EXPECT_EQ(action->at("kind"), "refactor.rewrite");
  // The method is declared in the library file, but its implementation must land in the testbench
  // file, where the derived class stands.
  EXPECT_EQ(action_uris(*action), std::vector<std::string>{copy.uri(tb)});
  const std::string implemented = apply_action(copy.text(tb), *action, copy.uri(tb));
  // The return type, the name and the argument are carried over from the base declaration, while
  // `pure virtual` is not part of the text looked for.
  EXPECT_NE(implemented.find("function int unsigned pending_words(bit flush);"), std::string::npos) << implemented;
  EXPECT_EQ(copy.problems(*copy.build(tb, implemented), tb), std::vector<Problem>{});
}

TEST(CodeActionsOnTheFifo, OrderedConnectionsOfTheDesignBecomeNamed) {
  const std::string top = "tb/tb_top.sv";
  // The replacement turns the named connections into ordered ones, in the order of the names it
  // takes out, and breaks the line before the last one so that the rewrite has a line break to
  // keep.
  FifoCopy copy({{top,
                  "  sync_fifo #(.Depth(16)) dut (\n"
                  "    .clk  (clk),\n"
                  "    .rst_n(bus.rst_n),\n"
                  "    .push (bus.push),\n"
                  "    .wdata(bus.wdata),\n"
                  "    .pop  (bus.pop),\n"
                  "    .rdata(bus.rdata),\n"
                  "    .full (bus.full),\n"
                  "    .empty(bus.empty)\n"
                  "  );\n",
                  "  sync_fifo #(.Depth(16)) dut (clk, bus.rst_n, bus.push, bus.wdata, bus.pop, bus.rdata, bus.full,\n"
                  "                               bus.empty);\n"}});
  const auto world = copy.build();
  const json::value answer = copy.ask(world, top, copy.at(top, "dut ("), copy.at(top, "dut ("));
  // The parameter is still passed by name, so only the ports have something to rewrite, and the
  // parameter rewrite must not be offered.
  EXPECT_EQ(action_titles(answer), std::vector<std::string>{"Use named port connections for dut"});
  ASSERT_EQ(action_titles(answer).size(), 1u);
  const std::string named = apply_action(copy.text(top), answer.at(0), copy.uri(top));
  // Each expression is wrapped in its port's name where it stands: `bus.push`, third in the list,
  // becomes `.push(bus.push)`. The line break and the indentation before `bus.empty` stay as they
  // were.
  EXPECT_NE(named.find("dut (.clk(clk), .rst_n(bus.rst_n), .push(bus.push), .wdata(bus.wdata), .pop(bus.pop), "
                       ".rdata(bus.rdata), .full(bus.full),\n"
                       "                               .empty(bus.empty));"),
            std::string::npos)
      << named;
  // A name paired with the wrong expression could still look right in the text, so the result is
  // also built and has to be free of problems.
  EXPECT_EQ(copy.problems(*copy.build(top, named), top), std::vector<Problem>{});
}

}  // namespace
}  // namespace zandrel::server
