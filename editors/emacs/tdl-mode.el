;;; tdl2tags.el --- M-x compile support for tdl2tags diagnostics

;; Diagnostics of the tdl2tags compiler have the form
;;   file(line) : error: message
;; Load this file (or copy the form into your init file) and the lines
;; become links in *compilation* buffers, also when the compiler runs from
;; a CMake or make build.

;;; Code:

(require 'compile)

(add-to-list 'compilation-error-regexp-alist-alist
             '(tdl2tags
               "^\\(.+\\)(\\([0-9]+\\)) : \\(?:error\\|\\(warning\\)\\): "
               1 2 nil (3)))
(add-to-list 'compilation-error-regexp-alist 'tdl2tags)

(provide 'tdl2tags)
;;; tdl2tags.el ends here
