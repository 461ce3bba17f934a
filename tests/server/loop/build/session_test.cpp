// A scripted editor session over a folder with a build file: the first build
// is configured, built, watched, reported and announced.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <thread>

#include "project/fs_fixture.h"
#include "server/server_test_support.h"
#include "support/log_capture.h"
#include "server/program_support.h"

// Runs whole sessions over a folder with a build file, from the handshake to the exit. The first
// test runs the server on a thread of its own and plays the editor through Client, reading
// messages in the order the server sends them and answering its requests. The second starts Neovim
// with a Lua script against the built server program and compares the diagnostics it receives with
// the output of the check command on the same project. Both depend on the order of messages:
// progress, registration and status in the first, status before diagnostics in the second.
extern char** environ;

namespace zandrel::server {
namespace {

using zandrel::testing::on_path;
using zandrel::testing::run_program;
using zandrel::testing::read_file;

namespace json = boost::json;
using namespace testing;
using namespace std::chrono_literals;

// The client's side: reads what the server sends, answers its requests.
struct Client {
  // Only a reference: the Wire stays with the test and must outlive the client.
  Wire& wire;
  std::vector<json::object> seen;

  // Reads until a message with `method` arrives (a minute at most); every
  // message read is kept in `seen`.
  std::optional<json::object> until(std::string_view method) {
    for (;;) {
      auto got = wire.client_rx.recv_timeout(60s);
      if (!got.value) return std::nullopt;
      // The message goes through its encoded form, so the tests look at the JSON a client would
      // receive and not at the server's own types.
      json::object m = json::parse(message::encode(*got.value)).as_object();
      seen.push_back(m);
      // Messages passed over on the way are not searched again by a later call, so calls must name
      // the methods in the order they arrive.
      if (m.contains("method") && m.at("method").as_string() == method) return m;
    }
  }
  void answer(const json::object& request) {
    auto id = RequestId::from_json(request.at("id"));
    ASSERT_TRUE(id);
    wire.send(Response::ok(*id, nullptr));
  }
  std::vector<std::string> methods() const {
    std::vector<std::string> out;
    // Answers carry no method and are left out; the rest keep their order of arrival.
    for (const auto& m : seen)
      if (m.contains("method")) out.emplace_back(m.at("method").as_string());
    return out;
  }
};

TEST(BuildSessionTest, TheFirstBuildOfAFolderWithABuildFile) {
  zandrel::testing::LogCapture logs(logging::Level::Info);
  HostListGuard hosts;
  zandrel::testing::TempDir dir;
  dir.file("rtl/top.sv", "module top; endmodule\n");
  dir.file("rtl/leaf.sv", "module leaf; endmodule\n");
  dir.file(".zandrel/default.build", "rtl/top.sv\nrtl/leaf.sv\n");

  Wire wire;
  // Dynamic registration is offered so that the server asks to watch files. Without relative
  // patterns, the watcher checked below is a plain string with the absolute path.
  json::object capabilities{
      {"window", {{"workDoneProgress", true}}},
      {"workspace", {{"didChangeWatchedFiles", {{"dynamicRegistration", true}, {"relativePatternSupport", false}}}}}};
  json::object params = init_params(nullptr, capabilities);
  params["rootUri"] = "file://" + dir.path();
  // The handshake messages are sent before the server thread exists and wait in the connection
  // until run() reads them.
  wire.handshake(params);
  // The build waits until the client saw the progress begin, so that the
  // begin does not depend on how fast the build is.
  std::promise<void> begun;
  // A shared_future can be copied into the hook's lambda, where a plain future could only be
  // moved.
  std::shared_future<void> begun_seen = begun.get_future().share();
  ServerHooks hooks;
  // The wait is bounded, so a test that fails before begun.set_value() does not leave the build
  // waiting forever.
  hooks.after_build = [begun_seen] { begun_seen.wait_for(60s); };
  Result<void> ended;
  // The server's end of the connection moves into the thread; from here on the test uses only the
  // client's end. `ended` is written by the thread and may be read only after the join.
  std::thread server([&] { ended = run(std::move(wire.server), std::move(hooks)); });

  Client client{wire, {}};
  auto create = client.until("window/workDoneProgress/create");
  ASSERT_TRUE(create);
  EXPECT_EQ(create->at("id"), "zandrel-1");
  EXPECT_EQ(create->at("params"), json::parse(R"({"token":"zandrel-build-1"})"));
  // The progress begins only once this request is answered, so leaving the answer out would make
  // the next wait fail.
  client.answer(*create);
  auto begin = client.until("$/progress");
  ASSERT_TRUE(begin);
  EXPECT_EQ(begin->at("params").at("value").at("kind"), "begin");
  // Releases the build held in after_build; the registration and the status follow from its
  // result.
  begun.set_value();

  auto registration = client.until("client/registerCapability");
  ASSERT_TRUE(registration);
  EXPECT_EQ(registration->at("id"), "zandrel-2");
  const json::value& entry = registration->at("params").at("registrations").at(0);
  EXPECT_EQ(entry.at("id"), "zandrel-build-inputs");
  EXPECT_EQ(entry.at("method"), "workspace/didChangeWatchedFiles");
  EXPECT_EQ(entry.at("registerOptions").at("watchers"),
            json::parse(R"([{"globPattern":")" + dir.path() + R"(/.zandrel/default.build"}])"));
  client.answer(*registration);

  auto status = client.until("zandrel/status");
  ASSERT_TRUE(status);
  const json::value& st = status->at("params");
  EXPECT_EQ(st.at("build_file").as_string(), dir / ".zandrel/default.build");
  EXPECT_EQ(st.at("top_files"), 2);
  EXPECT_EQ(st.at("invocations"), 1);
  // A build without an error leaves the member out altogether.
  EXPECT_FALSE(st.as_object().contains("build_error"));

  wire.send(Request{RequestId(99), "shutdown", nullptr});
  wire.send(Notification{"exit", nullptr});
  server.join();
  EXPECT_TRUE(ended) << ended.error();
  // Whatever was sent after the status is still queued. Adding it to `seen` makes the counts below
  // cover the whole session.
  for (auto& m : wire.drain()) client.seen.push_back(json::parse(message::encode(m)).as_object());

  const auto sent = client.methods();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "zandrel/revision"), 0);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "window/showMessage"), 0) << "the first build is not announced";
  // The progress went from begin to end around the registration.
  std::vector<std::string> kinds;
  for (const auto& m : client.seen)
    if (m.contains("method") && m.at("method") == "$/progress")
      kinds.emplace_back(m.at("params").at("value").at("kind").as_string());
  // How many reports lie between begin and end depends on timing, so only the first and the last
  // kind are fixed.
  ASSERT_GE(kinds.size(), 2u);
  EXPECT_EQ(kinds.front(), "begin");
  EXPECT_EQ(kinds.back(), "end");

  const auto configuration = logs.matching("configuration: build file .zandrel/default.build: 1 invocation(s), 2 top files in ");
  EXPECT_EQ(configuration.size(), 1u);
  const auto full = logs.matching("full build: ");
  ASSERT_EQ(full.size(), 1u);
  EXPECT_NE(full[0].find(" units; configuration "), std::string::npos) << full[0];
}

