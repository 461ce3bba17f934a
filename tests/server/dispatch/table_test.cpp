// The request dispatcher: the method table (routes, spawn kinds, hold scopes
// and extra inputs, over a fake spawner), the build-document pre-check, the
// file-operation prefix, the unhandled answer and the choice of the edited
// completion kinds.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <functional>
#include <set>
#include <thread>

#include "analysis/ide/ide.h"
#include "server/dispatch/dispatch.h"
#include "server/server_test_support.h"
#include "support/log_capture.h"

namespace zandrel::server {
namespace {

namespace json = boost::json;
using namespace testing;

// What the fake spawner was handed. The kinds have different types, so a kind is kept as an
// untyped address and compared with the address of the expected kind object.
struct SpawnCall {
  std::string method;
  const void* kind = nullptr;
  // Holds the extra input under its exact type; any_cast to another type fails, and the tests use
  // that to check the type.
  std::any context;
};

struct FsCall {
  std::string operation;
  RequestId id;
};

struct BuildFileCall {
  // Empty when the dispatcher had no build file to hand to the job.
  std::optional<BuildFileRequest> input;
  std::string method;
};

constexpr std::string_view kSource =
    "module m;\n"
    "  function void f();\n"
    "    int x;\n"
    "  endfunction\n"
    "endmodule\n";

// Runs the real dispatcher over fake hooks: spawned requests, file operations, formatting and
// build-file jobs are written to the lists below instead of being run, so a test can see on its
// own thread where a request went. The state comes from LoopFixture.
struct DispatchTest : ::testing::Test, LoopFixture {
  std::vector<SpawnCall> spawns;
  std::vector<FsCall> fs_calls;
  std::vector<FormattingJob> format_jobs;
  std::vector<BuildFileCall> build_file_calls;
  // Left empty, the scan finds no single edited line and the dispatcher uses the plain kinds.
  // Tests that want an edited kind put a function here.
  std::function<std::optional<EditRegion>(std::string_view, std::string_view, std::uint32_t)> edit_region;
  bool within_body = true;
  std::vector<std::string> scanned;  // analysed and editor text handed to the line scan

  // The hooks go in after the state's shared records are made, and the empty world comes last, so
  // a test can dispatch at once or call build() again with files of its own.
  DispatchTest() {
    state.vfs = std::make_shared<vfs::Vfs>();
    state.in_flight = std::make_shared<InFlightTable>();
    state.hooks = std::make_shared<const ServerHooks>();
    state.semantic_tokens = std::make_shared<SemanticTokenCache>();
    state.register_top_cache = std::make_shared<RegisterTopCache<registers::RegisterModel>>();
    state.lint_state = std::make_shared<lint_pub::LintPublisher>();
    state.root = "/w";
    DispatchHooks hooks;
    // Only records the call: nothing is decoded, registered in the in-flight table or answered, so
    // a test may dispatch with params the real kind would refuse.
    hooks.spawn = [this](ServerState&, Request request, const void* kind, std::any context) {
      spawns.push_back({request.method, kind, std::move(context)});
    };
    hooks.fs_job = [this](ClientSender, std::string operation, RequestId id, json::value) {
      fs_calls.push_back({std::move(operation), std::move(id)});
    };
    hooks.formatting_job = [this](FormattingJob job) { format_jobs.push_back(std::move(job)); };
    hooks.build_file_job = [this](std::optional<BuildFileRequest> input, ClientSender, RequestId, std::string method,
                                  json::value) { build_file_calls.push_back({std::move(input), std::move(method)}); };
    // The text names the version of the check it was made from, so a test can tell that the stored
    // result was used.
    hooks.answer_build_file = [](std::string_view method, const json::value&, const BuildFileResult& result) {
      return json::value(fmt::format("{} from check of version {}", method, result.version));
    };
    hooks.scans.edit_region = [this](std::string_view analysed, std::string_view editor,
                                     std::uint32_t line) -> std::optional<EditRegion> {
      // Recorded before the answer is chosen, so the two texts can be read even when no region is
      // found.
      scanned = {std::string(analysed), std::string(editor)};
      return edit_region ? edit_region(analysed, editor, line) : std::nullopt;
    };
    hooks.scans.within_one_body = [this](const world::World&, FileId, std::uint32_t, std::uint32_t) {
      return within_body;
    };
    set_dispatch_hooks(std::move(hooks));
    build({});
  }
  // The hooks are set without naming a ServerState and their lambdas hold `this`, so they must be
  // gone before the fixture is. An empty set brings the server's own hooks back.
  ~DispatchTest() override { set_dispatch_hooks({}); }

