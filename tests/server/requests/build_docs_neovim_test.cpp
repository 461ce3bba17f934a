// Headless Neovim as the client of an open build file: a copy of the FIFO
// example whose build file names one source that does not exist. The client
// waits for the build file's diagnostics, then asks for the hover on the
// include-folder option and for the document links.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "server/neovim_fifo_session.h"
#include "server/program_support.h"
#include "project/fs_fixture.h"
#include "server/requests/build_docs.h"

namespace zandrel::server {
namespace {

using zandrel::testing::on_path;
using zandrel::testing::read_file;
using zandrel::testing::run_program;

// Writes one line per answer to the result file; line breaks inside the
// hover's text are written as "\n".
const std::string kBuildDocsNeovimClient = zandrel::testing::neovim_client_prelude(90000) + R"lua(
local target = project .. "/.zandrel/default.build"
local target_uri = vim.uri_from_fname(target)


local client_id
local function client() return vim.lsp.get_client_by_id(client_id) end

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

local function relative(uri)
  return string.sub(vim.uri_to_fname(uri), #project + 2)
end

local asked = false
local function on_diagnostics(err, result, ctx)
  if result.uri ~= target_uri or #result.diagnostics == 0 or asked then return end
  asked = true
  for _, d in ipairs(result.diagnostics) do
    note("diagnostic " .. tostring(d.code) .. " line " .. d.range.start.line)
  end
  vim.schedule(function()
    local doc = { uri = target_uri }
    ask("textDocument/hover", { textDocument = doc, position = { line = 2, character = 9 } }, function(hover)
      local r = hover.range
      note("hover " .. hover.contents.kind .. " " .. r.start.line .. ":" .. r.start.character .. "-" ..
        r["end"].line .. ":" .. r["end"].character)
      note("markdown " .. string.gsub(hover.contents.value, "\n", "\\n"))
      ask("textDocument/documentLink", { textDocument = doc }, function(links)
        for _, l in ipairs(links) do
          note("link line " .. l.range.start.line .. " " .. (l.target and relative(l.target) or "-"))
        end
        client().stop()
      end)
    end)
  end)
end

client_id = vim.lsp.start_client({
  name = "zandrel",
  cmd = { server },
  root_dir = project,
  handlers = { ["textDocument/publishDiagnostics"] = on_diagnostics },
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

// The innermost hover the loader attaches at `offset` of the build file:
// "hover markdown {line}:{start}-{line}:{end}" and "markdown {text}" with line
// breaks written as "\n", as the client notes them. The line holding the
// offset starts at `line_start` and is ASCII.
std::string loader_hover(const std::string& project, const std::string& text, std::uint32_t line,
                         std::uint32_t line_start, std::uint32_t offset) {
  const std::string path = project + "/.zandrel/default.build";
  const auto found = build_docs::check_build_file(
      path, text, build_docs::find_build_file(path, project, nullptr, {}), {});
  const HoverAnnotation* best = nullptr;
  for (const auto& h : found.hovers)
    if (h.start <= offset && offset < h.end && (!best || h.end - h.start < best->end - best->start)) best = &h;
  if (!best) return "<none>";
  std::string out = "hover markdown " + std::to_string(line) + ":" + std::to_string(best->start - line_start) + "-" +
                    std::to_string(line) + ":" + std::to_string(best->end - line_start) + "\nmarkdown ";
  for (char c : best->text) out += c == '\n' ? std::string("\\n") : std::string(1, c);
  return out;
}

using BuildDocsNeovimSession = zandrel::testing::NeovimFifoSession;

TEST_F(BuildDocsNeovimSession, DiagnosticsHoverAndLinksOfTheBuildFile) {
  ASSERT_TRUE(std::filesystem::exists(examples / ".zandrel" / "default.build"));

  // One listed source that does not exist, after the testbench's top.
  const std::string build = project + "/.zandrel/default.build";
  std::string text = read_file(build);
  const std::string top = "tb/tb_top.sv\n";
  const auto at = text.find(top);
  ASSERT_NE(at, std::string::npos);
  text.insert(at + top.size(), "rtl/fifo_missing.sv\n");
  std::ofstream(build, std::ios::binary | std::ios::trunc) << text;
  const auto incdir = text.find("+incdir+lib");
  ASSERT_NE(incdir, std::string::npos);
  ASSERT_EQ(text.rfind('\n', incdir), incdir - 1);
  const std::string hover = loader_hover(project, text, 2, static_cast<std::uint32_t>(incdir),
                                         static_cast<std::uint32_t>(incdir + 9));
  ASSERT_NE(hover, "<none>");

  const std::string script = scratch.file("client.lua", kBuildDocsNeovimClient);
  const std::string result = scratch / "result.txt";
  const std::string log = scratch / "nvim.log";
  const int status = zandrel::testing::run_neovim_client(script, program, project, result,
                                                         scratch.path(), log, std::chrono::seconds(120));
  EXPECT_EQ(status, 0) << read_file(log);
  EXPECT_EQ(read_file(result),
            "diagnostic BUILD_CONFIG line 9\n"
            + hover + "\n"
            "link line 3 lib/mini_uvm_pkg.sv\n"
            "link line 4 rtl/fifo_pkg.sv\n"
            "link line 5 rtl/sync_fifo.sv\n"
            "link line 6 tb/fifo_if.sv\n"
            "link line 7 tb/fifo_tb_pkg.sv\n"
            "link line 8 tb/tb_top.sv\n"
            "exit 0 0\n")
      << read_file(log);
}

}  // namespace
}  // namespace zandrel::server
