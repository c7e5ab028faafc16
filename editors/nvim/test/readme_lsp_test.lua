-- Checks the README's Neovim snippet for diagpipe-lsp, loaded as init.lua
-- by editors/readme_snippets.py in a project folder with src/main.asm and
-- other.asm (each uses an undefined symbol) and a stand-in make on PATH.
-- Two buffers share one client; every save's diagnostics show once per
-- file, and fixes clear them, the unsaved file's included.

local here = vim.fn.fnamemodify(debug.getinfo(1, 'S').source:sub(2), ':p:h')
local harness = dofile(here .. '/harness.lua')
local check = harness.check

-- Builds are counted by the server's log line at their end, which follows
-- their last publishDiagnostics; progress would miss a build that ends
-- before the client has answered for its token.
local ended = 0
local log_message = vim.lsp.handlers['window/logMessage']
vim.lsp.handlers['window/logMessage'] = function(err, result, ctx, config)
  if result and tostring(result.message):find('build ended', 1, true) then
    ended = ended + 1
  end
  return log_message(err, result, ctx, config)
end

local function diagnostics(buffer)
  local list = vim.diagnostic.get(buffer)
  table.sort(list, function(a, b)
    return a.lnum < b.lnum
  end)
  return list
end

-- Saves BUFFER and waits for the build that save starts to end; without
-- a build, nothing after it can be checked.
local function save(buffer, what)
  local before = ended
  vim.api.nvim_buf_call(buffer, function()
    vim.cmd('silent write')
  end)
  assert(vim.wait(60000, function()
    return ended > before
  end, 20), what)
end

-- Exactly the diagnostics LINES (0-based) in BUFFER, each once.
local function shows(buffer, lines, what)
  local list = diagnostics(buffer)
  local got = {}
  for _, d in ipairs(list) do
    got[#got + 1] = d.lnum
  end
  check(vim.deep_equal(got, lines), string.format('%s: diagnostics on lines {%s}, not {%s}', what,
    table.concat(got, ','), table.concat(lines, ',')))
  for _, d in ipairs(list) do
    check(d.message == 'error E100: undefined symbol missing'
      and d.severity == vim.diagnostic.severity.ERROR, what .. ': the error and its text')
  end
end

local function main()
  vim.cmd('edit src/main.asm')
  local main_buffer = vim.api.nvim_get_current_buf()
  vim.cmd('split other.asm')
  local other_buffer = vim.api.nvim_get_current_buf()
  check(vim.bo[main_buffer].filetype == 'asm' and vim.bo[other_buffer].filetype == 'asm',
    'both files have the filetype asm')

  local client
  check(vim.wait(10000, function()
    local clients = vim.lsp.get_active_clients()
    client = clients[1]
    return #clients == 1 and client.initialized
  end, 20), 'one client started and initialized')
  for _, buffer in ipairs({ main_buffer, other_buffer }) do
    local attached = vim.tbl_keys(vim.lsp.buf_get_clients(buffer))
    check(#attached == 1 and client ~= nil and attached[1] == client.id,
      'buffer ' .. vim.api.nvim_buf_get_name(buffer) .. ' is attached to that client')
  end

  save(main_buffer, 'a save of src/main.asm ran the build')
  shows(main_buffer, { 2 }, 'src/main.asm after its save')
  shows(other_buffer, { 0 }, 'other.asm after the save of src/main.asm')

  -- A save of the other buffer: still once each, not once per buffer.
  save(other_buffer, 'a save of other.asm ran the build')
  shows(main_buffer, { 2 }, 'src/main.asm after the save of other.asm')
  shows(other_buffer, { 0 }, 'other.asm after its save')
  check(#vim.lsp.get_active_clients() == 1, 'still one client')

  -- Fixed in other.asm: its diagnostic goes, src/main.asm keeps its own.
  vim.api.nvim_buf_set_lines(other_buffer, 0, 1, true, { 'jmp start' })
  save(other_buffer, 'a save of the fixed other.asm ran the build')
  shows(other_buffer, {}, 'other.asm once fixed')
  shows(main_buffer, { 2 }, 'src/main.asm while other.asm is fixed')

  vim.api.nvim_buf_set_lines(main_buffer, 2, 3, true, { 'call start' })
  save(main_buffer, 'a save of the fixed src/main.asm ran the build')
  check(#vim.diagnostic.get(nil) == 0, 'nothing is left once both are fixed')

  vim.lsp.stop_client(client.id)
  vim.wait(5000, function()
    return #vim.lsp.get_active_clients() == 0
  end, 20)
end

harness.run(main)
