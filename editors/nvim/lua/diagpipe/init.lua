-- :DiagpipeMake: runs a build through diagpipe and fills the quickfix list
-- and vim.diagnostic as each diagnostic arrives.

local reader = require('diagpipe.reader')

local M = {}

M.config = {
  diagpipe = 'diagpipe', -- the filter
  dump = 'diagpipe-dump', -- used where the FFI cannot load the library
  library = nil, -- the shared reader library; nil: the loader's search
  use_ffi = true,
  path_map = {}, -- { 'C:\\PROJ\\=', ... }, as diagpipe-dump --path-map
  source_root = nil, -- as diagpipe-dump --source-root
  encoding = 'utf-8', -- the code page of names and texts (dump path)
  open_quickfix = false,
}

M.namespace = vim.api.nvim_create_namespace('diagpipe')

function M.setup(options)
  M.config = vim.tbl_extend('force', M.config, options or {})
end

local function shell_quote(s)
  return "'" .. s:gsub("'", "'\\''") .. "'"
end

-- diagpipe-dump's options for the path settings.
local function path_args()
  local args = {}
  for _, map in ipairs(M.config.path_map) do
    table.insert(args, '--path-map=' .. map)
  end
  if M.config.source_root then
    table.insert(args, '--source-root=' .. M.config.source_root)
  end
  return args
end

local function severity(text)
  if text:match('^error') or text:match('^fatal') then
    return vim.diagnostic.severity.ERROR
  end
  return vim.diagnostic.severity.WARN -- a warning, or no severity word (as SARIF)
end

-- Names as the checkout knows them, through diagpipe-dump itself so that
-- the rules are its own: one small stream per distinct name, kept.
local resolved = {}
local function resolve(name)
  if name == '' or (#M.config.path_map == 0 and not M.config.source_root) then
    return name
  end
  if resolved[name] then
    return resolved[name]
  end
  local stream = vim.fn.tempname()
  local f = assert(io.open(stream, 'wb'))
  f:write('ZQ#PIP#OK\0', '\0', name, '\0', '\1\1\0\1\0x\0', '\127')
  f:close()
  local cmd = { M.config.dump, '--format=jsonl' }
  vim.list_extend(cmd, path_args())
  table.insert(cmd, stream)
  local out = vim.fn.system(cmd)
  os.remove(stream)
  local ok, decoded = pcall(vim.json.decode, out)
  resolved[name] = ok and decoded.file or name
  return resolved[name]
end

-- One run of a build: its entries so far, per buffer for vim.diagnostic.
local function new_run()
  local run = { by_buffer = {}, count = 0 }

  -- A record of the reader (raw bytes, names as the tool wrote them), or
  -- of diagpipe-dump (UTF-8, names resolved already).
  function run.add(file, line, column, text, from_dump)
    if not from_dump then
      local encoding = M.config.encoding
      if encoding ~= 'utf-8' then
        file = vim.fn.iconv(file, encoding, 'utf-8')
        text = vim.fn.iconv(text, encoding, 'utf-8')
      end
      file = resolve(file)
    end
    local entry = {
      filename = file ~= '' and file or nil,
      lnum = line,
      col = column,
      text = text,
      type = severity(text) == vim.diagnostic.severity.ERROR and 'E' or 'W',
      valid = 1,
    }
    vim.fn.setqflist({ entry }, 'a')
    run.count = run.count + 1
    if file ~= '' then
      local buffer = vim.fn.bufadd(file)
      local list = run.by_buffer[buffer] or {}
      table.insert(list, {
        lnum = line - 1,
        col = column - 1,
        severity = severity(text),
        message = text,
        source = 'diagpipe',
      })
      run.by_buffer[buffer] = list
      vim.diagnostic.set(M.namespace, buffer, list)
    end
  end

  return run
end

-- Bytes of a job's output, from the lines Neovim hands on_stdout: a NUL
-- comes as a newline inside an item, and items end at the real ones.
local function job_bytes(data)
  local parts = {}
  for i, item in ipairs(data) do
    parts[i] = item:gsub('\n', '\0')
  end
  return table.concat(parts, '\n')
end

function M.make(command)
  if command == nil or command == '' then
    command = vim.o.makeprg
  end
  vim.diagnostic.reset(M.namespace)
  vim.fn.setqflist({}, 'r')
  vim.fn.setqflist({}, 'a', { title = 'diagpipe: ' .. command })
  local run = new_run()
  local build = '(' .. command .. ') 2>&1 | ' .. shell_quote(M.config.diagpipe)

  local lib = M.config.use_ffi and reader.load(M.config.library) or nil
  local job
  if lib then
    local stream = reader.new(lib)
    local function on_record(r)
      if r.kind == 'message' then
        run.add(r.file, r.line, r.column, r.text)
      end
    end
    job = vim.fn.jobstart({ 'sh', '-c', build }, {
      on_stdout = function(_, data)
        local bytes = job_bytes(data)
        if bytes == '' then
          stream.finish(on_record)
        else
          stream.feed(bytes, on_record)
        end
      end,
      on_exit = function(_, status)
        local defect = stream.finish(on_record)
        M.finished(run, status, defect)
      end,
    })
  else
    local dump = { shell_quote(M.config.dump), '--format=jsonl', '--encoding=' .. M.config.encoding }
    for _, arg in ipairs(path_args()) do
      table.insert(dump, shell_quote(arg))
    end
    local pending = ''
    job = vim.fn.jobstart({ 'sh', '-c', build .. ' | ' .. table.concat(dump, ' ') }, {
      on_stdout = function(_, data)
        data[1] = pending .. data[1]
        pending = table.remove(data)
        for _, line in ipairs(data) do
          local ok, o = pcall(vim.json.decode, line)
          if ok then
            run.add(o.file or '', o.line, o.column, o.message, true)
          end
        end
      end,
      on_exit = function(_, status)
        M.finished(run, status, nil)
      end,
    })
  end
  M.last_job = job
  return job
end

function M.finished(run, status, defect)
  M.last_count = run.count
  M.last_defect = defect
  if defect then
    vim.schedule(function()
      vim.notify(string.format('diagpipe: bad stream: offset %d: %s', defect.offset, defect.what),
        vim.log.levels.WARN)
    end)
  end
  if M.config.open_quickfix and run.count > 0 then
    vim.cmd('copen')
  end
  M.last_status = status
  vim.cmd('doautocmd <nomodeline> User DiagpipeMakeDone')
end

return M