  // Changes the store only. Neither the world nor unapplied_edits follows, so tests set those by
  // hand.
  FileId open(const std::string& path, std::string text) {
    return state.vfs->set_text(path, std::make_shared<const std::string>(std::move(text)), 1);
  }
  // Replaces the world with one made from the store's present texts, with all the files in a
  // single invocation. Calling it before a further open() leaves the world behind the editor.
  void build(std::vector<std::string> files) {
    project::Project p;
    p.root = "/w";
    p.build_file = "/w/.zandrel/default.build";
    project::BuildInvocation inv;
    inv.files = std::move(files);
    p.invocations.push_back(std::move(inv));
    state.world = std::make_shared<const world::World>(world::build_uncancellable(
        state.vfs, std::make_shared<const world::LoadedProject>(world::build_define_tables("/w", std::move(p), {}))));
  }
  void dispatch(std::int64_t id, std::string method, json::value params = json::object{}) {
    // The method is passed twice, once to choose the route and once inside the request, and both
    // must be the same text.
    dispatch_request(method, state.client, state, Request{RequestId(id), method, std::move(params)});
  }
  // The sent texts are parsed again, so the tests check what the client would read and not the
  // server's own message objects.
  std::vector<json::object> answers() {
    std::vector<json::object> out;
    for (const auto& text : sent()) out.push_back(json::parse(text).as_object());
    return out;
  }
  // The casts keep the numbers signed. Boost.JSON stores an unsigned integer as another kind of
  // number than the one json::parse gives for small values such as these.
  static json::object at(std::string uri, std::uint32_t line = 0, std::uint32_t character = 0) {
    return json::object{{"textDocument", {{"uri", std::move(uri)}}},
                        {"position", {{"line", std::int64_t{line}}, {"character", std::int64_t{character}}}}};
  }
};

// ---- The method table -----------------------------------------------------------------

struct Want {
  std::string_view method;
  Route route;
  const void* kind = nullptr;
  // Read from the kind object, while the next field is written out in the table below. Comparing
  // the two catches a changed scope in a kind that several methods may share.
  std::optional<HoldScope> kind_hold;  // the hold scope the kind carries
  HoldScope hold = HoldScope::All;     // the hold scope the method must have
  std::function<void(const std::any&, const ServerState&)> context;
};

// Takes the scope and the address from the kind itself. Without a check of its own, a row still
// requires that the extra input has the kind's context type C, which any_cast tells by giving null
// for another type.
template <class P, class C>
Want spawn(std::string_view method, const SpawnKind<P, C>& kind, HoldScope hold, Route route = Route::Spawn,
           std::function<void(const std::any&, const ServerState&)> context = {}) {
  if (!context) {
    context = [](const std::any& value, const ServerState&) {
      EXPECT_TRUE(std::any_cast<C>(&value) != nullptr) << "extra input of the kind's type";
    };
  }
  return Want{method, route, &kind, kind.hold, hold, std::move(context)};
}

// For methods answered without a kind. The table test checks only their route.
Want inline_route(std::string_view method) { return Want{method, Route::Dispatch, nullptr, std::nullopt, {}, {}}; }

// The wanted value is worked out when the check runs and from the state of that moment, so a row
// can be listed first and still compare with the very cache the state holds. A value of another
// type fails at the ASSERT.
template <class C>
std::function<void(const std::any&, const ServerState&)> expect_context(std::function<C(const ServerState&)> want) {
  return [want](const std::any& value, const ServerState& state) {
    const C* got = std::any_cast<C>(&value);
    ASSERT_NE(got, nullptr);
    EXPECT_TRUE(*got == want(state));
  };
}

TEST_F(DispatchTest, TableRoutesEveryMethodToItsKindAndExtraInput) {
  using namespace spawn_kinds;
  using H = HoldScope;
  // Set before the dispatching, since the extra inputs are made from the state when a request is
  // dispatched. The mixed values show that the options are passed on and not replaced by one
  // default.
  state.inlay_hints = InlayHintOptions{true, false, true};
  state.client_select_reason = true;
  const auto register_cache = expect_context<RegisterCache>([](const ServerState& s) { return s.register_top_cache; });
  const auto token_cache = expect_context<TokenCache>([](const ServerState& s) { return s.semantic_tokens; });
  // Two pairs of methods share a kind. Definition and declaration differ only in the method name
  // they carry; subtypes and supertypes differ in the direction given as extra input, so that
  // direction is the only thing that tells their jobs apart.
  const std::vector<Want> wants = {
      spawn("zandrel/tree", kTree, H::All, Route::Spawn, register_cache),
      spawn("zandrel/status", kStatus, H::All),
      spawn("zandrel/locate", kLocate, H::All),
      inline_route("zandrel/rebuild"),
      spawn("workspace/symbol", kWorkspaceSymbol, H::All),
      spawn("zandrel/checksOf", kChecksOf, H::All),
      spawn("zandrel/findFile", kFindFile, H::All),
      inline_route("zandrel/lintRules"),
      spawn("zandrel/component", kComponent, H::All),
      spawn("zandrel/structure", kStructure, H::Document),
      spawn("textDocument/hover", kHover, H::Document),
      spawn("zandrel/serverInfo", kServerInfo, H::Never),
      spawn("zandrel/designTops", kDesignTops, H::All),
      spawn("zandrel/registerAt", kRegisterAt, H::All, Route::Spawn, register_cache),
      spawn("zandrel/accessesOf", kAccessesOf, H::All),
      spawn("zandrel/debug/fail", kDebugFail, H::Document),
      spawn("textDocument/rename", kRename, H::All),
      spawn("zandrel/expandMacro", kExpandMacro, H::Document),
      spawn("zandrel/buildConfigs", kBuildConfigs, H::Never, Route::OwnSpawn,
            [](const std::any& value, const ServerState&) {
              // Both values come from the current world's project, as build() set them up: the
              // root "/w" and the path of its build file.
              const auto* got = std::any_cast<BuildConfigsContext>(&value);
              ASSERT_NE(got, nullptr);
              EXPECT_EQ(got->root, std::optional<std::string>("/w"));
              EXPECT_EQ(got->build_file, std::optional<std::string>("/w/.zandrel/default.build"));
            }),
      spawn("zandrel/compiledFiles", kCompiledFiles, H::All),
      spawn("textDocument/inlayHint", kInlayHint, H::Document, Route::Spawn,
            expect_context<InlayHintOptions>([](const ServerState&) { return InlayHintOptions{true, false, true}; })),
      spawn("typeHierarchy/subtypes", kTypeHierarchy, H::All, Route::Spawn,
            expect_context<TypeHierarchyDirection>(
                [](const ServerState&) { return TypeHierarchyDirection::Subtypes; })),
      spawn("zandrel/registerFields", kRegisterFields, H::All, Route::Spawn, register_cache),
      spawn("zandrel/compileContext", kCompileContext, H::All),
      spawn("zandrel/includingFiles", kIncludingFiles, H::All),
      spawn("textDocument/completion", kCompletion, H::Document),
      spawn("textDocument/definition", kDefinition, H::Document, Route::OwnSpawn),
      spawn("textDocument/references", kReferences, H::All),
      inline_route("textDocument/formatting"),
      spawn("textDocument/codeAction", kCodeAction, H::Document, Route::Spawn,
            [](const std::any& value, const ServerState& state) {
              const auto* got = std::any_cast<CodeActionContext>(&value);
              ASSERT_NE(got, nullptr);
              EXPECT_TRUE(got->select_reason);
              // Lint is on unless the editor turns it off.
              ASSERT_NE(state.lint_state, nullptr);
              // The same store object as the publisher's, so code actions see the findings the
              // publisher keeps.
              EXPECT_EQ(got->lint_store, state.lint_state->store);
              EXPECT_NE(got->lint_store, nullptr);
            }),
      spawn("zandrel/designHierarchy", kDesignHierarchy, H::All),
      spawn("zandrel/compileContexts", kCompileContexts, H::Document),
      spawn("textDocument/declaration", kDefinition, H::Document, Route::OwnSpawn),
      spawn("typeHierarchy/supertypes", kTypeHierarchy, H::All, Route::Spawn,
            expect_context<TypeHierarchyDirection>(
                [](const ServerState&) { return TypeHierarchyDirection::Supertypes; })),
      spawn("textDocument/foldingRange", kFoldingRange, H::Document),
      inline_route("textDocument/documentLink"),
      inline_route("zandrel/setCompileContext"),
      spawn("textDocument/signatureHelp", kSignatureHelp, H::Document),
      spawn("textDocument/prepareRename", kPrepareRename, H::Document),
      spawn("textDocument/typeDefinition", kTypeDefinition, H::Document),
      spawn("textDocument/implementation", kImplementation, H::All),
      spawn("textDocument/documentSymbol", kDocumentSymbol, H::Document),
      spawn("callHierarchy/incomingCalls", kIncomingCalls, H::All),
      spawn("callHierarchy/outgoingCalls", kOutgoingCalls, H::Document),
      inline_route("textDocument/rangeFormatting"),
      spawn("zandrel/verificationHierarchy", kVerificationHierarchy, H::All),
      spawn("textDocument/documentHighlight", kDocumentHighlight, H::Document),
      inline_route("zandrel/restoreCompileContexts"),
      spawn("textDocument/semanticTokens/full", kSemanticTokens, H::Document, Route::Spawn, token_cache),
      spawn("textDocument/prepareTypeHierarchy", kPrepareTypeHierarchy, H::Document),
      spawn("textDocument/prepareCallHierarchy", kPrepareCallHierarchy, H::Document),
      spawn("textDocument/semanticTokens/full/delta", kSemanticTokensDelta, H::Document, Route::Spawn, token_cache),
  };
  // The equal counts close the test in both directions: each wanted method is looked up in the
  // table below, and with 52 on either side the table has no room for one that is not listed here.
  // A new method therefore needs a new row and both numbers raised.
  ASSERT_EQ(wants.size(), 52u);
  ASSERT_EQ(method_table().size(), 52u);
  for (std::size_t i = 0; i < wants.size(); ++i) {
    const Want& want = wants[i];
    SCOPED_TRACE(want.method);
    const auto route = std::find_if(method_table().begin(), method_table().end(),
                                    [&](const MethodRoute& r) { return r.method == want.method; });
    ASSERT_NE(route, method_table().end());
    EXPECT_EQ(route->route, want.route);
    if (want.route == Route::Dispatch) continue;  // answered at dispatch: tested below
    EXPECT_EQ(want.kind_hold, want.hold);
    // Emptied for each method, so that the size check below is about this dispatch alone.
    spawns.clear();
    // The default empty params are enough because the fake spawner does not decode them.
    dispatch(static_cast<std::int64_t>(i), std::string(want.method));
    ASSERT_EQ(spawns.size(), 1u);
    EXPECT_EQ(spawns[0].method, want.method);
    EXPECT_EQ(spawns[0].kind, want.kind);
    want.context(spawns[0].context, state);
  }
  EXPECT_TRUE(sent().empty()) << "spawned requests are answered by their jobs";
}

// Joins the dispatcher to the real spawner: the first request is refused while its params are
// decoded, the second is registered and started.
TEST_F(DispatchTest, TheRealSpawnerRegistersAndRefusesAsItsKindSays) {
  set_dispatch_hooks({});  // the real spawner, with the job body replaced
  // Shared with the body because the body runs on a worker: the counter lives as long as either
  // side needs it, and it is atomic because the test reads it while the worker may be writing.
  auto started = std::make_shared<std::atomic<int>>(0);
  set_request_job_body([started](RequestTask task) {
    if (task.job->method == "textDocument/declaration") ++*started;
  });
  // Definition does not take an array, so this gets the invalid-params code -32602 and leaves no
  // entry behind.
  dispatch(1, "textDocument/definition", json::array{});  // not an object
  const auto refused = answers();
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].at("error").at("code"), -32602);
  EXPECT_TRUE(state.in_flight->tokens.empty());

