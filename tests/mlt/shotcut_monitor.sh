#!/usr/bin/env bash
# Kestil Hovane's rectangle on Shotcut's video monitor, under Xvfb, driven by xdotool: the test
# adds the filter to a clip, finds the rectangle Shotcut draws (its border and handles are the
# only near-white pixels: the clip's channels are held to 200 and below), drags its lower right
# handle to make it smaller and its centre to move it, checks on screen that it followed, and
# saves the project. The saved `rect` is where the drags put it (screen pixels scaled to the
# frame, within a few pixels), and melt's render of the saved project is, frame for frame, the
# lens placed by exactly that rectangle (kestil_lens_at: centre ⌊x + w/2⌋, ⌊y + h/2⌋, R = w/2).
#   shotcut_monitor.sh MODULE.so DATA_DIR QML_DIR KESTIL LENS_AT [MONITOR.png]
# MONITOR.png, if given, gets a picture of the monitor's picture with the moved rectangle.
set -euo pipefail
module=$1 data=$2 qml=$3 kestil=$4 lens_at=$5 picture=${6:-}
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
[ -x "$lens_at" ] || { echo "FAIL: $lens_at is missing"; exit 1; }
need python3
source "$here/shotcut_run.sh"

w=320 h=240 n=25
ffmpeg -nostdin -y -v error -f lavfi -i "testsrc2=size=${w}x$h:rate=25" \
  -vf "lutrgb=r='min(val,200)':g='min(val,200)':b='min(val,200)'" -frames:v $n -c:v ffv1 -pix_fmt bgra clip.mkv
ffmpeg -nostdin -y -v error -i clip.mkv -f rawvideo -pix_fmt bgra clip.raw

start_shotcut clip.mkv
add_filter hovane

