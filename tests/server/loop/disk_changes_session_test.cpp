// Files the editor does not hold, changed on disk, in whole sessions over an
// in-process connection: a class file that a package includes is edited,
// saved and closed; lines are added to it on disk while it is closed; it is
// rewritten on disk as a branch checkout does. Clients without watchers rely
// on the server's own look at the disk; a client whose watchers report the
// change gets exactly one update for it.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "analysis/ide/ide.h"
#include "project/fs_fixture.h"
#include "server/server_test_support.h"

namespace zandrel::server {
namespace {

namespace json = boost::json;
using namespace testing;
using namespace std::chrono_literals;

constexpr std::string_view kItem =
    "class item;\n"
    "  int count;\n"
    "  function void bump();\n"
    "    count = count + 1;\n"
    "  endfunction\n"
    "endclass\n";

constexpr std::string_view kTop =
    "module top;\n"
    "  import pkt_pkg::*;\n"
    "  item it;\n"
    "  initial begin\n"
    "    it = new();\n"
    "    it.count = 2;\n"
    "    it.bump();\n"
    "  end\n"
    "endmodule\n";

// The class file as a branch that renamed the field has it.
std::string renamed_field(std::string text) {
  for (std::size_t at = text.find("count"); at != std::string::npos; at = text.find("count", at))
    text.replace(at, 5, "total");
  return text;
}

// The 0-based line of the first line holding `needle`.
std::int64_t line_of(std::string_view text, std::string_view needle) {
  const std::size_t at = text.find(needle);
  EXPECT_NE(at, std::string_view::npos) << needle;
  return static_cast<std::int64_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
}

json::object position(const std::string& uri, std::int64_t line, std::int64_t character) {
  return json::object{{"textDocument", {{"uri", uri}}}, {"position", {{"line", line}, {"character", character}}}};
}

// A package that includes a class file, and a module that uses the class.
struct Project {
  zandrel::testing::TempDir dir;
  std::string item = dir / "item.svh";
  std::string top = dir / "top.sv";
  std::string item_uri = ide::file_url(item);
  std::string top_uri = ide::file_url(top);
  Project() {
    dir.file(".zandrel/default.build", "+incdir+.\npkt_pkg.sv\ntop.sv\n");
    dir.file("pkt_pkg.sv", "package pkt_pkg;\n  `include \"item.svh\"\nendpackage\n");
    dir.file("item.svh", kItem);
    dir.file("top.sv", kTop);
  }
};

// One server over the project, run on its own thread, with a count of the
// edit updates it made.
struct Session {
  HostListGuard hosts;
  Wire wire;
  std::shared_ptr<std::atomic<int>> updates = std::make_shared<std::atomic<int>>(0);
  std::thread server;
  Result<void> ended;
  std::int64_t next_id = 2;
  // Answers the server's own requests; an error for a watcher registration
  // when `refuse_watchers`.
  bool refuse_watchers = false;

  Session(const Project& project, json::object capabilities) {
    json::object params = init_params(nullptr, std::move(capabilities));
    params["rootUri"] = ide::file_url(project.dir.path());
    wire.handshake(params);
    ServerHooks hooks;
    hooks.after_update = [count = updates] { ++*count; };
    server = std::thread([this, hooks = std::move(hooks)]() mutable { ended = run(std::move(wire.server), hooks); });
  }
  ~Session() {
    wire.send(Request{RequestId(std::int64_t{1000}), "shutdown", nullptr});
    wire.send(Notification{"exit", nullptr});
    server.join();
    EXPECT_TRUE(ended);
    EXPECT_TRUE(wait_for_background_work(30s));
  }

  // Reads until a message matches, within `limit`.
  std::optional<json::object> until(const std::function<bool(const json::object&)>& matches,
                                    std::chrono::seconds limit = 60s) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < give_up) {
      auto got = wire.client_rx.recv_timeout(100ms);
      if (!got.value) continue;
      json::object m = json::parse(message::encode(*got.value)).as_object();
      if (m.contains("id") && m.contains("method")) {
        if (auto id = RequestId::from_json(m.at("id"))) {
          if (refuse_watchers && is_method(m, "client/registerCapability")) {
            wire.send(Response::fail(*id, -32601, "no watchers here"));
          } else {
            wire.send(Response::ok(*id, nullptr));
          }
        }
      }
      if (matches(m)) return m;
    }
    return std::nullopt;
  }

  void notify(std::string method, json::object params) { wire.send(Notification{std::move(method), std::move(params)}); }
  void open(const std::string& uri, std::string_view text) {
    notify("textDocument/didOpen",
           json::object{{"textDocument", {{"uri", uri}, {"languageId", "systemverilog"}, {"version", 1}, {"text", text}}}});
  }

