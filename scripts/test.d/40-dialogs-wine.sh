#!/usr/bin/env bash
# The Windows settings dialogs under Wine on a virtual X display: the dialog test host
# (tests/windows_dialogs) opens each plug-in's dialog and drives it, checking what it shows,
# stores and allocates and reading the preview back from the window. Screenshots land in
# build/windows/test-output/dialog-windows-NAME.png. Wine runs in a prefix of its own,
# build/windows/wineprefix-dialogs, so that the headless Windows stage is not disturbed.
set -euo pipefail
cd "$(dirname "$0")/../.."
start=$(date +%s)
# The same Linux build as the Windows stage, so that configuring here does not change the tree's
# comparisons (build/release unless KESTIL_LINUX_BUILD_DIR names another).
cmake --preset windows -DKESTIL_LINUX_BUILD_DIR="$(realpath -m "${KESTIL_LINUX_BUILD_DIR:-build/release}")" >/dev/null
cmake --build --preset windows -j "$(nproc)" --target kestil_dialoghost

out=build/windows/test-output
mkdir -p "$out"
export WINEPREFIX="$PWD/build/windows/wineprefix-dialogs" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  set -u
  wineboot -i >/dev/null 2>&1 || true
  # Unmanaged windows: without a window manager, a managed window waits for one to answer
  # before it closes; unmanaged, each dialog ends at once.
  wine reg add "HKCU\\Software\\Wine\\X11 Driver" /v Managed /d N /f >/dev/null 2>&1 ||
    { echo "FAILED: could not set the X11 driver unmanaged in $WINEPREFIX"; exit 1; }
  failed=0
  for plugin in $(cmake/effect-names); do
    # A dialog that never ends would hold the stage; five minutes is far beyond a run.
    if ! timeout 300 wine build/windows/bin/kestil_dialoghost.exe "build/windows/bin/$plugin.prm" "$0"; then
      echo "FAILED: the $plugin dialog under Wine"
      failed=1
    fi
  done
  wineserver -k >/dev/null 2>&1 || true
  exit $failed
' "$out"
echo "windows dialogs stage: $(( $(date +%s) - start )) s"
