// Server start: what the handshake answers and what the state holds after it
// (root, first snapshot, network hosts, settings and client flags).
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <fstream>
#include <sstream>

#include "server/server_test_support.h"
#include "support/log_capture.h"

namespace zandrel::server {
namespace {

namespace json = boost::json;
using namespace testing;
using lint_pub::Ruleset;

// Runs start over a queued handshake; the answers stay in the wire.
Result<ServerState> start_with(Wire& wire, json::value params) {
  // The handshake has to be queued before start is called: start reads it on this same thread, so
  // nothing could send it later.
  wire.handshake(std::move(params));
  return start(wire.server, {});
}

// A handshake with plain parameters: one answer goes out, and every start value is checked against
// its default.
TEST(ServerStartTest, AnswersTheCapabilitiesAndBuildsTheFirstSnapshot) {
  // start changes the host list that netpath reads through free functions, not through the state.
  // The guard is declared first, so it outlives the wire and the state.
  HostListGuard hosts;
  Wire wire;
  auto state = start_with(wire, init_params());
  ASSERT_TRUE(state) << state.error();
  auto answers = wire.drain();
  // Only the initialize request is answered; the notification that completes the handshake gets no
  // response. This must be an ASSERT, because the next line indexes the list.
  ASSERT_EQ(answers.size(), 1u);
  const auto& response = std::get<Response>(answers[0]);
  EXPECT_EQ(response.id, RequestId(1));
  EXPECT_EQ(response.result, initialize_result());

  // No root: the empty project stands at "/".
  EXPECT_EQ(state->root, std::nullopt);
  ASSERT_TRUE(state->world);
  EXPECT_EQ(state->world->project->root, "/");
  EXPECT_TRUE(state->world->project->project.invocations.empty());
  EXPECT_EQ(state->world->vfs, state->vfs);

  // Start values of the table.
  EXPECT_EQ(state->build.progress_token, "zandrel-build");
  // The single drained answer was a response, so start has sent no request of its own and the
  // first number is still free.
  EXPECT_EQ(state->next_request_number, 1u);
  EXPECT_EQ(state->revision, 0u);
  EXPECT_FALSE(state->build.running);
  EXPECT_TRUE(state->format_settings.is_null());
  EXPECT_EQ(state->lint_settings, lint_pub::LintClientSettings{});
  EXPECT_EQ(state->inlay_hints, InlayHintOptions{});
  EXPECT_EQ(state->announced_build_file, AnnouncedBuildFile{});
  EXPECT_EQ(state->build.finished, FinishedBuild{});
  // The pointers have different types; casting each to const void* lets one loop check that start
  // has filled them all.
  for (const void* shared : {static_cast<const void*>(state->lint_state.get()), static_cast<const void*>(state->diagnostics_ledger.get()),
                             static_cast<const void*>(state->semantic_tokens.get()),
                             static_cast<const void*>(state->register_top_cache.get()), static_cast<const void*>(state->in_flight.get()),
                             static_cast<const void*>(state->hooks.get())})
    EXPECT_NE(shared, nullptr);
  EXPECT_TRUE(state->events);
  EXPECT_TRUE(state->edits.update_jobs);
  // Less-or-equal, because two clock readings taken close together may be the same.
  EXPECT_LE(state->build.started_at, state->build.progress_logged_at);
}

// The first case gives both a folder and a rootUri, and the folder wins. An empty folder list
// counts as none, so the second case falls through to /r. The third has only rootPath, which is a
// plain path and not a URI.
TEST(ServerStartTest, TheRootComesFromFoldersThenRootUriThenRootPath) {
  HostListGuard hosts;
  struct Case {
    const char* members;
    std::optional<std::string> root;
  };
  const Case cases[] = {
      {R"({"workspaceFolders": [{"uri": "file:///ws/a", "name": "a"}], "rootUri": "file:///r"})", "/ws/a"},
      {R"({"workspaceFolders": [], "rootUri": "file:///r"})", "/r"},
      {R"({"rootPath": "/p"})", "/p"},
  };
  for (const auto& c : cases) {
    json::object params = init_params();
    const json::value members = json::parse(c.members);
    // Assigning by key adds the member or replaces the one init_params supplied, so each case
    // states only what it changes.
    for (const auto& m : members.as_object()) params[m.key()] = m.value();
    // Each case needs its own wire, since a start uses up the handshake queued on it.
    Wire wire;
    auto state = start_with(wire, params);
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(state->root, c.root) << c.members;
    EXPECT_EQ(state->world->project->root, *c.root) << c.members;
  }
}

// A uncHosts array sets the list: "Build01" is logged as written but allowed as build01, and the
// number 3 is dropped. Any other non-null value, such as a string, gives an empty list that is
// still logged. A missing or null setting allows just the host of a network root (srv for
// \\srv\share\p) and logs nothing.
TEST(ServerStartTest, NetworkHostsFollowTheSettingAndTheRoot) {
  HostListGuard hosts;
  using Hosts = std::vector<std::string>;
  struct Case {
    const char* name;
    json::value options;  // null: no initialization options
    // A null pointer means the case sets no rootPath.
    const char* root_path;
    std::optional<std::string> logged;  // the list in the log line; none: no line
    Hosts allowed;
    std::vector<std::string> refused;  // paths whose host is refused
    std::vector<std::string> admitted;
  };
  const Case cases[] = {
      {"array", json::parse(R"({"uncHosts": ["Build01", 3]})"), nullptr, R"(["Build01"])", Hosts{"build01"},
       {"\\\\other\\x"}, {"\\\\BUILD01\\s\\x", "/local/x"}},
      {"string", json::parse(R"({"uncHosts": "Build01"})"), nullptr, "[]", Hosts{}, {"\\\\build01\\s\\x"}, {}},
      {"none, network root", json::object{}, "\\\\srv\\share\\p", std::nullopt, Hosts{"srv"}, {"\\\\other\\x"},
       {"\\\\srv\\share\\y"}},
      {"null, network root", json::parse(R"({"uncHosts": null})"), "\\\\srv\\share\\p", std::nullopt, Hosts{"srv"},
       {"\\\\other\\x"}, {"\\\\srv\\share\\y"}},
      {"no options, local root", nullptr, "/home/p", std::nullopt, Hosts{}, {"\\\\srv\\share\\y"}, {"/home/p/x"}},
  };
  for (const auto& c : cases) {
    // The capture must exist before start runs, as the line is logged during start. Making one per
    // case keeps the line count to that case.
    zandrel::testing::LogCapture logs(logging::Level::Info);
    json::object params = init_params(c.options);
    if (c.root_path != nullptr) params["rootPath"] = c.root_path;
    Wire wire;
    auto state = start_with(wire, params);
    ASSERT_TRUE(state) << state.error();
    auto lines = logs.matching("network hosts allowed: ");
    if (c.logged) {
      ASSERT_EQ(lines.size(), 1u) << c.name;
      EXPECT_EQ(lines[0], "network hosts allowed: " + *c.logged) << c.name;
    } else {
      EXPECT_TRUE(lines.empty()) << c.name;
    }
    // An empty list is not the same as no list: the cases with Hosts{} expect a present optional
    // holding nothing.
    EXPECT_EQ(netpath::allowed_hosts(), std::optional<Hosts>(c.allowed)) << c.name;
    // forbidden_host_of gives a value only for a refused host. BUILD01 passes against build01, so
    // letter case does not matter, and a local path passes whatever the list holds.
    for (const auto& p : c.refused) EXPECT_TRUE(netpath::forbidden_host_of(p).has_value()) << c.name << " " << p;
    for (const auto& p : c.admitted) EXPECT_FALSE(netpath::forbidden_host_of(p).has_value()) << c.name << " " << p;
  }
}

// Good members are mixed with ones of the wrong type, to show that a bad member is dropped alone
// and its neighbours still count.
TEST(ServerStartTest, ReadsSettingsAndFlagsFromTheOptionsAndCapabilities) {
  HostListGuard hosts;
  zandrel::testing::LogCapture logs(logging::Level::Info);
  const json::value options = json::parse(R"({
    "buildFile": "proj.build", "env": {"SECRET_KEY": "hunter2"}, "maxProblems": 7,
    "inlayHints": {"ports": false, "arguments": "no"},
    "format": {"indent": 3},
    "lint": {"enable": false, "rulesets": ["wuxo", 3]},
    "clientCommands": ["zandrel.lint.selectReason"]})");
  const json::value caps = json::parse(R"({"window": {"workDoneProgress": true},
    "workspace": {"workspaceEdit": {"documentChanges": true}, "inlayHint": {"refreshSupport": true}}})");
  json::object params = init_params(options, caps);
  params["rootUri"] = "file:///w";
  Wire wire;
  auto state = start_with(wire, params);
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(state->settings.build_file, "proj.build");
  EXPECT_EQ(state->settings.max_problems, 7u);
  EXPECT_EQ(state->settings.env.at("SECRET_KEY"), "hunter2");
  // Only ports is off: "arguments" holds a string and so keeps its default of true, and parameters
  // is not given.
  EXPECT_EQ(state->inlay_hints, (InlayHintOptions{false, true, true}));
  // The format object is kept as the client's JSON, so it is compared in serialized form.
  EXPECT_EQ(json::serialize(state->format_settings), R"({"indent":3})");
  // The ruleset name "wuxo" becomes Ruleset::Wuxo, and the 3 beside it is skipped.
  EXPECT_EQ(state->lint_settings, (lint_pub::LintClientSettings{false, std::vector<Ruleset>{Ruleset::Wuxo}}));
  EXPECT_TRUE(state->client_select_reason);
  EXPECT_TRUE(state->client_flags.work_done_progress);
  EXPECT_TRUE(state->client_flags.document_changes);
  EXPECT_TRUE(state->client_flags.inlay_hint_refresh);
  // Capabilities the client does not mention stay false.
  EXPECT_FALSE(state->client_flags.watch_registration);
  EXPECT_FALSE(state->client_flags.semantic_tokens_refresh);

  auto lines = logs.matching("workspace root: ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("workspace root: Some(\"/w\"); settings: ")) << lines[0];
  // The settings line may name an environment variable but must show *** in place of its value, so
  // the name is searched for and the value must be absent.
  EXPECT_NE(lines[0].find("SECRET_KEY"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("***"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].find("hunter2"), std::string::npos) << lines[0];
}

TEST(ServerStartTest, AnEditorsInitializeRequestAsItArrives) {
  HostListGuard hosts;
  zandrel::testing::LogCapture logs(logging::Level::Info);
  std::ifstream file(std::string(ZANDREL_FIXTURES) + "/protocol/initialize.json");
  std::stringstream text;
  text << file.rdbuf();
  // The request is decoded from JSON text, so this test also covers the step from text to message
  // that init_params bypasses.
  Message request = message::decode(text.str());
  ASSERT_TRUE(std::holds_alternative<Request>(request));
  Wire wire;
  wire.send(std::move(request));
  // start reads on after answering initialize and completes only once this notification arrives.
  wire.send(Notification{"initialized", json::object{}});
  auto state = start(wire.server, {});
  ASSERT_TRUE(state) << state.error();
  // The id is spelled as an integer type because a literal 0 also converts to a null pointer, and
  // RequestId takes text as well.
  EXPECT_EQ(std::get<Response>(wire.drain().at(0)).id, RequestId(std::int64_t{0}));
  EXPECT_EQ(state->root, "/home/dev/soc");
  EXPECT_EQ(state->settings.max_problems, 250u);
  EXPECT_EQ(state->settings.uvm_home, "/opt/uvm-1.2/src");
  EXPECT_EQ(state->inlay_hints, (InlayHintOptions{false, true, true}));
  EXPECT_EQ(state->format_settings.at("indentSize"), 3);
  EXPECT_EQ(state->lint_settings.rulesets, (std::vector<Ruleset>{Ruleset::Recommended, Ruleset::Wuxo}));
  EXPECT_TRUE(state->client_select_reason);
  EXPECT_EQ(logs.matching("network hosts allowed: "), std::vector<std::string>{R"(network hosts allowed: ["build01"])"});
  EXPECT_EQ(netpath::allowed_hosts(), (std::optional<std::vector<std::string>>{{"build01"}}));
}

// Wrong shapes never fail the start. Each option is judged alone: in the second case "parameters":
// false takes effect although clientCommands is a string instead of a list. A command name nested
// in an inner list does not count either.
TEST(ServerStartTest, OptionsOfOtherShapesFallBackToDefaults) {
  HostListGuard hosts;
  struct Case {
    const char* options;
    InlayHintOptions hints;
    bool select_reason;
  };
  const Case cases[] = {
      {R"({"inlayHints": 3, "clientCommands": [["zandrel.lint.selectReason"]]})", {}, false},
      {R"({"inlayHints": {"parameters": false}, "clientCommands": "zandrel.lint.selectReason"})",
       {true, false, true}, false},
      {R"({"buildFile": 3, "maxProblems": -1})", {}, false},
  };
  for (const auto& c : cases) {
    Wire wire;
    auto state = start_with(wire, init_params(json::parse(c.options)));
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(state->inlay_hints, c.hints) << c.options;
    EXPECT_EQ(state->client_select_reason, c.select_reason) << c.options;
    EXPECT_EQ(state->settings, Settings{}) << c.options;
  }
}

// The parameters are an array around the object. The client gets error -32602 under its own id
// "a", and start then returns the same message as its error.
TEST(ServerStartTest, UndecodableParametersAreAnsweredThenEndTheServer) {
  HostListGuard hosts;
  Wire wire;
  wire.send(Request{RequestId("a"), "initialize", json::array{json::object{{"capabilities", json::object{}}}}});
  auto state = start(wire.server, {});
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error(), "invalid type: sequence, expected struct InitializeParams");
  EXPECT_EQ(wire.drain_text(), std::vector<std::string>{
                                   R"({"jsonrpc":"2.0","id":"a","error":{"code":-32602,"message":"invalid type: sequence, expected struct InitializeParams"}})"});
}

TEST(ServerStartTest, HandshakeFailuresEndTheServer) {
  HostListGuard hosts;
  {  // the client leaves before initialize
    Wire wire;
    // Dropping the client's sending end makes start see the end of the input rather than wait for
    // a message.
    wire.client_tx.reset();
    EXPECT_FALSE(start(wire.server, {}));
  }
  {  // something other than `initialized` after the result
    Wire wire;
    wire.send(Request{RequestId(1), "initialize", init_params()});
    wire.send(Request{RequestId(2), "textDocument/hover", nullptr});
    auto state = start(wire.server, {});
    ASSERT_FALSE(state);
    // The error must name the method that came in place of the notification, so the log tells what
    // the client sent.
    EXPECT_NE(state.error().find("textDocument/hover"), std::string::npos) << state.error();
  }
}

}  // namespace
}  // namespace zandrel::server
