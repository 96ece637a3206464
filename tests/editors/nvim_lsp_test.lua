-- Drives tdl2tags-lsp from neovim's own client, headless:
--   TDL_LSP_SERVER=.../tdl2tags-lsp TDL_SOURCE_DIR=... TDL_WORKSPACE=<scratch copy of lsp-workspace/>
--   nvim --headless --clean -n -c 'luafile nvim_lsp_test.lua'
-- The workspace holds shop.tdl, which links into common.tdl once rightly
-- and once to a definition that is not there. The test opens shop.tdl as
-- the editors/vim file type, starts the client as doc/editors.md shows
-- (vim.lsp.start from 0.8, start_client and buf_attach_client before),
-- and checks the diagnostic of the wrong link, definition and hover at
-- the right one, and that fixing the link with a one-letter edit, sent as
-- an incremental didChange, clears the diagnostic. Every wait has a
-- timeout; nvim exits with 0 when all holds, else with 1 after printing
-- what did not.

local timeout = 10000
local server = os.getenv('TDL_LSP_SERVER')
local source_dir = os.getenv('TDL_SOURCE_DIR')
local workspace = os.getenv('TDL_WORKSPACE')

local function fail(text)
  error({ failure = text }, 0)
end

local function check(condition, text, ...)
  if not condition then fail(string.format(text, ...)) end
end

local function wait_for(what, condition, state)
  if not vim.wait(timeout, condition, 20) then
    fail(string.format('no %s within %d ms%s', what, timeout, state and (': ' .. state()) or ''))
  end
end

-- The position of a word's first character in a buffer's line (0-based).
local function column_of(buf, line, word)
  local text = vim.api.nvim_buf_get_lines(buf, line, line + 1, true)[1]
  local first = text:find(word, 1, true)
  check(first, 'line %d has no %q: %q', line + 1, word, text)
  return first - 1
end

local function request(buf, method, line, character)
  local params = { textDocument = { uri = vim.uri_from_bufnr(buf) },
                   position = { line = line, character = character } }
  local responses, err = vim.lsp.buf_request_sync(buf, method, params, timeout)
  check(responses, '%s: no response (%s)', method, tostring(err))
  for _, response in pairs(responses) do
    check(not response.err, '%s: %s', method, vim.inspect(response.err))
    return response.result
  end
  fail(method .. ': no client answered')
end

