;;; tdl-mode.el --- Major mode for TDL message definitions  -*- lexical-binding: t; -*-

;; Keywords: languages
;; Package-Requires: ((emacs "25.1"))

;;; Commentary:

;; Editing support for the definition files that tdl2tags compiles:
;; highlighting, both comment forms, block indentation, `auto-mode-alist'
;; for .tdl files, and links from the compiler's diagnostics
;;   file(line) : error: message
;; in *compilation* buffers, also when the compiler runs from a CMake or
;; make build.
;;
;; Put this file's directory on `load-path' and (require 'tdl-mode), or
;; load the file.
;;
;; With eglot, `tdl-mode' buffers talk to the language server
;; tdl2tags-lsp: loading eglot registers `tdl-lsp-program' (with
;; `tdl-lsp-arguments') in `eglot-server-programs', so M-x eglot, or
;; `eglot-ensure' in `tdl-mode-hook', starts it. This file does not load
;; eglot itself.
;;
;; Words are highlighted by their position, as the compiler reads them:
;; the word after a type is the member's name even when it spells a
;; keyword (int int;), the word after `as' is the tag, and a word that
;; starts a statement without being a keyword is a link.

;;; Code:

(require 'compile)
(require 'seq)

(defgroup tdl nil
  "TDL message definitions."
  :group 'languages
  :prefix "tdl-")

(defcustom tdl-indent-offset 4
  "Columns per level of a member block or a plug extension body."
  :type 'integer
  :safe #'integerp)

(defcustom tdl-lsp-program "tdl2tags-lsp"
  "The language server that eglot starts for `tdl-mode' buffers.
A program on `exec-path', or an absolute file name."
  :type 'string)

(defcustom tdl-lsp-arguments nil
  "The arguments of `tdl-lsp-program'.
