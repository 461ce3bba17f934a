// Requests answered at dispatch: the compile-context choices (with aliases),
// rebuild, the lint rule list, document links and the formatting job's input.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <filesystem>
#include <fstream>

#include "analysis/ide/ide.h"
#include "analysis/lint/rules/rules.h"
#include "analysis/select.h"
#include "server/dispatch/dispatch.h"
#include "server/lint_cmd/lint_cmd.h"
#include "server/server_test_support.h"

namespace zandrel::server {
namespace {

namespace json = boost::json;
using namespace testing;

// Runs requests straight through dispatch_request on a state filled by hand, with no server
// process. Answers are read back through messages() and response(); formatting requests produce no
// answer here, but leave a job in format_jobs.
struct InlineTest : ::testing::Test, LoopFixture {
  std::vector<FormattingJob> format_jobs;

  InlineTest() {
    state.vfs = std::make_shared<vfs::Vfs>();
    state.in_flight = std::make_shared<InFlightTable>();
    state.hooks = std::make_shared<const ServerHooks>();
    state.semantic_tokens = std::make_shared<SemanticTokenCache>();
    state.register_top_cache = std::make_shared<RegisterTopCache<registers::RegisterModel>>();
    state.lint_state = std::make_shared<lint_pub::LintPublisher>();
    state.diagnostics_ledger = std::make_shared<DiagnosticsLedger>();
    DispatchHooks hooks;
    // The hook captures this fixture, so the destructor has to replace it before format_jobs goes
    // away.
    hooks.formatting_job = [this](FormattingJob job) { format_jobs.push_back(std::move(job)); };
    set_dispatch_hooks(std::move(hooks));
    // The texts go into the store before the world is built from it; nothing has to exist under /w
    // on disk.
    open("/w/a.sv", "module a; endmodule\n");
    open("/w/b.sv", "module b; endmodule\n");
    project::Project p;
    p.root = "/w";
    project::BuildInvocation inv;
    // Both files belong to one invocation, yet each has a context of its own. The refusal test
    // relies on that when it offers the context of b.sv for a.sv.
    inv.files = {"/w/a.sv", "/w/b.sv"};
    p.invocations.push_back(std::move(inv));
    state.world = std::make_shared<const world::World>(world::build_uncancellable(
        state.vfs, std::make_shared<const world::LoadedProject>(world::build_define_tables("/w", std::move(p), {}))));
  }
  // Installs empty hooks, so that a later dispatch can't call into a destroyed fixture.
  ~InlineTest() override { set_dispatch_hooks({}); }

