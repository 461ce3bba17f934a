-- zandrel in Neovim's built-in LSP client (Neovim 0.7 or later, no plugins).
-- Save as ~/.config/nvim/plugin/zandrel.lua with `zandrel-server` on the PATH.
-- Opening a SystemVerilog file, or a build file in `.zandrel/`, starts one
-- server per project: the nearest folder above the file that holds
-- `.zandrel/`, else the file's own folder (configured automatically).
local zandrel = {
  cmd = { "zandrel-server" },
  -- What the server reads at start (docs/editor.md lists every key).
  init_options = {
    maxProblems = 500,
    lint = { enable = true, rulesets = { "recommended" } },
  },
  handlers = {},
  clients = {}, -- project folder -> client id
}

function zandrel.root_of(file)
  local folder = vim.fn.fnamemodify(file, ":p:h")
  local marker = vim.fn.finddir(".zandrel", folder .. ";")
  if marker == "" then return folder end
  return vim.fn.fnamemodify(marker, ":p:h:h")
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

function zandrel.attach(buf)
  local file = vim.api.nvim_buf_get_name(buf)
  if file == "" then return end
  local root = zandrel.root_of(file)
  local id = zandrel.clients[root]
  if id == nil or vim.lsp.get_client_by_id(id) == nil then
    id = vim.lsp.start_client({
      name = "zandrel",
      cmd = zandrel.cmd,
      root_dir = root,
      init_options = zandrel.init_options,
      handlers = zandrel.handlers,
      on_attach = on_attach,
      on_exit = function(...) if zandrel.on_exit then zandrel.on_exit(...) end end,
    })
    zandrel.clients[root] = id
  end
  if id then vim.lsp.buf_attach_client(buf, id) end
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
