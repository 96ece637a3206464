" Vim indent file
" Language:	TDL message definitions (tdl2tags)
"
" One 'shiftwidth' per open member block {...} and for the body of a plug
" extension, from `plug` to its `into`; a line that starts with } or into
" goes back one level. Version brackets [ ] add no level.

if exists("b:did_indent")
  finish
endif
let b:did_indent = 1

setlocal indentexpr=GetTdlIndent(v:lnum)
setlocal indentkeys=0{,0},!^F,o,O,=into
setlocal nolisp nosmartindent nocindent autoindent

let b:undo_indent = "setlocal indentexpr< indentkeys< lisp< smartindent< cindent< autoindent<"

if exists("*GetTdlIndent")
  finish
endif

function! s:InComment(lnum, col) abort
  return synIDattr(synID(a:lnum, a:col, 0), "name") =~# '^tdl\%(Comment\|Preamble\|Todo\)$'
endfunction

" The line's code with comments and the tags after `as` removed (a tag may
" hold braces).
function! s:Code(lnum) abort
  let l:line = getline(a:lnum)
  let l:code = ''
  let l:col = 0
  while l:col < strlen(l:line)
    if !s:InComment(a:lnum, l:col + 1)
      let l:code .= l:line[l:col]
    else
      let l:code .= ' '
    endif
    let l:col += 1
  endwhile
  return substitute(l:code, '\%(^\|[^[:alnum:]_.:-]\)as\s\+\S\+', ' ', 'g')
endfunction

" Levels that a line opens: { and plug count up, } and into down.
function! s:Opens(code) abort
  let l:words = ' ' . substitute(a:code, '[{}]', ' & ', 'g') . ' '
  let l:count = 0
  for l:word in split(l:words)
    if l:word ==# '{' || l:word ==# 'plug'
      let l:count += 1
    elseif l:word ==# '}' || l:word ==# 'into'
      let l:count -= 1
    endif
  endfor
  return l:count
endfunction

function! s:StartsClosing(code) abort
  return a:code =~# '^\s*\%(}\|into\%([^[:alnum:]_.:-]\|$\)\)'
endfunction

function! GetTdlIndent(lnum) abort
  " Inside a block comment: keep what the line has.
  if s:InComment(a:lnum, 1) && getline(a:lnum) !~# '^\s*/[/*]'
    return indent(a:lnum)
  endif
  let l:prev = prevnonblank(a:lnum - 1)
  " Lines that are only a comment do not count as code.
  while l:prev > 0 && s:Code(l:prev) =~# '^\s*$'
    let l:prev = prevnonblank(l:prev - 1)
  endwhile
  if l:prev == 0
    return 0
  endif
  let l:prev_code = s:Code(l:prev)
  let l:levels = s:Opens(l:prev_code)
  " A closing word at the start of the previous line has moved that line
  " back already.
  if s:StartsClosing(l:prev_code)
    let l:levels += 1
  endif
  if s:StartsClosing(s:Code(a:lnum))
    let l:levels -= 1
  endif
  return max([0, indent(l:prev) + l:levels * shiftwidth()])
endfunction