  FileId open(const std::string& path, std::string text) {
    return state.vfs->set_text(path, std::make_shared<const std::string>(std::move(text)), 1);
  }
  // The protocol form of the context that compiles `path`.
  json::object context_of(const std::string& path) {
    // Both lookups are dereferenced unchecked: the path must have been opened and must be compiled
    // by the world built in the constructor.
    const FileId file = *state.vfs->lookup(path);
    const select::ContextRef ref = select::context_ref(*state.world, *world::unit_of_file(*state.world, file));
    json::object out{{"root", ide::file_url(ref.root)}, {"invocation_key", ref.invocation_key}, {"nth", std::int64_t{ref.nth}}};
    // The field is left out when there is no value, rather than written as null.
    if (ref.before) out["before"] = *ref.before;
    return out;
  }
  void dispatch(std::int64_t id, std::string method, json::value params = json::object{}) {
    // The method is needed twice, as the first argument and inside the request, so it is copied
    // there while the parameters are moved.
    dispatch_request(method, state.client, state, Request{RequestId(id), method, std::move(params)});
  }
  // Decodes what was sent since the last call. Reading takes the messages away, which is why tests
  // can expect exactly one message after each dispatch in a loop.
  std::vector<json::object> messages() {
    std::vector<json::object> out;
    for (const auto& text : sent()) out.push_back(json::parse(text).as_object());
    return out;
  }
  // The one response among the messages sent.
  json::object response() {
    std::optional<json::object> found;
    for (auto& m : messages()) {
      // A response has an id and no method; a notification such as zandrel/revision has a method,
      // and is passed over.
      if (m.contains("id") && !m.contains("method")) {
        EXPECT_FALSE(found) << "one response";
        found = std::move(m);
      }
    }
    EXPECT_TRUE(found);
    // With no response the expectation above has already failed; the empty object avoids
    // dereferencing an empty optional.
    return found.value_or(json::object{});
  }
};

// ---- Compile-context choices ----------------------------------------------------------

TEST_F(InlineTest, SetCompileContextRefusals) {
  // An existing choice is put in first, so that a refusal that cleared or changed the table would
  // show up in the comparison with the copy.
  state.context_selections["/w/b.sv"] = select::ContextRef{"/w/b.sv", "k", 0, std::nullopt};
  const ContextSelections before = state.context_selections;
  const struct {
    json::value params;
    std::string_view message;
  } cases[] = {
      {json::object{}, "missing field `textDocument`"},
      {json::object{{"textDocument", {{"uri", "untitled:Untitled-1"}}}}, "not a file"},
      {json::object{{"textDocument", {{"uri", "file:///w/a.sv"}}},
                    {"context", {{"root", "untitled:x"}, {"invocation_key", "k"}, {"nth", 0}}}},
       "the root is not a file"},
      {json::object{{"textDocument", {{"uri", "file:///w/a.sv"}}},
                    {"context", {{"root", "file:///w/a.sv"}, {"invocation_key", "no such"}, {"nth", 0}}}},
       "that context does not compile this file in the current build"},
      // A real context of b.sv, which does not read a.sv.
      {json::object{{"textDocument", {{"uri", "file:///w/a.sv"}}}, {"context", context_of("/w/b.sv")}},
       "that context does not compile this file in the current build"},
      // A document the store does not know.
      {json::object{{"textDocument", {{"uri", "file:///w/new.sv"}}}, {"context", context_of("/w/a.sv")}},
       "that context does not compile this file in the current build"},
  };
  std::int64_t id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    dispatch(++id, "zandrel/setCompileContext", c.params);
    const auto out = messages();
    ASSERT_EQ(out.size(), 1u) << "no revision is announced";
    // Here even a missing field is answered with -32803, whereas restoreCompileContexts answers
    // its missing field with -32602.
    EXPECT_EQ(out[0].at("error").at("code"), -32803);
    EXPECT_EQ(out[0].at("error").at("message").as_string(), c.message);
    EXPECT_EQ(state.context_selections, before);
  }
}

TEST_F(InlineTest, SetCompileContextRecordsAndRemovesChoices) {
  // Without a context, an unknown document is fine: nothing to remove.
  dispatch(1, "zandrel/setCompileContext", json::object{{"textDocument", {{"uri", "file:///w/unknown.sv"}}}});
  const auto first = messages();
  // Two messages in a fixed order: the revision is announced first, then the answer repeats the
  // same number. This happens even though no choice was removed.
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].at("method"), "zandrel/revision");
  const std::uint64_t revision = state.revision;
  EXPECT_EQ(first[0].at("params").at("revision"), revision);
  EXPECT_EQ(first[1].at("result"), (json::object{{"revision", revision}, {"aliases", json::array{}}}));

  // A choice under another written form of a.sv is an alias: it goes and is
  // listed; the new choice is recorded under the document's path.
  state.context_selections["/w/x/../a.sv"] = select::ContextRef{"/w/a.sv", "old", 0, std::nullopt};
  // A choice for another document, there to show that removing aliases leaves it alone.
  state.context_selections["/w/b.sv"] = select::ContextRef{"/w/b.sv", "kept", 0, std::nullopt};
  dispatch(2, "zandrel/setCompileContext",
           json::object{{"textDocument", {{"uri", "file:///w/a.sv"}}}, {"context", context_of("/w/a.sv")}});
  const auto second = response();
  // "/w/x/../a.sv" reduces to "/w/a.sv", the path of the document, and is listed in the form in
  // which it was stored.
  EXPECT_EQ(second.at("result").at("aliases"), (json::array{"/w/x/../a.sv"}));
  EXPECT_EQ(second.at("result").at("revision"), state.revision);
  EXPECT_GT(state.revision, revision);
  // The table held the alias and b.sv; the alias went and a.sv came in, which leaves two.
  ASSERT_EQ(state.context_selections.size(), 2u);
  EXPECT_TRUE(state.context_selections.contains("/w/a.sv"));
  EXPECT_EQ(state.context_selections.at("/w/b.sv").invocation_key, "kept");

  // Without a context the choice under the path is removed.
  dispatch(3, "zandrel/setCompileContext", json::object{{"textDocument", {{"uri", "file:///w/a.sv"}}}});
  // The removed choice was stored under the document's own path, so it doesn't count as an alias.
  EXPECT_EQ(response().at("result").at("aliases"), json::array{});
  EXPECT_FALSE(state.context_selections.contains("/w/a.sv"));
}