  dispatch(2, "textDocument/declaration", at("file:///w/none.sv", 0, 0));
  // The entry stays after the job has run, as the body set above only counts and does not remove
  // it. The check therefore does not depend on the worker's speed.
  EXPECT_EQ(state.in_flight->tokens.size(), 1u);
  // Polls for at most 500 times 10 ms, about 5 seconds, and stops as soon as the job has been
  // counted.
  for (int i = 0; i < 500 && started->load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(started->load(), 1);
  set_request_job_body({});
}

// ---- Unhandled methods and the file-operation prefix -----------------------------------

TEST_F(DispatchTest, UnknownMethodsAndFileOperations) {
  // The prefix must match exactly, with its case and its final slash, and is removed as often as
  // it repeats: "zandrel/fs/zandrel/fs/stat" becomes "stat". An empty operation still goes to the
  // file job, which has to deal with it. Other methods are matched whole, so a different case or a
  // trailing space makes them unknown.
  const struct {
    std::string_view method;
    std::optional<std::string_view> operation;  // none: refused as unhandled
  } cases[] = {
      {"zandrel/fs/readFile", "readFile"},
      {"zandrel/fs/zandrel/fs/stat", "stat"},
      {"zandrel/fs/", ""},
      {"zandrel/fs", std::nullopt},
      {"textdocument/hover", std::nullopt},
      {"textDocument/onTypeFormatting", std::nullopt},
      {"Zandrel/fs/stat", std::nullopt},
      {"zandrel/tree ", std::nullopt},
  };
  std::int64_t id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    fs_calls.clear();
    dispatch(++id, std::string(c.method));
    const auto out = answers();
    if (c.operation) {
      ASSERT_EQ(fs_calls.size(), 1u);
      EXPECT_EQ(fs_calls[0].operation, *c.operation);
      // The id has to travel with the job, since the dispatcher itself sends no answer for a file
      // operation.
      EXPECT_EQ(fs_calls[0].id, RequestId(id));
      EXPECT_TRUE(out.empty());
    } else {
      EXPECT_TRUE(fs_calls.empty());
      ASSERT_EQ(out.size(), 1u);
      EXPECT_EQ(out[0].at("id"), id);
      // The JSON-RPC code for a method that is not found, with the method repeated in the text
      // just as the client wrote it.
      EXPECT_EQ(out[0].at("error").at("code"), -32601);
      EXPECT_EQ(out[0].at("error").at("message").as_string(), fmt::format("unhandled method {}", c.method));
    }
    EXPECT_TRUE(spawns.empty());
  }
  EXPECT_TRUE(state.in_flight->tokens.empty());
}

