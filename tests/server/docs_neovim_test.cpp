// The Neovim set-up that README.md shows (docs/nvim/zandrel.lua), loaded as
// a user's configuration would load it, in a headless Neovim over a copy of
// the FIFO example: opening a package file starts `zandrel-server` from the
// PATH for the folder that holds `.zandrel/`, the keys are mapped, hover
// answers on a method call, and the build file opened next joins the same
// server. Over a testbench on the real UVM library (where the corpora are):
// the library's files that go to definition opens stay with the project's
// server.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "neovim_fifo_session.h"
#include "program_support.h"

namespace zandrel::server {
namespace {

using zandrel::testing::read_file;

// The script only adds hooks to the set-up's table: `handlers` and `on_exit`
// are the set-up's own, and `filetype on` stands for the start-up that a
// real configuration gets and `-u NONE` skips.
const std::string kDocumentedSetupClient = zandrel::testing::neovim_client_prelude(120000) + R"lua(
vim.env.PATH = os.getenv("ZANDREL_PROGRAM_FOLDER") .. ":" .. vim.env.PATH
local zandrel = dofile(os.getenv("ZANDREL_SETUP"))
local target = project .. "/tb/fifo_tb_pkg.sv"
local build = project .. "/.zandrel/default.build"

local function clients_of(buf)
  local names = {}
  for id, c in pairs(vim.lsp.buf_get_clients(buf)) do table.insert(names, c.name .. " " .. c.config.root_dir) end
  table.sort(names)
  return table.concat(names, ", ")
end

local function relative(text) return (string.gsub(text, vim.pesc(project), "<project>")) end

local asked = false
zandrel.handlers["zandrel/status"] = function()
  if asked then return end
  asked = true
  vim.schedule(function()
    local buf = vim.fn.bufnr(target)
    note("filetype " .. vim.bo[buf].filetype)
    note("clients " .. relative(clients_of(buf)))
    note("K mapped " .. tostring(vim.fn.maparg("K", "n") ~= ""))
    -- `check_pop(vif.rdata)` in the monitor's run_phase.
    local params = { textDocument = { uri = vim.uri_from_fname(target) }, position = { line = 66, character = 39 } }
    vim.lsp.buf_request(buf, "textDocument/hover", params, function(err, result)
      if err or not result then
        note("hover failed " .. tostring(err and err.message))
      else
        note("hover " .. (vim.split(result.contents.value, "\n")[2] or ""))
      end
      vim.schedule(function()
        vim.cmd("edit " .. vim.fn.fnameescape(build))
        note("build file clients " .. relative(clients_of(vim.fn.bufnr(build))))
        vim.lsp.stop_client(vim.lsp.get_active_clients())
      end)
    end)
  end)
end
zandrel.on_exit = function(code, signal)
  note("exit " .. tostring(code) .. " " .. tostring(signal))
  vim.schedule(finish)
end

vim.o.hidden = true
vim.cmd("filetype on")
vim.cmd("edit " .. vim.fn.fnameescape(target))
)lua";

using DocsNeovim = zandrel::testing::NeovimFifoSession;

TEST_F(DocsNeovim, TheReadmeSetUpStartsTheServerAndAnswersHover) {
  const int status = run_documented_setup(kDocumentedSetupClient, std::chrono::seconds(150));
  const std::string& result = result_path;
  const std::string& log = log_path;
  EXPECT_EQ(status, 0) << read_file(log);
  EXPECT_EQ(read_file(result),
            "filetype systemverilog\n"
            "clients zandrel <project>\n"
            "K mapped true\n"
            "hover function void fifo_monitor::check_pop(word_t got)\n"
            "build file clients zandrel <project>\n"
            "exit 0 0\n")
      << read_file(log);
}

#ifdef ZANDREL_CORPORA

// The same set-up over a testbench whose build file compiles the UVM library
// of UVM_HOME, a folder beside the project: `gd` on `uvm_driver` in the
// agent's driver opens the library's file, which the project's server then
// answers for (references and implementations reach the agent, a definition
// reaches the library's class, not a forward declaration). A library file
// opened while the first build runs (a restored session) joins that server
// once the build is in; a file that no running server compiles still gets a
// server of its own folder.
const std::string kLibraryJumpClient = zandrel::testing::neovim_client_prelude(150000) + R"lua(
vim.env.PATH = os.getenv("ZANDREL_PROGRAM_FOLDER") .. ":" .. vim.env.PATH
local zandrel = dofile(os.getenv("ZANDREL_SETUP"))
local uvm = os.getenv("UVM_HOME")
local loose = os.getenv("ZANDREL_LOOSE_FILE")
local driver = project .. "/tb/agent/bus_driver.svh"
local early = uvm .. "/src/comps/uvm_monitor.svh"

local function shown(path)
  path = string.gsub(path, vim.pesc(project), "<project>")
  path = string.gsub(path, vim.pesc(uvm), "<uvm>")
  return (string.gsub(path, vim.pesc(vim.fn.fnamemodify(loose, ":h")), "<loose>"))
end

local function roots(clients)
  local out = {}
  for _, c in pairs(clients) do
    if c.name == "zandrel" then table.insert(out, shown(c.config.root_dir)) end
  end
  table.sort(out)
  return table.concat(out, ", ")
end

-- Runs `action` once `ready()` holds, polling while Neovim goes on.
local function once(ready, action)
  if ready() then action() return end
  vim.defer_fn(function() once(ready, action) end, 50)
end

-- The request position of the first `needle` after the line holding `after`.
local function at(buf, needle, after)
  local seen = false
  for i, line in ipairs(vim.api.nvim_buf_get_lines(buf, 0, -1, false)) do
    seen = seen or string.find(line, after, 1, true) ~= nil
    local col = seen and string.find(line, needle, 1, true)
    if col then
      return { textDocument = { uri = vim.uri_from_fname(vim.api.nvim_buf_get_name(buf)) },
               position = { line = i - 1, character = col - 1 } }
    end
  end
  error("not found: " .. needle)
end

-- Asks the buffer's servers; one note per location, sorted.
local function ask(buf, label, method, params, next_step)
  vim.lsp.buf_request(buf, method, params, function(err, result)
    if err then note(label .. " error " .. tostring(err.message)) end
    if result and (result.uri or result.targetUri) then result = { result } end
    local out = {}
    for _, l in ipairs(result or {}) do
      local range = l.range or l.targetSelectionRange
      table.insert(out, label .. " " .. shown(vim.uri_to_fname(l.uri or l.targetUri)) .. ":" .. (range.start.line + 1))
    end
    table.sort(out)
    for _, l in ipairs(out) do note(l) end
    vim.schedule(next_step)
  end)
end

local function stop_all()
  local exits, running = 0, #vim.lsp.get_active_clients()
  zandrel.on_exit = function(code, signal)
    note("exit " .. tostring(code) .. " " .. tostring(signal))
    exits = exits + 1
    if exits == running then vim.schedule(finish) end
  end
  vim.lsp.stop_client(vim.lsp.get_active_clients())
end

local function initialized(buf)
  local clients = vim.lsp.buf_get_clients(buf)
  if next(clients) == nil then return false end
  for _, c in pairs(clients) do if not c.initialized then return false end end
  return true
end

local function open_loose_file()
  vim.cmd("edit " .. vim.fn.fnameescape(loose))
  local buf = vim.api.nvim_get_current_buf()
  once(function() return initialized(buf) end, function()
    note("loose file clients " .. roots(vim.lsp.buf_get_clients(buf)))
    stop_all()
  end)
end

local function ask_in_library()
  local lib = vim.api.nvim_get_current_buf()
  note("jumped to " .. shown(vim.api.nvim_buf_get_name(lib)) .. ":" .. vim.fn.line("."))
  note("servers " .. roots(vim.lsp.get_active_clients()))
  note("library file clients " .. roots(vim.lsp.buf_get_clients(lib)))
  local refs = at(lib, "req;", "REQ req;")
  refs.context = { includeDeclaration = false }
  ask(lib, "req used at", "textDocument/references", refs, function()
    ask(lib, "uvm_driver implemented at", "textDocument/implementation", at(lib, "uvm_driver", "class uvm_driver"),
      function()
        ask(lib, "uvm_component defined at", "textDocument/definition", at(lib, "uvm_component", "class uvm_driver"),
          open_loose_file)
      end)
  end)
end

-- Once the build of the driver's server is in (a server started for a
-- library folder reports its own).
local jumped = false
zandrel.handlers["zandrel/status"] = function(_, _, ctx)
  if jumped or not vim.lsp.buf_is_attached(vim.fn.bufnr(driver), ctx.client_id) then return end
  jumped = true
  vim.schedule(function()
    note("early library file clients " .. roots(vim.lsp.buf_get_clients(vim.fn.bufnr(early))))
    -- `gd` on the base class of `class bus_driver extends uvm_driver #(bus_item);`.
    vim.fn.cursor(1, 1)
    vim.fn.search("uvm_driver #")
    vim.lsp.buf.definition()
    once(function() return vim.endswith(vim.api.nvim_buf_get_name(0), "uvm_driver.svh") and initialized(0) end,
      ask_in_library)
  end)
