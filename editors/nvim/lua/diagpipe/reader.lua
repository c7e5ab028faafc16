-- The stream reader for the plugin: LuaJIT's FFI over the shared library
-- libdiagpipe-reader where it loads, so that records are read from the
-- filter's own output as it arrives.

local M = {}

local ok, ffi = pcall(require, 'ffi')

local declared = false
local function declare()
  if declared then
    return
  end
  ffi.cdef([[
    typedef struct diagpipe_record {
      int kind;
      uint64_t offset;
      const char* text;
      size_t length;
      uint16_t line;
      uint16_t column;
      const char* file;
      size_t file_length;
    } diagpipe_record;
    typedef struct diagpipe_defect {
      uint64_t offset;
      int cut_short;
      const char* what;
    } diagpipe_defect;
    typedef struct diagpipe_reader diagpipe_reader;
    diagpipe_reader* diagpipe_reader_new(void);
    void diagpipe_reader_free(diagpipe_reader* reader);
    int diagpipe_reader_feed(diagpipe_reader* reader, const void* data, size_t size);
    int diagpipe_reader_finish(diagpipe_reader* reader);
    int diagpipe_reader_next(diagpipe_reader* reader, diagpipe_record* record);
    const diagpipe_defect* diagpipe_reader_defect(const diagpipe_reader* reader);
  ]])
  declared = true
end

-- The library, or nil and why not.
function M.load(path)
  if not ok then
    return nil, 'no FFI (this Neovim is not built with LuaJIT)'
  end
  declare()
  local loaded, lib = pcall(ffi.load, path or 'libdiagpipe-reader.so.0')
  if not loaded then
    return nil, lib
  end
  return lib
end

-- A reader whose feed(bytes) calls on_record(record) for each record and
-- returns nil, or the defect once there is one: { offset, what }.
function M.new(lib)
  local handle = ffi.gc(lib.diagpipe_reader_new(), lib.diagpipe_reader_free)
  local record = ffi.new('diagpipe_record')
  local self = { defect = nil }

  local function drain(on_record)
    while true do
      local status = lib.diagpipe_reader_next(handle, record)
      if status == 1 then
        on_record({
          kind = record.kind == 1 and 'message' or 'file',
          file = ffi.string(record.file, record.file_length),
          line = record.line,
          column = record.column,
          text = ffi.string(record.text, record.length),
        })
      else
        if status == -1 then
          local d = lib.diagpipe_reader_defect(handle)
          self.defect = { offset = tonumber(d.offset), what = ffi.string(d.what) }
        end
        return
      end
    end
  end

  -- The bytes stay alive in a Lua string while the reader looks at them.
  function self.feed(bytes, on_record)
    if self.defect or #bytes == 0 then
      return self.defect
    end
    lib.diagpipe_reader_feed(handle, bytes, #bytes)
    drain(on_record)
    return self.defect
  end

  function self.finish(on_record)
    if not self.defect then
      lib.diagpipe_reader_finish(handle)
      drain(on_record)
    end
    return self.defect
  end

  return self
end

return M
