#!/bin/sh
# What libkestilwinsys.so and libkestilwinsys_probes.so export, read with nm -D: the shipped
# library exactly the Win32 subset of windows.h and the host's controls of winsys_control.h
# under KESTILWINSYS_1, plus kestilwinsys_probe_access alone under KESTILWINSYS_PRIVATE, and
# none of the probes of winsys_probes.h; the probes library every one of those probes.
# Usage: check_winsys_exports.sh NM SHIPPED.so PROBES.so WINSYS_SOURCE_DIR PROBES_SOURCE_DIR
set -eu
nm=$1 shipped=$2 probes=$3 src=$4 probes_src=$5
for f in "$shipped" "$probes" "$src/windows.h" "$src/winsys_control.h" "$probes_src/winsys_probes.h"; do
    [ -f "$f" ] || { echo "missing: $f"; exit 1; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Function names declared after MACRO at the start of a line in a header.
declared() {
    sed -n "s/^$1[^(]*[ *]\([A-Za-z_][A-Za-z0-9_]*\)(.*/\1/p" "$2"
}
{ declared 'WINSYS_API' "$src/windows.h"; declared 'WINSYS_API' "$src/winsys_control.h"; } | sort -u >"$tmp/api"
{ declared 'WINSYS_PROBE_API' "$probes_src/winsys_probes.h"; declared 'WINSYS_PROBE_CXX_API' "$probes_src/winsys_probes.h"; } |
    sort -u >"$tmp/probes"
# A header the patterns no longer read would pass everything below vacuously.
[ "$(wc -l <"$tmp/api")" -ge 20 ] || { echo "read only $(wc -l <"$tmp/api") Win32 and control declarations"; exit 1; }
[ "$(wc -l <"$tmp/probes")" -ge 20 ] || { echo "read only $(wc -l <"$tmp/probes") probe declarations"; exit 1; }

# Defined dynamic symbols as NAME VERSION, without the version nodes' own entries (type A) and
# with C++ names demangled to the bare function name.
exports() {
    "$nm" -D --defined-only --with-symbol-versions -C "$1" |
        awk '$2 != "A" { s = $0; sub(/^[0-9a-f]* [A-Za-z] /, "", s); print s }' |
        sed 's/(.*)//; s/@@*/ /' | sort -u
}
exports "$shipped" >"$tmp/shipped"
exports "$probes" >"$tmp/probes_lib"

status=0
fail() {
    echo "$1"
    sed 's/^/    /' "$2"
    status=1
}

{ sed 's/$/ KESTILWINSYS_1/' "$tmp/api"; echo "kestilwinsys_probe_access KESTILWINSYS_PRIVATE"; } | sort -u >"$tmp/expected"
comm -13 "$tmp/expected" "$tmp/shipped" >"$tmp/extra"
comm -23 "$tmp/expected" "$tmp/shipped" >"$tmp/missing"
[ -s "$tmp/extra" ] && fail "$shipped exports what it should not (name version):" "$tmp/extra"
[ -s "$tmp/missing" ] && fail "$shipped does not export (name version):" "$tmp/missing"

cut -d' ' -f1 "$tmp/shipped" | sort -u >"$tmp/shipped_names"
comm -12 "$tmp/probes" "$tmp/shipped_names" >"$tmp/leaked"
[ -s "$tmp/leaked" ] && fail "$shipped exports test probes:" "$tmp/leaked"

cut -d' ' -f1 "$tmp/probes_lib" | sort -u >"$tmp/probes_lib_names"
comm -23 "$tmp/probes" "$tmp/probes_lib_names" >"$tmp/absent"
[ -s "$tmp/absent" ] && fail "$probes does not export probes:" "$tmp/absent"

[ $status -eq 0 ] && echo "$(wc -l <"$tmp/api") calls and one private accessor shipped; $(wc -l <"$tmp/probes") probes in the probes library"
exit $status
