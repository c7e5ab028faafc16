#!/bin/sh
# Runs the built programs under faults: failing output, unreadable input,
# pipes that trickle, a 2 GiB input, and streams cut at every offset.
# Usage: fault_test.sh DIAGPIPE DIAGPIPE-DUMP EXAMPLES [FAULT-SHIM]
set -u
bin=$1
dump=$2
examples=$3
shim=${4:-}
. "$(dirname "$0")/script_lib.sh"

expect_status() { # expected actual what
    [ "$2" -eq "$1" ] || fail "$3: exit status $2, expected $1"
}

printf 'ZQ#PIP#OK\000\177' >"$tmp/empty.bin"
input="$examples/location-first.txt"

# Output that cannot be written: status 1, and the run ends.
timeout 20 "$bin" <"$input" >/dev/full
expect_status 1 $? "output to /dev/full"
timeout 20 "$bin" <"$input" >&-
expect_status 1 $? "output to a closed descriptor"

# Input that cannot be read: a complete stream, and status 1.
timeout 20 "$bin" </ >"$tmp/dir.bin"
expect_status 1 $? "input from a directory"
cmp -s "$tmp/dir.bin" "$tmp/empty.bin" || fail "input from a directory: stream not complete"
timeout 20 "$bin" <&- >"$tmp/closed.bin"
expect_status 1 $? "closed input"
cmp -s "$tmp/closed.bin" "$tmp/empty.bin" || fail "closed input: stream not complete"

