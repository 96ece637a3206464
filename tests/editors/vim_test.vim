" Checks the vim support in editors/vim with vim in batch mode:
"   vim -N -u NONE -i NONE -n -es --cmd "let g:source_dir = '...'"
"       --cmd "let g:result = '...'" -S vim_test.vim
" Detection, comment settings and the compiler; the syntax group at every
" position the fixture asserts a scope for (mapped by highlight-map.txt);
" and the indentation of the fixture, computed afresh from flat lines.
" Every finding goes to g:result; vim exits with 1 when there is one.

let s:failures = []
function! s:Fail(text) abort
  call add(s:failures, a:text)
endfunction

let &runtimepath = g:source_dir . '/editors/vim,' . &runtimepath
filetype plugin indent on
syntax on
let s:fixture = g:source_dir . '/tests/editors/fixture.tdl'
execute 'edit ' . fnameescape(s:fixture)

" Detection and the file type plugin.
let s:wanted = {'&filetype': 'tdl', '&commentstring': '// %s', '&makeprg': 'tdl2tags',
      \ '&shiftwidth': 4, '&expandtab': 1, 'b:current_syntax': 'tdl',
      \ 'get(b:, "current_compiler", "")': 'tdl2tags'}
for [s:expr, s:value] in items(s:wanted)
  if eval(s:expr) !=# s:value
    call s:Fail(s:expr . ' is ' . string(eval(s:expr)) . ' instead of ' . string(s:value))
  endif
endfor
for s:part in ['s1:/*', 'mb:*', 'ex:*/', '://']
  if index(split(&comments, ','), s:part) < 0
    call s:Fail("'comments' lacks " . s:part . ': ' . &comments)
  endif
endfor
if &errorformat !~# '^%f(%l)\\ :\\ %trror:' && &errorformat !~# '^%f(%l) : %trror:'
  call s:Fail("'errorformat' is not the compiler's: " . &errorformat)
endif

" scope -> syntax groups
let s:groups = {}
for s:line in readfile(g:source_dir . '/tests/editors/highlight-map.txt')
  if s:line =~# '^\s*\%(#\|$\)'
    continue
  endif
  let s:fields = split(s:line)
  let s:groups[s:fields[0]] = split(s:fields[1], '|')
endfor

" The groups that the first listed scope of an assertion names, and those
" its exclusions forbid.
function! s:Expected(scopes) abort
  for l:scope in a:scopes
    if has_key(s:groups, l:scope)
      return s:groups[l:scope]
    endif
  endfor
  return []
endfunction

let s:assertion = '^//\s*\%(\^\|<\~*-\)'
let s:source_line = 0
let s:checked = 0
for s:lnum in range(1, line('$'))
  let s:text = getline(s:lnum)
  if s:text !~# s:assertion
    let s:source_line = s:lnum
    continue
  endif
  " The columns (0-based) and the scope list.
  let s:columns = []
  let s:arrow = matchlist(s:text, '^//\s*<\(\~*\)\(-\+\)\(.*\)$')
  if !empty(s:arrow)
    let s:columns = range(strlen(s:arrow[1]), strlen(s:arrow[1]) + strlen(s:arrow[2]) - 1)
    let s:rest = s:arrow[3]
  else
    let s:col = 2
    while s:text[s:col] =~# '[ ^]'
      if s:text[s:col] ==# '^'
        call add(s:columns, s:col)
      endif
      let s:col += 1
    endwhile
    let s:rest = s:text[s:col :]
  endif
  let s:parts = split(' ' . s:rest, '\s-\%(\s\|$\)', 1)
  let s:want = s:Expected(split(s:parts[0]))
  let s:forbid = len(s:parts) > 1 ? s:Expected(split(s:parts[1])) : []
  if empty(s:want) && empty(s:forbid)
    continue
  endif
  for s:col in s:columns
    let s:group = synIDattr(synID(s:source_line, s:col + 1, 1), 'name')
    let s:checked += 1
    if (!empty(s:want) && index(s:want, s:group) < 0) || index(s:forbid, s:group) >= 0
      call s:Fail(printf('line %d col %d (%s): %s, expected %s%s', s:source_line, s:col + 1,
            \ strpart(getline(s:source_line), s:col, 12), empty(s:group) ? 'no group' : s:group,
            \ join(s:want, '|'), empty(s:forbid) ? '' : ' and not ' . join(s:forbid, '|')))
      break
    endif
  endfor
endfor
if s:checked == 0
  call s:Fail('no position of the fixture was checked')
endif

" Indentation: the fixture without its assertion lines, every line moved to
" column 0 (but those inside block comments), indented with = again.
let s:lines = filter(getline(1, '$'), 'v:val !~# s:assertion')
enew
call setline(1, s:lines)
setfiletype tdl
for s:lnum in range(1, line('$'))
  if synIDattr(synID(s:lnum, 1, 0), 'name') !=# 'tdlComment' || getline(s:lnum) =~# '^\s*/[/*]'
    call setline(s:lnum, substitute(getline(s:lnum), '^\s\+', '', ''))
  endif
endfor
normal! gg=G
for s:lnum in range(1, line('$'))
  if getline(s:lnum) !=# s:lines[s:lnum - 1]
    call s:Fail(printf('indented line %d is "%s" instead of "%s"', s:lnum, getline(s:lnum), s:lines[s:lnum - 1]))
  endif
endfor

call writefile(s:failures, g:result)
if empty(s:failures)
  qall!
endif
cquit!
