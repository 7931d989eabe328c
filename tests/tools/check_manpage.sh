#!/bin/sh
# docs/kestil.1 is what scripts/make-manpage makes from kestil's help now (run it and commit
# the page when the help changes), and man renders it without a warning.
# Usage: check_manpage.sh KESTIL SOURCE_DIR
set -eu
kestil=$1 src=$2
for program in man python3; do
    command -v "$program" >/dev/null || { echo "FAIL: $program is not installed (scripts/install-deps installs it)"; exit 1; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
python3 "$src/scripts/make-manpage" "$kestil" >"$tmp/kestil.1"
if ! diff -u "$src/docs/kestil.1" "$tmp/kestil.1" >"$tmp/diff"; then
    echo "FAIL: docs/kestil.1 is not what the help makes; run scripts/make-manpage $kestil > docs/kestil.1"
    cat "$tmp/diff"
    exit 1
fi
MANWIDTH=80 man --warnings=w -l "$src/docs/kestil.1" >"$tmp/page" 2>"$tmp/warnings"
if [ -s "$tmp/warnings" ]; then
    echo "FAIL: man warns about docs/kestil.1:"
    cat "$tmp/warnings"
    exit 1
fi
# Every command's options, as the page shows them.
for word in --keyframes --no-autorotate --audio-codec --zoom --as KEYFRAMES "PARAMETER FILES" "FREI0R FILTERS" CLIPS; do
    grep -q -- "$word" "$tmp/page" || { echo "FAIL: the rendered page lacks $word"; exit 1; }
done
echo "docs/kestil.1 matches the help and renders without warnings"
