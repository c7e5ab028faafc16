;;; test-harness.el --- counted checks for the batch Emacs tests  -*- lexical-binding: t; -*-

;;; Code:

(defvar diagpipe-test-failures 0)
(defvar diagpipe-test-passed 0)

(defun diagpipe-test-check (ok what)
  (if ok
      (setq diagpipe-test-passed (1+ diagpipe-test-passed))
    (setq diagpipe-test-failures (1+ diagpipe-test-failures))
    (message "FAIL: %s" what)))

(defun diagpipe-test-wait (predicate seconds)
  "Run the event loop until PREDICATE holds or SECONDS pass."
  (let ((end (+ (float-time) seconds)))
    (while (and (not (funcall predicate)) (< (float-time) end))
      (accept-process-output nil 0.05))
    (funcall predicate)))

(defun diagpipe-test-finish ()
  "Report the checks and leave Emacs with their verdict."
  (message "%d passed, %d failed" diagpipe-test-passed diagpipe-test-failures)
  (kill-emacs (if (= diagpipe-test-failures 0) 0 1)))

(provide 'test-harness)

;;; test-harness.el ends here
