#!/bin/sh
# Runs the built programs as a user would: the filter through a pipe,
# through file redirects and onto a full device; diagpipe-dump on sound,
# cut and random streams.  Usage: binary_test.sh DIAGPIPE EXAMPLES [DUMP]
set -u
bin=$1
examples=$2
dump=${3:-}
. "$(dirname "$0")/script_lib.sh"

# Compare the bytes of two files; show both in hex when they differ.
same_bytes() {
    if ! cmp -s "$1" "$2"; then
        fail "$3"
        od -An -tx1 "$1" >&2
        od -An -tx1 "$2" >&2
    fi
}

printf 'ZQ#PIP#OK\000\177' >"$tmp/empty.bin"

"$bin" </dev/null >"$tmp/out.bin"
[ $? -eq 0 ] || fail "empty input: exit status"
same_bytes "$tmp/out.bin" "$tmp/empty.bin" "empty input gives the 11-byte stream"

for input in "$examples"/*.txt; do
    # The same stream through a pipe as through a file redirect.
    "$bin" <"$input" >"$tmp/file.bin" || fail "$input: status from a file"
    cat "$input" | "$bin" >"$tmp/pipe.bin" || fail "$input: status from a pipe"
    same_bytes "$tmp/file.bin" "$tmp/pipe.bin" "$input: pipe and file give the same stream"
    # Arguments are ignored.
    "$bin" --help -x <"$input" >"$tmp/args.bin" || fail "$input: status with arguments"
    same_bytes "$tmp/file.bin" "$tmp/args.bin" "$input: arguments change nothing"
done

# Each variant of the first pass, forced through DIAGPIPE_SCAN, gives the
# default's bytes; one this build or CPU cannot run is refused, and says
# which can.
{
    cat "$examples"/*.txt
    i=0
    while [ $i -lt 300 ]; do
        printf 'C:\SRC\M%d.ASM(%d) : error A2%03d: x (y)\r\n   mov [bx+si](2198), ax\tlabel(%d)\r\n' \
            $((i % 9)) $i $i $i
        i=$((i + 1))
    done
} >"$tmp/variants.txt"
"$bin" <"$tmp/variants.txt" >"$tmp/default.bin"
ran=0
for scan in plain sse2 avx2 neon; do
    DIAGPIPE_SCAN=$scan "$bin" <"$tmp/variants.txt" >"$tmp/scan.bin" 2>"$tmp/scan.err"
    status=$?
    if [ $status -eq 2 ]; then
        grep -q "^diagpipe: DIAGPIPE_SCAN names no scan that runs here; these do: plain" "$tmp/scan.err" ||
            fail "DIAGPIPE_SCAN=$scan: the refusal names what runs"
        [ -s "$tmp/scan.bin" ] && fail "DIAGPIPE_SCAN=$scan: nothing is written when refused"
        continue
    fi
    [ $status -eq 0 ] || fail "DIAGPIPE_SCAN=$scan: status $status"
    same_bytes "$tmp/scan.bin" "$tmp/default.bin" "DIAGPIPE_SCAN=$scan gives the same stream"
    ran=$((ran + 1))
done
# Which variants a build offers is the unit tests' to check, for its own
# target; here the plain one at least runs.
[ $ran -ge 1 ] || fail "no variant of the first pass runs"
DIAGPIPE_SCAN=no-such "$bin" </dev/null >/dev/null 2>&1
[ $? -eq 2 ] || fail "DIAGPIPE_SCAN=no-such: status 2"
# The variant forced is the one that runs: the plain pass takes far more
# instructions than the default one (counted by callgrind, where it can run
# the program: not a wrapper, not a sanitized build).
{
    printf 'a.asm(1) : error A1: x\r\n'
    i=0
    while [ $i -lt 2000 ]; do
        printf '  line %04d of a listing that holds no diagnostic, and no parenthesis at all\r\n' $i
        i=$((i + 1))
    done
} >"$tmp/quiet.txt"
instructions() {
    DIAGPIPE_SCAN=$1 valgrind --tool=callgrind --callgrind-out-file=/dev/null "$bin" \
        <"$tmp/quiet.txt" 2>"$tmp/cg.err" >/dev/null || return 1
    sed -n 's/.*Collected : *\([0-9]*\).*/\1/p' "$tmp/cg.err"
}
if [ "$(head -c 2 "$bin")" != "#!" ] && command -v valgrind >/dev/null 2>&1 &&
    fast=$(instructions "") && [ -n "$fast" ] &&
    slow=$(instructions plain) && [ -n "$slow" ]; then
    [ "$slow" -gt $((fast + fast / 4)) ] ||
        fail "DIAGPIPE_SCAN=plain takes $slow instructions, the default $fast: not forced"
fi

