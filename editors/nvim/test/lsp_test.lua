-- Headless test of diagpipe-lsp under Neovim's own LSP client: a save runs
-- the build, whose diagnostics show for the saved buffer and for a file
-- that is not open while the build still runs; after the fix, a second
-- save clears them.
--   nvim --headless -u NONE -c 'luafile editors/nvim/test/lsp_test.lua'
-- with DIAGPIPE_LSP naming the server.

local server = assert(os.getenv('DIAGPIPE_LSP'), 'DIAGPIPE_LSP')
local here = vim.fn.fnamemodify(debug.getinfo(1, 'S').source:sub(2), ':p:h')
local harness = dofile(here .. '/harness.lua')
local check = harness.check

local function main()
  local root = vim.fn.resolve(vim.fn.tempname())
  vim.fn.mkdir(root .. '/src', 'p')
  vim.fn.writefile({ 'mov ax, 1', 'mov bx, 2', 'foo' }, root .. '/src/main.asm')
  vim.fn.writefile({ 'x' }, root .. '/other.asm')
  local build = root .. '/build.sh'
  vim.fn.writefile({
    [[printf 'C:\\PROJ\\SRC\\MAIN.ASM(3) : error E100: undefined symbol\r\nOTHER.ASM(1) : warning W2: odd\r\n']],
    -- Long enough for a slow machine; the save of the fix stops it.
    'sleep 60',
  }, build)

  vim.cmd('edit ' .. vim.fn.fnameescape(root .. '/src/main.asm'))
  local buffer = vim.api.nvim_get_current_buf()
  local id = vim.lsp.start_client({
    name = 'diagpipe',
    cmd = { server },
    root_dir = root,
    workspace_folders = { { uri = vim.uri_from_fname(root), name = 'root' } },
    init_options = { diagpipe = { command = { 'sh', 'build.sh' }, pathMap = { 'C:\\PROJ\\=' } } },
  })
  check(id ~= nil, 'the client started')
  vim.lsp.buf_attach_client(buffer, id)
  check(vim.wait(5000, function()
    local c = vim.lsp.get_client_by_id(id)
    return c ~= nil and c.initialized
  end, 20), 'the server initialized')

  vim.cmd('write')
  local other
  local arrived = vim.wait(30000, function()
    other = nil
    for _, d in ipairs(vim.diagnostic.get(nil)) do
      if vim.api.nvim_buf_get_name(d.bufnr):sub(-9) == 'other.asm' then
        other = d
      end
    end
    return #vim.diagnostic.get(buffer) > 0 and other ~= nil
  end, 20)
  check(arrived, 'diagnostics for the saved buffer and a file not open arrived while the build ran')
  local mine = vim.diagnostic.get(buffer)[1]
  check(mine ~= nil and mine.lnum == 2 and mine.severity == vim.diagnostic.severity.ERROR,
    'the saved buffer has the error on line 3')
  check(mine ~= nil and mine.message == 'error E100: undefined symbol', 'the message')
  check(other ~= nil and other.severity == vim.diagnostic.severity.WARN, 'the other file has the warning')

  -- Fixed: the build reports nothing; a save (which stops the running
  -- build) clears both files once the new build ends.
  vim.fn.writefile({ 'true' }, build)
  vim.cmd('write')
  local cleared = vim.wait(30000, function()
    return #vim.diagnostic.get(nil) == 0
  end, 20)
  check(cleared, 'the diagnostics were cleared after the fix')

  vim.lsp.stop_client(id)
  vim.wait(2000, function()
    return vim.lsp.get_client_by_id(id) == nil
  end, 20)
end

harness.run(main)
