// Workspace-edit results: the staleness test against the documents as they are
// now, and the rewrite of `documentChanges` into `changes`.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "server/shared.h"

namespace zandrel::server {
namespace {

namespace json = boost::json;

// Tests edit_is_stale and document_changes_to_changes, two helpers that work on the JSON of a
// result. The staleness tests put a text in a store, build a world over that store and craft an
// edit naming a version; some then change the store and ask again. The world stands for the moment
// the edit was computed and the store for the present, so the build has to come before the change.
// The rewrite tests need no world: they parse a value, rewrite it in place and compare the whole
// of it.
constexpr std::string_view kText = "module a; endmodule\n";

struct StaleFixture : ::testing::Test {
  // Shared with the worlds built below, so an open() after build() changes what the staleness
  // check sees as the present.
  std::shared_ptr<vfs::Vfs> store = std::make_shared<vfs::Vfs>();

  // Serves for opening and for changing a document: a second call with the same path replaces its
  // text and version.
  FileId open(const std::string& path, std::string text, std::optional<std::int32_t> version) {
    return store->set_text(path, std::make_shared<const std::string>(std::move(text)), version);
  }
  // Puts the files into a single invocation rooted at /ws. An empty list is allowed and gives a
  // world that compiles no file.
  world::World build(std::vector<std::string> files) {
    project::Project p;
    p.root = "/ws";
    project::BuildInvocation inv;
    inv.files = std::move(files);
    p.invocations.push_back(std::move(inv));
    return world::build_uncancellable(
        store, std::make_shared<const world::LoadedProject>(world::build_define_tables("/ws", std::move(p), {})));
  }
  // A rename result with one text-document edit of `uri` naming `version`
  // (a JSON text: a number, null, or empty for no member).
  static json::value rename_result(std::string_view uri, std::string_view version) {
    // `version` is pasted in as raw JSON, which lets a case pass "1.0" or a number beyond 64
    // signed bits. Doubled braces are fmt's escape for a single one.
    std::string doc = version.empty() ? fmt::format(R"({{"uri": "{}"}})", uri)
                                      : fmt::format(R"({{"uri": "{}", "version": {}}})", uri, version);
    return json::parse(fmt::format(
        R"({{"documentChanges": [{{"textDocument": {}, "edits": [{{"range": {{"start": {{"line": 0, "character": 7}},
            "end": {{"line": 0, "character": 8}}}}, "newText": "b"}}]}}]}})",
        doc));
  }
};

TEST_F(StaleFixture, VersionsAndTextsDecide) {
  open("/ws/a.sv", std::string(kText), 1);
  const world::World w = build({"/ws/a.sv"});
  struct Case {
    std::string_view version;
    bool stale;
  };
  // The document is open at version 1 and its text has not changed since the build, so the version
  // member alone decides each row.
  const Case cases[] = {
      {"1", false},
      {"2", true},
      {"4294967297", false},  // 2^32 + 1 compares as the 32-bit 1
      {"null", true},         // the document is open now
      {"", true},
      {"1.0", true},                   // a fraction names no version
      {"18446744073709551615", true},  // beyond 64 signed bits: no version
  };
  for (const Case& c : cases) {
    EXPECT_EQ(edit_is_stale(w, rename_result("file:///ws/a.sv", c.version)), c.stale) << "version " << c.version;
  }
}

TEST_F(StaleFixture, OneMoreKeystrokeMakesTheEditStale) {
  open("/ws/a.sv", std::string(kText), 1);
  const world::World w = build({"/ws/a.sv"});
  const json::value edit = rename_result("file:///ws/a.sv", "1");
  EXPECT_FALSE(edit_is_stale(w, edit));
  // World and edit stay as they were; just the store moves to version 2. The verdict therefore
  // depends on the moment of the call and cannot be kept from an earlier one.
  open("/ws/a.sv", "module ab; endmodule\n", 2);
  EXPECT_TRUE(edit_is_stale(w, edit));
}

TEST_F(StaleFixture, TextsCompareByBytesWhenTheVersionStays) {
  open("/ws/a.sv", std::string(kText), 1);
  const world::World w = build({"/ws/a.sv"});
  const json::value edit = rename_result("file:///ws/a.sv", "1");
  // open() makes a new string object each time, so a comparison by pointer would wrongly report
  // this edit as stale.
  open("/ws/a.sv", std::string(kText), 1);  // a new text with the same bytes
  EXPECT_FALSE(edit_is_stale(w, edit));
  open("/ws/a.sv", "module z; endmodule\n", 1);  // other bytes under the same version
  EXPECT_TRUE(edit_is_stale(w, edit));
}

TEST_F(StaleFixture, NoVersionIsStaleOnlyForADocumentOpenedSince) {
  store->file_id("/ws/a.sv");  // known to the store, not open
  // Built while the document is not open, which is the state that a null version describes. In
  // VersionsAndTextsDecide the same null is stale because the document is open there.
  const world::World w = build({});
  const json::value edit = rename_result("file:///ws/a.sv", "null");
  EXPECT_FALSE(edit_is_stale(w, edit));
  open("/ws/a.sv", std::string(kText), 3);
  EXPECT_TRUE(edit_is_stale(w, edit));
}

