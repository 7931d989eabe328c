#!/bin/sh
# Installs the build into a temporary prefix and runs the installed kestil from another folder,
# as a person who installed it does: it must find its libraries and plug-ins by itself.
# installed_kestil.sh BUILD_DIR
set -eu
build=$1
effects=$("$(dirname "$0")/../../cmake/effect-names")
work=$(mktemp -d /tmp/kestil-install-XXXXXX)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "installed_kestil: $*" >&2; exit 1; }
for f in bin/kestil lib/kestil/libhostinfo.so lib/kestil/libkestilwinsys.so share/man/man1/kestil.1 \
         $(for p in $effects; do echo lib/kestil/$p.prm lib/frei0r-1/kestil_$p.so share/kdenlive/effects/kestil_$p.xml; done); do
  [ -f "$prefix/$f" ] || fail "$f was not installed"
done
# Nothing of the tests or the build tree goes with it.
[ -z "$(find "$prefix" -name '*test*' -o -name '*probes*')" ] || fail "test files installed: $(find "$prefix" -name '*test*' -o -name '*probes*')"
readelf -d "$prefix/bin/kestil" | grep -q 'RUNPATH.*\$ORIGIN/\.\./lib/kestil' || fail "bin/kestil has no relative RUNPATH"
if readelf -d "$prefix/bin/kestil" "$prefix"/lib/kestil/*.prm | grep -E 'R(UN)?PATH' | grep -q "$build"; then
  fail "an installed file looks in the build tree"
fi

# From elsewhere, with no help from the environment.
cd "$work"
unset KESTIL_PLUGIN_PATH LD_LIBRARY_PATH || true
list=$("$prefix/bin/kestil" list) || fail "list failed"
for p in $effects; do
  [ "$(printf '%s\n' "$list" | grep -c "/lib/kestil/$p.prm: ")" = 1 ] || fail "list does not show $p once: $list"
done
"$prefix/bin/kestil" render bodrin --builtin installed.png --size 64x48 --quiet || fail "render failed"
"$build/bin/kestil" render bodrin --builtin built.png --size 64x48 --quiet
cmp -s installed.png built.png || fail "the installed kestil renders other bytes than the built one"
"$prefix/bin/kestil" --version | grep -q '^kestil ' || fail "--version"
echo "installed kestil runs from $prefix"
