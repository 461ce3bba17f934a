// Headless Neovim as the client of the navigation, hover and rename requests
// on a copy of the FIFO example: hover and definition of the base library's
// component class from the testbench package, the references of the base
// library's run phase, and a rename of a monitor member that the client
// applies, after which the package has no problem it did not have before.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "project/fs_fixture.h"
#include "server/neovim_fifo_session.h"
#include "server/program_support.h"

namespace zandrel::server {
namespace {

using zandrel::testing::on_path;
using zandrel::testing::read_file;
using zandrel::testing::run_program;

// The client. A problem it causes itself (an undeclared name on a line of its
// own) marks the publication of each state of the package: first before the
// rename, then after it, renamed so that the two publications differ. Every
// answer is written to the result file as one line.
const std::string kNavNeovimClient = zandrel::testing::neovim_client_prelude(90000) + R"lua(
local target = project .. "/tb/fifo_tb_pkg.sv"
local target_uri = vim.uri_from_fname(target)
local library = project .. "/lib/mini_uvm_pkg.sv"


local client_id
local function client() return vim.lsp.get_client_by_id(client_id) end

-- The 0-based position of the first `needle` in a file's lines (the open
-- buffer for the target).
local function find(path, needle)
  local text
  if path == target then
    text = vim.api.nvim_buf_get_lines(0, 0, -1, false)
  else
    text = vim.fn.readfile(path)
  end
  for i, line in ipairs(text) do
    local col = string.find(line, needle, 1, true)
    if col then return { line = i - 1, character = col - 1 } end
  end
  error("not found: " .. needle)
end

local function relative(uri)
  local name = vim.uri_to_fname(uri)
  return string.sub(name, #project + 2)
end

local function where(location)
  return relative(location.uri) .. ":" .. (location.range.start.line + 1)
end

local function ask(method, params, on_result)
  client().request(method, params, function(err, result)
    if err then
      note(method .. " error " .. tostring(err.code) .. " " .. tostring(err.message))
      client().stop()
      return
    end
    on_result(result)
  end, 0)
end

-- Problems of a publication other than the marker's.
local function own_problems(diagnostics)
  local n = 0
  for _, d in ipairs(diagnostics) do
    if not string.find(d.message, "marker_", 1, true) then n = n + 1 end
  end
  return n
end

local step = "waiting"
local before

local function rename_and_mark_again()
  local at = find(target, "int unsigned checked")
  at.character = at.character + #"int unsigned "
  ask("textDocument/rename", { textDocument = { uri = target_uri }, position = at, newName = "words_checked" },
    function(edit)
      local count = 0
      local files = {}
      -- Either form, as the client announced.
      for _, change in ipairs(edit.documentChanges or {}) do
        files[relative(change.textDocument.uri)] = true
        count = count + #change.edits
      end
      for uri, edits in pairs(edit.changes or {}) do
        files[relative(uri)] = true
        count = count + #edits
      end
      for file, _ in pairs(files) do note("rename edits " .. file) end
      note("rename " .. count .. " edits")
      vim.lsp.util.apply_workspace_edit(edit, "utf-16")
      local marker = find(target, "marker_before")
      vim.api.nvim_buf_set_text(0, marker.line, marker.character, marker.line, marker.character + #"marker_before",
        { "marker_after" })
      step = "renamed"
    end)
end

local function navigate()
  local component = find(target, "mu_component parent")
  local at = { textDocument = { uri = target_uri }, position = component }
  ask("textDocument/hover", at, function(hover)
    local value = hover and hover.contents and hover.contents.value or ""
    note("hover " .. hover.contents.kind .. " " .. tostring(string.find(value, "class mu_component", 1, true) ~= nil))
    ask("textDocument/definition", at, function(locations)
      for _, l in ipairs(locations) do note("definition " .. where(l)) end
      local run_phase = find(library, "task run_phase")
      run_phase.character = run_phase.character + #"task "
      ask("textDocument/references", { textDocument = { uri = vim.uri_from_fname(library) }, position = run_phase,
                                       context = { includeDeclaration = true } }, function(references)
        for _, l in ipairs(references) do note("reference " .. where(l)) end
        rename_and_mark_again()
      end)
    end)
  end)
end

local function on_diagnostics(err, result, ctx)
  if result.uri ~= target_uri then return end
  local marked = nil
  for _, d in ipairs(result.diagnostics) do
    if string.find(d.message, "marker_before", 1, true) then marked = "before" end
    if string.find(d.message, "marker_after", 1, true) then marked = "after" end
  end
  if step == "marked" and marked == "before" then
    before = own_problems(result.diagnostics)
    step = "navigating"
    vim.schedule(navigate)
  elseif step == "renamed" and marked == "after" then
    note("problems before " .. before .. " after " .. own_problems(result.diagnostics))
    local text = table.concat(vim.api.nvim_buf_get_lines(0, 0, -1, false), "\n")
    local _, renamed = string.gsub(text, "words_checked", "")
    note("words_checked written " .. renamed .. " times")
    step = "done"
    vim.schedule(function() client().stop() end)
  end
end

-- The first build is in: mark the package.
local function on_status()
  if step ~= "waiting" then return end
  step = "marked"
  vim.schedule(function()
    local after = find(target, "checked++;")
    vim.api.nvim_buf_set_lines(0, after.line + 1, after.line + 1, false, { "      marker_before = 1;" })
  end)
end

client_id = vim.lsp.start_client({
  name = "zandrel",
  cmd = { server },
  root_dir = project,
  handlers = {
    ["textDocument/publishDiagnostics"] = on_diagnostics,
    ["zandrel/status"] = on_status,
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
vim.cmd("edit " .. vim.fn.fnameescape(target))
vim.lsp.buf_attach_client(0, client_id)
)lua";

using NavNeovimSession = zandrel::testing::NeovimFifoSession;

// The script moves through the steps waiting, marked, navigating, renamed and done. The first
// status notification inserts `marker_before = 1;` below the line with `checked++;`. When a
// publication names that marker, hover, definition, references and rename follow, each sent from
// the answer to the one before. The applied rename and the new marker name then lead to a second
// publication, whose problems are compared with the first. Stopping the client makes Neovim report
// the exit, which ends the script.
TEST_F(NavNeovimSession, HoverDefinitionReferencesAndAnAppliedRename) {
  // A missing example stops the test here with a plain message. Otherwise it would show up much
  // later, as a needle that the script cannot find in its buffer.
  ASSERT_TRUE(std::filesystem::exists(examples / "tb" / "fifo_tb_pkg.sv"));
  // Written to the scratch directory and not into the project, so the copied example holds nothing
  // but its own files. The returned path is what Neovim is given to run.
  const std::string script = scratch.file("client.lua", kNavNeovimClient);
  // Just a path at this point: the lines come from the script's notes, and the file is compared as
  // a whole below.
  const std::string result = scratch / "result.txt";
  const std::string log = scratch / "nvim.log";
  // The script needs the program to start as its server and the project as the root directory. It
  // opens tb/fifo_tb_pkg.sv there, reads lib/mini_uvm_pkg.sv, and cuts the root from each uri,
  // which is why the expected lines hold relative paths.
  const int status = zandrel::testing::run_neovim_client(script, program, project, result,
                                                         scratch.path(), log, std::chrono::seconds(120));
  // An EXPECT, so that the result file is still compared when Neovim ends badly. The lines written
  // up to then show how far the script came, and the log tells why it stopped.
  EXPECT_EQ(status, 0) << read_file(log);
  // The requests are chained, so the order of the lines is fixed and one exact text can be
  // compared. Line numbers count from 1: the script adds one to the protocol's line, so 28 is
  // written as 29. The marker's own problem is left out of both counts, hence 0 and 0 although the
  // marker is undeclared. The three edits must match the three places where words_checked then
  // stands in the buffer. A request that fails writes its method, code and message instead and
  // stops the client, so the text differs from that line on.
  EXPECT_EQ(read_file(result),
            "hover markdown true\n"
            "definition lib/mini_uvm_pkg.sv:29\n"
            "reference lib/mini_uvm_pkg.sv:58\n"
            "reference lib/mini_uvm_pkg.sv:74\n"
            "rename edits tb/fifo_tb_pkg.sv\n"
            "rename 3 edits\n"
            "problems before 0 after 0\n"
            "words_checked written 3 times\n"
            "exit 0 0\n")
      << read_file(log);
}

}  // namespace
}  // namespace zandrel::server