  // The answer of one request.
  std::optional<json::object> ask(std::string method, json::object params) {
    const std::int64_t id = next_id++;
    wire.send(Request{RequestId(id), std::move(method), std::move(params)});
    return until([id](const json::object& m) { return !m.contains("method") && m.at("id") == json::value(id); });
  }

  void built() {
    ASSERT_TRUE(until([](const json::object& m) { return is_method(m, "zandrel/status"); })) << "no zandrel/status";
  }
};

auto diagnostics_of(const std::string& uri, std::function<bool(const json::array&)> want) {
  return [uri, want](const json::object& m) {
    if (!is_method(m, "textDocument/publishDiagnostics")) return false;
    const json::object& params = m.at("params").as_object();
    return params.at("uri") == json::value(uri) && want(params.at("diagnostics").as_array());
  };
}

// A problem on the line of `it.count = 2;`.
bool names_the_field(const json::array& list) {
  const std::int64_t line = line_of(kTop, "it.count");
  return std::any_of(list.begin(), list.end(), [&](const json::value& d) {
    return d.at("range").at("start").at("line").to_number<std::int64_t>() == line;
  });
}

json::object no_watchers() { return json::object{}; }
json::object with_watchers() {
  return json::object{{"workspace", {{"didChangeWatchedFiles", {{"dynamicRegistration", true}}}}}};
}

// A rename of the method from its call `it.bump()` in the module.
json::object rename_bump(const Project& project) {
  json::object params = position(project.top_uri, line_of(kTop, "it.bump"), 7);
  params["newName"] = "step";
  return params;
}

// The line where definition from `it.bump()` in the module lands.
std::optional<std::int64_t> bump_definition_line(Session& session, const Project& project) {
  auto answer = session.ask("textDocument/definition",
                            position(project.top_uri, line_of(kTop, "it.bump"), 7));
  if (!answer || !answer->contains("result")) return std::nullopt;
  const json::value& result = answer->at("result");
  const json::value* location = result.is_array() && !result.as_array().empty() ? &result.as_array()[0] : &result;
  if (!location->is_object()) return std::nullopt;
  const json::object& l = location->as_object();
  const json::value& range = l.contains("targetSelectionRange") ? l.at("targetSelectionRange") : l.at("range");
  return range.at("start").at("line").to_number<std::int64_t>();
}

// The number of edits a workspace edit makes in `uri`, each checked to cover
// `name` in `text`.
int edits_covering(const json::value& result, const std::string& uri, const std::string& text, std::string_view name) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  int edits = 0;
  auto check = [&](const json::value& list) {
    for (const json::value& edit : list.as_array()) {
      const json::value& start = edit.at("range").at("start");
      const auto line = start.at("line").to_number<std::size_t>();
      const auto character = start.at("character").to_number<std::size_t>();
      ++edits;
      if (line >= lines.size() || character > lines[line].size() ||
          lines[line].compare(character, name.size(), name) != 0) {
        ADD_FAILURE() << "edit at " << line << ":" << character << " is not on " << name;
      }
    }
  };
  if (result.as_object().contains("documentChanges")) {
    for (const json::value& change : result.at("documentChanges").as_array())
      if (change.at("textDocument").at("uri") == json::value(uri)) check(change.at("edits"));
  } else if (result.at("changes").as_object().contains(uri)) {
    check(result.at("changes").at(uri));
  }
  return edits;
}

TEST(DiskChangesSession, AClassFileEditedSavedAndClosedIsAnalysedAsSaved) {
  for (const bool watchers : {false, true}) {
    SCOPED_TRACE(watchers ? "with watchers" : "without watchers");
    Project project;
    Session session(project, watchers ? with_watchers() : no_watchers());
    session.built();

    session.open(project.item_uri, kItem);
    // A comment line above the class and the field renamed, as typed.
    const std::string saved = "// counts bumps\n" + renamed_field(std::string(kItem));
    session.notify("textDocument/didChange",
                   json::object{{"textDocument", {{"uri", project.item_uri}, {"version", 2}}},
                                {"contentChanges", json::array{json::object{{"text", saved}}}}});
    ASSERT_TRUE(session.until(diagnostics_of(project.top_uri, names_the_field))) << "no problem for it.count";
    project.dir.file("item.svh", saved);
    session.notify("textDocument/didSave", json::object{{"textDocument", {{"uri", project.item_uri}}}});
    session.notify("textDocument/didClose", json::object{{"textDocument", {{"uri", project.item_uri}}}});

    // The update after the close reads the file as saved: definition lands
    // on the method's new line, and the module, opened now, still shows its
    // problem.
    ASSERT_TRUE(session.until([](const json::object& m) { return is_method(m, "zandrel/revision"); }));
    EXPECT_EQ(bump_definition_line(session, project), line_of(saved, "function void bump"));
    session.open(project.top_uri, kTop);
    auto opened = session.until(diagnostics_of(project.top_uri, [](const json::array&) { return true; }), 20s);
    ASSERT_TRUE(opened) << "the module's problem went away with the close";
    EXPECT_TRUE(names_the_field(opened->at("params").at("diagnostics").as_array())) << json::serialize(*opened);
  }
}

