" Vim filetype plugin
" Language:	TDL message definitions (tdl2tags)

if exists("b:did_ftplugin")
  finish
endif
let b:did_ftplugin = 1
let s:cpo_save = &cpo
set cpo&vim

setlocal comments=s1:/*,mb:*,ex:*/,:// commentstring=//\ %s
setlocal formatoptions-=t formatoptions+=croql
setlocal iskeyword=@,48-57,_,-
setlocal matchpairs+=<:>
compiler tdl2tags
" Four blanks per level, as in the examples, unless g:tdl_recommended_style
" is 0.
if get(g:, 'tdl_recommended_style', 1)
  setlocal shiftwidth=4 softtabstop=4 expandtab
  let s:undo_style = " shiftwidth< softtabstop< expandtab<"
else
  let s:undo_style = ""
endif

let b:undo_ftplugin = "setlocal comments< commentstring< formatoptions< iskeyword< matchpairs<"
      \ . " makeprg< errorformat<" . s:undo_style . " | unlet! b:current_compiler"

let &cpo = s:cpo_save
unlet s:cpo_save s:undo_style
