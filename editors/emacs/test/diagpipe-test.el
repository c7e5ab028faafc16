;;; diagpipe-test.el --- the recipe checked by walking next-error  -*- lexical-binding: t -*-

;; emacs --batch -l diagpipe.el -l test/diagpipe-test.el OUTPUT EXPECTED
;; OUTPUT is diagpipe-dump's text form; EXPECTED has a line per message
;; with a file: "file<TAB>line<TAB>column<TAB>error|warning".

;;; Code:

(require 'compile)

(defun diagpipe-test-read-lines (file)
  (with-temp-buffer
    (let ((coding-system-for-read 'utf-8))
      (insert-file-contents file))
    (split-string (buffer-string) "\n" t)))

(let* ((output (nth 0 command-line-args-left))
       (expected (diagpipe-test-read-lines (nth 1 command-line-args-left)))
       (found '())
       (failures 0))
  (setq command-line-args-left nil)
  (with-current-buffer (get-buffer-create "*compilation*")
    ;; Names are bytes in the tool's code page: latin-1 keeps each byte a
    ;; character, as the expected file has them.  The first line is left
    ;; empty, so that next-error from the top finds the first entry.
    (insert "\n")
    (let ((coding-system-for-read 'latin-1))
      (insert-file-contents output))
    ;; Only this recipe's entry, so that no other reader takes a line.
    (setq-local compilation-error-regexp-alist '(diagpipe))
    (compilation-mode)
    (goto-char (point-min))
    (condition-case nil
        (while t
          (compilation-next-error 1)
          (let* ((message (get-text-property (point) 'compilation-message))
                 (loc (compilation--message->loc message))
                 (type (compilation--message->type message)))
            (push (format "%s\t%d\t%d\t%s"
                          (caar (compilation--loc->file-struct loc))
                          (compilation--loc->line loc)
                          (compilation--loc->col loc)
                          (if (= type 2) "error" "warning"))
                  found)))
      (error nil)))
  (setq found (nreverse found))
  (let ((n (max (length found) (length expected))))
    (dotimes (i n)
      (let ((got (nth i found)) (want (nth i expected)))
        (unless (equal got want)
          (setq failures (1+ failures))
          (message "FAIL: entry %d: got %S, expected %S" (1+ i) got want)))))
  (message "%d passed, %d failed" (- (length expected) failures) failures)
  (kill-emacs (if (= failures 0) 0 1)))
;;; diagpipe-test.el ends here
