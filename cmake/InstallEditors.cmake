# Editor support, for the tool component: the VS Code extension folder, the
# vim runtime files and the Emacs mode under share/tdl2tags/editors/, and
# the Emacs mode once more where Emacs finds site Lisp.
#
#   share/tdl2tags/editors/vscode/   package.json, package-lock.json, .vscodeignore, extension.js,
#                                    language-configuration.json, syntaxes/
#   share/tdl2tags/editors/vim/      ftdetect/, syntax/, ftplugin/, indent/, compiler/
#   share/tdl2tags/editors/emacs/    tdl-mode.el
#   share/emacs/site-lisp/tdl-mode.el
#
# Needs GNUInstallDirs; the editor files sit next to this file's directory,
# so any project that includes it installs the same tree.

get_filename_component(_tdl_editors_dir "${CMAKE_CURRENT_LIST_DIR}/../editors" ABSOLUTE)
install(DIRECTORY "${_tdl_editors_dir}/vscode" "${_tdl_editors_dir}/vim" "${_tdl_editors_dir}/emacs"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/tdl2tags/editors"
        COMPONENT tool
        PATTERN node_modules EXCLUDE
        PATTERN .gitignore EXCLUDE
        PATTERN "*.vsix" EXCLUDE
        PATTERN "*.elc" EXCLUDE)
install(FILES "${_tdl_editors_dir}/emacs/tdl-mode.el"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/emacs/site-lisp"
        COMPONENT tool)
unset(_tdl_editors_dir)