TEST_F(InlineTest, RestoreCompileContexts) {
  dispatch(1, "zandrel/restoreCompileContexts", json::object{});
  const auto refused = messages();
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].at("error").at("code"), -32602);
  EXPECT_EQ(refused[0].at("error").at("message"), "missing field `entries`");

  // This choice is not among the entries sent below, so it must be gone afterwards: restoring
  // replaces the table instead of merging into it.
  state.context_selections["/w/b.sv"] = select::ContextRef{"/w/b.sv", "dropped", 0, std::nullopt};
  const json::object ctx{{"root", "file:///w/a.sv"}, {"invocation_key", "k"}, {"nth", 1}, {"before", "x"}};
  dispatch(2, "zandrel/restoreCompileContexts",
           json::object{{"entries",
                         {{{"uri", "untitled:1"}, {"context", ctx}},
                          {{"uri", "file:///w/a.sv"}, {"context", {{"root", "untitled:2"}, {"invocation_key", "k"}, {"nth", 0}}}},
                          {{"uri", "file:///w/a.sv"}, {"context", ctx}}}}});
  EXPECT_EQ(response().at("result"), (json::object{{"revision", state.revision}}));
  // Of the three entries, the first names a document that is not a file and the second a root that
  // is not one. Both are skipped without failing the request, and only the third is recorded.
  ASSERT_EQ(state.context_selections.size(), 1u);
  EXPECT_EQ(state.context_selections.at("/w/a.sv"), (select::ContextRef{"/w/a.sv", "k", 1, std::string("x")}));

  // An empty list is a valid request and clears the table, unlike a missing one.
  dispatch(3, "zandrel/restoreCompileContexts", json::object{{"entries", json::array{}}});
  EXPECT_EQ(response().at("result").at("revision"), state.revision);
  EXPECT_TRUE(state.context_selections.empty());
}

TEST(ContextChoicesTest, LaterEntriesReplaceEarlierOnes) {
  ContextSelections table;
  const std::vector<RestoreEntry> entries = {
      {"file:///w/a.sv", ContextRef{"file:///w/a.sv", "one", 0, std::nullopt}},
      {"file:///w/a.sv", ContextRef{"file:///w/top.sv", "two", 2, std::nullopt}},
  };
  // Both entries name a.sv, so "two" overwrites "one". The roots arrive as URLs and are stored as
  // paths.
  context_choices_from_entries(table, entries);
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table.at("/w/a.sv"), (select::ContextRef{"/w/top.sv", "two", 2, std::nullopt}));
  // The result is sorted: b.sv is given first and comes out second.
  EXPECT_EQ(uris_to_display_paths({"/w/b.sv", "/w/a.sv"}), (json::array{"/w/a.sv", "/w/b.sv"}));
}

// ---- Rebuild, lint rules, document links ---------------------------------------------------

TEST_F(InlineTest, RebuildForgetsDiskTextsResetsLintAndRestartsTheBuild) {
  // A real file is needed here, because the test is about text loaded from disk and not about text
  // set through open().
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "zandrel_dispatch_rebuild";
  std::filesystem::create_directories(dir);
  const std::string disk = (dir / "d.sv").string();
  std::ofstream(disk) << "module d; endmodule\n";
  const FileId file = state.vfs->file_id(disk);
  ASSERT_TRUE(state.vfs->load_text(file, false));
  // Checked beforehand, since the later expectation that the disk text is gone would otherwise
  // hold even if it had never been loaded.
  ASSERT_TRUE(state.vfs->entry(file)->disk_text);
  state.lint_state->baselines.emplace("/w/.zandrel/lint-baseline.json", lint_pub::BaselineCacheEntry{});
  state.build.running = true;  // the running build is cancelled for a new one
  // No build is actually running; these fields only say so. The cancel flag and the pending
  // restart can therefore be checked without a race.
  state.build.progress = std::make_shared<project::BuildProgress>();

  dispatch(7, "zandrel/rebuild", nullptr);
  const auto out = response();
  EXPECT_EQ(out.at("id"), 7);
  EXPECT_TRUE(out.at("result").is_null());
  EXPECT_FALSE(state.vfs->entry(file)->disk_text);
  EXPECT_TRUE(state.lint_state->baselines.empty());
  EXPECT_TRUE(state.build.progress->cancelled.load());
  EXPECT_TRUE(state.build.restart_pending);
  std::filesystem::remove_all(dir);
}

