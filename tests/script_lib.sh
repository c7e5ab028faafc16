# Shared by the shell tests: a scratch folder, failure counting, a verdict.
# Source it after setting `set -u`.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# Prints the verdict and exits with it.  Usage: finish NAME
finish() {
    if [ $failures -ne 0 ]; then
        echo "$1: $failures failed" >&2
        exit 1
    fi
    echo "$1 passed"
}
