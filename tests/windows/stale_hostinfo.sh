#!/usr/bin/env bash
# The stand-in support library follows KESTIL_HOSTINFO_NAME: configured under one name and
# built, then configured under another, the build tree's bin/ keeps no library of the old name;
# a name with a folder in it is refused at configure time, naming the setting.
# Usage: stale_hostinfo.sh SOURCE_DIR SCRATCH_DIR TOOLCHAIN_FILE LINUX_BUILD_DIR
set -uo pipefail
src=$1 tree=$2 toolchain=$3 linux=$4
rm -rf "$tree"
configure() {
    cmake -S "$src" -B "$tree" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DKESTIL_LINUX_BUILD_DIR="$linux" -DKESTIL_HOSTINFO_NAME="$1" >"$tree.log" 2>&1
}
fail() { echo "FAILED: $1"; [ -f "$tree.log" ] && tail -20 "$tree.log"; exit 1; }
mkdir -p "$tree"
configure STALE.dll || fail "configuring with STALE.dll"
cmake --build "$tree" -j 2 --target hostinfo >"$tree.log" 2>&1 || fail "building the stand-in as STALE.dll"
[ -f "$tree/bin/STALE.dll" ] || fail "no $tree/bin/STALE.dll after building it: nothing to find stale"
configure HOSTINFO.dll || fail "configuring again with HOSTINFO.dll"
[ ! -e "$tree/bin/STALE.dll" ] || fail "$tree/bin/STALE.dll is still there after the name changed"
[ ! -e "$tree/tests/windows/hostinfo/libSTALE.dll.a" ] || fail "the import library of STALE.dll is still there"
cmake --build "$tree" -j 2 --target hostinfo >"$tree.log" 2>&1 || fail "building the stand-in as HOSTINFO.dll"
[ -f "$tree/bin/HOSTINFO.dll" ] || fail "no $tree/bin/HOSTINFO.dll after building it"
# A configure with the same name again keeps the library.
configure HOSTINFO.dll || fail "configuring a third time"
[ -f "$tree/bin/HOSTINFO.dll" ] || fail "configuring with the same name removed $tree/bin/HOSTINFO.dll"
# A name with a folder is refused, and bin/ stays as it was.
for bad in ../HOSTINFO.dll sub/HOSTINFO.dll 'C:\x\HOSTINFO.dll' HOSTINFO ''; do
    if configure "$bad"; then fail "KESTIL_HOSTINFO_NAME \"$bad\" was accepted"; fi
    grep -qF "KESTIL_HOSTINFO_NAME \"$bad\" is not a file name" "$tree.log" ||
        fail "configuring with \"$bad\" did not say what is wrong"
    [ -f "$tree/bin/HOSTINFO.dll" ] || fail "configuring with \"$bad\" removed bin/HOSTINFO.dll"
done
rm -rf "$tree" "$tree.log"
echo "the stand-in follows its name"
