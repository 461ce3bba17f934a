// Whole editor sessions: a document opened, edited and fixed over an
// in-process connection, and headless Neovim typing into a testbench of the
// example project.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "analysis/ide/ide.h"
#include "project/fs_fixture.h"
#include "server/server_test_support.h"
#include "server/program_support.h"

extern char** environ;

namespace zandrel::server {
namespace {

using zandrel::testing::on_path;
using zandrel::testing::run_program;

namespace json = boost::json;
using namespace testing;
using namespace std::chrono_literals;

// Diagnostics published for `uri`, with `want` deciding on the list.
auto diagnostics_for(const std::string& uri, std::function<bool(const json::array&)> want) {
  return [uri, want](const json::object& m) {
    if (!is_method(m, "textDocument/publishDiagnostics")) return false;
    const json::object& params = m.at("params").as_object();
    return params.at("uri") == json::value(uri) && want(params.at("diagnostics").as_array());
  };
}

bool has_undeclared_on_line(const json::array& list, std::int64_t line) {
  for (const auto& d : list) {
    if (d.at("code") == "UNDECLARED_IDENTIFIER" && d.at("range").at("start").at("line").to_number<std::int64_t>() == line)
      return true;
  }
  return false;
}

TEST(NotificationSessionTest, AnOpenedDocumentGetsAnAdHocUnitAndItsDiagnostics) {
  HostListGuard hosts;
  zandrel::testing::TempDir dir;
  const std::string file = dir.path() + "/x.sv";
  const std::string uri = ide::file_url(file);

  Wire wire;
  json::object params = init_params();
  params["rootUri"] = ide::file_url(dir.path());
  wire.handshake(params);
  Result<void> ended;
  std::thread server([&] { ended = run(std::move(wire.server), ServerHooks{}); });
  SessionReader reader{wire, {}};

  wire.send(Notification{"textDocument/didOpen",
                         json::object{{"textDocument",
                                       {{"uri", uri},
                                        {"languageId", "systemverilog"},
                                        {"version", 1},
                                        {"text", "module x;\n  initial y = 1;\nendmodule\n"}}}}});
  const auto revision = reader.until([](const json::object& m) { return is_method(m, "zandrel/revision"); });
  EXPECT_TRUE(revision) << "no zandrel/revision";
  const auto found = reader.until(diagnostics_for(uri, [](const json::array& l) { return has_undeclared_on_line(l, 1); }));
  EXPECT_TRUE(found) << "no UNDECLARED_IDENTIFIER on line 1";

  // Declaring the name clears the list.
  wire.send(Notification{"textDocument/didChange",
                         json::object{{"textDocument", {{"uri", uri}, {"version", 2}}},
                                      {"contentChanges", json::array{json::object{
                                                             {"range", {{"start", {{"line", 1}, {"character", 0}}},
                                                                        {"end", {{"line", 1}, {"character", 0}}}}},
                                                             {"text", "  int y;\n"}}}}}});
  const auto cleared = reader.until(diagnostics_for(uri, [](const json::array& l) { return l.empty(); }));
  EXPECT_TRUE(cleared) << "the list did not clear";

  wire.send(Request{RequestId(2), "shutdown", nullptr});
  wire.send(Notification{"exit", nullptr});
  server.join();
  EXPECT_TRUE(ended);
}

// ---- Headless Neovim -----------------------------------------------------------

// The client: opens the testbench top, waits for the project's build, types
// a line that assigns a name nothing declares, waits for that problem, undoes
// the line and waits for the list to clear. Each step is written to the
// result file. The clean file gets no diagnostics before the edit (an empty
// list is only sent to clear a shown one), so the build's status starts the
// typing.
const std::string kNeovimClient = zandrel::testing::neovim_client_prelude(90000) + R"lua(
local target = project .. "/tb/tb_top.sv"
local target_uri = vim.uri_from_fname(target)


local step = "waiting"
local client_id
local function on_status()
  if step ~= "waiting" then return end
  step = "typed"
  vim.schedule(function()
    vim.api.nvim_win_set_cursor(0, { 6, 0 })
    vim.api.nvim_feedkeys(vim.api.nvim_replace_termcodes("o  always @(posedge clk) undeclared_flag <= 1'b1;<Esc>", true, false, true), "xt", false)
  end)
end
local function on_diagnostics(err, result, ctx)
  if result.uri ~= target_uri then return end
  if step == "typed" then
    for _, d in ipairs(result.diagnostics) do
      if d.code == "UNDECLARED_IDENTIFIER" and string.find(d.message, "undeclared_flag", 1, true) then
        note("UNDECLARED_IDENTIFIER on line " .. d.range.start.line)
        step = "undone"
        vim.schedule(function() vim.cmd("undo") end)
        return
      end
    end
  elseif step == "undone" and #result.diagnostics == 0 then
    note("cleared")
    step = "done"
    vim.schedule(function() vim.lsp.get_client_by_id(client_id).stop() end)
  end
end
)lua" + std::string(zandrel::testing::kNeovimDiagnosticsClientStart);

TEST(NotificationSessionTest, NeovimTypesAnUndeclaredNameAndUndoesIt) {
  const char* program = std::getenv("ZANDREL_TEST_BINARY");
  if (program == nullptr) FAIL() << "ZANDREL_TEST_BINARY names no program (ctest sets it to the built zandrel-server)";
  if (!on_path("nvim")) FAIL() << "nvim is not installed (scripts/setup.sh installs it)";
  const std::filesystem::path examples = std::filesystem::path(ZANDREL_FIXTURES) / ".." / ".." / "examples" / "fifo";
  ASSERT_TRUE(std::filesystem::exists(examples / "tb" / "tb_top.sv"));
  zandrel::testing::TempDir scratch;
  const std::string script = scratch.file("client.lua", kNeovimClient);
  const std::string result = scratch / "result.txt";
  const std::string log = scratch / "nvim.log";
  const std::string project = std::filesystem::weakly_canonical(examples).string();
  const int status = zandrel::testing::run_neovim_client(script, program, project, result, scratch.path(), log, 120s);
  std::stringstream got, output;
  got << std::ifstream(result).rdbuf();
  output << std::ifstream(log).rdbuf();
  EXPECT_EQ(status, 0) << output.str();
  // The typed line is the seventh (0-based 6), below the clock.
  EXPECT_EQ(got.str(), "UNDECLARED_IDENTIFIER on line 6\ncleared\nexit 0 0\n") << output.str();
}

}  // namespace
}  // namespace zandrel::server
