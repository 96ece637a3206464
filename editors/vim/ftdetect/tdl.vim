" TDL message definition files
autocmd BufNewFile,BufRead *.tdl setfiletype tdl
