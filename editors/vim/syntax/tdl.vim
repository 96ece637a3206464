" Vim syntax file
" Language:	TDL message definitions (tdl2tags)
" Files:	*.tdl
"
" Words are highlighted by their position, as the compiler reads them: the
" word after a type is the member's name even when it spells a keyword
" (int int;), the word after `as` is the tag, and a word that starts a
" statement without being a keyword is a link.

if exists("b:current_syntax")
  finish
endif
let s:cpo_save = &cpo
set cpo&vim

syn case match
" The leading comment lines are found from the top of the file.
syn sync fromstart

" A word of the language holds letters, digits, '-', '.', ':' and '_';
" s:before and s:after keep a pattern from matching inside one.
let s:before = '\%([[:alnum:]_.:-]\)\@1<!'
let s:after = '\%([[:alnum:]_.:-]\)\@!'
let s:skip = ' skipwhite skipnl skipempty'

" A word that starts a statement and is no keyword names a definition:
" name, or module::name.
exe 'syn match tdlLink /' . s:before . '[[:alpha:]_][[:alnum:]_.-]*\%(::\a[[:alnum:]_.-]*\)\=' . s:after
      \ . '/ contains=tdlNamespace,tdlNamespaceSep nextgroup=tdlName' . s:skip
syn match tdlNamespace /\a[[:alnum:]_.-]*\ze::/ contained
syn match tdlNamespaceSep /::/ contained

exe 'syn match tdlStatement /' . s:before . '\%(module\|import\|extends\)' . s:after
      \ . '/ nextgroup=tdlModuleName' . s:skip
syn match tdlModuleName /\%([^[:space:],;/]\|\/[/*]\@!\)\+/ contained
exe 'syn match tdlStatement /' . s:before . 'plug' . s:after . '/'
exe 'syn region tdlInto matchgroup=tdlStatement start=/' . s:before . 'into' . s:after
      \ . '/ matchgroup=NONE end=/;/ contains=tdlLink,tdlComment'
exe 'syn match tdlStatement /' . s:before . '\%(struct\|union\)' . s:after
      \ . '/ nextgroup=tdlDefinition' . s:skip
exe 'syn match tdlDefinition /\h[[:alnum:]_-]*' . s:after
      \ . '/ contained nextgroup=tdlCardinality,tdlAs,tdlModifier' . s:skip

exe 'syn match tdlType /' . s:before
      \ . '\%(void\|bool\|int\|ascii\|unquoted-ascii\|unicode\|bytearray\|embedded\|ipv4addr\|ipv6addr\|date\|time\|const\)'
      \ . s:after . '/ nextgroup=tdlConstraint,tdlName' . s:skip
exe 'syn match tdlName /\h[[:alnum:]_-]*' . s:after
      \ . '/ contained nextgroup=tdlCardinality,tdlAs,tdlModifier' . s:skip

" Value constraints and constant expressions <..>, cardinalities [..].
exe 'syn region tdlConstraint matchgroup=tdlDelimiter start=/</ end=/>/ contained'
      \ . ' contains=tdlNumber,tdlOperator,tdlComment nextgroup=tdlName' . s:skip
exe 'syn region tdlCardinality matchgroup=tdlDelimiter start=/\[/ end=/\]/ contained'
      \ . ' contains=tdlNumber,tdlOperator,tdlComment nextgroup=tdlAs,tdlModifier' . s:skip
syn match tdlNumber /\w\@1<!-\=\%(0[xX]\x*\|\^\=\d\+\)/ contained
syn match tdlOperator /\.\./ contained
syn match tdlOperator /\*/ contained

" The tag is a raw word up to a blank, ',' or ';'; '?' marks an untagged
" member (?x is the tag x).
exe 'syn match tdlStatement /' . s:before . 'as' . s:after . '/ nextgroup=tdlUntagged,tdlTag' . s:skip
syn match tdlUntagged /?/ contained nextgroup=tdlTag
exe 'syn match tdlTag /\%([^[:space:],;/?]\|\/[/*]\@!\)\%([^[:space:],;/]\|\/[/*]\@!\)*/ contained nextgroup=tdlModifier,tdlCardinality' . s:skip
exe 'syn match tdlModifier /' . s:before . 'plugin' . s:after . '/ nextgroup=tdlCardinality,tdlAs,tdlModifier' . s:skip

" [ and ] standing as statements: version brackets.
syn match tdlVersion /[][]/

syn keyword tdlTodo contained TODO FIXME XXX
syn match tdlComment +//.*+ contains=tdlTodo,@Spell
syn region tdlComment start=+/\*+ end=+\*/+ contains=tdlTodo,@Spell
" The leading // lines, copied into the generated file.
syn match tdlPreamble +\%^\%(//.*\%(\n\|\%$\)\)\++ contains=tdlTodo,@Spell

hi def link tdlComment       Comment
hi def link tdlPreamble      SpecialComment
hi def link tdlTodo          Todo
hi def link tdlStatement     Statement
hi def link tdlModifier      StorageClass
hi def link tdlType          Type
hi def link tdlDefinition    Typedef
hi def link tdlLink          Typedef
hi def link tdlNamespace     Include
hi def link tdlModuleName    Include
hi def link tdlNamespaceSep  Delimiter
hi def link tdlName          Identifier
hi def link tdlTag           String
hi def link tdlUntagged      Special
hi def link tdlNumber        Number
hi def link tdlOperator      Operator
hi def link tdlDelimiter     Delimiter
hi def link tdlVersion       PreCondit

let b:current_syntax = "tdl"

let &cpo = s:cpo_save
unlet s:cpo_save s:before s:after s:skip
