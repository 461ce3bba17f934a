// Headless Neovim shows lint findings: a copy of the FIFO example whose
// testbench package gains a burst sequence that discards one randomize()
// result and waives another. The client notes the package's diagnostics,
// turns the rule off in .zandrel/lint.json, tells the server that the file
// changed, and notes the diagnostics that follow.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "server/neovim_fifo_session.h"
#include "server/program_support.h"
#include "project/fs_fixture.h"

namespace zandrel::server {
namespace {

using zandrel::testing::read_file;

// Notes each list of the package as "{stage}: {source} {code} line {line}";
// the first list of the built project with a lint diagnostic ends the stage
// "rule on", the first without one after the change ends "rule off".
const std::string kLintNeovimClient = zandrel::testing::neovim_client_prelude(90000) + R"lua(
local target = project .. "/tb/fifo_tb_pkg.sv"
local target_uri = vim.uri_from_fname(target)
local config = project .. "/.zandrel/lint.json"
local rule = os.getenv("ZANDREL_LINT_RULE")

local client_id
local function client() return vim.lsp.get_client_by_id(client_id) end

local stage = "rule on"
local function on_diagnostics(err, result, ctx)
  if result.uri ~= target_uri or stage == "done" then return end
  -- Lists made before the project's build (without the package's own
  -- undeclared name) are skipped.
  local lint, built = 0, false
  for _, d in ipairs(result.diagnostics) do
    if d.source == "zandrel-lint" then lint = lint + 1 end
    if d.code == "UNDECLARED_IDENTIFIER" then built = true end
  end
  if not built or (stage == "rule on") ~= (lint > 0) then return end
  for _, d in ipairs(result.diagnostics) do
    note(stage .. ": " .. d.source .. " " .. tostring(d.code) .. " line " .. d.range.start.line)
  end
  if stage == "rule on" then
    stage = "rule off"
    local f = io.open(config, "w")
    f:write('{\n  "rules": { "' .. rule .. '": "off" }\n}\n')
    f:close()
    client().notify("workspace/didChangeWatchedFiles",
      { changes = { { uri = vim.uri_from_fname(config), type = 1 } } })
  else
    stage = "done"
    client().stop()
  end
end
)lua" + std::string(zandrel::testing::kNeovimDiagnosticsClientStart);

// A sequence of bursts put before the package's end. The first randomize()
// result is dropped; the second is waived. `burst_total` is declared nowhere:
// the package's one problem.
constexpr std::string_view kBurstSequence = R"sv(
  class fifo_burst_seq;
    fifo_item items[$];
    int unsigned burst_len = 4;

    task body();
      fifo_item item;
      repeat (burst_len) begin
        item = new("burst_item");
        item.randomize();
        items.push_back(item);
      end
      item = new("last_item");
      // randomize-result-discarded waived: the last item only pads the burst
      item.randomize();
      items.push_back(item);
      burst_total += burst_len;
    endtask
  endclass
)sv";

using LintNeovimSession = zandrel::testing::NeovimFifoSession;

TEST_F(LintNeovimSession, AFindingAfterTheProblemsGoesWhenItsRuleIsTurnedOff) {
  const std::string package = project + "/tb/fifo_tb_pkg.sv";
  std::string text = read_file(package);
  const auto end = text.rfind("endpackage");
  ASSERT_NE(end, std::string::npos);
  text.insert(end, std::string(kBurstSequence.substr(1)));
  std::ofstream(package, std::ios::binary | std::ios::trunc) << text;
  // Zero-based lines of the dropped result and of the undeclared name.
  const auto line_of = [&](std::string_view needle) {
    const auto at = text.find(needle);
    EXPECT_NE(at, std::string::npos) << needle;
    return std::to_string(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
  };
  const std::string discarded = line_of("        item.randomize();");
  const std::string undeclared = line_of("burst_total");

  const std::string script = scratch.file("client.lua", kLintNeovimClient);
  const std::string result = scratch / "result.txt";
  const std::string log = scratch / "nvim.log";
  const int status = zandrel::testing::run_neovim_client(script, program, project, result, scratch.path(), log,
                                                         std::chrono::seconds(120),
                                                         {"ZANDREL_LINT_RULE=randomize-result-discarded"});
  EXPECT_EQ(status, 0) << read_file(log);
  EXPECT_EQ(read_file(result),
            "rule on: zandrel UNDECLARED_IDENTIFIER line " + undeclared + "\n" +
                "rule on: zandrel-lint randomize-result-discarded line " + discarded + "\n" +
                "rule off: zandrel UNDECLARED_IDENTIFIER line " + undeclared + "\n" + "exit 0 0\n")
      << read_file(log);
}

}  // namespace
}  // namespace zandrel::server
