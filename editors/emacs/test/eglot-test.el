;;; eglot-test.el --- diagpipe-lsp under eglot, in batch  -*- lexical-binding: t; -*-

;; A saved buffer's build diagnostic shows through flymake on its line.
;; emacs --batch -l editors/emacs/test/eglot-test.el, with DIAGPIPE_LSP
;; naming the server.

;;; Code:

;; Debian's elpa-eglot, also under -Q.
(add-to-list 'package-directory-list "/usr/share/emacs/site-lisp/elpa")
(package-initialize)
(require 'eglot)
(require 'flymake)

(load (expand-file-name "test-harness" (file-name-directory load-file-name)) nil t)

(let* ((server (or (getenv "DIAGPIPE_LSP") (error "DIAGPIPE_LSP is not set")))
       (root (file-name-as-directory (file-truename (make-temp-file "diagpipe-eglot" t))))
       (file (expand-file-name "main.asm" root)))
  (with-temp-file file (insert "mov ax, 1\nmov bx, 2\nfoo\n"))
  (with-temp-file (expand-file-name "build.sh" root)
    (insert "printf 'MAIN.ASM(2) : error E100: undefined symbol\\r\\n'\n"))
  ;; A project of its own, so that eglot's root is this folder.
  (with-temp-file (expand-file-name ".project" root) (insert ""))
  (add-hook 'project-find-functions
            (lambda (dir) (when (string-prefix-p root (file-truename dir)) (cons 'transient root))))
  (setq eglot-server-programs `((fundamental-mode . (,server))))
  (setq-default eglot-workspace-configuration
                '((:diagpipe . (:command ["sh" "build.sh"]))))
  (find-file file)
  (fundamental-mode)
  (setq eglot-connect-timeout 10)
  ;; eglot-ensure waits for a command loop that batch mode does not run.
  (apply #'eglot (eglot--guess-contact))
  (diagpipe-test-check (diagpipe-test-wait (lambda () (eglot-current-server)) 10)
                       "eglot connected to diagpipe-lsp")
  ;; The settings reach the server through didChangeConfiguration.
  (eglot-signal-didChangeConfiguration (eglot-current-server))
  (set-buffer-modified-p t)
  (save-buffer)
  (diagpipe-test-check
   (diagpipe-test-wait (lambda () (flymake-diagnostics)) 10)
   "flymake shows the build's diagnostic")
  (let ((d (car (flymake-diagnostics))))
    (when d
      (diagpipe-test-check (= (line-number-at-pos (flymake-diagnostic-beg d)) 2)
                           "the diagnostic is on line 2")
      (diagpipe-test-check (string-match-p "E100: undefined symbol" (flymake-diagnostic-text d))
                           "the diagnostic's text")
      (diagpipe-test-check (eq (flymake-diagnostic-type d) 'eglot-error)
                           "the diagnostic is an error")))
  (eglot-shutdown (eglot-current-server))
  (delete-directory root t)
  (diagpipe-test-finish))

;;; eglot-test.el ends here