// ---- A real editor -------------------------------------------------------------------

// Headless Neovim as the client: waits for the status of the first build,
// then for the diagnostics of the target file, and writes both as lines:
// "status <top_files>" and "<line>:<column> <message>" (1-based).
const std::string kStatusClient = zandrel::testing::neovim_client_prelude(90000) + R"lua(
local target_uri = vim.uri_from_fname(os.getenv("ZANDREL_TARGET"))


local client_id
local got_status = false
local done = false
local function on_status(err, result)
  got_status = true
  note("status " .. tostring(result.top_files))
end
local function on_diagnostics(err, result)
  if done or not got_status or result.uri ~= target_uri or #result.diagnostics == 0 then return end
  done = true
  local shown = {}
  for _, d in ipairs(result.diagnostics) do
    table.insert(shown, (d.range.start.line + 1) .. ":" .. (d.range.start.character + 1) .. " " .. d.message)
  end
  table.sort(shown)
  for _, text in ipairs(shown) do note(text) end
  vim.schedule(function() vim.lsp.get_client_by_id(client_id).stop() end)
end

client_id = vim.lsp.start_client({
  name = "zandrel",
  cmd = { server },
  root_dir = project,
  handlers = {
    ["zandrel/status"] = on_status,
    ["textDocument/publishDiagnostics"] = on_diagnostics,
  },
  on_exit = function(code, signal)
    note("exit " .. tostring(code) .. " " .. tostring(signal))
    vim.schedule(finish)
  end,
})
if not client_id then
  note("could not start the client")
  finish()
