;;; diagpipe.el --- compilation-mode reads diagpipe-dump's text form  -*- lexical-binding: t -*-

;; A recipe, not a package: load it (or copy the form below into your init
;; file), then M-x compile with a command such as
;;   make 2>&1 | diagpipe | diagpipe-dump --source-root .
;; and walk the diagnostics with next-error.

;;; Commentary:

;; diagpipe-dump prints "file:line:column: text", or the text alone for a
;; message without a file.  The file is everything before the first
;; ":line:column: " on the line, and holds no ": ", so names with colons
;; (C:\SRC\A.ASM, dir:1:2:x.asm, a::b.asm) stay whole, and a text that
;; quotes another location ("y.asm:7:1: error: see z.asm:9:3: here") is
;; filed under its own file, as is none for a message without a file.  The
;; name is runs of non-colons and of colons followed by neither a colon nor a
;; space, then any colons it ends in: Emacs regexps have no look-ahead.  A text that begins with "error", "fatal
;; error" or "fatal" is an error, any other a warning, as diagpipe-dump's
;; SARIF and GitHub forms have it.  Columns count from 1.

;;; Code:

(require 'compile)

(add-to-list 'compilation-error-regexp-alist-alist
             '(diagpipe
               "^\\(\\(?:[^:\n]\\|:+[^: \n]\\)+?:*\\):\\([0-9]+\\):\\([0-9]+\\): \\(?:\\(?:fatal \\)?error\\|fatal\\|\\(\\)\\)"
               1 2 3 (4 . nil)))
(add-to-list 'compilation-error-regexp-alist 'diagpipe)

(provide 'diagpipe)
;;; diagpipe.el ends here