-- The definition's single location, as file name and line.
local function definition(buf, line, word)
  local result = request(buf, 'textDocument/definition', line, column_of(buf, line, word) + 1)
  check(result, 'no definition at %s on line %d', word, line + 1)
  if result.uri == nil then
    check(#result == 1, 'definition: %d locations instead of 1', #result)
    result = result[1]
  end
  return vim.fn.fnamemodify(vim.uri_to_fname(result.uri), ':t'), result.range.start.line
end

local function run()
  check(server and source_dir and workspace,
        'TDL_LSP_SERVER, TDL_SOURCE_DIR and TDL_WORKSPACE must name the server, the source and the workspace')
  -- --clean has detected file types already: the added directory's
  -- ftdetect file is read into their group by hand.
  vim.opt.runtimepath:prepend(source_dir .. '/editors/vim')
  vim.cmd('augroup filetypedetect | runtime! ftdetect/tdl.vim | augroup END')

  local exit_code
  local changes = {}
  local client_id
  local config = {
    name = 'tdl2tags',
    cmd = { server },
    root_dir = workspace,
    on_exit = function(code) exit_code = code end,
  }
  vim.api.nvim_create_autocmd('FileType', {
    pattern = 'tdl',
    callback = function(args)
      if vim.lsp.start then
        client_id = vim.lsp.start(config, { bufnr = args.buf })
      else
        client_id = client_id or vim.lsp.start_client(config)
        vim.lsp.buf_attach_client(args.buf, client_id)
      end
    end,
  })

  vim.cmd('edit ' .. vim.fn.fnameescape(workspace .. '/shop.tdl'))
  local buf = vim.api.nvim_get_current_buf()
  check(vim.bo[buf].filetype == 'tdl', 'shop.tdl has the file type %q, not tdl', vim.bo[buf].filetype)
  check(client_id, 'the FileType autocommand started no client')
  wait_for('initialized client', function()
    local client = vim.lsp.get_client_by_id(client_id)
    return client ~= nil and client.initialized
  end)
  local client = vim.lsp.get_client_by_id(client_id)
  -- Called as client.notify(method, params), and from 0.11 as a method.
  local notify = client.notify
  client.notify = function(...)
    local args = { ... }
    if type(args[1]) == 'table' then table.remove(args, 1) end
    if args[1] == 'textDocument/didChange' then table.insert(changes, args[2]) end
    return notify(...)
  end

  -- The wrong link: an error on its line, about its word.
  local wrong = 8
  wait_for('diagnostic in shop.tdl', function() return #vim.diagnostic.get(buf) > 0 end)
  local diagnostics = vim.diagnostic.get(buf)
  check(#diagnostics == 1, 'shop.tdl: %d diagnostics instead of 1: %s', #diagnostics, vim.inspect(diagnostics))
  local diagnostic = diagnostics[1]
  local message = 'Unable to expand definition of -common::adress- in -billing-'
  check(diagnostic.message == message, 'the diagnostic says %q, not %q', diagnostic.message, message)
  check(diagnostic.lnum == wrong, 'the diagnostic is on line %d, not %d', diagnostic.lnum + 1, wrong + 1)
  check(diagnostic.severity == vim.diagnostic.severity.ERROR, 'the diagnostic has the severity %s, not error',
        tostring(diagnostic.severity))
  check(diagnostic.col == column_of(buf, wrong, 'common::adress'),
        'the diagnostic starts at column %d, not at the link', diagnostic.col + 1)
  io.stdout:write('ok   diagnostic: ' .. diagnostic.message .. '\n')

  -- Definition and hover at the right link.
  local file, line = definition(buf, 7, 'address')
  check(file == 'common.tdl' and line == 3, 'definition of common::address: %s line %d, not common.tdl line 4',
        file, line + 1)
  local hover = request(buf, 'textDocument/hover', 7, column_of(buf, 7, 'address') + 1)
  local shown = hover and hover.contents and hover.contents.value or ''
  check(shown:find('common::address', 1, true) and shown:find('street', 1, true),
        'the hover on common::address shows neither the link nor its members: %q', shown)
  io.stdout:write('ok   definition common.tdl:4, hover\n')

  -- One letter fixes the wrong link; the server applies the range.
  local after_a = column_of(buf, wrong, 'adress') + 1
  vim.api.nvim_buf_set_text(buf, wrong, after_a, wrong, after_a, { 'd' })
  wait_for('cleared diagnostics after the fix', function() return #vim.diagnostic.get(buf) == 0 end,
           function()
             return string.format('%s after the changes %s', vim.inspect(vim.diagnostic.get(buf)), vim.inspect(changes))
           end)
  check(#changes >= 1, 'no didChange was sent')
  local change = changes[#changes].contentChanges[1]
  check(change.range ~= nil and change.text == 'd', 'the change was not sent as an incremental one: %s',
        vim.inspect(changes))
  file, line = definition(buf, wrong, 'address')
  check(file == 'common.tdl' and line == 3, 'definition of the fixed link: %s line %d, not common.tdl line 4',
        file, line + 1)
  io.stdout:write('ok   an incremental didChange clears the diagnostic\n')

  vim.lsp.stop_client(client_id)
  wait_for('server exit after shutdown', function() return exit_code ~= nil end)
  check(exit_code == 0, 'the server exited with %s after shutdown and exit', tostring(exit_code))
end

local ok, err = pcall(run)
if ok then
  io.stdout:write('nvim_lsp_test: all checks hold\n')
  vim.cmd('qall!')
else
  local text = type(err) == 'table' and err.failure or ('error in the test: ' .. tostring(err))
  io.stderr:write('FAIL nvim_lsp_test: ' .. text .. '\n')
  vim.cmd('cquit 1')
end
