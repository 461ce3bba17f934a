// Opening, editing and closing documents: build files kept apart with their
// check timer, source documents in the file store with their edits numbered
// and scheduled, and what closing keeps or drops.
#include <gtest/gtest.h>

#include <thread>

#include "analysis/world/world.h"
#include "notifications_fixture.h"
#include "support/log_capture.h"

namespace zandrel::server::testing {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

using DocumentsTest = NotificationFixture;

// Each row opens one document and checks that it lands on exactly one side, in build_documents or
// in the file store. The rows show the rule: ".f" counts in either case, ".build" only in lower
// case and with a name before the dot, and the language "zandrel-build" makes a build document of
// a file whose name would not.
TEST_F(DocumentsTest, BuildDocumentsByNameOrLanguage) {
  load();
  struct Case {
    std::string file;
    std::string language;
    bool build;
  };
  const std::vector<Case> cases = {
      {"a.build", "plaintext", true},       {"list.f", "plaintext", true},
      {"LIST.F", "plaintext", true},        {"notes.txt", "zandrel-build", true},
      {"a.BUILD", "plaintext", false},      {".build", "plaintext", false},
      {"top.sv", "systemverilog", false},   {"list.ff", "plaintext", false},
  };
  for (const Case& c : cases) {
    // Unset before each row, so a check time found afterwards was set by this row's own open.
    state.build_file_check_at.reset();
    const Instant before = Clock::now();
    open(c.file, "text of " + c.file, c.language);
    const bool as_build = state.build_documents.contains(uri(c.file));
    EXPECT_EQ(as_build, c.build) << c.file;
    // A build document gets no entry in the store, so it can never be picked up there as a source.
    EXPECT_EQ(state.vfs->lookup(path(c.file)).has_value(), !c.build) << c.file;
    if (c.build) {
      const BuildDocument& doc = state.build_documents.at(uri(c.file));
      EXPECT_EQ(doc.path, path(c.file));
      EXPECT_EQ(*doc.text, "text of " + c.file);
      EXPECT_EQ(doc.version, 1);
      // Opening only schedules the check: no number has been taken and no result is held yet.
      EXPECT_EQ(doc.check_number, 0u);
      EXPECT_FALSE(doc.last_check);
      ASSERT_TRUE(state.build_file_check_at) << c.file;
      // The check is due at once on opening, within the span of the call. A later change puts it
      // 300ms ahead instead.
      EXPECT_GE(*state.build_file_check_at, before);
      EXPECT_LE(*state.build_file_check_at, Clock::now());
    }
  }
  // The four rows with build false: a.BUILD, .build, top.sv and list.ff.
  EXPECT_EQ(state.open_documents.size(), 4u);
  (void)jobs_handed_out();
}

// A netlist opened in the editor: its body decoded as the reader decodes it,
// the text taken out whole (the body's own bytes) is the store's text,
// shared and not copied, for a source and for a build file alike.
TEST_F(DocumentsTest, ALargeOpenedTextIsTheStoresTextItself) {
  load();
  std::string text = "module core_netlist (clk);\n  input clk;\n";
  for (int i = 0; text.size() < message::kTakenTextBodyBytes; ++i)
    text += "  BUFX2 U" + std::to_string(i) + " ( .Y(\\u_core/n" + std::to_string(i) + " ), .A(clk) );\n";
  text += "endmodule\n";
  for (const auto& [rel, language] : {std::pair<std::string, std::string>{"core_netlist.v", "verilog"},
                                      std::pair<std::string, std::string>{"big.f", "plaintext"}}) {
    SCOPED_TRACE(rel);
    message::Message decoded = message::decode_owned(boost::json::serialize(boost::json::object{
        {"jsonrpc", "2.0"},
        {"method", "textDocument/didOpen"},
        {"params", {{"textDocument", {{"uri", uri(rel)}, {"languageId", language}, {"version", 1}, {"text", text}}}}}}));
    auto* note = std::get_if<message::Notification>(&decoded);
    ASSERT_NE(note, nullptr);
    ASSERT_NE(note->opened_text, nullptr);
    // Only the address is kept, since the notification is moved away below. Comparing it with the
    // stored text's address shows sharing, which comparing contents could not.
    const std::string* taken = note->opened_text.get();
    // Copied first because the same call moves the whole notification, and a reference into it
    // could end up naming a moved-from string.
    const std::string method = note->method;
    handle_notification(method, state.client, state, std::move(*note));
    if (rel == "big.f") {
      ASSERT_TRUE(state.build_documents.contains(uri(rel)));
      // A build file has no file id to look up, so its text is compared where the build document
      // holds it.
      EXPECT_EQ(state.build_documents.at(uri(rel)).text.get(), taken);
      continue;
    }
    const auto file = state.vfs->lookup(path(rel));
    ASSERT_TRUE(file);
    const vfs::SharedText stored = state.vfs->shared_text(*file);
    ASSERT_NE(stored, nullptr);
    // The contents are checked as well as the address: the same object could still hold a wrongly
    // decoded text.
    EXPECT_EQ(*stored, text);
    EXPECT_EQ(stored.get(), taken);
  }
  (void)jobs_handed_out();
}

// Follows a build document through an edit and a close, with the store and the edit schedule
// staying untouched throughout.
TEST_F(DocumentsTest, BuildDocumentChangeAndClose) {
  load();
  open("list.f", "a.sv\nb.sv\n", "plaintext");
  const Instant before = Clock::now();
  // Replaces one character, the "b" that starts the second line, so "b.sv" becomes "c.sv".
  change("list.f", 2, json::array{ranged(1, 0, 1, 1, "c")});
  const Instant after = Clock::now();
  // A reference into the map: closing the document erases the entry, so it must not be read after
  // close() below.
  const BuildDocument& doc = state.build_documents.at(uri("list.f"));
  EXPECT_EQ(*doc.text, "a.sv\nc.sv\n");
  EXPECT_EQ(doc.version, 2);
  // An edit waits 300ms before the check, counted from the moment the handler ran, which lies
  // between the two clock readings.
  EXPECT_TRUE(set_ahead(state.build_file_check_at, before, after, 300ms));
  EXPECT_FALSE(state.vfs->lookup(path("list.f")));
  // A build document's edit is not a source edit: it takes no place in the changed files and
  // starts no update wait.
  EXPECT_TRUE(state.edits.changed_files.empty());
  EXPECT_FALSE(state.edits.timer);

  // Planted numbers make the effect of closing exact: the counter goes from 7 to 8, the file's
  // entry becomes 8, and the published mark of 3 must disappear.
  state.diagnostics_ledger->next_generation = 7;
  state.diagnostics_ledger->published[uri("list.f")] = 3;
  close("list.f");
  EXPECT_TRUE(state.build_documents.empty());
  EXPECT_EQ(state.diagnostics_ledger->next_generation, 8u);
  EXPECT_EQ(state.diagnostics_ledger->generations.at(uri("list.f")), 8u);
  EXPECT_FALSE(state.diagnostics_ledger->published.contains(uri("list.f")));
  // Nothing was read from the channel before, so this single message also shows that opening and
  // changing sent nothing.
  const auto messages = sent();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].at("method"), "textDocument/publishDiagnostics");
  EXPECT_EQ(messages[0].at("params").at("uri"), json::value(uri("list.f")));
  // An empty list is what makes an editor remove the diagnostics it still shows for the file.
  EXPECT_TRUE(messages[0].at("params").at("diagnostics").as_array().empty());
}