# The monitor lies within this part of the window (its default layout).
gx=610 gy=84 gw=336 gh=226
# box NAME: a picture of that part, and the box "L T R B" (window pixels, inclusive) around
# its near-white pixels: the rectangle's border and handles.
box() {
  ffmpeg -nostdin -y -v error -f x11grab -draw_mouse 0 -video_size ${gw}x$gh -i "$DISPLAY+$gx,$gy" -frames:v 1 \
    -f rawvideo -pix_fmt rgb24 "$1.rgb"
  python3 - "$1.rgb" $gw $gh $gx $gy <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
w, h, ox, oy = map(int, sys.argv[2:6])
xs, ys = [], []
for y in range(h):
    row = data[3 * w * y:3 * w * (y + 1)]
    for x in range(w):
        if min(row[3 * x:3 * x + 3]) >= 225:
            xs.append(x)
            ys.append(y)
print(f"{min(xs) + ox} {min(ys) + oy} {max(xs) + ox} {max(ys) + oy}" if xs else "none")
PY
}
# agree GOT WANT SLACK: two lists of numbers agree within SLACK each.
agree() {
  python3 -c 'import sys; g, w = sys.argv[1].split(), sys.argv[2].split(); sys.exit(not (len(g) == len(w) and all(abs(float(a) - float(b)) <= float(sys.argv[3]) for a, b in zip(g, w))))' "$@"
}
# settled NAME WANT: the box, once it agrees with WANT within 2 (a loaded machine may draw
# late), or as it is after 10 s.
settled() {
  local got
  for _ in $(seq 20); do
    got=$(box "$1")
    agree "$got" "$2" 2 && break
    sleep 0.5
  done
  echo "$got"
}
# near WHAT GOT WANT SLACK: a check that GOT and WANT agree.
near() {
  if agree "$2" "$3" "$4"; then
    echo "ok   $1: $2"
  else
    echo "FAIL $1: $2, not $3 (within $4)"
    failures=$((failures + 1))
  fi
}
# drag X Y DX DY: the left button pressed at X Y, moved by DX DY in steps, released. The item
# starts to follow once the pointer has gone past the drag threshold, from there: a first step
# of 20 pixels gets it going, and the DX DY after it are what the item moves.
drag() {
  local big=$((${3#-} > ${4#-} ? ${3#-} : ${4#-}))
  local x=$(($1 + 20 * $3 / big)) y=$(($2 + 20 * $4 / big))
  xdotool mousemove "$1" "$2"; sleep 0.3
  xdotool mousedown 1; sleep 0.3
  xdotool mousemove $x $y; sleep 0.3
  for i in $(seq 10); do xdotool mousemove $((x + $3 * i / 10)) $((y + $4 * i / 10)); sleep 0.05; done
  sleep 0.3; xdotool mouseup 1; sleep 1.5
}

# Until it is moved, the rectangle is the whole frame, drawn over the whole picture.
for _ in $(seq 20); do
  read -r l t r b <<<"$(box first)"
  [ "$l" = none ] || break
  sleep 0.5
done
if [ "$l" = none ]; then
  echo "FAIL: Shotcut draws no rectangle on its monitor: $(grep -i -E 'qml|warn' shotcut.log | tail -3)"
  exit 1
fi
fw=$((r - l + 1)) fh=$((b - t + 1))
if [ $fw -lt 200 ] || [ $((fw * h - fh * w)) -gt $((2 * w)) ] || [ $((fh * w - fw * h)) -gt $((2 * w)) ]; then
  echo "FAIL: the rectangle on the monitor, $l $t $r $b, is not the whole ${w}x$h frame"
  exit 1
fi
echo "ok   Shotcut draws the rectangle around the picture: $l $t $r $b (${fw}x$fh)"
# Frame pixels per window pixel.
scale() { python3 -c "print(round($1 * $w / $fw))"; }

# Its lower right handle (8 pixels square, in the corner) up and left: a smaller rectangle.
sx=-170 sy=-110
drag $((r - 3)) $((b - 3)) $sx $sy
want="$l $t $((r + sx)) $((b + sy))"
sized=$(settled sized "$want")
near "the rectangle after the handle's drag" "$sized" "$want" 2
# Its centre (the round handle, 16 pixels across) down and right: the rectangle moved.
read -r l1 t1 r1 b1 <<<"$sized"
mx=100 my=40
drag $(((l1 + r1) / 2)) $(((t1 + b1) / 2)) $mx $my
want="$((l1 + mx)) $((t1 + my)) $((r1 + mx)) $((b1 + my))"
near "the rectangle after the centre's drag" "$(settled moved "$want")" "$want" 2
if [ -n "$picture" ]; then
  ffmpeg -nostdin -y -v error -f rawvideo -pix_fmt rgb24 -video_size ${gw}x$gh -i moved.rgb \
    -vf "crop=$fw:$fh:$((l - gx)):$((t - gy))" "$picture"
fi
save_project "$work/saved.mlt"

rect=$(python3 - saved.mlt <<'PY'
import sys, xml.etree.ElementTree as tree
for f in tree.parse(sys.argv[1]).iter('filter'):
    p = {e.get('name'): (e.text or '') for e in f.iter('property')}
    if p.get('mlt_service') == 'kestil.hovane':
        print(' '.join(p.get('rect', '').split()[:4]))
PY
)
near "Shotcut's saved rect" "$rect" "$(scale $mx) $(scale $my) $(scale $((fw + sx))) $(scale $((fh + sy)))" 3
read -r x y rw rh <<<"$rect"
[ -n "${rh:-}" ] || { echo "FAIL: no rect in the saved project:"; grep -A12 '<filter' saved.mlt; exit 1; }

# ⌊x + w/2⌋, ⌊y + h/2⌋, w/2 rounded (a half up).
read -r cx row rr <<<"$(python3 -c "import math; print(math.floor($x + $rw / 2), math.floor($y + $rh / 2), math.floor($rw / 2 + 0.5))")"
melt saved.mlt -consumer avformat:out.nut vcodec=rawvideo pix_fmt=bgra an=1 2>melt.err
ffmpeg -nostdin -y -v error -i out.nut -f rawvideo -pix_fmt bgra out.raw
bad=0
for f in $(seq 0 $((n - 1))); do
  frame "$f" clip.raw $w $h | "$lens_at" hovane $w $h - "$cx" "$row" "$rr" >want.raw
  frame "$f" out.raw $w $h >got.raw
  cmp -s got.raw want.raw || { echo "FAIL frame $f: $(cmp got.raw want.raw 2>&1 | head -1)"; bad=$((bad + 1)); }
done
if [ $bad -eq 0 ]; then
  echo "ok   melt's render of the saved project: all $n frames are the lens at centre $cx, $row, R $rr"
else
  failures=$((failures + bad))
fi

if [ $failures -ne 0 ]; then
  echo "$failures checks failed"
  exit 1
fi
echo "all checks passed"