# A build that fails with a fatal line alone is not shown as a clean one:
# through a file and a pipe, the line fixes the format and is taken.
printf 'Assembling main.asm\r\nmain.asm(1) : fatal error A1000: cannot open file : x.inc\r\n' >"$tmp/fatal.txt"
printf 'ZQ#PIP#OK\000\000main.asm\000\001\001\000\001\000fatal error A1000: cannot open file : x.inc\000\177' \
    >"$tmp/fatal-expected.bin"
"$bin" <"$tmp/fatal.txt" >"$tmp/fatal.bin" || fail "fatal line: status from a file"
same_bytes "$tmp/fatal.bin" "$tmp/fatal-expected.bin" "a fatal line through a file"
cat "$tmp/fatal.txt" | "$bin" >"$tmp/fatal.bin" || fail "fatal line: status from a pipe"
same_bytes "$tmp/fatal.bin" "$tmp/fatal-expected.bin" "a fatal line through a pipe"

# Each block is written at the end of the output, so 1<> appends.
printf 'OLD' >"$tmp/append.bin"
"$bin" </dev/null 1<>"$tmp/append.bin" || fail "append: status"
{ printf 'OLD'; cat "$tmp/empty.bin"; } >"$tmp/expected.bin"
same_bytes "$tmp/append.bin" "$tmp/expected.bin" "output is appended behind existing data"

# Input handed over positioned in the middle of a file is read from its start.
printf 'abc\ndef\n' >"$tmp/in.txt"
(
    dd bs=1 skip=4 count=0 2>/dev/null
    "$bin" >"$tmp/mid.bin"
) <"$tmp/in.txt" || fail "mid-file input: status"
"$bin" <"$tmp/in.txt" >"$tmp/whole.bin"
same_bytes "$tmp/mid.bin" "$tmp/whole.bin" "input positioned mid-file is read from 0"

# The same over several chunks, with a diagnostic before the point where the
# input is handed over and one past the first chunk: every chunk is read at
# its absolute offset, and a pipe gives the same stream.
{
    printf '**Error** A.ASM(1) first\r\n'
    yes 'note: a line that is no diagnostic' | head -c 40000
    printf '\r\n**Error** B.ASM(2) last\r\n'
} >"$tmp/long.txt"
(
    dd bs=1 skip=100 count=0 2>/dev/null
    "$bin" >"$tmp/long-mid.bin"
) <"$tmp/long.txt" || fail "mid-file long input: status"
"$bin" <"$tmp/long.txt" >"$tmp/long-whole.bin"
cat "$tmp/long.txt" | "$bin" >"$tmp/long-pipe.bin"
printf 'ZQ#PIP#OK\000\000A.ASM\000\001\001\000\001\000first\000\000B.ASM\000\001\002\000\001\000last\000\177' \
    >"$tmp/long-expected.bin"
same_bytes "$tmp/long-whole.bin" "$tmp/long-expected.bin" "long input: both diagnostics"
same_bytes "$tmp/long-mid.bin" "$tmp/long-expected.bin" "long input handed over mid-file"
same_bytes "$tmp/long-pipe.bin" "$tmp/long-expected.bin" "long input through a pipe"

if [ -w /dev/full ]; then
    "$bin" <"$tmp/in.txt" >/dev/full
    status=$?
    [ $status -eq 1 ] || fail "output to /dev/full: exit status $status, expected 1"
fi

