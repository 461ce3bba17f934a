// Headless Neovim as the client of every feature the server advertises, on a
// copy of the FIFO example: for each capability of the initialize result one
// request at a place a user would ask it (a class name, a method call, a
// macro use, an instance's port and parameter value, an import), with the
// answer written as one line of the result file. A capability the client
// does not know how to ask fails the session, as does an error answer. One
// line of the package starts with a comment holding characters beyond ASCII
// and beyond the basic plane, and requests after it land on the right name
// only when positions count UTF-16 code units. The session ends with a
// rename the client applies to files it had not opened and writes back, after
// which the command-line check of the project finds no problem.
//
// A second session, with the README's set-up, edits files the way a user
// does (change the buffer, `:w`, `:bd`) and then asks from another file:
// Neovim 0.7 registers no file watchers, so what the server knows of a closed
// file is what it reads from disk after the save and the close.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "neovim_fifo_session.h"
#include "program_support.h"
#include "project/fs_fixture.h"

namespace zandrel::server {
namespace {

using zandrel::testing::on_path;
using zandrel::testing::read_file;
using zandrel::testing::run_program;

// The script opens the build file and the package, attaches both to the client and waits for the
// first `zandrel/status` notification; later ones return at once because `started` is set.
// `run_checks` then walks `checks` in order: each entry must call `done` once, as that schedules
// the next, and after the last entry the client is stopped, so that `on_exit` notes the exit and
// ends the session. `ask` notes an error or an empty answer and still calls back, with nil, so the
// walk goes on. `project`, `server`, `note` and `finish` are used without a definition here, so
// the prelude has to stay in front.
const std::string kEditorSessionClient = zandrel::testing::neovim_client_prelude(150000) + R"lua(
local target = project .. "/tb/fifo_tb_pkg.sv"
local target_uri = vim.uri_from_fname(target)
local library = project .. "/lib/mini_uvm_pkg.sv"
local top = project .. "/tb/tb_top.sv"
local build = project .. "/.zandrel/default.build"


local client_id
local function client() return vim.lsp.get_client_by_id(client_id) end

-- A file's lines: its buffer when one is loaded, else the file on disk.
local function text_of(path)
  local buf = vim.fn.bufnr(path)
  if buf ~= -1 and vim.api.nvim_buf_is_loaded(buf) then return vim.api.nvim_buf_get_lines(buf, 0, -1, false) end
  return vim.fn.readfile(path)
end

-- The request position `skip` bytes into the first `needle` of a file found
-- after the first line holding `after` (when given), in UTF-16 code units.
local function at(path, needle, skip, after)
  local seen = after == nil
  for i, line in ipairs(text_of(path)) do
    if not seen and string.find(line, after, 1, true) then seen = true end
    local col = seen and string.find(line, needle, 1, true)
    if col then
      local _, units = vim.str_utfindex(line, col - 1 + (skip or 0))
      return { textDocument = { uri = vim.uri_from_fname(path) }, position = { line = i - 1, character = units } }
    end
  end
  error("not found: " .. needle)
end

local function relative(uri) return string.sub(vim.uri_to_fname(uri), #project + 2) end
local function where(uri, range) return relative(uri) .. ":" .. (range.start.line + 1) end

local function ask(method, params, on_result)
  client().request(method, params, function(err, result)
    if err then
      note(method .. " error " .. tostring(err.code) .. " " .. tostring(err.message))
      vim.schedule(function() on_result(nil) end)
      return
    end
    if result == nil or result == vim.NIL then
      note(method .. " no answer")
      vim.schedule(function() on_result(nil) end)
      return
    end
    on_result(result)
  end, 0)
end

-- Locations, a single location or location links, one note each.
local function note_locations(label, result)
  if result == nil then return end
  if result.uri or result.targetUri then result = { result } end
  local out = {}
  for _, l in ipairs(result) do
    table.insert(out, where(l.uri or l.targetUri, l.range or l.targetSelectionRange))
  end
  table.sort(out)
  for _, l in ipairs(out) do note(label .. " " .. l) end
end

local function whole(path)
  return { textDocument = { uri = vim.uri_from_fname(path) } }
end

local function with(params, extra)
  for k, v in pairs(extra) do params[k] = v end
  return params
end

local legend

-- One request (or a short chain) per advertised capability, in this order.
local checks = {
  { "hoverProvider", function(done)
    -- On a use of the error macro: the hover shows what it expands to.
    ask("textDocument/hover", at(target, "mu_error", 0, "function void check_pop"), function(hover)
      if hover then
        local value = hover.contents.value or ""
        note("hover " .. hover.contents.kind .. " shows the expansion " ..
          tostring(string.find(value, "mu_report_server::error_count++", 1, true) ~= nil))
      end
      done()
    end)
  end },
  { "definitionProvider", function(done)
    -- The last letter of `vif` after a comment with characters beyond ASCII
    -- and beyond the basic plane.
    ask("textDocument/definition", at(target, "check_pop(vif", #"check_pop(vi"), function(r)
      note_locations("definition", r)
      done()
    end)
  end },
  { "definitionProvider", function(done)
    -- A named port of the FIFO's instance.
    ask("textDocument/definition", at(top, ".rdata(", 1), function(r)
      note_locations("port definition", r)
      done()
    end)
  end },
  { "declarationProvider", function(done)
    ask("textDocument/declaration", at(target, "mu_component parent"), function(r)
      note_locations("declaration", r)
      done()
    end)
  end },
  { "typeDefinitionProvider", function(done)
    ask("textDocument/typeDefinition", at(target, "drv.vif"), function(r)
      note_locations("type definition", r)
      done()
    end)
  end },
  { "implementationProvider", function(done)
    ask("textDocument/implementation", at(library, "task run_phase", #"task "), function(r)
      note_locations("implementation", r)
      done()
    end)
  end },
  { "referencesProvider", function(done)
    ask("textDocument/references", with(at(target, "fifo_pkg::*"), { context = { includeDeclaration = true } }),
      function(r)
        note_locations("reference", r)
        done()
      end)
  end },
  { "documentHighlightProvider", function(done)
    ask("textDocument/documentHighlight", at(target, "model[$]"), function(r)
      local out = {}
      for _, h in ipairs(r or {}) do table.insert(out, tostring(h.range.start.line + 1)) end
      note("highlights " .. table.concat(out, " "))
      done()
    end)
  end },
  { "completionProvider", function(done)
    ask("textDocument/completion", at(target, "item.op == PUSH", #"item."), function(r)
      local items = r and (r.items or r) or {}
      local names = {}
      for _, item in ipairs(items) do names[item.label] = true end
      local wanted = {}
      for _, name in ipairs({ "op", "data", "transaction_id", "convert2string" }) do
        if names[name] then table.insert(wanted, name) end
      end
      note("completion offers " .. table.concat(wanted, " "))
      done()
    end)
  end },
  { "signatureHelpProvider", function(done)
    ask("textDocument/signatureHelp", at(target, "check_pop(vif", #"check_pop("), function(r)
      if r then
        local s = r.signatures[(r.activeSignature or 0) + 1]
        note("signature " .. s.label .. " parameter " .. tostring(r.activeParameter or s.activeParameter))
      end
      done()
    end)
  end },
  { "documentSymbolProvider", function(done)
    ask("textDocument/documentSymbol", whole(target), function(r)
      for _, s in ipairs(r or {}) do
        local children = {}
        for _, c in ipairs(s.children or {}) do table.insert(children, c.name) end
        note("symbol " .. s.name .. ": " .. table.concat(children, " "))
      end
      done()
    end)
  end },
  { "workspaceSymbolProvider", function(done)
    ask("workspace/symbol", { query = "fifo_mon" }, function(r)
      for _, s in ipairs(r or {}) do
        note("workspace symbol " .. s.name .. " " .. where(s.location.uri, s.location.range))
      end
      done()
    end)
  end },
  { "codeActionProvider", function(done)
    local p = at(top, "dut (", 0)
    p.range = { start = p.position, ["end"] = p.position }
    p.position = nil
    p.context = { diagnostics = {} }
    ask("textDocument/codeAction", p, function(r)
      for _, a in ipairs(r or {}) do note("code action " .. tostring(a.kind) .. " " .. a.title) end
      done()
    end)
  end },
  { "documentFormattingProvider", function(done)
    ask("textDocument/formatting", with(whole(target), { options = { tabSize = 2, insertSpaces = true } }),
      function(r)
        for _, e in ipairs(r or {}) do
          note("format edit " .. (e.range.start.line + 1) .. "-" .. (e.range["end"].line + 1) .. " " .. vim.inspect(e.newText))
        end
        done()
      end)
  end },
  { "documentRangeFormattingProvider", function(done)
    local p = at(target, "int unsigned item_count")
    p.range = { start = { line = p.position.line, character = 0 }, ["end"] = { line = p.position.line + 1, character = 0 } }
    p.position = nil
    p.options = { tabSize = 2, insertSpaces = true }
    ask("textDocument/rangeFormatting", p, function(r)
      for _, e in ipairs(r or {}) do
        note("range format edit " .. (e.range.start.line + 1) .. "-" .. (e.range["end"].line + 1) .. " " .. vim.inspect(e.newText))
      end
      done()
    end)
  end },
  { "documentLinkProvider", function(done)
    ask("textDocument/documentLink", whole(build), function(r)
      for _, l in ipairs(r or {}) do note("link " .. (l.range.start.line + 1) .. " " .. relative(l.target)) end
      done()
    end)
  end },
  { "foldingRangeProvider", function(done)
    ask("textDocument/foldingRange", whole(target), function(r)
      local out = {}
      for _, f in ipairs(r or {}) do
        if f.startLine + 1 == 52 then table.insert(out, (f.startLine + 1) .. "-" .. (f.endLine + 1)) end
      end
      note("folding " .. #(r or {}) .. " ranges, the monitor's " .. table.concat(out, " "))
      done()
    end)
  end },
  { "callHierarchyProvider", function(done)
    ask("textDocument/prepareCallHierarchy", at(target, "check_pop(word_t", 0), function(items)
      if not items or #items == 0 then note("call hierarchy empty") done() return end
      note("call item " .. items[1].name)
      ask("callHierarchy/incomingCalls", { item = items[1] }, function(calls)
        for _, c in ipairs(calls or {}) do
          note("incoming call from " .. c.from.name .. " " .. where(c.from.uri, c.fromRanges[1]))
        end
        done()
      end)
    end)
  end },
  { "typeHierarchyProvider", function(done)
    ask("textDocument/prepareTypeHierarchy", at(library, "class mu_component", #"class "), function(items)
      if not items or #items == 0 then note("type hierarchy empty") done() return end
      note("type item " .. items[1].name)
      ask("typeHierarchy/subtypes", { item = items[1] }, function(subs)
        local out = {}
        for _, s in ipairs(subs or {}) do table.insert(out, s.name) end
        table.sort(out)
        note("subtypes " .. table.concat(out, " "))
        ask("typeHierarchy/supertypes", { item = items[1] }, function(sups)
          local names = {}
          for _, s in ipairs(sups or {}) do table.insert(names, s.name) end
          note("supertypes " .. table.concat(names, " "))
          done()
        end)
      end)
    end)
  end },
  { "semanticTokensProvider", function(done)
    ask("textDocument/semanticTokens/full", whole(target), function(r)
      if not r then done() return end
      -- The token that starts where the monitor's class name does.
      local want = at(target, "fifo_monitor extends").position
      local line, col, found = 0, 0, "none"
      for i = 1, #r.data, 5 do
        local dl, dc = r.data[i], r.data[i + 1]
        line = line + dl
        col = (dl == 0) and col + dc or dc
        if line == want.line and col == want.character then
          found = legend.tokenTypes[r.data[i + 3] + 1] .. " length " .. r.data[i + 2]
        end
      end
      note("semantic token " .. found)
      ask("textDocument/semanticTokens/full/delta", with(whole(target), { previousResultId = r.resultId }),
        function(d)
          if d then note("semantic delta " .. (d.edits and (#d.edits .. " edits") or "full")) end
          done()
        end)
    end)
  end },
  { "inlayHintProvider", function(done)
    local n = #text_of(top)
    ask("textDocument/inlayHint", with(whole(top), { range = { start = { line = 0, character = 0 },
                                                                   ["end"] = { line = n, character = 0 } } }),
      function(r)
        for _, h in ipairs(r or {}) do
          local label = type(h.label) == "string" and h.label or h.label[1].value
          note("inlay hint " .. (h.position.line + 1) .. " " .. label)
        end
        done()
      end)
  end },
  { "renameProvider", function(done)
    local p = at(target, "rand word_t data", #"rand ")
    ask("textDocument/prepareRename", p, function(prepared)
      if prepared then
        local r = prepared.range or prepared
        note("prepare rename " .. (r.start.line + 1) .. ":" .. r.start.character .. "-" .. r["end"].character)
      end
      ask("textDocument/rename", with(p, { newName = "fifo_word_t" }), function(edit)
        if not edit then done() return end
        local count, files = 0, {}
        for _, change in ipairs(edit.documentChanges or {}) do
          files[relative(change.textDocument.uri)] = (files[relative(change.textDocument.uri)] or 0) + #change.edits
          count = count + #change.edits
        end
        for uri, edits in pairs(edit.changes or {}) do
          files[relative(uri)] = (files[relative(uri)] or 0) + #edits
          count = count + #edits
        end
        local names = {}
        for file, k in pairs(files) do table.insert(names, file .. " " .. k) end
        table.sort(names)
        for _, n in ipairs(names) do note("rename edits " .. n) end
        vim.lsp.util.apply_workspace_edit(edit, "utf-16")
        -- The client loaded the files that were not open; it shows them to
        -- the server and writes every buffer.
        for file, _ in pairs(files) do
          local buf = vim.fn.bufnr(project .. "/" .. file)
          if not vim.lsp.buf_is_attached(buf, client_id) then vim.lsp.buf_attach_client(buf, client_id) end
        end
        vim.cmd("silent wall")
        local remaining = 0
        for _, file in ipairs({ "rtl/fifo_pkg.sv", "rtl/sync_fifo.sv", "tb/fifo_if.sv", "tb/fifo_tb_pkg.sv" }) do
          local _, k = string.gsub(table.concat(vim.fn.readfile(project .. "/" .. file), "\n"), "%f[%w_]word_t%f[^%w_]", "")
          remaining = remaining + k
        end
        note("word_t left on disk " .. remaining)
        done()
      end)
    end)
  end },
}

local known = {}
for _, c in ipairs(checks) do known[c[1]] = true end

local function run_checks()
  local caps = client().server_capabilities
  legend = caps.semanticTokensProvider and caps.semanticTokensProvider.legend
  local advertised = {}
  for name, value in pairs(caps) do
    if string.match(name, "Provider$") and value ~= false then
      if not known[name] then table.insert(advertised, name) end
    end
  end
  table.sort(advertised)
  for _, name in ipairs(advertised) do note("advertised but not asked: " .. name) end
  local i = 0
  local function next_check()
    i = i + 1
    local c = checks[i]
    if not c then vim.schedule(function() client().stop() end) return end
    if not caps[c[1]] then note("not advertised: " .. c[1]) end
    c[2](function() vim.schedule(next_check) end)
  end
  next_check()
end

local started = false
local function on_status()
  if started then return end
  started = true
  vim.schedule(run_checks)
end

client_id = vim.lsp.start_client({
  name = "zandrel",
  cmd = { server },
  root_dir = project,
  handlers = {
    ["zandrel/status"] = on_status,
    ["textDocument/publishDiagnostics"] = function() end,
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
-- The build file stays open behind the package.
vim.o.hidden = true
vim.cmd("edit " .. vim.fn.fnameescape(build))
vim.lsp.buf_attach_client(0, client_id)
vim.cmd("edit " .. vim.fn.fnameescape(target))
vim.lsp.buf_attach_client(0, client_id)
)lua";

// Replaces the first `from` of a project file with `to`; false when the file
// does not hold it.
bool editor_session_replace(const std::string& path, const std::string& from, const std::string& to) {
  std::string text = read_file(path);
  // The search is for exact bytes, so indentation counts: the callers pass the leading spaces as
  // part of `from` when they want to change them. An empty `from` would be found at offset 0 and
  // put `to` at the front of the file.
  const auto at = text.find(from);
  // Returning before the file is opened for writing leaves it as it was. The tests assert on the
  // answer, so an example whose text has changed stops the test at the replacement that no longer
  // fits, not later in a long comparison of results.
  if (at == std::string::npos) return false;
  text.replace(at, from.size(), to);
  // Binary mode keeps the line feeds as they were read, and truncation drops the old tail when the
  // new text is shorter. The stream is a temporary, destroyed at the end of this statement, so the
  // text is flushed and the file closed before the function returns and another process opens it.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  return true;
}

using EditorSessionNeovim = zandrel::testing::NeovimFifoSession;

// The project copy is changed in three places, Neovim works through `checks` on it, and its notes
// are compared as one text; then a separate run of the program checks what was left on disk. The
// order inside the session matters: the rename has to come last, because it turns `word_t` into
// `fifo_word_t` in four files, while earlier checks search for texts such as `check_pop(word_t`
// and expect a signature with the old name. The edits made beforehand each stay within one line,
// so the line numbers expected below are those of the example.
TEST_F(EditorSessionNeovim, EveryAdvertisedCapabilityIsAnsweredAtARealisticPlace) {
  ASSERT_TRUE(std::filesystem::exists(examples / "tb" / "fifo_tb_pkg.sv"));

  // A comment with a two-byte, a three-byte and two four-byte characters
  // before the monitor's check call (the last two take two UTF-16 units
  // each); one member declaration indented too deep for the formatter to
  // mend; the FIFO's depth given by position for the parameter hint and the
  // rewrite to a named value.
  const std::string package = project + "/tb/fifo_tb_pkg.sv";
  // The comment makes the ways of counting columns disagree. Before the call, ü takes 2 bytes for
  // 1 UTF-16 unit, the arrow 3 for 1 and the two pictures 4 for 2 each, so the byte column is 7
  // higher than the UTF-16 one and the code point column 2 lower. The definition request points at
  // the f of `vif`: with its column read as bytes it would fall on the underscore of `check_pop`,
  // and read as code points on the r of `rdata`.
  ASSERT_TRUE(editor_session_replace(package, "        if (vif.pop && !vif.empty) check_pop(vif.rdata);",
                                     "        /* Prüfung 🔍 → 📤 */ if (vif.pop && !vif.empty) check_pop(vif.rdata);"));
  ASSERT_TRUE(editor_session_replace(package, "    int unsigned item_count = 200;",
                                     "        int unsigned item_count = 200;"));
  ASSERT_TRUE(editor_session_replace(project + "/tb/tb_top.sv", "sync_fifo #(.Depth(16)) dut (",
                                     "sync_fifo #(16) dut ("));

  const std::string script = scratch.file("client.lua", kEditorSessionClient);
  // What the script passes to `note` comes back through this file, one line for each note.
  const std::string result = scratch / "result.txt";
  const std::string log = scratch / "nvim.log";
  // The three replacements must be on disk before this call, since the session works on the files
  // of `project`, and the result file holds the full list of notes only once it has returned.
  const int status = zandrel::testing::run_neovim_client(script, program, project, result,
                                                         scratch.path(), log, std::chrono::seconds(180));
  // Expected, not asserted: after a failed session the comparison below still runs, and the first
  // line that differs shows which request went wrong.
  EXPECT_EQ(status, 0) << read_file(log);
  // The whole file is compared, so an error, a missing answer or an unasked capability shows as an
  // extra or changed line. Locations within one answer are sorted as text, which puts `:121`
  // before `:35`. Line numbers are one more than the protocol's zero-based ones, but columns are
  // not shifted: `13:9-15` is the six characters of `word_t` after four of indentation and the
  // five of `rand `. Token length 12 is that of `fifo_monitor`. The count of `word_t` left on disk
  // matches whole words, so `fifo_word_t` does not add to it.
  EXPECT_EQ(read_file(result),
            "hover markdown shows the expansion true\n"
            "definition tb/fifo_tb_pkg.sv:53\n"
            "port definition rtl/sync_fifo.sv:12\n"
            "declaration lib/mini_uvm_pkg.sv:29\n"
            "type definition tb/fifo_tb_pkg.sv:26\n"
            "implementation tb/fifo_tb_pkg.sv:121\n"
            "implementation tb/fifo_tb_pkg.sv:35\n"
            "implementation tb/fifo_tb_pkg.sv:64\n"
            "reference rtl/fifo_pkg.sv:2\n"
            "reference rtl/sync_fifo.sv:3\n"
            "reference tb/fifo_if.sv:3\n"
            "reference tb/fifo_tb_pkg.sv:7\n"
            "highlights 54 68 74 78\n"
            "completion offers op data transaction_id convert2string\n"
            "signature check_pop(word_t got) parameter 0\n"
            "symbol fifo_tb_pkg: fifo_op_e fifo_item fifo_driver fifo_monitor fifo_env fifo_random_test\n"
            "workspace symbol fifo_monitor tb/fifo_tb_pkg.sv:52\n"
            "code action refactor.rewrite Use named parameter values for sync_fifo\n"
            "format edit 112-112 \"    \"\n"
            "range format edit 112-112 \"    \"\n"
            "link 4 lib/mini_uvm_pkg.sv\n"
            "link 5 rtl/fifo_pkg.sv\n"
            "link 6 rtl/sync_fifo.sv\n"
            "link 7 tb/fifo_if.sv\n"
            "link 8 tb/fifo_tb_pkg.sv\n"
            "link 9 tb/tb_top.sv\n"
            "folding 24 ranges, the monitor's 52-86\n"
            "call item check_pop\n"
            "incoming call from run_phase tb/fifo_tb_pkg.sv:67\n"
            "type item mu_component\n"
            "subtypes mu_driver mu_env mu_monitor mu_test\n"
            "supertypes mu_object\n"
            "semantic token class length 12\n"
            "semantic delta 0 edits\n"
            "inlay hint 10 Depth:\n"
            "prepare rename 13:9-15\n"
            "rename edits rtl/fifo_pkg.sv 1\n"
            "rename edits rtl/sync_fifo.sv 3\n"
            "rename edits tb/fifo_if.sv 2\n"
            "rename edits tb/fifo_tb_pkg.sv 4\n"
            "word_t left on disk 0\n"
            "exit 0 0\n")
      << read_file(log);

  // The renamed project, as the client wrote it, checks clean.
  const std::string check_log = scratch / "check.log";
  // A new process has no open buffers and sees only what `wall` wrote. The type is declared in one
  // file and used in others, so a use that the rename missed, or a buffer that was not written,
  // would leave a name without a declaration and make the check fail.
  EXPECT_EQ(run_program({program, "check", project}, {}, check_log, std::chrono::seconds(120)), 0)
      << read_file(check_log);
  // The exit status is not relied on to tell about warnings, so the summary must name zero of
  // both. It is searched for within the log, which leaves room for other output around it.
  EXPECT_NE(read_file(check_log).find("zandrel check: 0 errors, 0 warnings"), std::string::npos)
      << read_file(check_log);
}

// The README's set-up over the FIFO copy, with the top module open from the
// start. The package, opened once the first build has read it from disk, has
// a field of the test class renamed in its buffer (and a comment line put
// above it), is written and closed: the top module, which still names the
// field by its old name, shows the member problem; with that use renamed too,
// `gd` on it jumps to the declaration's line as saved. Then the interface's
// file, which the server has only read from disk, gets two comment lines at
// its top and is written and closed, and a rename of one of its signals
// starts from the top module: the client applies the edit and writes every
// buffer.
const std::string kSavedAndClosedClient = zandrel::testing::neovim_client_prelude(120000) + R"lua(
vim.env.PATH = os.getenv("ZANDREL_PROGRAM_FOLDER") .. ":" .. vim.env.PATH
local zandrel = dofile(os.getenv("ZANDREL_SETUP"))
local package = project .. "/tb/fifo_tb_pkg.sv"
local top = project .. "/tb/tb_top.sv"
local bus = project .. "/tb/fifo_if.sv"

local function relative(path) return string.sub(path, #project + 2) end

-- Runs `action` once `ready()` holds or after `ms`, polling while Neovim goes on.
local function once(ready, ms, action)
  local give_up = vim.loop.now() + ms
  local function poll()
    if ready() or vim.loop.now() >= give_up then action() return end
    vim.defer_fn(poll, 50)
  end
  poll()
end

local function errors_of(path)
  local out = {}
  for _, d in ipairs(vim.diagnostic.get(vim.fn.bufnr(path), { severity = vim.diagnostic.severity.ERROR })) do
    table.insert(out, (d.lnum + 1) .. " " .. d.message)
  end
  table.sort(out)
  return out
end

local function rename_bus_signal()
  vim.cmd("edit " .. vim.fn.fnameescape(bus))
  vim.fn.append(0, { "// Written after the server started: every line", "// below is two lines further down." })
  vim.cmd("write")
  vim.cmd("bdelete")
  vim.cmd("buffer " .. vim.fn.bufnr(top))
  vim.fn.cursor(1, 1)
  vim.fn.search([[bus\.\zsrst_n = 1'b0]])
  zandrel.handlers["textDocument/rename"] = function(err, result, ctx, config)
    if err then note("rename error " .. tostring(err.message)) end
    if not err and result == nil then note("rename no answer") end
    vim.lsp.handlers["textDocument/rename"](err, result, ctx, config)
    vim.schedule(function()
      vim.cmd("silent wall")
      vim.lsp.stop_client(vim.lsp.get_active_clients())
    end)
  end
  vim.lsp.buf.rename("reset_n")
end

local function jump_to_renamed_field()
  vim.cmd([[%s/test\.env\./test.tb_env./]])
  vim.fn.cursor(1, 1)
  vim.fn.search([[test\.\zstb_env]])
  vim.lsp.buf.definition()
  once(function() return vim.api.nvim_buf_get_name(0) == package end, 10000, function()
    note("gd on tb_env lands on " .. relative(vim.api.nvim_buf_get_name(0)) .. ":" .. vim.fn.line("."))
    vim.cmd("buffer " .. vim.fn.bufnr(top))
    vim.cmd("write")
    rename_bus_signal()
  end)
end

local function rename_field_by_hand()
  vim.cmd("edit " .. vim.fn.fnameescape(package))
  vim.cmd([[%s/\<env\>/tb_env/g]])
  vim.fn.append(vim.fn.search("fifo_env tb_env;") - 1, "    // The environment the test runs on.")
  vim.cmd("write")
  vim.cmd("bdelete")
  vim.cmd("buffer " .. vim.fn.bufnr(top))
  once(function() return #errors_of(top) > 0 end, 10000, function()
    local errors = errors_of(top)
    if #errors == 0 then note("top errors none") end
    for _, e in ipairs(errors) do note("top error " .. e) end
    jump_to_renamed_field()
  end)
end

local started = false
zandrel.handlers["zandrel/status"] = function()
  if started then return end
  started = true
  vim.schedule(rename_field_by_hand)
end
zandrel.on_exit = function(code, signal)
  note("exit " .. tostring(code) .. " " .. tostring(signal))
  vim.schedule(finish)
end

vim.o.hidden = true
vim.cmd("filetype on")
vim.cmd("edit " .. vim.fn.fnameescape(top))
)lua";

// Every `from` in `text` replaced with `to`.
std::string replaced_all(std::string text, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, so a `to` that holds `from` is not replaced
  // again. With `env` replaced by `tb_env` in `env;`, the match at 0 gives `tb_env;` and the next
  // search starts at 6, on the semicolon; starting at 0 again would find the `env` at 3 and never
  // end. `from` must not be empty, because an empty text is found at each start and the loop would
  // insert `to` forever.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  // `text` is the function's own copy, so the caller's string keeps its value and calls can be
  // nested, as the expected texts below do. A text without `from` comes back unchanged.
  return text;
}

// The script is a chain of steps. The first status notification starts the change to the package,
// the top module's error shows that the server took in the new text, then comes the jump, and last
// the rename of the interface's signal. `once` polls every 50 ms and goes on after 10000 ms even
// when nothing came, so a server that kept the old text gives a wrong line in the result instead
// of holding up the chain. The wrapped rename handler lets Neovim's own handler apply the edit
// first, and only then writes the buffers and stops the client.
TEST_F(EditorSessionNeovim, FilesSavedAndClosedAreAnalysedAsWrittenNotAsAtStart) {
  // Here the script starts no client itself. It loads the set-up named by `ZANDREL_SETUP`, with
  // `ZANDREL_PROGRAM_FOLDER` put at the front of `PATH`, and only adds its handlers and its exit
  // function. Those have to be in place before the top module is opened, which is why that is the
  // script's last line.
  const int status = run_documented_setup(kSavedAndClosedClient, std::chrono::seconds(180));
  const std::string& result = result_path;
  const std::string& log = log_path;
  EXPECT_EQ(status, 0) << read_file(log);
  // The start text has `env` on line 111; the saved one has the comment
  // there and `tb_env` below it.
  EXPECT_EQ(read_file(result),
            "top error 28 'env' is not a member of class 'fifo_random_test'\n"
            "gd on tb_env lands on tb/fifo_tb_pkg.sv:112\n"
            "exit 0 0\n")
      << read_file(log);

  // The interface's signal renamed where the saved file has it (the
  // declaration and the modport), the top module's uses of it renamed and
  // the FIFO's own port of that name left alone.
  const std::string bus = read_file((examples / "tb" / "fifo_if.sv").string());
  // The expected text is built from the untouched example, with the two added lines in front. A
  // server that still held the start text would place its rename edits two lines too high, so the
  // whole file is compared and not just searched for the new name. Each replacement carries some
  // of its surroundings, `logic  rst_n;` and `clk, rst_n,`, so a change at any other place in the
  // file counts as a difference.
  EXPECT_EQ(read_file(project + "/tb/fifo_if.sv"),
            "// Written after the server started: every line\n"
            "// below is two lines further down.\n" +
                replaced_all(replaced_all(bus, "logic  rst_n;", "logic  reset_n;"), "clk, rst_n,", "clk, reset_n,"));
  // Taken from `examples`, because the session has already written the project's copy of this
  // file.
  const std::string top = read_file((examples / "tb" / "tb_top.sv").string());
  // Two changes meet in this file: the field name the script replaced in the buffer, and the
  // signal the client renamed. Matching `bus.rst_n` instead of `rst_n` alone keeps port names out
  // of the expected change: a connection such as `.rst_n(bus.rst_n)` has to become
  // `.rst_n(bus.reset_n)`. The order of the two replacements does not matter, since neither
  // touches the text the other looks for.
  EXPECT_EQ(read_file(project + "/tb/tb_top.sv"),
            replaced_all(replaced_all(top, "bus.rst_n", "bus.reset_n"), "test.env.vif", "test.tb_env.vif"));

  const std::string check_log = scratch / "check.log";
  // This passes only when both sides of each new name reached the disk: the field in the package
  // and in the top module, the signal in the interface and in the top module. One file left
  // unwritten would name something that its counterpart no longer declares.
  EXPECT_EQ(run_program({program, "check", project}, {}, check_log, std::chrono::seconds(120)), 0)
      << read_file(check_log);
  EXPECT_NE(read_file(check_log).find("zandrel check: 0 errors, 0 warnings"), std::string::npos)
      << read_file(check_log);
}

}  // namespace
}  // namespace zandrel::server
