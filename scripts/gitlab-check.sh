#!/bin/sh
# Checks the GitLab Code Quality reports that diagpipe-dump writes against a
# JSON Schema of GitLab's documented format (Debian's python3-jsonschema),
# on the same streams as the SARIF check: the examples and the odd names in
# every encoding, empty texts, messages without a file, names under a
# source root, and a broken stream; and those diagpipe-run writes (a run cut
# short too).  Fingerprints must be unique per report.
# Usage: scripts/gitlab-check.sh [BUILD]    (default: build/dev)
set -eu
cd "$(dirname "$0")/.."
build=${1:-build/dev}
[ -x "$build/diagpipe-dump" ] || { cmake --preset dev >/dev/null && cmake --build --preset dev; }

out=build/gitlab-check
rm -rf "$out"
mkdir -p "$out/tree/SRC"
: >"$out/tree/SRC/MAIN.ASM"
report() { # report-name stream [options...]
    r_name=$1
    r_stream=$2
    shift 2
    r_status=0
    "$build/diagpipe-dump" --format gitlab "$@" "$r_stream" >"$out/$r_name.json" 2>/dev/null ||
        r_status=$?
    echo "$r_status" >"$out/$r_name.status"
}
for input in examples/*.txt tests/odd-names.txt; do
    name=$(basename "$input" .txt)
    "$build/diagpipe" <"$input" >"$out/$name.bin"
    for encoding in utf-8 latin1 cp437 cp850; do
        report "$name-$encoding" "$out/$name.bin" --encoding $encoding
    done
done
printf '**Fatal** \r\n**Fatal** Out of memory\r\n**Error** A.ASM(3)\r\n' | "$build/diagpipe" >"$out/empty.bin"
report empty "$out/empty.bin"
for level in error note; do
    report "plain-$level" "$out/empty.bin" --plain-level $level
done
printf '(12) : error E1: no file\r\n(13) : warning\r\n' | "$build/diagpipe" >"$out/no-file.bin"
report no-file "$out/no-file.bin"
report source-root "$out/location-first.bin" --path-map 'C:\PROJ\=' --source-root "$out/tree"
head -c 60 "$out/odd-names.bin" >"$out/cut.bin"
report broken "$out/cut.bin"
[ "$(cat "$out/broken.status")" -eq 2 ] || { echo "a broken stream gave status $(cat "$out/broken.status")" >&2; exit 1; }

# diagpipe-run's reports of the same logs, and of a run cut short by a signal.
if [ -x "$build/diagpipe-run" ]; then
    . scripts/report-streams.sh
    run_reports "$out" --gitlab json --path-map 'C:\PROJ\=' --source-root "$out/tree"
fi

# Debian's Python, which has python3-jsonschema, whatever python3 comes first.
/usr/bin/python3 - "$out" tests/schemas/gitlab-code-quality.json <<'PY'
import glob, json, sys
import jsonschema
out, schema_path = sys.argv[1], sys.argv[2]
schema = json.load(open(schema_path))
validator = jsonschema.Draft202012Validator(schema)
failed = 0
reports = sorted(glob.glob(out + "/*.json"))
for path in reports:
    report = json.load(open(path, encoding="utf-8"))
    for error in validator.iter_errors(report):
        print(f"{path}: {error.json_path}: {error.message}", file=sys.stderr)
        failed += 1
    prints = [issue["fingerprint"] for issue in report]
    if len(prints) != len(set(prints)):
        print(f"{path}: fingerprints repeat", file=sys.stderr)
        failed += 1
if failed:
    sys.exit("GitLab check failed")
print(f"GitLab check passed: {len(reports)} reports valid against the schema")
PY
