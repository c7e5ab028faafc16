#!/bin/sh
# The whole test suite, as the README's Quick start runs it and CI calls
# it: first the Debian packages the tests need (installed when run as
# root; otherwise the one command that installs them is printed), then the
# dev workflow (the programs and every test of them) and the wasm workflow
# (the reader as WebAssembly, compared with the dev build's programs).
set -eu
cd "$(dirname "$0")/.."

packages="cmake ninja-build g++ libgtest-dev googletest nlohmann-json3-dev perl time
          pkg-config python3 python3-venv python3-setuptools python3-pip python3-build
          python3-wheel clang-14 lld-14 wasi-libc libclang-rt-14-dev-wasm32 neovim emacs-nox elpa-eglot
          cmark-gfm nasm yasm git"
missing=""
for p in $packages; do
    dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
done
# Node 18 or later and npm, from Debian or elsewhere.
command -v node >/dev/null 2>&1 || missing="$missing nodejs"
command -v npm >/dev/null 2>&1 || missing="$missing npm"
if [ -n "$missing" ]; then
    if [ "$(id -u)" -eq 0 ]; then
        apt-get update
        # shellcheck disable=SC2086 # the list is meant to split
        DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing
    else
        echo "scripts/test.sh: the tests need packages that are not installed. Install them with" >&2
        echo "    sudo apt-get install$missing" >&2
        echo "and run scripts/test.sh again." >&2
        exit 1
    fi
fi

cmake --workflow --preset dev
cmake --workflow --preset wasm
