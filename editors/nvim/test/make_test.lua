-- Headless test of :DiagpipeMake: a stand-in build prints diagnostics,
-- pausing until the test lets it go on (one of them at line 10, whose
-- number holds an LF byte in the stream); the quickfix list and
-- vim.diagnostic must hold the first one while the build still runs, and
-- all of them once it has ended, read through the FFI and through
-- diagpipe-dump alike.
-- nvim --headless -u NONE --cmd 'set rtp+=editors/nvim' -l-less:
--   nvim --headless -u NONE -c 'luafile editors/nvim/test/make_test.lua'
-- with DIAGPIPE_BIN_DIR and DIAGPIPE_READER_LIBRARY in the environment.

local bin = vim.fn.fnamemodify(assert(os.getenv('DIAGPIPE_BIN_DIR'), 'DIAGPIPE_BIN_DIR'), ':p'):gsub('/$', '')
local library = os.getenv('DIAGPIPE_READER_LIBRARY')
local here = vim.fn.fnamemodify(debug.getinfo(1, 'S').source:sub(2), ':p:h')
vim.opt.runtimepath:append(here .. '/..')
vim.cmd('runtime plugin/diagpipe.lua')
local diagpipe = require('diagpipe')

local failures = 0
local passed = 0

local function main()
local function check(ok, what)
  if ok then
    passed = passed + 1
  else
    failures = failures + 1
    io.stderr:write('FAIL: ' .. what .. '\n')
  end
end

-- A checkout, for the path options.
local root = vim.fn.tempname()
vim.fn.mkdir(root .. '/src', 'p')
vim.fn.writefile({ 'x' }, root .. '/src/main.asm')

local tool = vim.fn.tempname() .. '.sh'
vim.fn.writefile({
  [[printf 'Assembling\r\nC:\\PROJ\\SRC\\MAIN.ASM(12) : error E100: undefined symbol\r\n']],
  -- The build goes on once the test has seen the first entry (or after
  -- 30 s): a slow machine cannot make the first entry look live.
  'i=0; while [ ! -e go ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i + 1)); done; rm -f go',
  [[printf 'io.asm(10) : warning W2: odd\r\nio.asm(9) : Fatal error A1000: cannot open\r\nnote(1) : note x\r\n']],
}, tool)

local expected = {
  { file = 'src/main.asm', line = 12, col = 1, severity = vim.diagnostic.severity.ERROR, type = 'E',
    text = 'error E100: undefined symbol' },
  { file = 'io.asm', line = 10, col = 1, severity = vim.diagnostic.severity.WARN, type = 'W',
    text = 'warning W2: odd' },
  { file = 'io.asm', line = 9, col = 1, severity = vim.diagnostic.severity.ERROR, type = 'E',
    text = 'fatal error A1000: cannot open' },
}

local function check_entries(mode, count)
  local qf = vim.fn.getqflist()
  check(#qf == count, mode .. ': ' .. count .. ' quickfix entries, got ' .. #qf)
  local diagnostics = vim.diagnostic.get(nil, { namespace = diagpipe.namespace })
  check(#diagnostics == count, mode .. ': ' .. count .. ' diagnostics, got ' .. #diagnostics)
  for i = 1, math.min(count, #qf) do
    local e, want = qf[i], expected[i]
    local name = vim.fn.bufname(e.bufnr)
    check(name:sub(-#want.file) == want.file, mode .. ': quickfix file ' .. name)
    check(e.lnum == want.line and e.col == want.col, mode .. ': quickfix place ' .. e.lnum .. ':' .. e.col)
    check(e.text == want.text, mode .. ': quickfix text ' .. e.text)
    check(e.type == want.type, mode .. ': quickfix type ' .. e.type)
  end
  table.sort(diagnostics, function(a, b)
    return a.lnum < b.lnum
  end)
  local by_line = {}
  for _, d in ipairs(diagnostics) do
    by_line[d.lnum + 1] = d
  end
  for i = 1, count do
    local want = expected[i]
    local d = by_line[want.line]
    check(d ~= nil, mode .. ': a diagnostic at line ' .. want.line)
    if d then
      check(vim.fn.bufname(d.bufnr):sub(-#want.file) == want.file, mode .. ': diagnostic file')
      check(d.col == want.col - 1, mode .. ': diagnostic column ' .. d.col)
      check(d.severity == want.severity, mode .. ': diagnostic severity ' .. d.severity)
      check(d.message == want.text, mode .. ': diagnostic text ' .. d.message)
    end
  end
end

-- Wrappers that hand the output over a few bytes at a time, so that the
-- job's callbacks split lines, records and the NULs inside them.
local function trickled(program)
  local wrapper = vim.fn.tempname() .. '.sh'
  vim.fn.writefile({
    '#!/bin/sh',
    "'" .. program .. [[' "$@" | perl -e 'binmode STDIN; binmode STDOUT; $| = 1;]]
      .. [[ while (sysread(STDIN, my $c, 3)) { print $c; select(undef, undef, undef, 0.004) }']],
  }, wrapper)
  vim.fn.setfperm(wrapper, 'rwxr-xr-x')
  return wrapper
end

for _, mode in ipairs({ 'ffi', 'dump', 'ffi trickled', 'dump trickled' }) do
  local trickle = mode:find('trickled') ~= nil
  diagpipe.setup({
    diagpipe = trickle and trickled(bin .. '/diagpipe') or bin .. '/diagpipe',
    dump = trickle and trickled(bin .. '/diagpipe-dump') or bin .. '/diagpipe-dump',
    library = library,
    use_ffi = mode:find('ffi') ~= nil,
    path_map = { 'C:\\PROJ\\=' },
    source_root = root,
  })
  if mode == 'ffi' then
    check(require('diagpipe.reader').load(library) ~= nil, 'the FFI loads the library')
  end
  vim.cmd('cd ' .. root)
  vim.cmd('DiagpipeMake sh ' .. tool)
  local job = diagpipe.last_job
  -- Live: the first entry arrives while the build still sleeps.
  local arrived = vim.wait(20000, function()
    return #vim.fn.getqflist() >= 1
  end, 20)
  check(arrived, mode .. ': the first diagnostic arrived while the build ran')
  check(vim.fn.jobwait({ job }, 0)[1] == -1, mode .. ': the build was still running')
  check_entries(mode, 1)
  vim.fn.writefile({}, root .. '/go')
  vim.fn.jobwait({ job }, 10000)
  vim.wait(2000, function()
    return diagpipe.last_status ~= nil
  end, 20)
  check_entries(mode, 3)
  diagpipe.last_status = nil
end

-- :help diagpipe opens the plugin's page.
vim.cmd('helptags ' .. vim.fn.fnameescape(here .. '/../doc'))
local helped = pcall(vim.cmd, 'help diagpipe')
check(helped and vim.fn.expand('%:t') == 'diagpipe.txt', ':help diagpipe opens diagpipe.txt')

end

-- An error in the test itself fails it too, rather than leaving Neovim waiting.
local ran, err = pcall(main)
if not ran then
  failures = failures + 1
  io.stderr:write('FAIL: ' .. tostring(err) .. '\n')
end
print(string.format('%d passed, %d failed', passed, failures))
vim.cmd(failures == 0 and 'qall!' or 'cquit! 1')