// ---- The build-document pre-check -------------------------------------------------------

struct BuildDocumentTest : DispatchTest {
  // One open build document at version 4, whose last recorded check number is 2. It is stored
  // under the URI that ide::file_url makes from the path, and has no check result until
  // check_result() gives it one.
  BuildDocumentTest() {
    BuildDocument doc;
    doc.path = "/w/a.build";
    doc.text = std::make_shared<const std::string>("-f list.f\n");
    doc.version = 4;
    doc.check_number = 2;
    state.build_documents.emplace(ide::file_url("/w/a.build"), std::move(doc));
  }
  // Stores a finished check of the given version on the only document. It counts as current only
  // when that version equals the document's, which is 4.
  void check_result(std::int32_t version) {
    auto result = std::make_shared<BuildFileResult>();
    result->version = version;
    state.build_documents.begin()->second.last_check = std::move(result);
  }
};

// Requests for SystemVerilog features make no sense on a build document, so they get null without
// a job. The pre-check comes before the method table: onTypeFormatting, which the table does not
// know, gets null here too and not an error.
TEST_F(BuildDocumentTest, OtherMethodsAnswerNullAtOnceWithoutRegistering) {
  // The key is the URI made a path and the path made a URI again.
  const std::string written = "file:///w/%61.build";
  std::int64_t id = 0;
  for (std::string_view method : {"textDocument/completion", "textDocument/formatting",
                                  "textDocument/onTypeFormatting", "textDocument/definition"}) {
    SCOPED_TRACE(method);
    dispatch(++id, std::string(method), at(written, 0, 2));
    const auto out = answers();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].at("id"), id);
    EXPECT_TRUE(out[0].at("result").is_null());
    EXPECT_FALSE(out[0].contains("error"));
  }
  EXPECT_TRUE(spawns.empty());
  EXPECT_TRUE(format_jobs.empty());
  EXPECT_TRUE(state.in_flight->tokens.empty());

  // Elsewhere on-type formatting is unknown and completion is spawned.
  dispatch(10, "textDocument/onTypeFormatting", at("file:///w/b.build"));
  // The same method on a path that is not an open build document goes on to the table and is
  // refused there.
  EXPECT_EQ(answers().at(0).at("error").at("code"), -32601);
  dispatch(11, "textDocument/completion", at("file:///w/b.build"));
  EXPECT_EQ(spawns.size(), 1u);
  // Methods outside the textDocument/ family never take the pre-check.
  dispatch(12, "zandrel/compileContexts", at(written));
  // The same build document, yet this request is spawned: one spawn came from the completion above
  // and one from this line.
  EXPECT_EQ(spawns.size(), 2u);
}