end

vim.o.hidden = true
vim.cmd("filetype on")
vim.cmd("edit " .. vim.fn.fnameescape(driver))
vim.cmd("edit " .. vim.fn.fnameescape(early))
vim.cmd("edit " .. vim.fn.fnameescape(driver))
)lua";

// The agent over the real UVM library (tests/fixtures/ties) with a build file
// that takes the library from UVM_HOME (`-uvm`), as a project whose library
// is installed elsewhere on the machine does.
constexpr const char* kLibraryJumpBuild = R"(// The testbench over the UVM library of UVM_HOME.
-uvm
+incdir+tb/agent
+incdir+tb/env
rtl/core_pkg.sv
rtl/ctrl.sv
rtl/csr.sv
rtl/core.sv
rtl/checkers.sv
tb/bus_if.sv
tb/agent/bus_pkg.sv
tb/env/env_pkg.sv
tb/tb.sv
-top tb
)";

TEST_F(DocsNeovim, GoToDefinitionIntoTheLibraryStaysWithTheProjectsServer) {
  const std::filesystem::path fixture = std::filesystem::path(ZANDREL_FIXTURES) / "ties";
  project = scratch.dir("chip");  // instead of the FIFO copy
  for (const char* folder : {"rtl", "tb"})
    std::filesystem::copy(fixture / folder, std::filesystem::path(project) / folder,
                          std::filesystem::copy_options::recursive);
  scratch.file("chip/.zandrel/default.build", kLibraryJumpBuild);
  // The library's sources as an installation holds them: the corpus's own
  // `.zandrel/` (for checking the library alone) stays behind.
  const std::string uvm = scratch.dir("uvm-1.2");
  std::filesystem::copy(std::string(ZANDREL_CORPORA) + "/uvm-1.2/src", uvm + "/src",
                        std::filesystem::copy_options::recursive);
  const std::string loose = scratch.file("notes/scratch_pad.sv", "module scratch_pad;\nendmodule\n");
  const int status = run_documented_setup(kLibraryJumpClient, std::chrono::seconds(180),
                                          {"UVM_HOME=" + uvm, "ZANDREL_LOOSE_FILE=" + loose});
  const std::string& result = result_path;
  const std::string& log = log_path;
  EXPECT_EQ(status, 0) << read_file(log);
  EXPECT_EQ(read_file(result),
            "early library file clients <project>\n"
            "jumped to <uvm>/src/comps/uvm_driver.svh:44\n"
            "servers <project>\n"
            "library file clients <project>\n"
            "req used at <project>/tb/agent/bus_driver.svh:18\n"
            "req used at <project>/tb/agent/bus_driver.svh:19\n"
            "uvm_driver implemented at <project>/tb/agent/bus_driver.svh:1\n"
            "uvm_driver implemented at <project>/tb/agent/bus_driver.svh:32\n"
            "uvm_component defined at <uvm>/src/base/uvm_component.svh:60\n"
            "loose file clients <loose>\n"
            "exit 0 0\n"
            "exit 0 0\n")
      << read_file(log);
}

#endif  // ZANDREL_CORPORA

}  // namespace
}  // namespace zandrel::server
