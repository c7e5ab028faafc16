# The streams that the report checks run diagpipe-dump on, and the reports
# each checks: the examples and the odd names in every encoding, empty texts
# at each plain level, messages without a file, names under a source root,
# and a broken stream, as scripts/gitlab-check.sh makes them too.  Sourced
# by scripts/junit-check.sh.

# report_streams BUILD OUT: writes the streams into OUT, with a source tree.
report_streams() {
    rs_build=$1
    rs_out=$2
    mkdir -p "$rs_out/tree/SRC"
    : >"$rs_out/tree/SRC/MAIN.ASM"
    for rs_input in examples/*.txt tests/odd-names.txt; do
        "$rs_build/diagpipe" <"$rs_input" >"$rs_out/$(basename "$rs_input" .txt).bin"
    done
    printf '**Fatal** \r\n**Fatal** Out of memory\r\n**Error** A.ASM(3)\r\n' |
        "$rs_build/diagpipe" >"$rs_out/empty.bin"
    printf '(12) : error E1: no file\r\n(13) : warning\r\n' | "$rs_build/diagpipe" >"$rs_out/no-file.bin"
    head -c 60 "$rs_out/odd-names.bin" >"$rs_out/cut.bin"
}

# report NAME STREAM [OPTION]...: writes OUT/NAME.EXT in the form FORM
# (the caller's variables build, out, form and ext), and its exit status
# in OUT/NAME.status.
report() {
    r_name=$1
    r_stream=$2
    shift 2
    r_status=0
    "$build/diagpipe-dump" --format "$form" "$@" "$r_stream" >"$out/$r_name.$ext" 2>/dev/null ||
        r_status=$?
    echo "$r_status" >"$out/$r_name.status"
}

# each_report OUT: every report of the streams in OUT; the broken stream's
# must exit with status 2.
each_report() {
    er_out=$1
    for er_input in examples/*.txt tests/odd-names.txt; do
        er_name=$(basename "$er_input" .txt)
        for er_encoding in utf-8 latin1 cp437 cp850; do
            report "$er_name-$er_encoding" "$er_out/$er_name.bin" --encoding $er_encoding
        done
    done
    report empty "$er_out/empty.bin"
    for er_level in error note; do
        report "plain-$er_level" "$er_out/empty.bin" --plain-level $er_level
    done
    report no-file "$er_out/no-file.bin"
    report source-root "$er_out/location-first.bin" --path-map 'C:\PROJ\=' --source-root "$er_out/tree"
    report broken "$er_out/cut.bin"
    [ "$(cat "$er_out/broken.status")" -eq 2 ] ||
        { echo "a broken stream gave status $(cat "$er_out/broken.status")" >&2; exit 1; }
}

# run_reports OUT OPTION EXT [OPTION]...: the reports diagpipe-run writes
# with OPTION (such as --junit) of the same logs, into OUT/run-NAME.EXT with
# the options that follow, and of a run cut short by SIGTERM, into
# OUT/run-cut.EXT.  Needs the caller's variable build.
run_reports() {
    rr_out=$1
    rr_option=$2
    rr_ext=$3
    shift 3
    for rr_input in examples/*.txt tests/odd-names.txt; do
        rr_name=$(basename "$rr_input" .txt)
        "$build/diagpipe-run" --no-github "$rr_option" "$rr_out/run-$rr_name.$rr_ext" "$@" -- \
            cat "$rr_input" >/dev/null
    done
    # The build says it started once it has written its messages; the
    # signal then comes while it is still running.  SIGTERM, not SIGINT: a
    # shell starts a background command with SIGINT ignored, and
    # diagpipe-run leaves it so, as nohup's callers expect.
    "$build/diagpipe-run" --no-github "$rr_option" "$rr_out/run-cut.$rr_ext" -- \
        sh -c 'cat examples/location-first.txt; echo started; exec sleep 120' >"$rr_out/run-cut.log" &
    rr_pid=$!
    until grep -q started "$rr_out/run-cut.log" 2>/dev/null; do sleep 0.1; done
    kill -TERM $rr_pid
    rr_status=0
    wait $rr_pid || rr_status=$?
    # The build's own status: killed by the signal, 128 + 15.
    [ $rr_status -eq 143 ] ||
        { echo "diagpipe-run cut short by SIGTERM gave status $rr_status, not 143" >&2; exit 1; }
}