TEST_F(InlineTest, LintRulesAndDocumentLinks) {
  dispatch(1, "zandrel/lintRules", json::object{{"ignored", true}});
  // The registry's rules in its order, each as the rule list writes it.
  const json::value rules_answer = response().at("result");
  const json::array& listed = rules_answer.at("rules").as_array();
  // The sizes must agree before the loop uses one index for both lists.
  ASSERT_EQ(listed.size(), rules::kRuleCount);
  for (std::size_t i = 0; i < listed.size(); ++i)
    EXPECT_EQ(listed.at(i), lint_cmd::rule_to_json(rules::registry_meta()[i])) << i;

  struct Rule {
    std::string code;
    bool enabled;
  };
  // The codes are deliberately not in alphabetical order, so a list that got sorted would fail the
  // comparison. The local type also shows that lint_rules_json takes its rules through the
  // converter it is given.
  const std::vector<Rule> registry = {{"unused-net", false}, {"blocking-in-ff", true}};
  const json::array rules = lint_rules_json(registry, [](const Rule& r) {
    return json::value{{"code", r.code}, {"enabled", r.enabled}};
  });
  EXPECT_EQ(rules, (json::array{json::object{{"code", "unused-net"}, {"enabled", false}},
                                json::object{{"code", "blocking-in-ff"}, {"enabled", true}}}));

  dispatch(2, "textDocument/documentLink", json::object{{"textDocument", {{"uri", "file:///w/a.sv"}}}});
  const auto link = response();
  // The answer is a success with a null result, not an error.
  EXPECT_TRUE(link.at("result").is_null());
  EXPECT_FALSE(link.contains("error"));
}

// ---- Formatting ------------------------------------------------------------------------------

json::object range_params(json::value range, json::value options = json::object{{"tabSize", 4}, {"insertSpaces", false}}) {
  // The default options, 4 and false, differ from the 2 and true used when none can be read, so a
  // job that carries them must have taken them from the request.
  return json::object{{"textDocument", {{"uri", "file:///w/a.sv"}}}, {"range", std::move(range)}, {"options", std::move(options)}};
}
json::object range(std::int64_t l0, std::int64_t c0, std::int64_t l1, std::int64_t c1) {
  return json::object{{"start", {{"line", l0}, {"character", c0}}}, {"end", {{"line", l1}, {"character", c1}}}};
}

TEST_F(InlineTest, RangeFormattingLines) {
  const struct {
    json::value range;
    std::optional<std::pair<std::size_t, std::size_t>> lines;
  } cases[] = {
      {range(3, 0, 5, 0), std::pair<std::size_t, std::size_t>{3, 5}},
      {range(3, 6, 3, 0), std::pair<std::size_t, std::size_t>{3, 4}},
      {range(3, 2, 5, 1), std::pair<std::size_t, std::size_t>{3, 6}},
      {range(5, 0, 3, 0), std::pair<std::size_t, std::size_t>{5, 6}},  // never before the first line
      {json::value("3:0-5:0"), std::nullopt},
      {json::object{{"start", {{"line", 3}, {"character", 0}}}}, std::nullopt},
      {json::object{{"start", {{"line", -1}, {"character", 0}}}, {"end", {{"line", 1}, {"character", 0}}}}, std::nullopt},
  };
  std::int64_t id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(json::serialize(c.range));
    // The hook appends, so jobs of the previous case must go before the count is checked.
    format_jobs.clear();
    dispatch(++id, "textDocument/rangeFormatting", range_params(c.range));
    ASSERT_EQ(format_jobs.size(), 1u);
    const FormattingJob& job = format_jobs[0];
    EXPECT_EQ(job.id, RequestId(id));
    if (c.lines) {
      ASSERT_TRUE(job.lines);
      EXPECT_EQ(job.lines->first, c.lines->first);
      EXPECT_EQ(job.lines->end, c.lines->second);
    } else {
      EXPECT_FALSE(job.lines) << "the whole document";
    }
    EXPECT_EQ(job.options.tab_size, 4u);
    EXPECT_FALSE(job.options.insert_spaces);
  }
  // Whole-document formatting ignores a range.
  format_jobs.clear();
  dispatch(50, "textDocument/formatting", range_params(range(3, 0, 5, 0)));
  ASSERT_EQ(format_jobs.size(), 1u);
  EXPECT_FALSE(format_jobs[0].lines);
  // Nothing was read from the client earlier in this test, so this covers all eight requests.
  EXPECT_TRUE(sent().empty()) << "the job answers";
}

