#!/bin/sh
# Runs the SARIF validator (npm: @microsoft/sarif-multitool-linux), with its
# GitHub code-scanning rules, over the SARIF that diagpipe-dump writes for
# the examples and for tests/odd-names.txt under each encoding, a broken
# stream, empty texts, messages without a file, and names resolved under a
# source root, logs compared with a baseline, and the reports diagpipe-run
# writes (a run cut short too, and a next baseline).
# Any error, and any warning but the one for the missing informationUri,
# fails.
# Usage: scripts/sarif-check.sh [BUILD]    (default: build/dev)
set -eu
cd "$(dirname "$0")/.."
build=${1:-build/dev}
[ -x "$build/diagpipe-dump" ] || { cmake --preset dev >/dev/null && cmake --build --preset dev; }

tools=build/sarif-validator
validator=$tools/node_modules/@microsoft/sarif-multitool-linux/Sarif.Multitool
if [ ! -e "$validator" ]; then
    mkdir -p "$tools"
    npm install --prefix "$tools" --no-audit --no-fund --loglevel=error \
        @microsoft/sarif-multitool-linux@5 >/dev/null
fi
# npm leaves the package's own install script (a chmod) unrun.
chmod u+x "$validator"

out=build/sarif-check
rm -rf "$out"
mkdir -p "$out"
for input in examples/*.txt tests/odd-names.txt; do
    name=$(basename "$input" .txt)
    "$build/diagpipe" <"$input" >"$out/$name.bin"
    for encoding in utf-8 latin1 cp437 cp850; do
        "$build/diagpipe-dump" --format sarif --encoding $encoding "$out/$name.bin" \
            >"$out/$name-$encoding.sarif"
    done
done
# Empty texts, and messages before any file was named.
printf '**Fatal** \r\n**Fatal** Out of memory\r\n**Error** A.ASM(3)\r\n' | "$build/diagpipe" >"$out/empty.bin"
"$build/diagpipe-dump" --format sarif "$out/empty.bin" >"$out/empty.sarif"
# Texts without a severity word at each plain level.
for level in error note; do
    "$build/diagpipe-dump" --format sarif --plain-level $level "$out/empty.bin" >"$out/plain-$level.sarif"
done
printf '(12) : error E1: no file\r\n(13) : warning\r\n' | "$build/diagpipe" >"$out/no-file.bin"
"$build/diagpipe-dump" --format sarif "$out/no-file.bin" >"$out/no-file.sarif"
# Names mapped and found under a source root: relative URIs on SRCROOT.
mkdir -p "$out/tree/SRC"
: >"$out/tree/SRC/MAIN.ASM"
"$build/diagpipe" <examples/location-first.txt >"$out/lf.bin"
"$build/diagpipe-dump" --format sarif --path-map 'C:\PROJ\=' --source-root "$out/tree" \
    "$out/lf.bin" >"$out/source-root.sarif"
"$build/diagpipe-dump" --format sarif --source-root "$out/tree" "$out/no-file.bin" \
    >"$out/no-file-root.sarif"
grep -q '"uriBaseId": "SRCROOT"' "$out/source-root.sarif" ||
    { echo "a source root gave no SRCROOT URIs" >&2; exit 1; }

head -c 60 "$out/odd-names.bin" >"$out/cut.bin"
status=0
"$build/diagpipe-dump" --format sarif "$out/cut.bin" >"$out/broken.sarif" 2>/dev/null || status=$?
[ $status -eq 2 ] || { echo "a broken stream gave status $status" >&2; exit 1; }
# Results left out past --max-results, noted in the run; and names that
# climb out of the root, which carry no base.
"$build/diagpipe-dump" --format sarif --max-results 2 "$out/odd-names.bin" \
    >"$out/capped.sarif" 2>/dev/null
grep -q 'results left out past --max-results 2' "$out/capped.sarif" ||
    { echo "a capped run does not say what it left out" >&2; exit 1; }
printf '..\\OUT.ASM(1) : error E1: x\r\n/abs/x.asm(2) : warning W1: y\r\n' |
    "$build/diagpipe" >"$out/outside.bin"
"$build/diagpipe-dump" --format sarif --source-root "$out/tree" "$out/outside.bin" \
    >"$out/outside-root.sarif"
if grep -q '"uriBaseId"' "$out/outside-root.sarif"; then
    echo "a name outside the root is given relative to it" >&2
    exit 1
fi

# Logs compared with a baseline: new and unchanged results, and the fixed
# ones written as results of kind pass; under a source root too; and the
# next baseline that diagpipe-run writes.
printf 'A.ASM(3) : warning W1: old\r\nA.ASM(4) : warning W1: old\r\nB.ASM(1) : error E2: gone\r\n' |
    "$build/diagpipe" >"$out/base.bin"
"$build/diagpipe-dump" --format sarif "$out/base.bin" >"$out/baseline-base.sarif"
printf 'A.ASM(9) : warning W1: old\r\nA.ASM(10) : warning W3: new\r\n(2) : warning: no file\r\n' |
    "$build/diagpipe" >"$out/now.bin"
"$build/diagpipe-dump" --format sarif --baseline "$out/baseline-base.sarif" "$out/now.bin" \
    >"$out/baseline-compared.sarif"
for state in new unchanged absent; do
    grep -q "\"baselineState\": \"$state\"" "$out/baseline-compared.sarif" ||
        { echo "a compared log has no $state result" >&2; exit 1; }
done
"$build/diagpipe-dump" --format sarif --source-root "$out/tree" "$out/lf.bin" \
    >"$out/baseline-root-base.sarif"
"$build/diagpipe-dump" --format sarif --source-root "$out/tree" \
    --baseline "$out/baseline-root-base.sarif" "$out/now.bin" >"$out/baseline-root.sarif"

# diagpipe-run's reports: of the same logs, all forms in one run, and of a
# run cut short by a signal (executionSuccessful false, with a
# notification).
if [ -x "$build/diagpipe-run" ]; then
    for input in examples/*.txt tests/odd-names.txt; do
        name=$(basename "$input" .txt)
        "$build/diagpipe-run" --no-github --sarif "$out/run-$name.sarif" --text "$out/run-$name.txt" \
            --path-map 'C:\PROJ\=' --source-root "$out/tree" -- cat "$input" >/dev/null
    done
    "$build/diagpipe-run" --no-github --sarif "$out/run-cut.sarif" -- \
        sh -c 'cat examples/location-first.txt; echo started; exec sleep 120' >"$out/run-cut.log" &
    pid=$!
    until grep -q started "$out/run-cut.log" 2>/dev/null; do sleep 0.1; done
    # SIGTERM: a background command starts with SIGINT ignored, which
    # diagpipe-run leaves so; the build, killed by it, gives 128 + 15.
    kill -TERM $pid
    status=0
    wait $pid || status=$?
    [ $status -eq 143 ] || { echo "a run cut short by SIGTERM gave status $status" >&2; exit 1; }
    grep -q '"executionSuccessful": false' "$out/run-cut.sarif" ||
        { echo "a run cut short is not said in its SARIF" >&2; exit 1; }
    "$build/diagpipe-run" --no-github --baseline "$out/baseline-base.sarif" \
        --write-baseline "$out/run-next-baseline.sarif" -- cat examples/location-first.txt >/dev/null
fi

"$validator" validate --rule-kind "Sarif;Gh" "$out"/*.sarif >"$out/report.txt" 2>&1 || true
logs=$(ls "$out"/*.sarif | wc -l)
grep -q "$logs files scanned" "$out/report.txt" || {
    cat "$out/report.txt" >&2
    echo "the validator did not scan all $logs logs" >&2
    exit 1
}
findings=$(grep -E ': (error|warning) [A-Z]+[0-9]+:' "$out/report.txt" |
    grep -v "does not provide 'informationUri'" || true)
if [ -n "$findings" ]; then
    echo "$findings" >&2
    echo "SARIF check failed" >&2
    exit 1
fi
echo "SARIF check passed: $logs logs, no error and no warning but the missing informationUri"