// A result for version 3 says nothing about the text at version 4, so hover has to wait for a new
// check. Two equal requests start two jobs, as neither joins the other's.
TEST_F(BuildDocumentTest, HoverWithoutACurrentCheckStartsOneCheckPerRequest) {
  check_result(3);  // made for an older version
  dispatch(1, "textDocument/hover", at("file:///w/a.build", 0, 1));
  dispatch(2, "textDocument/hover", at("file:///w/a.build", 0, 1));
  EXPECT_TRUE(sent().empty());
  ASSERT_EQ(build_file_calls.size(), 2u);
  for (const auto& call : build_file_calls) {
    EXPECT_EQ(call.method, "textDocument/hover");
    ASSERT_TRUE(call.input);
    EXPECT_EQ(call.input->path, "/w/a.build");
    EXPECT_EQ(call.input->version, 4);
    // Compares the shared pointers, so the job must get the very text object of the document and
    // not a copy with equal content.
    EXPECT_EQ(call.input->text, state.build_documents.begin()->second.text) << "the document's own text";
  }
  // Still 2 as the fixture set it, so these checks leave the numbering alone.
  EXPECT_EQ(state.build_documents.begin()->second.check_number, 2u) << "the dispatcher records no check number";
  EXPECT_TRUE(spawns.empty());
  EXPECT_TRUE(state.in_flight->tokens.empty());
}

