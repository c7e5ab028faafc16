#!/usr/bin/env python3
"""Runs the README's diagpipe-lsp snippets for the editors as the README
prints them: each is taken from its fenced block, never copied into a test.

  readme_snippets.py neovim NVIM SERVER-DIR   the Lua as init.lua, headless
  readme_snippets.py eglot EMACS SERVER-DIR   the elisp in emacs --batch
  readme_snippets.py configs                  Helix's TOML and Kate's and
                                              Sublime Text's JSON, parsed

SERVER-DIR holds diagpipe-lsp and diagpipe; it goes first on PATH with a
`make` that stands in for the user's build, so the README's command runs
unchanged in a project folder of its own."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import tomllib
from pathlib import Path

HERE = Path(__file__).resolve().parent
README = HERE.parent / "README.md"

# The build the snippets name: an assembler of the old kind, which names the
# project's files under C:\PROJ\ in capitals with DOS separators (what the
# README's pathMap undoes), and flags each line that uses `missing`.
MAKE = r"""#!/bin/sh
# Stand-in for the user's make in the README snippet tests: reports each use
# of an undefined symbol in the project's .asm files, as a DOS assembler does.
out=$(find . -name '*.asm' | sort | while IFS= read -r f; do
    NAME=$(printf '%s' "${f#./}" | tr 'a-z/' 'A-Z\\') awk \
        '/missing/ { printf "C:\\PROJ\\%s(%d) : error E100: undefined symbol missing\r\n", ENVIRON["NAME"], NR }' "$f"
done)
[ -z "$out" ] && exit 0
printf '%s\n' "$out"
exit 2
"""


def fail(message):
    sys.stderr.write(f"FAIL: {message}\n")
    sys.exit(1)


def snippet(marker, language):
    """The fenced block right after the paragraph that ends with MARKER.
    A marker found other than once, or anything but a blank line and the
    fence after it, means the README changed shape: this says so rather
    than test something else."""
    text = README.read_text(encoding="utf-8")
    count = text.count(marker)
    if count != 1:
        fail(f"README.md: {marker!r} is there {count} times, not once")
    rest = text[text.index(marker) + len(marker):]
    fence = f"\n\n```{language}\n"
    if not rest.startswith(fence):
        fail(f"README.md: {marker!r} is not followed by a ```{language} block")
    body = rest[len(fence):]
    end = body.find("\n```\n")
    if end < 0:
        fail(f"README.md: the ```{language} block after {marker!r} does not end")
    return body[: end + 1]


def project(work):
    """A project folder (two .asm files, one in a subfolder, each using an
    undefined symbol) and a bin folder with the stand-in make."""
    root = Path(os.path.realpath(work)) / "project"
    (root / "src").mkdir(parents=True)
    (root / "src" / "main.asm").write_text("mov ax, 1\nmov bx, 2\ncall missing\n")
    (root / "other.asm").write_text("jmp missing\n")
    bin_dir = Path(work) / "bin"
    bin_dir.mkdir()
    (bin_dir / "make").write_text(MAKE)
    (bin_dir / "make").chmod(0o755)
    return root, bin_dir


def environment(work, bin_dir, server_dir):
    # A home of its own: no user configuration, plugin or package in the way.
    env = dict(os.environ)
    home = Path(work) / "home"
    home.mkdir()
    env["HOME"] = str(home)
    for name in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"):
        env[name] = str(home / name.lower())
    env["PATH"] = os.pathsep.join([str(bin_dir), str(Path(server_dir).resolve()), env["PATH"]])
    return env


def run(command, cwd, env):
    # The editor's own checks print what failed; a hang is the editor's too,
    # and ends here before the test's own timeout.
    try:
        done = subprocess.run(command, cwd=cwd, env=env, stdin=subprocess.DEVNULL, timeout=300)
    except subprocess.TimeoutExpired:
        fail(f"{command[0]} did not finish in 300 s")
    return done.returncode


def neovim(nvim, server_dir):
    lua = snippet("Neovim (0.7 or later), in `init.lua`:", "lua")
    with tempfile.TemporaryDirectory() as work:
        root, bin_dir = project(work)
        init = Path(work) / "init.lua"
        init.write_text(lua, encoding="utf-8")
        env = environment(work, bin_dir, server_dir)
        test = HERE / "nvim" / "test" / "readme_lsp_test.lua"
        return run([nvim, "--headless", "-i", "NONE", "-u", str(init), "-c", f"luafile {test}"],
                   root, env)


def eglot(emacs, server_dir):
    elisp = snippet("Emacs with eglot, in `init.el`:", "elisp")
    with tempfile.TemporaryDirectory() as work:
        root, bin_dir = project(work)
        # A project as eglot finds one: a folder under version control.
        subprocess.run(["git", "init", "-q", str(root)], check=True)
        init = Path(work) / "init.el"
        init.write_text(elisp, encoding="utf-8")
        env = environment(work, bin_dir, server_dir)
        test = HERE / "emacs" / "test" / "readme-eglot-test.el"
        # What a normal start does before init.el and -Q leaves out: the
        # installed packages (Debian's elpa-eglot) made loadable, not loaded.
        startup = ("(progn (add-to-list 'package-directory-list \"/usr/share/emacs/site-lisp/elpa\")"
                   " (package-initialize))")
        return run([emacs, "--batch", "-Q", "--eval", startup, "-l", str(init), "-l", str(test)],
                   root, env)


def configs():
    """The snippets no editor here can run: parsed, and the parts that make
    them work checked, so that a typo or a misplaced key fails."""
    problems, checks = [], 0

    def expect(ok, what):
        nonlocal checks
        checks += 1
        if not ok:
            problems.append(what)

    helix = tomllib.loads(snippet("Helix, in `languages.toml`:", "toml"))
    server = helix.get("language-server", {}).get("diagpipe", {})
    expect(server.get("command") == "diagpipe-lsp", "Helix: the server's command")
    expect(isinstance(server.get("config", {}).get("diagpipe", {}).get("command"), list),
           "Helix: config.diagpipe.command, a list (sent as initializationOptions)")
    languages = helix.get("language", [])
    expect(len(languages) == 1 and languages[0].get("language-servers") == ["diagpipe"],
           "Helix: one [[language]] whose language-servers name diagpipe")

    kate = json.loads(snippet("Kate (LSP Client, User Server Settings):", "json"))
    server = kate.get("servers", {}).get("diagpipe", {})
    expect(server.get("command") == ["diagpipe-lsp"], "Kate: the server's command")
    expect("highlightingModeRegex" in server, "Kate: highlightingModeRegex")
    expect(isinstance(server.get("initializationOptions", {}).get("diagpipe", {}).get("command"),
                      list), "Kate: initializationOptions.diagpipe.command, a list")

    sublime = json.loads(
        snippet("Sublime Text (LSP package, `LSP.sublime-settings`):", "json"))
    client = sublime.get("clients", {}).get("diagpipe", {})
    expect(client.get("enabled") is True, "Sublime Text: enabled")
    expect(client.get("command") == ["diagpipe-lsp"], "Sublime Text: the server's command")
    expect(isinstance(client.get("selector"), str), "Sublime Text: a selector")
    expect(isinstance(client.get("initializationOptions", {}).get("diagpipe", {}).get("command"),
                      list), "Sublime Text: initializationOptions.diagpipe.command, a list")

    for what in problems:
        sys.stderr.write(f"FAIL: {what}\n")
    print(f"{checks - len(problems)} passed, {len(problems)} failed")
    return 1 if problems else 0


def main(argv):
    if len(argv) == 4 and argv[1] == "neovim":
        return neovim(argv[2], argv[3])
    if len(argv) == 4 and argv[1] == "eglot":
        if shutil.which("git") is None:
            fail("git is needed: eglot finds the project by its version control")
        return eglot(argv[2], argv[3])
    if len(argv) == 2 and argv[1] == "configs":
        return configs()
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
