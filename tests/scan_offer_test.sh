#!/bin/sh
# Which variants of the first pass the filter offers, told by the CPU rather
# than by the function the program asks: an empty DIAGPIPE_SCAN is no
# setting; on x86-64 the AVX2 variant is offered exactly where
# /proc/cpuinfo's flags hold avx2, and under qemu-x86_64 as a CPU with AVX
# but no AVX2 (SandyBridge) it is refused while the default still runs, and
# as one with AVX2 (Haswell) it runs.  Usage: scan_offer_test.sh DIAGPIPE
set -u
bin=$1
. "$(dirname "$0")/script_lib.sh"

{
    i=0
    while [ $i -lt 400 ]; do
        printf 'C:\SRC\M%d.ASM(%d) : error A2%03d: x (y)\r\n  a quiet line of a listing, long enough for a block\r\n' \
            $((i % 7)) $((i + 1)) $i
        i=$((i + 1))
    done
} >"$tmp/input.txt"
"$bin" <"$tmp/input.txt" >"$tmp/default.bin" || fail "the default pass: status"

# Set but empty is unset: the default pass, its stream, nothing said.
DIAGPIPE_SCAN= "$bin" <"$tmp/input.txt" >"$tmp/empty.bin" 2>"$tmp/empty.err"
status=$?
[ $status -eq 0 ] || fail "DIAGPIPE_SCAN='': status $status ($(cat "$tmp/empty.err"))"
[ -s "$tmp/empty.err" ] && fail "DIAGPIPE_SCAN='': said $(cat "$tmp/empty.err")"
cmp -s "$tmp/empty.bin" "$tmp/default.bin" || fail "DIAGPIPE_SCAN='': another stream"

# The variants offered, as the refusal of a name that never runs lists them;
# RUN is how the program is started (a wrapper, or none).
offered() {
    # shellcheck disable=SC2086 # the wrapper's words are meant to split
    DIAGPIPE_SCAN=no-such $1 "$bin" </dev/null 2>&1 >/dev/null |
        sed -n 's/^diagpipe: DIAGPIPE_SCAN names no scan that runs here; these do: //p'
}
native=$(offered "")
case " $native " in
*" sse2 "*) ;;
*)
    echo "not an x86-64 build (it offers: $native): the AVX2 checks do not apply"
    finish "scan offer"
    exit 0
    ;;
esac

if grep -qw avx2 /proc/cpuinfo; then
    case " $native " in *" avx2 "*) ;; *) fail "the CPU has AVX2 and the filter offers only: $native" ;; esac
else
    case " $native " in *" avx2 "*) fail "the CPU has no AVX2 and the filter offers it: $native" ;; esac
fi

# Under emulated CPUs.  A sanitized build's runtime does not run under
# qemu-user, and nothing is told by a missing qemu: both are said, not failed.
if ! command -v qemu-x86_64 >/dev/null 2>&1; then
    echo "no qemu-x86_64: the emulated CPUs are not tried"
    finish "scan offer"
    exit 0
fi
if readelf -s "$bin" 2>/dev/null | grep -q '__asan_init\|__tsan_init'; then
    echo "a sanitized build: the emulated CPUs are not tried"
    finish "scan offer"
    exit 0
fi
for model in SandyBridge Haswell; do
    # qemu warns of CPU features its translator lacks; those lines are its own.
    run="qemu-x86_64 -cpu $model"
    list=$(offered "$run" | grep -v '^qemu-x86_64: ')
    if [ $model = SandyBridge ]; then
        [ "$list" = "plain sse2" ] || fail "$model (AVX, no AVX2): offers '$list', not 'plain sse2'"
        DIAGPIPE_SCAN=avx2 $run "$bin" <"$tmp/input.txt" >"$tmp/forced.bin" 2>/dev/null
        status=$?
        [ $status -eq 2 ] || fail "$model: DIAGPIPE_SCAN=avx2 gives status $status, not 2"
        [ -s "$tmp/forced.bin" ] && fail "$model: DIAGPIPE_SCAN=avx2 wrote a stream"
    else
        [ "$list" = "plain sse2 avx2" ] || fail "$model (AVX2): offers '$list', not 'plain sse2 avx2'"
        DIAGPIPE_SCAN=avx2 $run "$bin" <"$tmp/input.txt" >"$tmp/forced.bin" 2>/dev/null ||
            fail "$model: DIAGPIPE_SCAN=avx2 fails"
        cmp -s "$tmp/forced.bin" "$tmp/default.bin" || fail "$model: the AVX2 pass gives another stream"
    fi
    # The default pass is the best the model offers, and gives the same stream.
    $run "$bin" <"$tmp/input.txt" >"$tmp/model.bin" 2>/dev/null || fail "$model: the default pass fails"
    cmp -s "$tmp/model.bin" "$tmp/default.bin" || fail "$model: the default pass gives another stream"
done
finish "scan offer"