Eglot reads a trailing :initializationOptions PLIST as the server's
options, not as arguments; for build folders other than build/:
  (:initializationOptions (:buildDirectories [\"build-release\"]))"
  :type '(repeat sexp))

(defface tdl-number-face '((t :inherit font-lock-constant-face))
  "Face for numbers in value constraints, constants and cardinalities.")

(defface tdl-operator-face '((t :inherit font-lock-builtin-face))
  "Face for the range `..' and the unbounded `*'.")

(defconst tdl--kinds
  '("void" "bool" "int" "ascii" "unquoted-ascii" "unicode" "bytearray" "embedded"
    "const" "ipv4addr" "ipv6addr" "date" "time")
  "The member kinds, highlighted as types.")

(defconst tdl--keywords
  '("module" "import" "extends" "plug" "into" "struct" "union" "as" "plugin")
  "Words that are no link where a statement starts.")

(defconst tdl--name-re "\\_<[A-Za-z_][A-Za-z0-9_-]*\\_>"
  "A member or definition name.")

(defconst tdl--word-re "\\(?:[^ \t\n,;/?]\\|/[^/*\n]\\)\\(?:[^ \t\n,;/]\\|/[^/*\n]\\)*"
  "A raw word (a tag or a module name): up to a blank, `,' or `;'.")

(defconst tdl--link-re
  "\\_<\\(?:\\([A-Za-z][[:alnum:]_.-]*\\)::\\)?\\([A-Za-z_][[:alnum:]_.-]*\\)\\_>"
  "A link or an into target: module::name or name; groups 1 and 2.")

(defconst tdl--number-re "-?\\(?:0[xX][[:xdigit:]]*\\|\\^?[0-9]+\\)"
  "A number: decimal, hexadecimal, mask ^n, each with an optional `-'.")

(defvar tdl-mode-syntax-table
  (let ((table (make-syntax-table)))
    (modify-syntax-entry ?/ ". 124b" table)
    (modify-syntax-entry ?* ". 23" table)
    (modify-syntax-entry ?\n "> b" table)
    (modify-syntax-entry ?\r "> b" table)
    (dolist (char '(?- ?. ?: ?_))
      (modify-syntax-entry char "_" table))
    ;; No strings in TDL; < > enclose constraints but stay punctuation, as
    ;; a tag may hold them.
    (dolist (char '(?\" ?' ?< ?> ?? ?^ ?= ?, ?\;))
      (modify-syntax-entry char "." table))
    table)
  "Syntax table of `tdl-mode'.")

;;; Positions

(defun tdl--in-comment-p (&optional pos)
  "Whether POS (point by default) lies in a comment."
  (save-excursion (nth 4 (syntax-ppss pos))))

(defun tdl--statement-start-p (pos)
  "Whether a token at POS starts a statement."
  (save-match-data
    (save-excursion
      (goto-char pos)
      (forward-comment (- (point)))
      (or (bobp)
          (memq (char-before) '(?\; ?{ ?} ?\[ ?\]))
          (looking-back "\\_<plug" (- (point) 4))))))

(defun tdl--clause-open (pos)
  "The bracket that opens the clause around POS: ?< or ?[, else nil.
A version bracket `[' opens no clause."
  (save-excursion
    (goto-char pos)
    (skip-chars-backward "^][<>;{}")
    (let ((char (char-before)))
      (cond ((eq char ?<) char)
            ((and (eq char ?\[) (not (tdl--statement-start-p (1- (point))))) char)))))

(defun tdl--search (regexp limit &optional test)
  "Search for REGEXP up to LIMIT outside comments where TEST holds.
TEST, when given, is called with point after the match and the match data
set. A match that begins in a comment goes on after the comment; one that
TEST refuses, after its first character."
  (let (found)
    (while (and (not found) (< (point) limit) (re-search-forward regexp limit t))
      (let ((data (match-data))
            (state (save-excursion (syntax-ppss (match-beginning 0)))))
        (cond ((nth 4 state)
               (goto-char (nth 8 state))
               (forward-comment 1))
              ((or (null test) (save-match-data (funcall test)))
               (set-match-data data)
               (setq found t))
              (t (goto-char (1+ (match-beginning 0)))))))
    found))

;;; Matchers for font-lock

(defun tdl--matcher (regexp)
  "A font-lock matcher for REGEXP outside comments."
  (lambda (limit) (tdl--search regexp limit)))

(defun tdl--match-link (limit)
  "A link in type position, module::name or name, and the name after it.
Searches up to LIMIT."
  (tdl--search (concat tdl--link-re "\\(?:[ \t\n]+\\(" tdl--name-re "\\)\\)?")
               limit
               (lambda ()
                 (and (tdl--statement-start-p (match-beginning 0))
                      (not (member (buffer-substring (match-beginning 0) (match-end 2))
                                   (append tdl--keywords tdl--kinds)))))))

(defun tdl--match-version-bracket (limit)
  "A `[' or `]' standing as a statement, up to LIMIT."
  (tdl--search "[][]" limit
               (lambda ()
                 (let ((pos (match-beginning 0)))
                   (if (eq (char-after pos) ?\[)
                       (tdl--statement-start-p pos)
                     (let ((open (save-excursion (nth 1 (syntax-ppss pos)))))
                       (and open (eq (char-after open) ?\[)
                            (tdl--statement-start-p open))))))))

(defun tdl--match-in-clause (regexp &optional token)
  "A matcher for REGEXP inside value constraints and cardinalities.
With TOKEN, the match has to begin a token: no letter or digit before it."
  (lambda (limit)
    (tdl--search regexp limit
                 (lambda ()
                   (and (tdl--clause-open (match-beginning 0))
                        (not (and token (memq (char-syntax (or (char-before (match-beginning 0)) ?\s))
                                              '(?w)))))))))

(defvar tdl-font-lock-keywords
  `(;; A kind, an optional constraint and the name.
    (,(tdl--matcher (concat "\\_<\\(" (regexp-opt tdl--kinds) "\\)\\_>"
                            "\\(?:[ \t\n]*<[^>;{}]*>\\)?[ \t\n]*\\(" tdl--name-re "\\)?"))
     (1 font-lock-type-face) (2 font-lock-variable-name-face nil t))
    (,(tdl--matcher (concat "\\_<\\(struct\\|union\\)\\_>[ \t\n]*\\(" tdl--name-re "\\)?"))
     (1 font-lock-keyword-face) (2 font-lock-type-face nil t))
    (,(tdl--matcher (concat "\\_<\\(module\\|import\\|extends\\)\\_>[ \t\n]*\\(" tdl--word-re "\\)?"))
     (1 font-lock-keyword-face) (2 font-lock-constant-face nil t))
    ;; as, the untagged marker ? and the tag.
    (,(tdl--matcher (concat "\\_<\\(as\\)\\_>[ \t\n]*\\(\\?\\)?\\(" tdl--word-re "\\)?"))
     (1 font-lock-keyword-face) (2 font-lock-builtin-face nil t) (3 font-lock-string-face nil t))
    ;; into and its targets, up to the ;.
    (,(tdl--matcher "\\_<\\(into\\)\\_>") (1 font-lock-keyword-face)
     (,(tdl--matcher tdl--link-re) (save-excursion (skip-chars-forward "^;") (point)) nil
      (1 font-lock-constant-face nil t) (2 font-lock-type-face)))
    ("\\_<\\(plug\\|plugin\\)\\_>" . font-lock-keyword-face)
    (tdl--match-link (1 font-lock-constant-face nil t) (2 font-lock-type-face)
                     (3 font-lock-variable-name-face nil t))
    (tdl--match-version-bracket . font-lock-preprocessor-face)
    (,(tdl--match-in-clause tdl--number-re t) . 'tdl-number-face)
    (,(tdl--match-in-clause "\\.\\.\\|\\*") . 'tdl-operator-face))
  "Highlighting for `tdl-mode'.")

;;; Comments

(defvar-local tdl--preamble-cache nil
  "The end of the leading // lines and the buffer's modification tick.")

(defun tdl--preamble-end ()
  "The end of the main file's leading comment lines, those that begin with //."
  (let ((tick (buffer-chars-modified-tick)))
    (unless (eq (cdr tdl--preamble-cache) tick)
      (setq tdl--preamble-cache
            (cons (save-excursion
                    (save-restriction
                      (widen)
                      (goto-char (point-min))
                      (while (and (looking-at "//") (zerop (forward-line 1))))
                      (point)))
                  tick)))
    (car tdl--preamble-cache)))

(defun tdl--syntactic-face (state)
  "The face of the comment that STATE describes.
The leading // lines, which tdl2tags copies into the generated file, show
as documentation."
  (if (< (nth 8 state) (tdl--preamble-end))
      font-lock-doc-face
    font-lock-comment-face))

;;; Indentation

(defun tdl--in-plug-body-p (pos)
  "Whether POS lies between a `plug' and its `into'."
  (save-excursion
    (goto-char pos)
    (let (found)
      (while (and (not found) (re-search-backward "\\_<\\(plug\\|into\\)\\_>" nil t))
        (unless (nth 8 (syntax-ppss))
          (setq found (match-string 1))))
      (equal found "plug"))))

(defun tdl--line-indentation ()
  "The indentation of the current line: one level per open member block
and in a plug body; nil inside a block comment."
  (save-excursion
    (beginning-of-line)
    (let ((state (syntax-ppss)))
      (unless (nth 4 state)
        (skip-chars-forward " \t")
        (let ((levels (seq-count (lambda (open) (eq (char-after open) ?{)) (nth 9 state))))
          (when (eq (char-after) ?})
            (setq levels (1- levels)))
          (when (and (not (looking-at "into\\_>")) (tdl--in-plug-body-p (point)))
            (setq levels (1+ levels)))
          (* tdl-indent-offset (max levels 0)))))))

(defun tdl-indent-line ()
  "Indent the current line as TDL."
  (interactive)
  (let ((column (tdl--line-indentation)))
    (if (null column)
        'noindent
      (if (<= (current-column) (current-indentation))
          (indent-line-to column)
        (save-excursion (indent-line-to column))))))

;;; The mode

;;;###autoload
(define-derived-mode tdl-mode prog-mode "TDL"
  "Major mode for TDL message definition files."
  :syntax-table tdl-mode-syntax-table
  (setq-local comment-start "// ")
  (setq-local comment-end "")
  (setq-local comment-start-skip "\\(?://+\\|/\\*+\\)\\s-*")
  (setq-local comment-end-skip "[ \t]*\\(?:\n\\|\\*+/\\)")
  (setq-local font-lock-defaults '(tdl-font-lock-keywords nil nil nil nil))
  (setq-local font-lock-syntactic-face-function #'tdl--syntactic-face)
  (setq-local font-lock-multiline t)
  (setq-local indent-line-function #'tdl-indent-line)
  (setq-local indent-tabs-mode nil)
  (setq-local electric-indent-chars (append "{}" electric-indent-chars)))

;;;###autoload
(add-to-list 'auto-mode-alist '("\\.tdl\\'" . tdl-mode))

;; The compiler's diagnostics in *compilation* buffers.
(add-to-list 'compilation-error-regexp-alist-alist
             '(tdl2tags
               "^\\(.+\\)(\\([0-9]+\\)) : \\(?:error\\|\\(warning\\)\\): "
               1 2 nil (3)))
(add-to-list 'compilation-error-regexp-alist 'tdl2tags)

;;; The language server

(defvar eglot-server-programs)

(defun tdl-lsp-contact (&optional _interactive)
  "The language server's command line, for `eglot-server-programs'.
That is `tdl-lsp-program' and `tdl-lsp-arguments'. Eglot calls this when
it starts a server for a `tdl-mode' buffer, so a change of either takes
effect at the next start."
  (cons tdl-lsp-program tdl-lsp-arguments))

(with-eval-after-load 'eglot
  (add-to-list 'eglot-server-programs '(tdl-mode . tdl-lsp-contact)))

(provide 'tdl-mode)
;;; tdl-mode.el ends here
