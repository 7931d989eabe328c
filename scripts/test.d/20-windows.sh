#!/usr/bin/env bash
# The Windows plug-ins: cross-built with the i686 MinGW-w64 compilers (preset `windows`,
# build/windows), their export and import tables read with objdump, then loaded under Wine
# by the test host: resources, dialog templates, selector dispatch, and the shared execute
# cases checked against the golden hashes (tests/cases/golden.txt) and compared byte for byte
# with a Linux build's outputs (its cases/, which its tests write). The Linux build is
# build/release unless KESTIL_LINUX_BUILD_DIR names another tree; build/release is built and
# its cases rendered here first if they are missing, another tree must be ready.
# Wine runs headless in its own prefix, build/windows/wineprefix.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=$(nproc)
start=$(date +%s)
linux=$(realpath -m "${KESTIL_LINUX_BUILD_DIR:-build/release}")
if [ ! -x "$linux/bin/kestil" ] || ! compgen -G "$linux/cases/large-case*.raw" >/dev/null; then
  if [ "$linux" != "$(realpath -m build/release)" ]; then
    echo "FAILED: $linux holds no Linux build with its execute outputs (bin/kestil, cases/)" >&2
    exit 1
  fi
  cmake --preset release >/dev/null
  cmake --build --preset release -j "$jobs" --target kestil_write_cases kestil
  ctest --preset release -R '^ExecuteCases\.LinuxOutputs$'
fi
cmake --preset windows -DKESTIL_LINUX_BUILD_DIR="$linux" >/dev/null
cmake --build --preset windows -j "$jobs"
ctest --preset windows -j "$jobs"
echo "windows stage: $(( $(date +%s) - start )) s"
