-- Counted checks for the headless Neovim tests, and the run that reports
-- them and quits Neovim with their verdict.
local M = { passed = 0, failures = 0 }

function M.check(ok, what)
  if ok then
    M.passed = M.passed + 1
  else
    M.failures = M.failures + 1
    io.stderr:write('FAIL: ' .. what .. '\n')
  end
end

-- Runs MAIN; an error in the test itself fails it too, rather than leaving
-- Neovim waiting.
function M.run(main)
  local ran, err = pcall(main)
  if not ran then
    M.check(false, tostring(err))
  end
  print(string.format('%d passed, %d failed', M.passed, M.failures))
  vim.cmd(M.failures == 0 and 'qall!' or 'cquit! 1')
end

return M
