#!/usr/bin/env bash
# The Windows plug-ins: cross-built with the i686 MinGW-w64 compilers (preset `windows`,
# build/windows), their export and import tables read with objdump, then loaded under Wine
# by the test host: resources, dialog templates, selector dispatch, and the shared execute
# cases checked against the golden hashes (tests/cases/golden.txt) and compared byte for byte
# with the Linux build's outputs (build/release/cases, which the release tests write; they
# are rendered here first if missing).
# Wine runs headless in its own prefix, build/windows/wineprefix.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=$(nproc)
start=$(date +%s)
if [ ! -x build/release/bin/kestil ] || ! compgen -G "build/release/cases/large-case*.raw" >/dev/null; then
  cmake --preset release >/dev/null
  cmake --build --preset release -j "$jobs" --target kestil_write_cases kestil
  ctest --preset release -R '^ExecuteCases\.LinuxOutputs$'
fi
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
ctest --preset windows -j "$jobs"
echo "windows stage: $(( $(date +%s) - start )) s"