end
)lua";

TEST(BuildSessionTest, NeovimGetsTheStatusAndTheDiagnosticsTheCheckPrints) {
  const char* program = std::getenv("ZANDREL_TEST_BINARY");
  if (program == nullptr) FAIL() << "ZANDREL_TEST_BINARY names no program (ctest sets it to the built zandrel-server)";
  if (!on_path("nvim")) FAIL() << "nvim is not installed (scripts/setup.sh installs it)";
  namespace fs = std::filesystem;
  // The example is copied to a scratch folder, because the test edits one of its files.
  const fs::path examples = fs::path(ZANDREL_FIXTURES) / ".." / ".." / "examples" / "fifo";
  ASSERT_TRUE(fs::exists(examples / "tb" / "tb_top.sv"));
  zandrel::testing::TempDir scratch;
  const std::string project = scratch.dir("fifo");
  fs::copy(examples, project, fs::copy_options::recursive);
  // One undeclared name in the testbench top.
  const std::string target = project + "/tb/tb_top.sv";
  std::string text = read_file(target);
  const std::size_t at = text.find("  fifo_random_test test;");
  ASSERT_NE(at, std::string::npos);
  // `at` is the start of the declaration's indentation, so the new statement becomes a line of its
  // own and pushes the declaration down by one.
  text.insert(at, "  initial undeclared_flag = 1'b1;\n");
  // The temporary stream closes at the end of the statement, so the file is complete on disk
  // before the check reads it.
  std::ofstream(target, std::ios::binary | std::ios::trunc) << text;

  // What the check command prints for the file: "<line>:<column> <message>".
  const std::string check_out = scratch / "check.txt";
  EXPECT_EQ(run_program({program, "check", project}, {}, check_out, 120s), 1);
  std::vector<std::string> want;
  // A row such as "a.sv:12:3: error: SOME_CODE: text" gives the path, 12, 3 and "text"; the
  // severity word and the optional code in capitals are matched but not captured.
  const std::regex row("^(.*):(\\d+):(\\d+): \\w+: (?:[A-Z_]+: )?(.*)$");
  std::stringstream rows(read_file(check_out));
  for (std::string line; std::getline(rows, line);) {
    std::smatch m;
    // fs::equivalent compares the files themselves, so a differently spelled path to the target
    // still counts.
    if (std::regex_match(line, m, row) && fs::equivalent(m[1].str(), target))
      want.push_back(m[2].str() + ":" + m[3].str() + " " + m[4].str());
  }
  // With no rows the comparison would no longer test any diagnostics.
  ASSERT_FALSE(want.empty()) << read_file(check_out);
  // Sorted as text, as the script does with its own rows, so the order in which problems are
  // reported does not matter.
  std::sort(want.begin(), want.end());

  const std::string script = scratch.file("client.lua", kStatusClient);
  const std::string result = scratch / "result.txt";
  const std::string log = scratch / "nvim.log";
  const int status = zandrel::testing::run_neovim_client(script, program, project, result,
                                                         scratch.path(), log, 120s, {"ZANDREL_TARGET=" + target});
  EXPECT_EQ(status, 0) << read_file(log);
  // The script ignores diagnostics until it has the status, so the status line comes first; the
  // exit line holds the code and the signal.
  std::string expected = "status 6\n";
  for (const auto& w : want) expected += w + "\n";
  expected += "exit 0 0\n";
  EXPECT_EQ(read_file(result), expected) << read_file(log);
}

}  // namespace
}  // namespace zandrel::server
