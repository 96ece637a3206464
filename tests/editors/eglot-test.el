;;; eglot-test.el --- tdl-mode with eglot and tdl2tags-lsp, headless  -*- lexical-binding: t; -*-

;; TDL_LSP_SERVER=.../tdl2tags-lsp TDL_WORKSPACE=<scratch copy of lsp-workspace/> \
;;   emacs -Q --batch -L editors/emacs -l tests/editors/eglot-test.el
;; The workspace holds shop.tdl, which links into common.tdl once rightly
;; and once to a definition that is not there. The test opens shop.tdl
;; with `eglot-ensure' in `tdl-mode-hook' and the server that tdl-mode
;; registers, pointed at the built one through `tdl-lsp-program', and
;; checks the flymake diagnostic of the wrong link, xref's definition of
;; the right one, and that fixing the link with a one-letter edit, sent as
;; an incremental didChange, clears the diagnostic. Every wait has a
;; timeout; Emacs exits with 0 when all holds, else with 1 after printing
;; what did not. Without eglot it prints "SKIPPED: ".

;;; Code:

(defconst tdl-eglot-test-timeout 10 "Seconds to wait for each step.")

(defun tdl-eglot-test-fail (format-string &rest args)
  "Print what failed (FORMAT-STRING and ARGS) and the server's last events; exit with 1."
  (message "FAIL eglot-test: %s" (apply #'format format-string args))
  (let ((events (and (fboundp 'eglot-current-server) (get-buffer "shop.tdl")
                     (with-current-buffer "shop.tdl" (eglot-current-server)))))
    (when events
      (with-current-buffer (jsonrpc-events-buffer events)
        (message "the last events:\n%s"
                 (buffer-substring-no-properties (max (point-min) (- (point-max) 4000)) (point-max))))))
  (kill-emacs 1))

(defun tdl-eglot-test-wait (what condition)
  "Read the server's output until CONDITION holds; fail naming WHAT after the timeout."
  (let ((deadline (+ (float-time) tdl-eglot-test-timeout)))
    (while (and (not (funcall condition)) (< (float-time) deadline))
      (accept-process-output nil 0.05))
    (unless (funcall condition)
      (tdl-eglot-test-fail "no %s within %d s" what tdl-eglot-test-timeout))))

(defun tdl-eglot-test-idle ()
  "Run the idle timers, as Emacs does when the typing stops; batch Emacs never idles."
  (dolist (timer (copy-sequence timer-idle-list))
    (timer-event-handler timer)))

(defun tdl-eglot-test-goto (line word)
  "Move to WORD on LINE, one character into it."
  (goto-char (point-min))
  (forward-line (1- line))
  (unless (search-forward word (line-end-position) t)
    (tdl-eglot-test-fail "line %d has no %s" line word))
  (goto-char (1+ (match-beginning 0))))

(defun tdl-eglot-test-definition (line word)
  "The definition xref finds with eglot at WORD on LINE, as (FILE LINE)."
  (tdl-eglot-test-goto line word)
  (let* ((id (xref-backend-identifier-at-point 'eglot))
         (found (xref-backend-definitions 'eglot id)))
    (unless (= (length found) 1)
      (tdl-eglot-test-fail "xref found %d definitions at %s on line %d" (length found) word line))
    (let ((location (xref-item-location (car found))))
      (list (file-name-nondirectory (xref-location-group location)) (xref-location-line location)))))

;; tdl-mode first, as an init file loads it: it registers its server when
;; eglot comes later, and does not load eglot itself.
(require 'tdl-mode)
(when (featurep 'eglot)
  (tdl-eglot-test-fail "loading tdl-mode loads eglot"))

;; eglot is in Emacs from 29; before, a package: Debian's elpa-eglot, in a
;; folder that -Q leaves out. The user's own packages stay out.
(unless (require 'eglot nil t)
  (setq package-directory-list
        (seq-filter #'file-directory-p '("/usr/share/emacs/site-lisp/elpa"
                                         "/usr/local/share/emacs/site-lisp/elpa"))
        package-user-dir (expand-file-name "no-user-packages" (or (getenv "TDL_WORKSPACE") temporary-file-directory)))
  (package-initialize)
  (unless (require 'eglot nil t)
    (message "SKIPPED: eglot is not installed (Debian: apt-get install elpa-eglot; Emacs 29 has it)")
    (kill-emacs 0)))

(let ((server (getenv "TDL_LSP_SERVER"))
      (workspace (getenv "TDL_WORKSPACE"))
      (changes '()))
  (unless (and server workspace)
    (tdl-eglot-test-fail "TDL_LSP_SERVER and TDL_WORKSPACE must name the server and the workspace"))
  (unless (assq 'tdl-mode eglot-server-programs)
    (tdl-eglot-test-fail "tdl-mode registers no server with eglot"))
  (customize-set-variable 'tdl-lsp-program server)
  ;; The scratch workspace lies in the source tree's git checkout, which
  ;; would be the project's root: eglot takes the file's folder instead.
  (setq project-find-functions nil)
  (advice-add #'jsonrpc-notify :before
              (lambda (_connection method params)
                (when (eq method :textDocument/didChange) (push params changes))))
  (add-hook 'tdl-mode-hook #'eglot-ensure)

  (find-file (expand-file-name "shop.tdl" workspace))
  (unless (eq major-mode 'tdl-mode)
    (tdl-eglot-test-fail "shop.tdl opens in %s, not tdl-mode" major-mode))
  (run-hooks 'post-command-hook)        ; where eglot-ensure connects
  (tdl-eglot-test-wait "eglot session" #'eglot-managed-p)

  ;; The wrong link: an error on its line, about its word.
  (tdl-eglot-test-wait "flymake diagnostic" #'flymake-diagnostics)
  (let* ((diagnostics (flymake-diagnostics))
         (diagnostic (car diagnostics))
         (message "Unable to expand definition of -common::adress- in -billing-"))
    (unless (= (length diagnostics) 1)
      (tdl-eglot-test-fail "%d diagnostics instead of 1: %S" (length diagnostics)
                           (mapcar #'flymake-diagnostic-text diagnostics)))
    (unless (string-match-p (regexp-quote message) (flymake-diagnostic-text diagnostic))
      (tdl-eglot-test-fail "the diagnostic says %S, not %S" (flymake-diagnostic-text diagnostic) message))
    (unless (eq (flymake-diagnostic-type diagnostic) 'eglot-error)
      (tdl-eglot-test-fail "the diagnostic is a %s, not an error" (flymake-diagnostic-type diagnostic)))
    (save-excursion
      (goto-char (flymake-diagnostic-beg diagnostic))
      (unless (and (= (line-number-at-pos) 9) (looking-at-p "common::adress\\_>"))
        (tdl-eglot-test-fail "the diagnostic is on line %d at %S, not on line 9 at the link"
                             (line-number-at-pos)
                             (buffer-substring (point) (line-end-position)))))
    (message "ok   diagnostic: %s" (flymake-diagnostic-text diagnostic)))

  ;; xref's definition at the right link.
  (let ((found (tdl-eglot-test-definition 8 "address")))
    (unless (equal found '("common.tdl" 4))
      (tdl-eglot-test-fail "the definition of common::address is %S, not common.tdl line 4" found)))
  (message "ok   definition common.tdl:4")

  ;; One letter fixes the wrong link; the server applies the range.
  (tdl-eglot-test-goto 9 "adress")
  (insert "d")
  (tdl-eglot-test-idle)
  (tdl-eglot-test-wait "cleared diagnostics after the fix" (lambda () (null (flymake-diagnostics))))
  (let ((change (and changes (aref (plist-get (car changes) :contentChanges) 0))))
    (unless (and change (plist-get change :range) (equal (plist-get change :text) "d"))
      (tdl-eglot-test-fail "the fix was not sent as an incremental change: %S" changes)))
  (let ((found (tdl-eglot-test-definition 9 "address")))
    (unless (equal found '("common.tdl" 4))
      (tdl-eglot-test-fail "the definition of the fixed link is %S, not common.tdl line 4" found)))
  (message "ok   an incremental didChange clears the diagnostic")

  (let ((connection (eglot-current-server)))
    (eglot-shutdown connection)
    (tdl-eglot-test-wait "server exit after shutdown" (lambda () (not (jsonrpc-running-p connection)))))
  (message "eglot-test: all checks hold")
  (kill-emacs 0))

;;; eglot-test.el ends here