// The build file names a source that does not exist, so the loaded project carries a problem
// located in the build file itself. Closing that file must bring this problem back into view.
TEST_F(DocumentsTest, ClosingABuildFileWithProjectProblemsChecksItAgain) {
  write(".zandrel/default.build", "missing.sv\n");
  load();
  ASSERT_FALSE(state.world->project->project.problems.empty());
  // The precondition of the test: with the problem in another file, closing this one would give no
  // reason for the second check.
  ASSERT_TRUE(ide::paths_equal(state.world->project->project.problems[0].file, path(".zandrel/default.build")));
  open(".zandrel/default.build", "missing.sv\n", "plaintext");
  ASSERT_EQ(state.build_documents.size(), 1u);
  const std::uint64_t before = state.diagnostics_ledger->next_generation;
  close(".zandrel/default.build");
  // One generation ends the open document's diagnostics, the next is the
  // problem check of the project's own problems in the file.
  EXPECT_EQ(state.diagnostics_ledger->next_generation, before + 2);
  // The file's entry holds the later of the two numbers, so the problem check took its generation
  // after the close had taken its own.
  EXPECT_EQ(state.diagnostics_ledger->generations.at(uri(".zandrel/default.build")), before + 2);
}

// Opening skips the wait that edits go through: the job is in the channel when open() returns. No
// one runs it here, so running_update stays set and can be inspected.
TEST_F(DocumentsTest, OpeningASourceDocumentHandsOutAnUpdateAtOnce) {
  load();
  open("x.sv", "module x; endmodule\n");
  const FileId file = *state.vfs->lookup(path("x.sv"));
  EXPECT_EQ(state.open_documents.at(file), uri("x.sv"));
  EXPECT_TRUE(state.semantic_tokens->open.contains(file));
  EXPECT_TRUE(state.vfs->is_open(file));
  EXPECT_EQ(editor_text("x.sv"), "module x; endmodule\n");
  // The first edit of a fresh state is numbered 1, and the number stays listed because no update
  // has applied it.
  EXPECT_EQ(state.edits.unapplied_edits.at(file), 1u);
  ASSERT_TRUE(state.edits.running_update);
  EXPECT_EQ(state.edits.running_update->files, std::vector<FileId>{file});
  EXPECT_EQ(state.edits.running_update->open_files, std::vector<FileId>{file});
  EXPECT_EQ(jobs_handed_out(), 1u);
  EXPECT_FALSE(state.edits.timer);
  EXPECT_TRUE(state.edits.opened_during_update.empty());
}

