#!/usr/bin/env bash
# Shotcut itself, under Xvfb, driven by xdotool: it opens a clip, adds Kestil Hovane from its
# filter list, sets By X to 60 in the panel, and saves the project; melt renders the saved
# project, and every frame is kestil render's with those bytes.
#   shotcut_filter.sh MODULE.so DATA_DIR QML_DIR KESTIL [PANEL.png]
# Shotcut finds filter panels only in share/shotcut/qml/filters beside the folder its program
# lies in (the link resolved), so the test runs a copy of the program in a prefix of its own,
# whose share/shotcut links to the system's folders plus the Kestil panels; its settings go to
# a home of its own. Nothing of the system is touched. PANEL.png, if given, gets a picture of
# the filter's panel.
set -euo pipefail
module=$1 data=$2 qml=$3 kestil=$4 panel=${5:-}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/kestil-shotcut-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
failures=0
source "$here/../support/hostcheck.sh"
need shotcut melt ffmpeg xdotool Xvfb pkg-config "$kestil"
[ -f "$module" ] || { echo "FAIL: $module is missing"; exit 1; }
[ -f "$qml/kestil_hovane/meta.qml" ] || { echo "FAIL: $qml holds no Kestil panels"; exit 1; }

# MLT's modules and data, with Kestil's.
mkdir repo mltdata home
ln -s "$(pkg-config --variable=moduledir mlt-framework-7)"/*.so repo/
ln -s "$module" repo/
ln -s "$(pkg-config --variable=mltdatadir mlt-framework-7)"/* mltdata/
ln -s "$data/kestil" mltdata/kestil
# Shotcut's prefix: its program copied, its share folder linked, the panels added.
system_share=$(dirname "$(dirname "$(readlink -f "$(command -v shotcut)")")")/share/shotcut
mkdir -p prefix/bin prefix/share/shotcut/qml/filters
cp "$(readlink -f "$(command -v shotcut)")" prefix/bin/shotcut
for f in "$system_share"/*; do [ "${f##*/}" = qml ] || ln -s "$f" prefix/share/shotcut/; done
for f in "$system_share"/qml/*; do [ "${f##*/}" = filters ] || ln -s "$f" prefix/share/shotcut/qml/; done
ln -s "$system_share"/qml/filters/* prefix/share/shotcut/qml/filters/
ln -s "$qml"/kestil_* prefix/share/shotcut/qml/filters/
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
export XDG_RUNTIME_DIR=$work/home MLT_REPOSITORY=$work/repo MLT_DATA=$work/mltdata

w=320 h=240 n=25
ffmpeg -nostdin -y -v error -f lavfi -i "testsrc2=size=${w}x$h:rate=25" -frames:v $n -c:v ffv1 -pix_fmt bgra clip.mkv
ffmpeg -nostdin -y -v error -i clip.mkv "clip-%d.png"

# A display of its own: Xvfb picks a free number and says which.
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>display >xvfb.log 2>&1 &
pids+=($!)
for _ in $(seq 80); do [ -s display ] && break; sleep 0.25; done
[ -s display ] || { echo "FAIL: Xvfb did not start: $(head -3 xvfb.log)"; exit 1; }
export DISPLAY=:$(head -1 display)
prefix/bin/shotcut --noupgrade clip.mkv >shotcut.log 2>&1 &
pids+=($!)

# wait_for SECONDS WHAT COMMAND...: until COMMAND succeeds, or the test fails.
wait_for() {
  local limit=$1 what=$2
  shift 2
  for _ in $(seq $((limit * 4))); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.25
  done
  echo "FAIL: Shotcut: no $what after ${limit}s: $(grep -i -E 'error|kestil' shotcut.log | tail -3)"
  exit 1
}
wait_for 60 "window" xdotool search --onlyvisible --name "Shotcut"
wait_for 30 "Kestil filters in its list" grep -q 'added filter "Kestil Hovane"' shotcut.log
sleep 3  # the main window lays itself out
# click X Y: a click at window coordinates (the window opens at 0,0 in its default size).
click() { xdotool mousemove "$1" "$2" click "${3:-1}"; sleep "${4:-1}"; }
click 103 398 1 2                     # the Filters tab of the left dock
click 21 368 1 2                      # its + (add a filter)
xdotool type --delay 40 hovane; sleep 1.5
click 102 207 1 3                     # Kestil Hovane, the one filter listed
if [ -n "$panel" ]; then
  ffmpeg -nostdin -y -v error -f x11grab -video_size 930x300 -i "$DISPLAY+0,85" -frames:v 1 "$panel"
fi
click 544 177 1 0.5                   # By X's number
xdotool key ctrl+a; xdotool type 60; xdotool key Tab; sleep 1.5
xdotool key ctrl+s; sleep 2.5         # save: the file dialog
xdotool type "$work/saved.mlt"; xdotool key Return
wait_for 20 "saved project" test -s saved.mlt
sleep 1

if grep -q '<property name="mlt_service">kestil.hovane</property>' saved.mlt &&
  grep -q '<property name="by_x">60</property>' saved.mlt; then
  echo "ok   Shotcut saved kestil.hovane with by_x 60"
else
  echo "FAIL Shotcut's project holds no kestil.hovane with by_x 60:"
  grep -A8 '<filter' saved.mlt || cat saved.mlt
  failures=$((failures + 1))
fi
melt saved.mlt -consumer avformat:out.nut vcodec=rawvideo pix_fmt=bgra an=1 2>melt.err
ffmpeg -nostdin -y -v error -i out.nut -f rawvideo -pix_fmt bgra - >out.raw
for f in $(seq 0 $((n - 1))); do
  reference hovane "clip-$((f + 1)).png" 60,127,100,200,127,10 want.raw 2>/dev/null
  frame "$f" out.raw $w $h >got.raw
  cmp -s got.raw want.raw || { echo "FAIL Shotcut's project in melt, frame $f: $(cmp got.raw want.raw 2>&1 | head -1)"; failures=$((failures + 1)); }
done
[ $failures -eq 0 ] && echo "ok   Shotcut's project in melt: all $n frames are kestil render's"

if [ $failures -ne 0 ]; then
  echo "$failures checks failed"
  exit 1
fi
echo "all checks passed"
