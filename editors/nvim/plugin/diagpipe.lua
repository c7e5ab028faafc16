-- :DiagpipeMake [command]: the build through diagpipe, asynchronously.
vim.api.nvim_create_user_command('DiagpipeMake', function(opts)
  require('diagpipe').make(opts.args)
end, { nargs = '?', complete = 'shellcmd', desc = 'Run a build through diagpipe' })
