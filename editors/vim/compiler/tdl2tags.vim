" Vim compiler file for tdl2tags diagnostics: file(line) : error: message
" Use with :compiler tdl2tags, then :make main.tdl out.c, or keep makeprg
" pointing at the build (:setlocal makeprg=cmake\ --build\ build).
if exists("current_compiler")
  finish
endif
let current_compiler = "tdl2tags"

if exists(":CompilerSet") != 2
  command -nargs=* CompilerSet setlocal <args>
endif

CompilerSet makeprg=tdl2tags
CompilerSet errorformat=%f(%l)\ :\ %trror:\ %m,%f(%l)\ :\ %tarning:\ %m,%-G%.%#