TEST_F(InlineTest, FormattingTakesTheStoresTextAndTheSettings) {
  state.format_settings = json::object{{"indent", 3}};
  const FileId a = *state.vfs->lookup("/w/a.sv");
  // Options of the wrong type don't fail the request; the job gets the defaults.
  dispatch(1, "textDocument/formatting",
           json::object{{"textDocument", {{"uri", "file:///w/a.sv"}}}, {"options", "not an object"}});
  dispatch(2, "textDocument/formatting", json::object{{"textDocument", {{"uri", "file:///w/unknown.sv"}}}});
  dispatch(3, "textDocument/formatting", json::object{{"textDocument", {{"uri", "not a url"}}}});
  dispatch(4, "textDocument/formatting", json::array{});
  // Each request yields a job, even when its document is unknown or unreadable; the gaps show up
  // as an empty path or text.
  ASSERT_EQ(format_jobs.size(), 4u);
  EXPECT_EQ(format_jobs[0].path, std::optional<std::string>("/w/a.sv"));
  // Compares pointers, not contents: the job shares the string held by the store.
  EXPECT_EQ(format_jobs[0].text.get(), state.vfs->shared_text(a).get()) << "the store's text itself";
  EXPECT_EQ(format_jobs[0].options, FormattingOptions{}) << "tab size 2 with spaces";
  EXPECT_EQ(format_jobs[0].options.tab_size, 2u);
  EXPECT_TRUE(format_jobs[0].options.insert_spaces);
  EXPECT_EQ(format_jobs[0].settings, state.format_settings);
  // The path comes from the URL alone, so it is present although the store has no text for it.
  EXPECT_EQ(format_jobs[1].path, std::optional<std::string>("/w/unknown.sv"));
  EXPECT_FALSE(format_jobs[1].text);
  EXPECT_FALSE(format_jobs[2].path);
  EXPECT_FALSE(format_jobs[3].path);
  EXPECT_FALSE(format_jobs[3].text);
}

TEST(FormattingInputTest, OptionsDecodeOrAreRefusedWhole) {
  const auto full = formatting_options(json::parse(
      R"({"tabSize": 8, "insertSpaces": false, "trimTrailingWhitespace": true, "trimFinalNewlines": false,
          "insertFinalNewline": true, "x": "y", "n": 3, "b": true})"));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->tab_size, 8u);
  EXPECT_FALSE(full->insert_spaces);
  EXPECT_EQ(full->trim_trailing_whitespace, true);
  EXPECT_EQ(full->insert_final_newline, true);
  EXPECT_EQ(full->trim_final_newlines, false);
  // Only the keys x, n and b land here, with a string, a number and a boolean; the five known
  // options have fields of their own.
  EXPECT_EQ(full->properties.size(), 3u);
  EXPECT_EQ(full->properties.at("x"), "y");
  // One bad field refuses the whole object. The cases cover values that are no object, a missing
  // required field, a negative or fractional tab size, a number or string in place of a boolean,
  // and an array as an extra property.
  for (std::string_view text : {R"("x")", R"([])", R"({"insertSpaces": true})", R"({"tabSize": 2})",
                                R"({"tabSize": -1, "insertSpaces": true})", R"({"tabSize": 2.5, "insertSpaces": true})",
                                R"({"tabSize": 2, "insertSpaces": 1})", R"({"tabSize": 2, "insertSpaces": true, "x": []})",
                                R"({"tabSize": 2, "insertSpaces": true, "trimFinalNewlines": "yes"})"}) {
    EXPECT_FALSE(formatting_options(json::parse(text))) << text;
  }
  // Returns the URL text as given, not a path. A string without a scheme and a value that is not a
  // string both yield nothing.
  EXPECT_EQ(formatting_document(json::value("file:///w/a.sv")), std::optional<std::string>("file:///w/a.sv"));
  EXPECT_FALSE(formatting_document(json::value("relative/a.sv")));
  EXPECT_FALSE(formatting_document(json::value(3)));
}

}  // namespace
}  // namespace zandrel::server