// The running flag is set by hand, without a real build, to see what an open records while one is
// under way.
TEST_F(DocumentsTest, OpeningWhileAnUpdateRunsIsRemembered) {
  load();
  state.build.running = true;
  open("x.sv", "module x; endmodule\n");
  const FileId file = *state.vfs->lookup(path("x.sv"));
  ASSERT_TRUE(state.edits.opened_during_update.contains(file));
  // The counter still stands at the number this open took, so the entry ties the open to its own
  // edit.
  EXPECT_EQ(state.edits.opened_during_update.at(file).first, state.edits.next_edit_sequence);
  EXPECT_FALSE(state.edits.opened_during_update.at(file).second);
  EXPECT_TRUE(state.build.changed_during_build.contains(file));
  // Put back because the fixture's destructor waits up to 30 seconds for the report of a running
  // build, and none was started.
  state.build.running = false;
  (void)jobs_handed_out();
}

TEST_F(DocumentsTest, TwoChangesWithinTheDelayGiveOneUpdate) {
  write("y.sv", "module y; endmodule\n");
  load();
  // Column 7 is the "y" of "module y;". It becomes "Y", and the next change inserts "2" at column
  // 8, right behind it, giving "Y2".
  change("y.sv", 1, json::array{ranged(0, 7, 0, 8, "Y")});
  ASSERT_TRUE(state.edits.timer);
  const Instant first = *state.edits.timer;
  // Keeps the two clock readings apart, so that the strict comparison below holds.
  std::this_thread::sleep_for(5ms);
  change("y.sv", 2, json::array{ranged(0, 8, 0, 8, "2")});
  ASSERT_TRUE(state.edits.timer);
  const Instant second = *state.edits.timer;
  EXPECT_GT(second, first);  // the second change restarted the wait

  // The timer holds the moment of the last change and the delay is added when timers are fired. At
  // first + 200ms the second change is less than 200ms old, so nothing is due. The time is passed
  // in, so the test need not wait.
  fire_due_timers(state, first + 200ms);
  EXPECT_EQ(jobs_handed_out(), 0u);
  fire_due_timers(state, second + 200ms);
  EXPECT_EQ(jobs_handed_out(), 1u);
  EXPECT_EQ(editor_text("y.sv"), "module Y2; endmodule\n");
}

