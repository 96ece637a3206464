;;; tdl-mode-test.el --- ERT tests of editors/emacs/tdl-mode.el  -*- lexical-binding: t; -*-

;; emacs -Q --batch -L editors/emacs -l tests/editors/tdl-mode-test.el \
;;       -f ert-run-tests-batch-and-exit
;; The faces at every position the shared fixture asserts a scope for
;; (mapped by highlight-map.txt), its indentation, the comment syntax and
;; the file name association.

;;; Code:

(require 'ert)
(require 'tdl-mode)

(defconst tdl-test-dir (file-name-directory (or load-file-name buffer-file-name)))
(defconst tdl-test-fixture (expand-file-name "fixture.tdl" tdl-test-dir))
(defconst tdl-test-assertion "^//[ \t]*\\(?:\\^\\|<~*-\\)"
  "A line of the fixture that asserts scopes for the line above it.")

(defun tdl-test-faces ()
  "The face for each scope of highlight-map.txt, as an alist."
  (with-temp-buffer
    (insert-file-contents (expand-file-name "highlight-map.txt" tdl-test-dir))
    (let (faces)
      (while (re-search-forward "^\\([^#[:space:]]\\S-*\\)\\s-+\\S-+\\s-+\\(\\S-+\\)$" nil t)
        (push (cons (match-string 1) (intern (match-string 2))) faces))
      faces)))

(defun tdl-test-face-of (scopes faces)
  "The face of the first of SCOPES that FACES lists, or nil."
  (seq-some (lambda (scope) (cdr (assoc scope faces))) scopes))

(defun tdl-test-shows-p (pos face)
  "Whether the text at POS shows FACE, itself or through inheritance."
  (let ((found (get-text-property pos 'face)))
    (seq-some (lambda (shown)
                (let (seen)
                  (while (and shown (symbolp shown) (not (memq shown seen)) (not (eq shown face)))
                    (push shown seen)
                    (setq shown (face-attribute shown :inherit nil 'default))
                    (when (eq shown 'unspecified) (setq shown nil)))
                  (eq shown face)))
            (if (listp found) found (list found)))))

(defun tdl-test-assertions ()
  "The fixture's assertions in the current buffer as (LINE COLUMNS SCOPES EXCLUDED)."
  (let ((source-line 0) result)
    (goto-char (point-min))
    (while (not (eobp))
      (if (not (looking-at tdl-test-assertion))
          (setq source-line (line-number-at-pos))
        (let* ((text (buffer-substring (point) (line-end-position)))
               columns rest)
          (if (string-match "^//[ \t]*<\\(~*\\)\\(-+\\)\\(.*\\)$" text)
              (let ((from (length (match-string 1 text))))
                (setq columns (number-sequence from (+ from (length (match-string 2 text)) -1))
                      rest (match-string 3 text)))
            (let ((col 2))
              (while (and (< col (length text)) (memq (aref text col) '(?\s ?^)))
                (when (eq (aref text col) ?^) (push col columns))
                (setq col (1+ col)))
              (setq rest (substring text col))))
          (let ((parts (split-string (concat " " rest) "\\s-+-\\(?:\\s-+\\|$\\)")))
            (push (list source-line (nreverse columns) (split-string (car parts))
                        (and (cdr parts) (split-string (cadr parts))))
                  result))))
      (forward-line 1))
    (nreverse result)))

(ert-deftest tdl-mode-faces-of-the-fixture ()
  "Every asserted position shows the face of its scope, and no excluded one."
  (let ((faces (tdl-test-faces)) (failures '()) (checked 0))
    (with-temp-buffer
      (insert-file-contents tdl-test-fixture)
      (tdl-mode)
      (font-lock-ensure)
      (dolist (assertion (tdl-test-assertions))
        (pcase-let* ((`(,line ,columns ,scopes ,excluded) assertion)
                     (want (tdl-test-face-of scopes faces))
                     (forbid (tdl-test-face-of excluded faces)))
          (when (or want forbid)
            (catch 'next
              (dolist (col columns)
                (let ((pos (save-excursion (goto-char (point-min)) (forward-line (1- line))
                                           (move-to-column col) (point))))
                  (setq checked (1+ checked))
                  (when (or (and want (not (tdl-test-shows-p pos want)))
                            (and forbid (tdl-test-shows-p pos forbid)))
                    (push (format "line %d col %d (%s): %S, expected %s%s" line (1+ col)
                                  (buffer-substring pos (min (+ pos 12) (line-end-position)))
                                  (get-text-property pos 'face) want
                                  (if forbid (format " and not %s" forbid) ""))
                          failures)
                    (throw 'next nil)))))))))
    (should (> checked 0))
    (should (equal (nreverse failures) '()))))

(ert-deftest tdl-mode-indents-the-fixture ()
  "indent-region gives every line of the fixture its indentation back."
  (let (wanted)
    (with-temp-buffer
      (insert-file-contents tdl-test-fixture)
      (flush-lines tdl-test-assertion)
      (setq wanted (buffer-string))
      (tdl-mode)
      ;; Every line to column 0, but those inside a block comment.
      (goto-char (point-min))
      (while (not (eobp))
        (unless (nth 4 (syntax-ppss (line-beginning-position)))
          (delete-horizontal-space))
        (forward-line 1))
      (should-not (equal (buffer-string) wanted))
      (indent-region (point-min) (point-max))
      (should (equal (buffer-string) wanted)))))

(ert-deftest tdl-mode-comments ()
  "Both comment forms, as the compiler reads them, and comment-region."
  (with-temp-buffer
    (tdl-mode)
    (insert "int a; // x\nint b; /* y\n z */ int c; /*/ d */ int e; /**/ int f;")
    (dolist (case '(("x" . t) ("y" . t) ("z" . t) ("c" . nil) ("d" . t) ("e" . nil) ("f" . nil)
                    ("b" . nil)))
      (goto-char (point-min))
      (search-forward (concat " " (car case)))
      (should (equal (cons (car case) (and (nth 4 (syntax-ppss)) t)) case))))
  (with-temp-buffer
    (tdl-mode)
    (insert "int x;\n")
    (comment-region (point-min) (point-max))
    (should (equal (buffer-string) "// int x;\n"))
    (uncomment-region (point-min) (point-max))
    (should (equal (buffer-string) "int x;\n"))))

(ert-deftest tdl-mode-for-tdl-files ()
  "A .tdl file opens in tdl-mode."
  (let ((buffer (find-file-noselect tdl-test-fixture)))
    (unwind-protect
        (with-current-buffer buffer
          (should (eq major-mode 'tdl-mode))
          (should (derived-mode-p 'prog-mode)))
      (kill-buffer buffer))))

;;; tdl-mode-test.el ends here
