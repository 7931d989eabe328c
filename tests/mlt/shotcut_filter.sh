#!/usr/bin/env bash
# Shotcut itself, under Xvfb, driven by xdotool: it opens a clip, adds Kestil Hovane from its
# filter list, sets By X to 60 in the panel, and saves the project; melt renders the saved
# project, and every frame is kestil render's with those bytes.
#   shotcut_filter.sh MODULE.so DATA_DIR QML_DIR KESTIL [PANEL.png]
# PANEL.png, if given, gets a picture of the filter's panel. shotcut_run.sh sets Shotcut up.
set -euo pipefail
module=$1 data=$2 qml=$3 kestil=$4 panel=${5:-}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/shotcut_run.sh"

w=320 h=240 n=25
ffmpeg -nostdin -y -v error -f lavfi -i "testsrc2=size=${w}x$h:rate=25" -frames:v $n -c:v ffv1 -pix_fmt bgra clip.mkv
ffmpeg -nostdin -y -v error -i clip.mkv "clip-%d.png"

start_shotcut clip.mkv
add_filter hovane                     # Kestil Hovane, the one filter listed
if [ -n "$panel" ]; then
  ffmpeg -nostdin -y -v error -f x11grab -video_size 930x300 -i "$DISPLAY+0,85" -frames:v 1 "$panel"
fi
click 544 177 1 0.5                   # By X's number
xdotool key ctrl+a; xdotool type 60; xdotool key Tab; sleep 1.5
save_project "$work/saved.mlt"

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
