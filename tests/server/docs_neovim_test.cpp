// The Neovim set-up that README.md shows (docs/nvim/zandrel.lua), loaded as
// a user's configuration would load it, in a headless Neovim over a copy of
// the FIFO example: opening a package file starts `zandrel-server` from the
// PATH for the folder that holds `.zandrel/`, the keys are mapped, hover
// answers on a method call, and the build file opened next joins the same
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
  ASSERT_TRUE(std::filesystem::exists(documented_setup)) << documented_setup;
  const std::string script = scratch.file("client.lua", kDocumentedSetupClient);
  const std::string result = scratch / "result.txt";
  const std::string log = scratch / "nvim.log";
  const int status = zandrel::testing::run_neovim_client(
      script, program, project, result, scratch.path(), log, std::chrono::seconds(150),
      {"ZANDREL_SETUP=" + documented_setup.string(),
       "ZANDREL_PROGRAM_FOLDER=" + std::filesystem::path(program).parent_path().string()});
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

}  // namespace
}  // namespace zandrel::server