TEST_F(BuildDocumentTest, HelpWithACurrentCheckIsAnsweredFromIt) {
  // Version 4 is the document's own, so the stored result can be used and no job is needed.
  check_result(4);
  dispatch(1, "textDocument/documentLink", json::object{{"textDocument", {{"uri", "file:///w/a.build"}}}});
  const auto out = answers();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].at("result"), "textDocument/documentLink from check of version 4");
  EXPECT_TRUE(build_file_calls.empty());
}

TEST_F(BuildDocumentTest, BuildFileRequestNeedsAnEntryAndRecordsNonZeroChecks) {
  project::BuildVariables env{{"A", "1"}};
  // The request is made from the open document's text, so a URI without an entry gives nothing to
  // check.
  EXPECT_FALSE(build_file_request(state, "file:///w/other.build", env, 9));
  // Check number 0 asks for a check without recording it: the stored number stays 2. The 7 further
  // down is recorded.
  auto zero = build_file_request(state, ide::file_url("/w/a.build"), env, 0);
  ASSERT_TRUE(zero);
  EXPECT_EQ(state.build_documents.begin()->second.check_number, 2u);
  EXPECT_EQ(zero->environment, env);
  // A build file outside any ".zandrel" folder is read from the workspace
  // folder, with its problems.
  EXPECT_TRUE(zero->context.keep_problems);
  EXPECT_EQ(zero->context.root, "/w");
  EXPECT_FALSE(zero->context.entry);
  auto seven = build_file_request(state, ide::file_url("/w/a.build"), env, 7);
  ASSERT_TRUE(seven);
  EXPECT_EQ(state.build_documents.begin()->second.check_number, 7u);
}

// ---- Completion and signature help while edits wait -------------------------------------

struct PendingTextTest : DispatchTest {
  FileId file{};
  // The order makes the situation: the world is built from the old text, then the store gets the
  // new one, and the file is marked as unapplied. The analysed text has "int x;" where the editor
  // has "int xy;".
  PendingTextTest() {
    file = open("/w/a.sv", std::string(kSource));
    open("/w/b.sv", "module b; endmodule\n");
    build({"/w/a.sv", "/w/b.sv"});
    // The editor changes line 2 after the snapshot was made.
    std::string edited(kSource);
    edited.replace(edited.find("int x;"), 6, "int xy;");
    open("/w/a.sv", edited);
    state.edits.unapplied_edits = {{file, 1}};
    edit_region = [](std::string_view, std::string_view, std::uint32_t line) -> std::optional<EditRegion> {
      if (line != 2) return std::nullopt;
      return EditRegion{31, 10, "    int xy;"};
    };
  }
  // Character 9 is between `x` and `y` of "    int xy;", so the text before the cursor is "    int
  // x".
  message::Request completion(std::uint32_t character = 9) {
    return Request{RequestId(1), "textDocument/completion", at("file:///w/a.sv", 2, character)};
  }
};

// When the only unapplied edit lies in one line of a body, and the cursor is on that line,
// completion need not wait: it is answered from the old snapshot together with the editor's text
// of the line.
TEST_F(PendingTextTest, OneEditedLineInABodyGivesTheEditorsLine) {
  // Has to exist before the call whose message it should catch, and at debug level.
  zandrel::testing::LogCapture logs(logging::Level::Debug);
  const auto context = pending_text_context(state, completion());
  ASSERT_TRUE(context);
  EXPECT_EQ(context->prefix, "    int x");
  EXPECT_EQ(context->file, file);
  EXPECT_EQ(context->line_start, 31u);
  // Compares addresses, so the context must share the store's text and not copy it.
  EXPECT_EQ(context->text.get(), state.vfs->load_text(file, true)->first.get()) << "the store's text itself";
  ASSERT_EQ(scanned.size(), 2u);
  EXPECT_EQ(scanned[0], kSource) << "the analysed text";
  EXPECT_NE(scanned[1], kSource) << "the editor text";
  const std::string want = fmt::format("textDocument/completion: answered from revision {} with the editor's line 3",
                                       snapshot_revision(*state.world));
  const auto lines = logs.lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const auto& l) { return l.message == want; })) << want;

  // Through the dispatcher: the edited kinds with the context.
  dispatch(5, "textDocument/completion", at("file:///w/a.sv", 2, 9));
  dispatch(6, "textDocument/signatureHelp", at("file:///w/a.sv", 2, 9));
  ASSERT_EQ(spawns.size(), 2u);
  // Each of the two methods has an edited kind of its own beside its plain one; the dispatcher
  // takes it whenever pending_text_context() gives a context.
  EXPECT_EQ(spawns[0].kind, &spawn_kinds::kCompletionPending);
  EXPECT_EQ(spawns[1].kind, &spawn_kinds::kSignatureHelpPending);
  EXPECT_EQ(std::any_cast<PendingTextContext>(spawns[0].context).prefix, "    int x");
}