// A change without a preceding open is still accepted: the text on disk serves as the base that
// the edit applies to.
TEST_F(DocumentsTest, ChangeOfANeverOpenedFileAppliesToItsDiskText) {
  write("d.sv", "module d;\nendmodule\n");
  load();
  const Instant before = Clock::now();
  // Start and end are equal, so this inserts in front of "endmodule" and removes nothing.
  change("d.sv", 4, json::array{ranged(1, 0, 1, 0, "  wire w;\n")});
  const FileId file = *state.vfs->lookup(path("d.sv"));
  EXPECT_EQ(editor_text("d.sv"), "module d;\n  wire w;\nendmodule\n");
  EXPECT_EQ(state.vfs->open_version(file), 4);
  EXPECT_TRUE(state.edits.changed_files.contains(file));
  ASSERT_TRUE(state.edits.timer);
  EXPECT_GE(*state.edits.timer, before);

  // A file that cannot be read starts from an empty text.
  change("missing.sv", 1, json::array{ranged(3, 0, 3, 0, "abc")});
  EXPECT_EQ(editor_text("missing.sv"), "abc");
}

// Both files are open with an edited text. Only top.sv is named by the build file, which decides
// whether its disk text stays loaded after the close.
TEST_F(DocumentsTest, ClosingKeepsTheDiskTextOfBuildFilesOnly) {
  write(".zandrel/default.build", "top.sv\n");
  write("top.sv", "module top; endmodule\n");
  write("other.sv", "module other; endmodule\n");
  load();
  const FileId top = state.vfs->file_id(path("top.sv"));
  ASSERT_TRUE(world::read_by_build_unit(*state.world, top));

  open("top.sv", "module top; wire w; endmodule\n");
  open("other.sv", "module other; wire v; endmodule\n");
  const FileId other = *state.vfs->lookup(path("other.sv"));
  (void)state.vfs->load_text(other, false);  // its disk text is cached
  // Without a loaded disk text here, finding none after the close would prove nothing.
  ASSERT_TRUE(state.vfs->entry(other)->disk_loaded);
  {
    // The scope releases the lock before close(), which has to drop this planted entry itself.
    std::lock_guard guard(state.semantic_tokens->lock);
    state.semantic_tokens->entries[top] = SemanticTokenEntry{"1", nullptr, 0};
  }
  // The opens left an update marked as running that no one will finish. Clearing it makes the
  // state idle, so the closes are not handled as changes during an update.
  state.edits.running_update.reset();
  (void)jobs_handed_out();
  // Emptied so that a file found here later was put in by its close.
  state.edits.changed_files.clear();

  close("top.sv");
  EXPECT_FALSE(state.vfs->is_open(top));
  EXPECT_FALSE(state.open_documents.contains(top));
  EXPECT_FALSE(state.semantic_tokens->open.contains(top));
  EXPECT_FALSE(state.semantic_tokens->entries.contains(top));
  EXPECT_TRUE(state.vfs->entry(top)->disk_loaded);
  // With the editor's text gone, the same lookup yields the text on disk, without the wire that
  // was added in the editor.
  EXPECT_EQ(editor_text("top.sv"), "module top; endmodule\n");
  EXPECT_TRUE(state.edits.changed_files.contains(top));

  close("other.sv");
  // No build unit reads other.sv, so its disk text is let go. It is still marked changed, like
  // top.sv.
  EXPECT_FALSE(state.vfs->entry(other)->disk_loaded);
  EXPECT_TRUE(state.edits.changed_files.contains(other));
  // Neither had an ad-hoc unit: nothing is cleared at once.
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(jobs_handed_out(), 0u);
}