# A pipe that hands over one byte at a time, with pauses, gives the same
# stream as the file.
trickle() { # seconds between bytes
    perl -e 'binmode STDIN; binmode STDOUT; $| = 1;
             while (read(STDIN, my $c, 1)) { print $c; select(undef, undef, undef, $ARGV[0]) }' "$1"
}
for example in "$examples"/*.txt; do
    "$bin" <"$example" >"$tmp/file.bin"
    trickle 0 <"$example" | timeout 60 "$bin" >"$tmp/trickle.bin"
    cmp -s "$tmp/file.bin" "$tmp/trickle.bin" || fail "$example: byte-at-a-time pipe"
    trickle 0.002 <"$example" | timeout 60 "$bin" >"$tmp/slow.bin"
    cmp -s "$tmp/file.bin" "$tmp/slow.bin" || fail "$example: pipe with pauses"
done

# Faults injected into the real system calls (tests/fault_shim.c): short
# transfers, EINTR, EAGAIN and failing seeks change nothing; a failing read or
# write gives status 1, and after a failing read the stream is still whole.
with_fault() { # fault command...
    f=$1
    shift
    # A sanitized build wants its runtime first; the shim only wraps calls.
    env LD_PRELOAD="$shim" DIAGPIPE_FAULT="$f" ASAN_OPTIONS=verify_asan_link_order=0 "$@"
}
if [ -n "$shim" ]; then
    for example in "$examples"/*.txt; do
        "$bin" <"$example" >"$tmp/plain.bin"
        "$dump" --format sarif "$tmp/plain.bin" >"$tmp/plain.out"
        for f in short eintr eagain seek-fail; do
            with_fault $f "$bin" <"$example" >"$tmp/fault.bin"
            expect_status 0 $? "$example under $f"
            cmp -s "$tmp/fault.bin" "$tmp/plain.bin" || fail "$example under $f: stream differs"
            with_fault $f "$dump" --format sarif <"$tmp/plain.bin" >"$tmp/fault.out"
            expect_status 0 $? "diagpipe-dump under $f"
            cmp -s "$tmp/fault.out" "$tmp/plain.out" || fail "diagpipe-dump under $f: output differs"
        done
        with_fault read-eio:2 "$bin" <"$example" >"$tmp/fault.bin"
        expect_status 1 $? "$example with a failing read"
        "$dump" --check "$tmp/fault.bin" || fail "$example with a failing read: stream not whole"
        with_fault write-enospc:1 "$bin" <"$example" >"$tmp/fault.bin"
        expect_status 1 $? "$example with a failing write"
        with_fault read-eio:1 "$dump" <"$tmp/plain.bin" >/dev/null 2>"$tmp/err.txt"
        expect_status 1 $? "diagpipe-dump with a failing read"
        [ "$(cat "$tmp/err.txt")" = "diagpipe-dump: standard input: Input/output error" ] ||
            fail "diagpipe-dump with a failing read says: $(cat "$tmp/err.txt")"
        with_fault write-enospc:1 "$dump" "$tmp/plain.bin" >"$tmp/fault.out" 2>"$tmp/err.txt"
        expect_status 1 $? "diagpipe-dump with a failing write"
        [ "$(cat "$tmp/err.txt")" = "diagpipe-dump: standard output: No space left on device" ] ||
            fail "diagpipe-dump with a failing write says: $(cat "$tmp/err.txt")"
    done

    # A file whose first chunk ends in a CR: the bytes taken behind it are
    # found again only by the next seek, so a failing seek is a failed read
    # with a whole stream, never messages skipped in silence.
    {
        head -c 31998 /dev/zero | tr '\000' '#'
        printf '\n\r\n'
        n=1
        while [ $n -le 40 ]; do
            printf 'a.asm(%d) : error msg\n' $n
            n=$((n + 1))
        done
    } >"$tmp/cr-end.txt"
    with_fault seek-eio:2 "$bin" <"$tmp/cr-end.txt" >"$tmp/fault.bin"
    expect_status 1 $? "a failing seek behind a chunk-ending CR"
    "$dump" --check "$tmp/fault.bin" || fail "a failing seek behind a chunk-ending CR: stream not whole"
    "$bin" <"$tmp/cr-end.txt" | "$dump" | grep -c 'error msg' | grep -qx 40 ||
        fail "a chunk-ending CR: not every message came through"
fi

# Non-blocking pipes, as some parents hand them over: a read or write that
# would block fails with EAGAIN, which the programs wait out.  A writer that
# pauses, and a reader that waits, give the same output as a file.
nonblocking() { # descriptors (0, 1 or 0,1) command...
    fds=$1
    shift
    perl -MFcntl -e 'for my $fd (split /,/, shift) {
                         open(my $h, $fd == 0 ? "<&=" : ">&=", $fd) or die "fd $fd: $!";
                         fcntl($h, F_SETFL, fcntl($h, F_GETFL, 0) | O_NONBLOCK) or die "fcntl: $!";
                     }
                     exec @ARGV or die "exec: $!"' "$fds" "$@"
}
yes '**Error** SRC\MODULE.ASM(1234) Operand size does not match' | head -c 1000000 >"$tmp/dense.txt"
"$bin" <"$tmp/dense.txt" >"$tmp/dense.bin"
"$dump" "$tmp/dense.bin" >"$tmp/dense.out"
paused_writer() { # file
    head -c 30000 "$1"
    sleep 1
    tail -c +30001 "$1"
}
waiting_reader() { # output file
    sleep 1
    cat >"$1"
}
paused_writer "$tmp/dense.txt" | nonblocking 0 timeout 60 "$bin" >"$tmp/nb-in.bin"
expect_status 0 $? "non-blocking input with a pausing writer"
cmp -s "$tmp/nb-in.bin" "$tmp/dense.bin" || fail "non-blocking input: stream differs"
{ nonblocking 1 timeout 60 "$bin" <"$tmp/dense.txt"; echo $? >"$tmp/st"; } | waiting_reader "$tmp/nb-out.bin"
expect_status 0 "$(cat "$tmp/st")" "non-blocking output with a waiting reader"
cmp -s "$tmp/nb-out.bin" "$tmp/dense.bin" || fail "non-blocking output: stream differs"
paused_writer "$tmp/dense.bin" | nonblocking 0 timeout 60 "$dump" >"$tmp/nb-in.out"
expect_status 0 $? "diagpipe-dump: non-blocking input with a pausing writer"
cmp -s "$tmp/nb-in.out" "$tmp/dense.out" || fail "diagpipe-dump: non-blocking input: output differs"
{ nonblocking 1 timeout 60 "$dump" "$tmp/dense.bin"; echo $? >"$tmp/st"; } | waiting_reader "$tmp/nb-out.out"
expect_status 0 "$(cat "$tmp/st")" "diagpipe-dump: non-blocking output with a waiting reader"
cmp -s "$tmp/nb-out.out" "$tmp/dense.out" || fail "diagpipe-dump: non-blocking output: output differs"

# 2 GiB through a pipe: the right stream, in no more memory than 1 MiB takes.
printf 'ZQ#PIP#OK\000\000END.ASM\000\001\007\000\001\000last\000\177' >"$tmp/big-expected.bin"
peak_kb() { # bytes of noise before the one diagnostic
    { yes 'note: nothing to see here (really)' | head -c "$1"; printf '\r\n**Error** END.ASM(7) last\r\n'; } |
        /usr/bin/time -f %M -o "$tmp/rss" "$bin" >"$tmp/big.bin"
    cmp -s "$tmp/big.bin" "$tmp/big-expected.bin" || fail "$1 bytes through a pipe: wrong stream"
    cat "$tmp/rss"
}
# Peak memory is compared only where the allocator is the real one.  Under
# AddressSanitizer the resident size depends on its own allocator, shadow
# pages and quarantine, and moved by some 300 KiB between runs of the same
# build; there the 2 GiB run checks the stream alone.
# Even so, the same 1 MiB run's peak moves by some 200 KiB from one run to
# the next (pages of the C library and of the kernel's own counted in), so
# the small run is taken three times and its largest figure kept, and the
# margin is 512 KiB: anything kept per line or per record over 2 GiB would
# be tens of MiB.
[ -x /usr/bin/time ] || fail "/usr/bin/time is missing"
small=0
for _ in 1 2 3; do
    kb=$(peak_kb 1048576)
    [ "$kb" -le "$small" ] || small=$kb
done
large=$(peak_kb 2147483648)
if [ -z "${DIAGPIPE_SANITIZED:-}" ]; then
    echo "peak resident memory: ${small} KiB for 1 MiB (the largest of three runs), ${large} KiB for 2 GiB"
    [ "$large" -le $((small + 512)) ] || fail "peak memory grows with the input: $small KiB -> $large KiB"
else
    echo "peak memory not compared: sanitized build (${small} KiB for 1 MiB, ${large} KiB for 2 GiB)"
fi

# The reader on a sound stream cut at every offset: always a bad stream.
"$bin" <"$examples/severity-prefix.txt" >"$tmp/sound.bin"
size=$(wc -c <"$tmp/sound.bin")
n=0
while [ $n -lt "$size" ]; do
    head -c $n "$tmp/sound.bin" | "$dump" --check 2>"$tmp/err.txt"
    status=$?
    [ $status -eq 2 ] || fail "stream cut at $n: status $status, expected 2"
    grep -q 'cut short' "$tmp/err.txt" || fail "stream cut at $n: not reported as cut short"
    n=$((n + 1))
done
"$dump" --check "$tmp/sound.bin" || fail "the whole stream is sound"

# Waits for a pattern to appear in a file that a live pipeline writes.  The
# bound is generous: on a loaded machine the pipeline is slow, not stuck,
# and a pipeline that waits for its writer never shows it at all.
wait_for() { # pattern file
    waited=0
    while ! grep -q "$1" "$2" && [ $waited -lt 300 ]; do
        sleep 0.1
        waited=$((waited + 1))
    done
    grep -q "$1" "$2"
}

# diagpipe-dump shows a message while its input pipe is still open.
mkfifo "$tmp/fifo"
"$bin" <"$examples/location-first.txt" >"$tmp/lf.bin"
half=$(($(wc -c <"$tmp/lf.bin") / 2))
timeout 60 "$dump" <"$tmp/fifo" >"$tmp/live.txt" &
live_pid=$!
exec 7>"$tmp/fifo"
head -c $half "$tmp/lf.bin" >&7
wait_for 'MAIN.ASM:12:1: error E100' "$tmp/live.txt" ||
    fail "diagpipe-dump showed nothing while its input was open"
tail -c +$((half + 1)) "$tmp/lf.bin" >&7
exec 7>&-
wait $live_pid || fail "diagpipe-dump on a pipe that pauses: status $?"
"$dump" "$tmp/lf.bin" | cmp -s - "$tmp/live.txt" || fail "diagpipe-dump through a pausing pipe"

# The whole pipeline is live: with the build's pipe still open, a finished
# diagnostic line reaches diagpipe-dump's output; the rest follows, and the
# stream is the one a file gives.
rm -f "$tmp/fifo"
mkfifo "$tmp/fifo"
(timeout 60 "$bin" <"$tmp/fifo" | tee "$tmp/live.bin" | timeout 60 "$dump" >"$tmp/live.txt") &
live_pid=$!
exec 7>"$tmp/fifo"
printf 'banner\r\nmain.asm(3) : error E1: first\r\nmain.asm(4) : err' >&7
wait_for 'main.asm:3:1: error E1: first' "$tmp/live.txt" ||
    fail "diagpipe | diagpipe-dump showed nothing while the build's pipe was open"
grep -q 'main.asm:4' "$tmp/live.txt" && fail "a line not yet ended was shown"
printf 'or E2: second\r\n' >&7
exec 7>&-
wait $live_pid || fail "diagpipe | diagpipe-dump on a pipe that pauses: status $?"
printf 'banner\r\nmain.asm(3) : error E1: first\r\nmain.asm(4) : error E2: second\r\n' >"$tmp/live.txt"
"$bin" <"$tmp/live.txt" >"$tmp/live-file.bin"
cmp -s "$tmp/live.bin" "$tmp/live-file.bin" || fail "a live pipe gave another stream than a file"

# Live at every chunk end: when the writer pauses right where a chunk of
# 32000 bytes ends, in an LF or in a CR whose LF is still to come, the
# chunk's records reach diagpipe-dump before the writer goes on.
for chunk_end in lf cr; do
    rm -f "$tmp/fifo"
    mkfifo "$tmp/fifo"
    (timeout 60 "$bin" <"$tmp/fifo" | timeout 60 "$dump" -f jsonl >"$tmp/live.txt") &
    live_pid=$!
    exec 7>"$tmp/fifo"
    perl -e '$l = "a.asm(1) : error x\n"; $end = $ARGV[0] eq "cr" ? "\r" : "\n";
             print $l, "#" x (32000 - length($l) - 1), $end' "$chunk_end" >&7
    wait_for '"line":1,' "$tmp/live.txt" ||
        fail "a chunk ending in $chunk_end: its message waited for the writer"
    printf '\na.asm(2) : error y\n' >&7
    exec 7>&-
    wait $live_pid || fail "a chunk ending in $chunk_end: status $?"
    [ "$(grep -c '"file":"a.asm"' "$tmp/live.txt")" -eq 2 ] ||
        fail "a chunk ending in $chunk_end: not both messages: $(cat "$tmp/live.txt")"
done

# diagpipe-dump's memory does not grow with the stream, in any form: a
# stream of over 150 MiB against one of 1 MiB.
noise() { # bytes
    yes '**Error** A.ASM(12) some message text here, long enough to count' | head -c "$1"
}
noise 1400000 | "$bin" >"$tmp/small.bin"
noise 220000000 | "$bin" >"$tmp/huge.bin"
for form in "--format text" "--format jsonl" "--format sarif" "--check"; do
    # shellcheck disable=SC2086 # the form is two words
    /usr/bin/time -f %M -o "$tmp/rss" "$dump" $form "$tmp/small.bin" >/dev/null 2>&1
    small=$(cat "$tmp/rss")
    # shellcheck disable=SC2086
    /usr/bin/time -f %M -o "$tmp/rss" "$dump" $form "$tmp/huge.bin" >/dev/null ||
        fail "diagpipe-dump $form on a large stream: status $?"
    large=$(cat "$tmp/rss")
    echo "diagpipe-dump $form peak memory: ${small} KiB for 1 MiB, ${large} KiB for $(wc -c <"$tmp/huge.bin") bytes"
    # As above: a sanitizer's allocator decides the figure, not the program.
    [ -n "${DIAGPIPE_SANITIZED:-}" ] || [ "$large" -le $((small + 1024)) ] ||
        fail "diagpipe-dump $form: memory grows: $small -> $large KiB"
done
rm -f "$tmp/huge.bin"

# Names looked up under a source root: the caches are bounded, so a stream
# that names 100,000 distinct files, several times over, takes no more
# memory than one that names a few.
mkdir -p "$tmp/root/src"
: >"$tmp/root/src/f1.asm"
churn() { # messages
    awk -v n="$1" 'BEGIN { for (i = 0; i < n; i++) printf "SRC\\F%d.ASM(%d) : error E1: x\r\n", i % 100000, i % 9 + 1 }'
}
churn 40000 | "$bin" >"$tmp/churn-small.bin"
churn 600000 | "$bin" >"$tmp/churn-large.bin"
for form in text sarif gitlab; do
    /usr/bin/time -f %M -o "$tmp/rss" "$dump" -f $form --source-root "$tmp/root" "$tmp/churn-small.bin" >/dev/null
    small=$(cat "$tmp/rss")
    /usr/bin/time -f %M -o "$tmp/rss" "$dump" -f $form --source-root "$tmp/root" "$tmp/churn-large.bin" >"$tmp/churn.out" ||
        fail "diagpipe-dump --source-root on 100,000 files: status $?"
    large=$(cat "$tmp/rss")
    echo "diagpipe-dump -f $form --source-root peak memory: ${small} KiB for 40,000 messages, ${large} KiB for 600,000 over 100,000 files"
    [ -n "${DIAGPIPE_SANITIZED:-}" ] || [ "$large" -le $((small + 1024)) ] ||
        fail "diagpipe-dump -f $form --source-root: memory grows: $small -> $large KiB"
done
grep -q 'src/f1.asm' "$tmp/churn.out" || fail "diagpipe-dump --source-root: SRC/F1.ASM not found as src/f1.asm"
rm -f "$tmp/churn-large.bin" "$tmp/churn.out"

# Under an address-space limit diagpipe-dump either works or says that it is
# out of memory in one line, with status 1; it is never killed by a signal.
# The limit falls in steps until the program can no longer be loaded.  A
# sanitized build maps terabytes of shadow memory and cannot run under one.
limit=8192
short=0
[ -z "${DIAGPIPE_SANITIZED:-}" ] || limit=0
while [ $limit -gt 1024 ]; do
    status=0
    (ulimit -v $limit && exec "$dump" --format sarif --encoding cp850 "$tmp/lf.bin") \
        >"$tmp/limited.out" 2>"$tmp/limited.err" || status=$?
    # 127: the dynamic loader could not set the program up.
    [ $status -ne 127 ] || break
    case $status in
    0) "$dump" --format sarif --encoding cp850 "$tmp/lf.bin" | cmp -s - "$tmp/limited.out" ||
        fail "at ${limit} KiB: status 0 with wrong output" ;;
    1) short=$((short + 1))
       [ "$(cat "$tmp/limited.err")" = "diagpipe-dump: out of memory" ] ||
           fail "at ${limit} KiB: status 1 saying: $(cat "$tmp/limited.err")" ;;
    *) fail "at ${limit} KiB: status $status" ;;
    esac
    limit=$((limit - 32))
done
if [ -z "${DIAGPIPE_SANITIZED:-}" ]; then
    [ $short -gt 0 ] || fail "no address-space limit made diagpipe-dump run short of memory"
    echo "address-space limits down to ${limit} KiB: $short runs out of memory, each reported"
fi

finish "fault tests"