TEST_F(StaleFixture, UnknownAndNonFileDocumentsAreIgnored) {
  open("/ws/a.sv", std::string(kText), 1);
  const world::World w = build({"/ws/a.sv"});
  // Version 9 would be stale for the open a.sv, so a false result here shows that the document was
  // skipped, not that it matched.
  EXPECT_FALSE(edit_is_stale(w, rename_result("untitled:a.sv", "9")));
  EXPECT_FALSE(edit_is_stale(w, rename_result("file:///ws/never.sv", "9")));
  // Asking about an unknown path must not register it in the store as a side effect.
  EXPECT_FALSE(store->lookup("/ws/never.sv"));
  // Neither a URI that is no string nor a file operation without `textDocument` may break the
  // check or count as stale.
  EXPECT_FALSE(edit_is_stale(w, json::parse(R"({"documentChanges": [{"textDocument": {"uri": 1}, "edits": []},
                                                                     {"kind": "create", "uri": "file:///ws/n.sv"}]})")));
  EXPECT_FALSE(edit_is_stale(w, json::parse("null")));
}

TEST_F(StaleFixture, FindsEditsAtAnyDepth) {
  open("/ws/a.sv", std::string(kText), 1);
  const world::World w = build({"/ws/a.sv"});
  json::array actions;
  actions.push_back(json::object{{"title", "fine"}, {"edit", rename_result("file:///ws/a.sv", "1")}});
  EXPECT_FALSE(edit_is_stale(w, actions));
  actions.push_back(json::object{{"title", "old"}, {"edit", rename_result("file:///ws/a.sv", "0")}});
  // One stale edit makes the whole list stale, even after a fresh one.
  EXPECT_TRUE(edit_is_stale(w, actions));
  // A stale edit nested below an object that has a documentChanges of its own.
  json::value outer = rename_result("file:///ws/a.sv", "1");
  // The outer edit names the current version 1 and is fresh by itself, so the result turns on the
  // nested version 5. The search has to go on into the other members of an object after its
  // documentChanges.
  outer.as_object()["z"] = json::object{{"deeper", rename_result("file:///ws/a.sv", "5")}};
  EXPECT_TRUE(edit_is_stale(w, outer));
}

// ---- The rewrite into `changes` --------------------------------------------------------------

TEST(DocumentChangesToChanges, JoinsTheEditsOfOneUriInOrder) {
  json::value v = json::parse(R"({"documentChanges": [
      {"textDocument": {"uri": "file:///a.sv", "version": 1}, "edits": [{"newText": "1"}, {"newText": "2"}]},
      {"textDocument": {"uri": "file:///b.sv", "version": 1}, "edits": [{"newText": "3"}]},
      {"textDocument": {"uri": "file:///a.sv", "version": 1}, "edits": [{"newText": "4"}]}]})");
  document_changes_to_changes(v);
  // The two entries for a.sv merge into 1, 2, 4 although b.sv stands between them. Versions are
  // dropped. Boost.JSON ignores member order when comparing objects but not the order of arrays,
  // so the order of the edits is really checked.
  EXPECT_EQ(v, json::parse(R"({"changes": {
      "file:///a.sv": [{"newText": "1"}, {"newText": "2"}, {"newText": "4"}],
      "file:///b.sv": [{"newText": "3"}]}})"));
}

TEST(DocumentChangesToChanges, OddMembersBecomeEmptyValues) {
  json::value v = json::parse(R"({"changes": {"old": []}, "documentChanges": [
      {"textDocument": {"uri": 5}, "edits": [{"newText": "x"}]},
      {"textDocument": {"uri": "file:///a.sv"}, "edits": "none"}]})");
  document_changes_to_changes(v);
  // A URI that is no string turns into the empty key, and edits that are no array into an empty
  // list. The earlier `changes` member is replaced, not merged, so "old" is gone.
  EXPECT_EQ(v, json::parse(R"({"changes": {"": [{"newText": "x"}], "file:///a.sv": []}})"));
}

TEST(DocumentChangesToChanges, AFileOperationKeepsTheDocumentChangesForm) {
  const json::value original = json::parse(R"({"documentChanges": [
      {"kind": "create", "uri": "file:///new.sv"},
      {"textDocument": {"uri": "file:///new.sv", "version": null}, "edits": [{"newText": "x"}]}]})");
  // The `changes` form holds text edits alone and has no place for a file creation. One such
  // operation keeps the entire value as it was, including the text edit beside it.
  json::value v = original;
  document_changes_to_changes(v);
  EXPECT_EQ(v, original);
}

TEST(DocumentChangesToChanges, RewritesEachCodeActionOfAList) {
  json::value v = json::parse(R"([
      {"title": "one", "kind": "quickfix", "edit": {"documentChanges": [
          {"textDocument": {"uri": "file:///a.sv", "version": 2}, "edits": [{"newText": "a"}]}]}},
      {"title": "two", "edit": {"documentChanges": [
          {"textDocument": {"uri": "file:///b.sv", "version": 2}, "edits": [{"newText": "b"}]}]}},
      {"title": "three", "command": {"command": "x"}},
      7])");
  document_changes_to_changes(v);
  // Each edit is rewritten inside its own action, and `title` and `kind` survive. An action
  // without an edit and an element that is no object pass through unchanged.
  EXPECT_EQ(v, json::parse(R"([
      {"title": "one", "kind": "quickfix", "edit": {"changes": {"file:///a.sv": [{"newText": "a"}]}}},
      {"title": "two", "edit": {"changes": {"file:///b.sv": [{"newText": "b"}]}}},
      {"title": "three", "command": {"command": "x"}},
      7])"));
}

}  // namespace
}  // namespace zandrel::server