if [ -n "$dump" ]; then
    "$bin" <"$examples/location-first.txt" >"$tmp/lf.bin"
    "$dump" "$tmp/lf.bin" >"$tmp/lf.txt" || fail "dump: status on a sound stream"
    grep -qx 'io.asm:7:1: error E105: operand size mismatch (expected 16-bit, got 8-bit)' \
        "$tmp/lf.txt" || fail "dump: text line for io.asm(7)"
    [ "$(wc -l <"$tmp/lf.txt")" -eq 5 ] || fail "dump: one line per message"
    # --check prints nothing in any form, for a sound stream and a cut one.
    for form in text jsonl sarif github gitlab; do
        out=$("$dump" --check --format $form <"$tmp/lf.bin") ||
            fail "dump --check --format $form: status on a sound stream"
        [ -z "$out" ] || fail "dump --check --format $form prints nothing for a sound stream"
        out=$(head -c 40 "$tmp/lf.bin" | "$dump" --check --format $form 2>/dev/null)
        [ -z "$out" ] || fail "dump --check --format $form prints nothing for a cut stream"
    done

    head -c 15 "$tmp/lf.bin" | "$dump" >/dev/null 2>"$tmp/err.txt"
    status=$?
    [ $status -eq 2 ] || fail "dump of a cut stream: status $status, expected 2"
    grep -q 'cut short' "$tmp/err.txt" || fail "dump of a cut stream says it is cut short"
    [ "$(wc -l <"$tmp/err.txt")" -eq 1 ] || fail "dump error is one line"

    # - is standard input; a second FILE is a usage error.
    "$dump" - <"$tmp/lf.bin" | cmp -s - "$tmp/lf.txt" || fail "dump -: standard input"
    "$dump" "$tmp/lf.bin" "$tmp/lf.bin" >/dev/null 2>"$tmp/err.txt"
    [ $? -eq 1 ] || fail "dump of two files: status"
    grep -q 'more than one FILE' "$tmp/err.txt" || fail "dump of two files says: $(cat "$tmp/err.txt")"

    # Options as people type them: -f, --opt=value, a misspelt name.
    "$dump" -f jsonl "$tmp/lf.bin" >"$tmp/f1.txt" || fail "dump -f jsonl: status"
    "$dump" --format=jsonl "$tmp/lf.bin" >"$tmp/f2.txt" || fail "dump --format=jsonl: status"
    "$dump" -fjsonl "$tmp/lf.bin" >"$tmp/f3.txt" || fail "dump -fjsonl: status"
    cmp -s "$tmp/f1.txt" "$tmp/f2.txt" && cmp -s "$tmp/f1.txt" "$tmp/f3.txt" ||
        fail "dump: -f, -fFORM and --format= differ"
    "$dump" --fromat jsonl "$tmp/lf.bin" >/dev/null 2>"$tmp/err.txt"
    [ $? -eq 1 ] || fail "dump with a misspelt option: status"
    tr -d '\r' <"$tmp/err.txt" | grep -qx "diagpipe-dump: unknown option '--fromat'; did you mean '--format'?" ||
        fail "dump with a misspelt option says: $(cat "$tmp/err.txt")"

    # The gate: status 3 at or above the level, after the whole output;
    # the summary goes to standard error alone.
    for case in "never 0" "warning 3" "error 3"; do
        set -- $case
        "$dump" --fail-on "$1" --summary "$tmp/lf.bin" >"$tmp/gate.txt" 2>"$tmp/err.txt"
        status=$?
        [ $status -eq "$2" ] || fail "dump --fail-on $1: status $status, expected $2"
        cmp -s "$tmp/gate.txt" "$tmp/lf.txt" || fail "dump --fail-on $1: output differs"
        tr -d '\r' <"$tmp/err.txt" | grep -qx 'diagpipe-dump: 3 errors, 2 warnings, 0 other messages in 2 files' ||
            fail "dump --summary says: $(cat "$tmp/err.txt")"
    done
    # The filter drops the severity word of '**Error**': such a text has the
    # plain level, a warning unless --plain-level says otherwise.
    printf '**Error** A.ASM(1) x\r\n' | "$bin" >"$tmp/plain.bin"
    for case in "warning - 3" "error - 0" "warning note 0" "error error 3" "error warning 0"; do
        set -- $case
        if [ "$2" = - ]; then
            "$dump" --fail-on "$1" "$tmp/plain.bin" >/dev/null
        else
            "$dump" --fail-on "$1" --plain-level "$2" "$tmp/plain.bin" >/dev/null
        fi
        status=$?
        [ $status -eq "$3" ] ||
            fail "dump --fail-on $1 --plain-level $2: a text without a severity word gave $status, expected $3"
    done

    "$dump" "$tmp/no-such-file" >/dev/null 2>&1
    [ $? -eq 1 ] || fail "dump of a missing file: status"
    "$dump" --no-such-option "$tmp/lf.bin" >/dev/null 2>&1
    [ $? -eq 1 ] || fail "dump with a bad option: status"
    "$dump" / >/dev/null 2>"$tmp/err.txt"
    [ $? -eq 1 ] || fail "dump of a directory: status"
    # Windows ends the line with CR LF.
    tr -d '\r' <"$tmp/err.txt" | grep -q '^diagpipe-dump: /: Is a directory$' ||
        fail "dump of a directory says: $(cat "$tmp/err.txt")"
    if [ -w /dev/full ]; then
        for option in --help --version; do
            "$dump" $option >/dev/full 2>/dev/null
            [ $? -eq 1 ] || fail "dump $option to a full device: status"
        done
    fi

    # Random bytes are a bad stream, never a crash.
    i=0
    while [ $i -lt 200 ]; do
        head -c $((i * 7 % 300)) /dev/urandom >"$tmp/random.bin"
        if [ $((i % 2)) -eq 0 ]; then
            printf 'ZQ#PIP#OK\000' | cat - "$tmp/random.bin" >"$tmp/r.bin"
            mv "$tmp/r.bin" "$tmp/random.bin"
        fi
        "$dump" --format sarif "$tmp/random.bin" >/dev/null 2>&1
        status=$?
        [ $status -le 2 ] || fail "dump of random bytes: status $status"
        i=$((i + 1))
    done
fi

finish "binary tests"
