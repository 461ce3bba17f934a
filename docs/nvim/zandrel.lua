-- zandrel in Neovim's built-in LSP client (Neovim 0.7 or later, no plugins).
-- Save as ~/.config/nvim/plugin/zandrel.lua with `zandrel-server` on the PATH.
-- Opening a SystemVerilog file, or a build file in `.zandrel/`, starts one
-- server per project: the nearest folder above the file that holds
-- `.zandrel/`. A file outside every such folder (a UVM library file that go
-- to definition opened) joins a running server whose project compiles it;
-- only a file that none compiles gets a server of its own folder
-- (configured automatically).
local zandrel = {
  cmd = { "zandrel-server" },
  -- What the server reads at start (docs/editor.md lists every key).
  init_options = {
    maxProblems = 500,
    lint = { enable = true, rulesets = { "recommended" } },
  },
  handlers = {},
  clients = {}, -- project folder -> client id
  ask_ms = 2000, -- how long to wait for a server to say whether it compiles a file
}

local attached = {} -- buffer -> client id
local built = {} -- client id -> true once its project's first build is in
local waiting = {} -- buffer -> true while it waits for a first build

-- The folder above the file that holds `.zandrel/`; nil when none does.
function zandrel.project_of(file)
  local marker = vim.fn.finddir(".zandrel", vim.fn.fnamemodify(file, ":p:h") .. ";")
  if marker == "" then return nil end
  return vim.fn.fnamemodify(marker, ":p:h:h")
end

-- Whether the client's project compiles the file: the server counts the
-- compile contexts that read it.
local function compiles(client, file)
  local params = { textDocument = { uri = vim.uri_from_fname(file) }, limit = 0 }
  local answer = client.request_sync("zandrel/compileContexts", params, zandrel.ask_ms)
  return answer ~= nil and answer.err == nil and type(answer.result) == "table"
    and (answer.result.total or 0) > 0
end

-- The running client whose project compiles the file, asking the client of
-- the buffer the jump came from (the alternate buffer) first; else nil, and
-- whether a client still runs its first build (and cannot tell yet).
function zandrel.client_compiling(file)
  local order = {}
  local from = attached[vim.fn.bufnr("#")]
  if from then table.insert(order, from) end
  for _, id in pairs(zandrel.clients) do table.insert(order, id) end
  local asked, building = {}, false
  for _, id in ipairs(order) do
    local client = vim.lsp.get_client_by_id(id)
    if client and not asked[id] then
      asked[id] = true
      if not built[id] then
        building = true
      elseif compiles(client, file) then
        return id
      end
    end
  end
  return nil, building
end

local function on_attach(_, buf)
  local function map(keys, action) vim.keymap.set("n", keys, action, { buffer = buf }) end
  map("K", vim.lsp.buf.hover)
  map("gd", vim.lsp.buf.definition)
  map("gr", vim.lsp.buf.references)
  map("gi", vim.lsp.buf.implementation)
  map("<leader>rn", vim.lsp.buf.rename)
  map("<leader>ca", vim.lsp.buf.code_action)
end

-- The buffers that waited for a build choose their server again.
local function attach_waiting()
  local buffers = waiting
  waiting = {}
  for buf in pairs(buffers) do
    if vim.api.nvim_buf_is_loaded(buf) then zandrel.attach(buf) end
  end
end

-- The server sends `zandrel/status` after every build; before the first it
-- knows no file of its project.
local function on_status(err, result, ctx, config)
  built[ctx.client_id] = true
  attach_waiting()
  local handler = zandrel.handlers["zandrel/status"]
  if handler then return handler(err, result, ctx, config) end
end

function zandrel.attach(buf)
  local file = vim.api.nvim_buf_get_name(buf)
  if file == "" then return end
  local root = zandrel.project_of(file)
  local id
  if root == nil then
    local building
    id, building = zandrel.client_compiling(file)
    if id == nil and building then
      waiting[buf] = true -- decided when that build is in
      return
    end
    root = vim.fn.fnamemodify(file, ":p:h")
  end
  id = id or zandrel.clients[root]
  if id == nil or vim.lsp.get_client_by_id(id) == nil then
    id = vim.lsp.start_client({
      name = "zandrel",
      cmd = zandrel.cmd,
      root_dir = root,
      init_options = zandrel.init_options,
      -- zandrel.handlers, with on_status in front of its own status handler.
      handlers = setmetatable({ ["zandrel/status"] = on_status }, { __index = zandrel.handlers }),
      on_attach = on_attach,
      on_exit = function(code, signal, client_id)
        built[client_id] = nil
        vim.schedule(attach_waiting)
        if zandrel.on_exit then zandrel.on_exit(code, signal, client_id) end
      end,
    })
    zandrel.clients[root] = id
  end
  if id then
    vim.lsp.buf_attach_client(buf, id)
    attached[buf] = id
  end
end

vim.api.nvim_create_autocmd("FileType", {
  pattern = { "systemverilog", "verilog" },
  callback = function(args) zandrel.attach(args.buf) end,
})
vim.api.nvim_create_autocmd({ "BufRead", "BufNewFile" }, {
  pattern = "*/.zandrel/*.build",
  callback = function(args) zandrel.attach(args.buf) end,
})

return zandrel