// Each row breaks a single condition of the shortcut, so a row that fails names the condition that
// is no longer checked.
TEST_F(PendingTextTest, EachConditionFallsBackToThePlainKind) {
  const FileId other = *state.vfs->lookup("/w/b.sv");
  const struct {
    std::string_view why;
    // Gets the test and the request's params, because a condition may depend on either the
    // server's state or the request.
    std::function<void(PendingTextTest&, json::object&)> change;
  } cases[] = {
      {"unknown document", [](auto&, json::object& p) { p["textDocument"] = json::object{{"uri", "file:///w/z.sv"}}; }},
      {"a build runs", [](auto& t, json::object&) { t.state.build.running = true; }},
      {"a parked world", [](auto& t, json::object&) { t.state.build.parked_world = t.state.world; }},
      {"two edited files", [other](auto& t, json::object&) { t.state.edits.unapplied_edits[other] = 2; }},
      {"another edited file", [other](auto& t, json::object&) { t.state.edits.unapplied_edits = {{other, 1}}; }},
      {"no position", [](auto&, json::object& p) { p.erase("position"); }},
      {"a position that does not decode", [](auto&, json::object& p) { p["position"] = "2:9"; }},
      {"an edit beyond the line", [](auto& t, json::object&) { t.edit_region = nullptr; }},
      {"an edit outside any body", [](auto& t, json::object&) { t.within_body = false; }},
  };
  // The rows change the state and the scans in place, so the good values are saved here and put
  // back before each row. A row that changes something else needs it restored in the loop as well.
  const auto region = edit_region;
  const auto edits = state.edits.unapplied_edits;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    state.build.running = false;
    state.build.parked_world.reset();
    state.edits.unapplied_edits = edits;
    edit_region = region;
    within_body = true;
    spawns.clear();
    Request request = completion();
    // Shows that the shortcut is open before the change, so the refusal after it can only come
    // from this row.
    ASSERT_TRUE(pending_text_context(state, request)) << "the unchanged request takes the edited kind";
    c.change(*this, request.params.as_object());
    EXPECT_FALSE(pending_text_context(state, request));
    // The second half repeats the row through the dispatcher: the request is not lost but spawned
    // with the plain kind, which waits for the update.
    dispatch(1, "textDocument/completion", request.params);
    ASSERT_EQ(spawns.size(), 1u);
    EXPECT_EQ(spawns[0].kind, &spawn_kinds::kCompletion);
  }
}

// The server's own scans over a unit with a function body and continuous
// assignments.
struct OwnScansTest : DispatchTest {
  static constexpr std::string_view kUnit =
      "module acc #(parameter int W = 8) (input logic [W-1:0] d, output logic [W-1:0] q);\n"
      "  logic [W-1:0] r;\n"
      "  assign q = r;\n"
      "  function automatic int twice(int a);\n"
      "    int t;\n"
      "    t = a + a;\n"
      "    return t;\n"
      "  endfunction\n"
      "endmodule\n";
  FileId file{};
  // Marks the file as unapplied although the text is not changed yet; the tests write the edited
  // text afterwards.
  OwnScansTest() {
    file = open("/w/acc.sv", std::string(kUnit));
    build({"/w/acc.sv"});
    state.edits.unapplied_edits = {{file, 1}};
  }
  // Starts from kUnit each time, so edits do not pile up. The server's scans are passed
  // explicitly, because the fixture's hooks still hold the fake ones.
  std::optional<PendingTextContext> after_edit(std::string_view from, std::string_view to, std::uint32_t line,
                                               std::uint32_t character) {
    std::string edited(kUnit);
    edited.replace(edited.find(from), from.size(), to);
    open("/w/acc.sv", edited);
    const Request request{RequestId(1), "textDocument/completion", at("file:///w/acc.sv", line, character)};
    return pending_text_context(state, request, default_pending_text_scans());
  }
};

TEST_F(OwnScansTest, AnEditInsideTheFunctionBodyIsAnsweredFromTheSnapshot) {
  // Column 14 is the end of "    t = a + ab", just after the typed `b`, so the prefix holds the
  // whole new name.
  const auto context = after_edit("t = a + a;", "t = a + ab;", 5, 14);
  ASSERT_TRUE(context);
  EXPECT_EQ(context->prefix, "    t = a + ab");
  // The edit lies after the start of its line, so the offset found in the old text is right for
  // the editor's text too.
  EXPECT_EQ(context->line_start, kUnit.find("    t = a + a;"));
  EXPECT_EQ(context->file, file);
}

