#!/usr/bin/env bash
# OBS Studio itself, under Xvfb, with kestil-obs in the folder for one user's plug-ins
# (~/.config/obs-studio/plugins/kestil-obs/, in a home of the test's own): its log lists the
# module among the loaded ones and each of the six filters.
#   obs_lists_filters.sh MODULE-DIR EFFECT-NAMES-FILE
# OBS or xvfb-run missing fails the test.
set -euo pipefail
module=$1 effects=$2
for program in obs xvfb-run; do
  command -v "$program" >/dev/null || { echo "FAIL: $program is not installed (scripts/install-deps installs it)"; exit 1; }
done
home=$(mktemp -d /tmp/kestil-obs-home-XXXXXX)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/.config/obs-studio/plugins"
ln -s "$(realpath "$module")" "$home/.config/obs-studio/plugins/kestil-obs"
count=$(grep -cvE '^\s*(#|$)' "$effects")

HOME=$home xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  obs --disable-updater --disable-shutdown-check --minimize-to-tray >"$HOME/obs.out" 2>&1 &
  pid=$!
  for _ in $(seq 1 120); do
    if [ "$(cat "$HOME"/.config/obs-studio/logs/*.txt 2>/dev/null | grep -c "\[kestil-obs\] filter ")" -ge "$0" ] &&
       grep -q "Loaded Modules:" "$HOME"/.config/obs-studio/logs/*.txt; then
      break
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.5
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
' "$count"
log=$(cat "$home"/.config/obs-studio/logs/*.txt 2>/dev/null || true)
failed=0
if ! sed -n '/Loaded Modules:/,$p' <<<"$log" | grep -q 'kestil-obs\.so'; then
  echo "FAIL: OBS does not list kestil-obs.so among its loaded modules"
  failed=1
fi
while read -r name _; do
  case $name in '#'* | '') continue ;; esac
  if line=$(grep -m1 "\[kestil-obs\] filter .*(kestil_$name)" <<<"$log"); then
    echo "ok   ${line#*: }"
  else
    echo "FAIL: OBS's log does not list the filter kestil_$name"
    failed=1
  fi
done <"$effects"
if [ $failed -ne 0 ]; then
  echo "--- OBS's log:"; tail -40 <<<"$log"; tail -20 "$home/obs.out" 2>/dev/null || true
fi
exit $failed
