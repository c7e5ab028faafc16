;;; readme-eglot-test.el --- the README's eglot snippet, checked in batch  -*- lexical-binding: t; -*-

;; Loaded by editors/readme_snippets.py after the README's elisp, in a
;; project folder (under git) with src/main.asm and other.asm, each using
;; an undefined symbol, and a stand-in make on PATH.  M-x eglot in one asm
;; buffer serves both; each save's build shows in flymake once per file,
;; and fixes clear it.

;;; Code:

(require 'cl-lib)

(load (expand-file-name "test-harness" (file-name-directory load-file-name)) nil t)

(defvar readme-test-ended 0
  "Builds ended, by the server's log line that follows their last publish.")

(defun readme-test-save (buffer)
  "Save BUFFER and wait for the build the save starts to end."
  (let ((before readme-test-ended))
    (with-current-buffer buffer
      (set-buffer-modified-p t)
      (save-buffer))
    (unless (diagpipe-test-wait (lambda () (> readme-test-ended before)) 60)
      (error "No build ended after saving %s" (buffer-file-name buffer)))))

(defun readme-test-lines (buffer what lines)
  "Check that BUFFER's flymake diagnostics are on LINES, each once."
  (with-current-buffer buffer
    (let* ((diags (sort (flymake-diagnostics)
                        (lambda (a b) (< (flymake-diagnostic-beg a) (flymake-diagnostic-beg b)))))
           (got (mapcar (lambda (d) (line-number-at-pos (flymake-diagnostic-beg d))) diags)))
      (diagpipe-test-check (equal got lines)
                         (format "%s: diagnostics on lines %S, not %S" what got lines))
      (dolist (d diags)
        (diagpipe-test-check
         (and (eq (flymake-diagnostic-type d) 'eglot-error)
              (string-match-p "E100: undefined symbol missing" (flymake-diagnostic-text d)))
         (format "%s: the error and its text" what))))))

(defun readme-test-fix (buffer line text)
  (with-current-buffer buffer
    (goto-char (point-min))
    (forward-line (1- line))
    (delete-region (line-beginning-position) (line-end-position))
    (insert text)))

(defun readme-test-run ()
  ;; Both shown, as flymake starts in a buffer only once it is in a window.
  (let ((root default-directory)
        (main (find-file "src/main.asm"))
        (other nil))
    (diagpipe-test-check (eq major-mode 'asm-mode) "src/main.asm is in asm-mode")
    ;; M-x eglot; eglot-ensure would wait for a command loop batch mode lacks.
    (call-interactively #'eglot)
    (require 'eglot)
    (advice-add 'eglot-handle-notification :before
                (lambda (_server method &rest params)
                  (when (and (eq method 'window/logMessage)
                             (string-match-p "build ended" (or (plist-get params :message) "")))
                    (cl-incf readme-test-ended))))
    (unless (diagpipe-test-wait (lambda () (with-current-buffer main (eglot-current-server))) 30)
      (error "eglot did not connect to diagpipe-lsp"))
    (select-window (split-window))
    (setq other (find-file (expand-file-name "other.asm" root)))
    (diagpipe-test-check (eq (with-current-buffer other (eglot-current-server))
                           (with-current-buffer main (eglot-current-server)))
                       "other.asm is managed by the same server")

    (readme-test-save main)
    (readme-test-lines main "src/main.asm after its save" '(3))
    (readme-test-save other)
    (readme-test-lines other "other.asm after its save" '(1))
    (readme-test-lines main "src/main.asm after the save of other.asm" '(3))

    (readme-test-fix other 1 "jmp start")
    (readme-test-save other)
    (readme-test-lines other "other.asm once fixed" '())
    (readme-test-lines main "src/main.asm while other.asm is fixed" '(3))
    (readme-test-fix main 3 "call start")
    (readme-test-save main)
    (readme-test-lines main "src/main.asm once fixed" '())
    (with-current-buffer main (eglot-shutdown (eglot-current-server)))))

(condition-case err
    (readme-test-run)
  (error (diagpipe-test-check nil (error-message-string err))))
(diagpipe-test-finish)

;;; readme-eglot-test.el ends here