TEST_F(OwnScansTest, AnEditOfAContinuousAssignmentWaits) {
  // The edit stays on one line here as well, but the line belongs to no body, so the old snapshot
  // cannot be used for it.
  EXPECT_FALSE(after_edit("assign q = r;", "assign q = rr;", 2, 15));
}

// Through the dispatcher with the server's own scans: one identifier
// character typed inside the function body is answered from the snapshot
// (and logged); a typed ";", a line break or an edit of a continuous
// assignment takes the plain kinds, which wait for the update.
TEST_F(OwnScansTest, TheDispatcherPicksTheKindFromTheEditorsLine) {
  // Only the spawner is replaced. The scans are left unset, so the dispatcher uses the server's
  // own. The base fixture's destructor clears these hooks too.
  DispatchHooks own;
  own.spawn = [this](ServerState&, Request request, const void* kind, std::any context) {
    spawns.push_back({request.method, kind, std::move(context)});
  };
  set_dispatch_hooks(std::move(own));
  const struct {
    std::string_view why, from, to;
    std::uint32_t line, character;
    bool pending;
  } cases[] = {
      {"an identifier character", "t = a + a;", "t = a + ab;", 5, 14, true},
      {"a semicolon", "t = a + a;", "t = a + a;;", 5, 15, false},
      {"a line break", "t = a + a;", "t = a + a;\n    ", 6, 4, false},
      {"a continuous assignment", "assign q = r;", "assign q = rr;", 2, 15, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    std::string edited(kUnit);
    edited.replace(edited.find(c.from), c.from.size(), c.to);
    open("/w/acc.sv", edited);
    // Made anew for each row, so that a message from an earlier row cannot count for this one.
    zandrel::testing::LogCapture logs(logging::Level::Debug);
    spawns.clear();
    dispatch(1, "textDocument/completion", at("file:///w/acc.sv", c.line, c.character));
    dispatch(2, "textDocument/signatureHelp", at("file:///w/acc.sv", c.line, c.character));
    ASSERT_EQ(spawns.size(), 2u);
    // The two kind objects have different types, so both addresses are cast to one pointer type
    // before the conditional can choose between them.
    EXPECT_EQ(spawns[0].kind, c.pending ? static_cast<const void*>(&spawn_kinds::kCompletionPending)
                                        : static_cast<const void*>(&spawn_kinds::kCompletion));
    EXPECT_EQ(spawns[1].kind, c.pending ? static_cast<const void*>(&spawn_kinds::kSignatureHelpPending)
                                        : static_cast<const void*>(&spawn_kinds::kSignatureHelp));
    // Matches the completion request only; the signature help dispatched with it logs under its
    // own method name.
    const auto lines = logs.matching("textDocument/completion: answered from revision");
    if (c.pending) {
      EXPECT_EQ(lines, std::vector<std::string>{fmt::format(
                           "textDocument/completion: answered from revision {} with the editor's line {}",
                           snapshot_revision(*state.world), c.line + 1)});
      EXPECT_EQ(std::any_cast<PendingTextContext>(spawns[0].context).prefix, "    t = a + ab");
    } else {
      // A request that takes the plain kind must not claim in the log that it was answered from
      // the snapshot.
      EXPECT_TRUE(lines.empty());
    }
  }
}

TEST(PrefixToColumnTest, CutsAtUtf16Columns) {
  // Columns count UTF-16 units while the text is UTF-8. The four-byte character takes columns 1
  // and 2, so column 3 is just after it and column 4 is after the `b`. The literals are split
  // before "b" because it would otherwise be read as another digit of the hex escape.
  const struct {
    std::string_view line;
    std::uint32_t column;
    std::string_view want;
  } cases[] = {
      {"abc", 0, ""},
      {"abc", 2, "ab"},
      {"abc", 3, "abc"},
      {"abc", 99, "abc"},  // past the end: the whole line
      {"a\xF0\x9F\x98\x80" "b", 1, "a"},
      {"a\xF0\x9F\x98\x80" "b", 2, "a\xF0\x9F\x98\x80"},  // inside the pair: the pair
      {"a\xF0\x9F\x98\x80" "b", 3, "a\xF0\x9F\x98\x80"},
      {"a\xF0\x9F\x98\x80" "b", 4, "a\xF0\x9F\x98\x80" "b"},
      {"\xC3\xA9x", 1, "\xC3\xA9"},  // two bytes, one unit
  };
  for (const auto& c : cases) {
    EXPECT_EQ(prefix_to_column(c.line, c.column), c.want) << c.line << " @" << c.column;
  }
}

}  // namespace
}  // namespace zandrel::server