TEST_F(DocumentsTest, ClosingADocumentWithAnAdHocUnitClearsItsDiagnostics) {
  load();
  open("x.sv", "module x; endmodule\n");
  const FileId file = *state.vfs->lookup(path("x.sv"));
  state.edits.running_update.reset();
  (void)jobs_handed_out();
  // The update job that would add the unit is never run here, so the unit is added by hand. A
  // world is constant once shared, hence a new one replaces it.
  state.world = std::make_shared<const world::World>(world::add_adhoc_unit(*state.world, file));
  ASSERT_TRUE(world::has_adhoc_unit(*state.world, file));
  state.diagnostics_ledger->published[uri("x.sv")] = 1;

  close("x.sv");
  // Closing took a fresh generation for the file, which is why its entry equals the counter.
  EXPECT_EQ(state.diagnostics_ledger->generations.at(uri("x.sv")), state.diagnostics_ledger->next_generation);
  EXPECT_FALSE(state.diagnostics_ledger->published.contains(uri("x.sv")));
  const auto messages = sent();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].at("params").at("uri"), json::value(uri("x.sv")));
  EXPECT_TRUE(messages[0].at("params").at("diagnostics").as_array().empty());
  // The update that drops the ad-hoc unit is handed out at once.
  EXPECT_EQ(jobs_handed_out(), 1u);
}

TEST_F(DocumentsTest, IgnoredNotificationsChangeNothing) {
  load();
  // Started after load(), so that only lines written while handling the notifications are
  // captured.
  zandrel::testing::LogCapture logs;
  // Each entry fails in its own way: a uri that is no file, missing members, a range that is a
  // number, parameters that are an array, a method in the wrong case, a watched change without a
  // type, a configuration without settings, and a null request id.
  const std::vector<std::pair<std::string, json::value>> ignored = {
      {"textDocument/didOpen", json::object{{"textDocument", {{"uri", "untitled:x.sv"}, {"languageId", "sv"},
                                                              {"version", 1}, {"text", "x"}}}}},
      {"textDocument/didOpen", json::object{{"textDocument", {{"uri", uri("x.sv")}, {"version", 1}}}}},
      {"textDocument/didChange", json::object{{"textDocument", {{"uri", uri("x.sv")}, {"version", 1}}},
                                              {"contentChanges", json::array{json::object{{"range", 5}}}}}},
      {"textDocument/didChange", json::array{}},
      {"textDocument/didopen", json::object{{"textDocument", {{"uri", uri("x.sv")}, {"languageId", "sv"},
                                                              {"version", 1}, {"text", "x"}}}}},
      {"textDocument/didClose", json::object{{"textDocument", {{"uri", "https://example.invalid/x.sv"}}}}},
      {"workspace/didChangeWatchedFiles", json::object{{"changes", json::array{json::object{{"uri", uri("x.sv")}}}}}},
      {"workspace/didChangeConfiguration", json::object{}},
      {"$/cancelRequest", json::object{{"id", nullptr}}},
  };
  // All of them go to the same state, so an effect of any one would show in the checks below.
  for (const auto& [method, params] : ignored) notify(method, params);
  // Not even a file id was given out, although several entries name x.sv with a proper file uri.
  EXPECT_FALSE(state.vfs->lookup(path("x.sv")));
  EXPECT_TRUE(state.open_documents.empty());
  EXPECT_TRUE(state.edits.changed_files.empty());
  EXPECT_FALSE(state.edits.timer);
  EXPECT_FALSE(state.build.rebuild_at);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(jobs_handed_out(), 0u);
  EXPECT_TRUE(logs.lines().empty());
}

}  // namespace
}  // namespace zandrel::server::testing