TEST(DiskChangesSession, ARenameEditsAClosedFileAsItIsOnDisk) {
  Project project;
  Session session(project, no_watchers());
  session.built();
  // Two lines added to the closed class file by another program.
  const std::string now = "// one\n// two\n" + std::string(kItem);
  project.dir.file("item.svh", now);

  auto answer = session.ask("textDocument/rename", rename_bump(project));
  ASSERT_TRUE(answer && answer->contains("result")) << (answer ? json::serialize(*answer) : "no answer");
  // Every edit of the class file covers the old name in the text on disk.
  EXPECT_EQ(edits_covering(answer->at("result"), project.item_uri, now, "bump"), 1);
}

TEST(DiskChangesSession, AFileRewrittenOnDiskIsTakenInWithoutAnyRequest) {
  Project project;
  Session session(project, no_watchers());
  session.built();
  // Open another file, as the editor beside a checkout would.
  session.open(project.top_uri, kTop);
  ASSERT_TRUE(session.until([](const json::object& m) { return is_method(m, "zandrel/revision"); }));
  project.dir.file("item.svh", renamed_field(std::string(kItem)));
  EXPECT_TRUE(session.until(diagnostics_of(project.top_uri, names_the_field), 30s))
      << "the change on disk was not noticed";
}

TEST(DiskChangesSession, ABuildFileChangedAndASourceCreatedOnDiskRebuild) {
  Project project;
  Session session(project, no_watchers());
  session.built();
  auto status = [](const json::object& m) { return is_method(m, "zandrel/status"); };
  // The build file now names one file more (after a created one, so that
  // its size differs too).
  project.dir.file("extra.sv", "module extra; endmodule\n");
  project.dir.file(".zandrel/default.build", "+incdir+.\npkt_pkg.sv\ntop.sv\nextra.sv\n");
  auto rebuilt = session.until(status, 30s);
  ASSERT_TRUE(rebuilt) << "no rebuild after the build file changed";
  EXPECT_EQ(rebuilt->at("params").at("files"), json::value(4));
  // A source created beside the others rebuilds too, whatever names it.
  project.dir.file("later.sv", "module later; endmodule\n");
  EXPECT_TRUE(session.until(status, 30s)) << "no rebuild after a source was created";
}

TEST(DiskChangesSession, WatchersReportTheChangeAndTheServerAddsNoUpdate) {
  Project project;
  Session session(project, with_watchers());
  session.built();
  const int before = session.updates->load();
  project.dir.file("item.svh", renamed_field(std::string(kItem)));
  session.notify("workspace/didChangeWatchedFiles",
                 json::object{{"changes", json::array{json::object{{"uri", project.item_uri}, {"type", 2}}}}});
  ASSERT_TRUE(session.until(diagnostics_of(project.top_uri, names_the_field))) << "the watched change was not taken";
  // Two of the server's own check intervals go by: it adds nothing.
  session.until([](const json::object&) { return false; }, 5s);
  EXPECT_EQ(session.updates->load() - before, 1);
}

TEST(DiskChangesSession, AnEditOfAFileChangedUnseenIsRefusedThenAnsweredAgain) {
  // The client's watchers report nothing of this change; the rename finds it.
  Project project;
  Session session(project, with_watchers());
  session.built();
  const std::string now = "// one\n// two\n" + std::string(kItem);
  project.dir.file("item.svh", now);
  const json::object params = rename_bump(project);

  auto refused = session.ask("textDocument/rename", params);
  ASSERT_TRUE(refused && refused->contains("error")) << (refused ? json::serialize(*refused) : "no answer");
  EXPECT_EQ(refused->at("error").at("message"), json::value(project.item + " changed on disk; try again"));

  std::optional<json::object> answered;
  for (int attempt = 0; attempt < 50 && !(answered && answered->contains("result")); ++attempt) {
    answered = session.ask("textDocument/rename", params);
    if (!answered->contains("result")) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(answered && answered->contains("result")) << json::serialize(*answered);
  EXPECT_EQ(edits_covering(answered->at("result"), project.item_uri, now, "bump"), 1);
}

TEST(DiskChangesSession, ARefusedRegistrationLeavesTheLookToTheServer) {
  Project project;
  Session session(project, with_watchers());
  session.refuse_watchers = true;
  session.built();
  project.dir.file("item.svh", renamed_field(std::string(kItem)));
  EXPECT_TRUE(session.until(diagnostics_of(project.top_uri, names_the_field), 30s))
      << "the change on disk was not noticed";
}

}  // namespace
}  // namespace zandrel::server
