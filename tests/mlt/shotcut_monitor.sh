#!/usr/bin/env bash
# Kestil Hovane's rectangle on Shotcut's video monitor, under Xvfb, driven by xdotool. The test
# finds where Shotcut shows the clip's picture, adds the filter, types By X, By Y and Size into
# its panel, and finds the rectangle Shotcut draws (its border and handles are the only
# near-white pixels: the clip's channels are held to 200 and below). Before any drag it shows
# where the bytes put the lens: the square of side 2R around the centre pixel (column
# width × By X / 255, row height × (255 − By Y) / 255 from the bottom, R = width × Size / 127,
# each rounded). Its centre dragged (a move only), it follows on screen with its size kept; the
# saved `rect` is where the drag put it (screen pixels scaled to the frame, within a few
# pixels) and exactly 2R of the bytes wide and high, and melt's render of the saved project is,
# frame for frame, the lens placed by exactly that rectangle (kestil_lens_at: centre
# ⌊x + w/2⌋, ⌊y + h/2⌋, R = w/2). Its lower right handle dragged then makes it smaller, and the
# project saved again renders as its new `rect` places the lens.
#   shotcut_monitor.sh MODULE.so DATA_DIR QML_DIR KESTIL LENS_AT [MONITOR.png]
# MONITOR.png, if given, gets a picture of the monitor's picture with the moved, smaller rectangle.
set -euo pipefail
module=$1 data=$2 qml=$3 kestil=$4 lens_at=$5 picture=${6:-}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/shotcut_run.sh"
[ -x "$lens_at" ] || { echo "FAIL: $lens_at is missing"; exit 1; }
need python3

w=320 h=240 n=25
ffmpeg -nostdin -y -v error -f lavfi -i "testsrc2=size=${w}x$h:rate=25" \
  -vf "lutrgb=r='min(val,200)':g='min(val,200)':b='min(val,200)'" -frames:v $n -c:v ffv1 -pix_fmt bgra clip.mkv
ffmpeg -nostdin -y -v error -i clip.mkv -f rawvideo -pix_fmt bgra clip.raw

# The monitor lies within this part of the window (its default layout).
gx=610 gy=84 gw=336 gh=226
# grab NAME: a picture of that part, NAME.rgb.
grab() {
  ffmpeg -nostdin -y -v error -f x11grab -draw_mouse 0 -video_size ${gw}x$gh -i "$DISPLAY+$gx,$gy" -frames:v 1 \
    -f rawvideo -pix_fmt rgb24 "$1.rgb"
}
# box_of NAME KIND: in NAME.rgb, the box "L T R B" (window pixels, inclusive) around the pixels
# of KIND: "white", the near-white ones (the rectangle's border and handles), or "picture", the
# rows and columns of which a third or more are unlike the monitor's background (its top left
# pixel) by more than 24 in a channel (the dock's handles and labels beside it are thinner).
box_of() {
  python3 - "$1.rgb" $gw $gh $gx $gy "$2" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
w, h, ox, oy = map(int, sys.argv[2:6])
white = sys.argv[6] == 'white'
back = data[0:3]
rows, columns = [0] * h, [0] * w
for y in range(h):
    row = data[3 * w * y:3 * w * (y + 1)]
    for x in range(w):
        p = row[3 * x:3 * x + 3]
        if min(p) >= 225 if white else max(abs(a - b) for a, b in zip(p, back)) > 24:
            rows[y] += 1
            columns[x] += 1
ys = [y for y in range(h) if rows[y] > (0 if white else w // 3)]
xs = [x for x in range(w) if columns[x] > (0 if white else h // 3)]
print(f"{min(xs) + ox} {min(ys) + oy} {max(xs) + ox} {max(ys) + oy}" if xs and ys else "none")
PY
}
box() { grab "$1" && box_of "$1" white; }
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
# saved_rect: "x y w h" of the kestil.hovane filter's `rect` in saved.mlt.
saved_rect() {
  python3 - saved.mlt <<'PY'
import sys, xml.etree.ElementTree as tree
for f in tree.parse(sys.argv[1]).iter('filter'):
    p = {e.get('name'): (e.text or '') for e in f.iter('property')}
    if p.get('mlt_service') == 'kestil.hovane':
        print(' '.join(p.get('rect', '').split()[:4]))
PY
}
# rendered X Y W H: melt's render of saved.mlt, frame for frame, against the lens that the
# rectangle X Y W H places over the panel's bytes: centre ⌊x + w/2⌋, ⌊y + h/2⌋, R w/2 rounded
# (a half up).
rendered() {
  local cx row rr bad=0
  read -r cx row rr <<<"$(python3 -c "import math; print(math.floor($1 + $3 / 2), math.floor($2 + $4 / 2), math.floor($3 / 2 + 0.5))")"
  melt saved.mlt -consumer avformat:out.nut vcodec=rawvideo pix_fmt=bgra an=1 2>melt.err
  ffmpeg -nostdin -y -v error -i out.nut -f rawvideo -pix_fmt bgra out.raw
  for f in $(seq 0 $((n - 1))); do
    frame "$f" clip.raw $w $h | "$lens_at" hovane $w $h "$bytes" "$cx" "$row" "$rr" >want.raw
    frame "$f" out.raw $w $h >got.raw
    cmp -s got.raw want.raw || { echo "FAIL frame $f: $(cmp got.raw want.raw 2>&1 | head -1)"; bad=$((bad + 1)); }
  done
  if [ $bad -eq 0 ]; then
    echo "ok   melt's render of the saved project: all $n frames are the lens at centre $cx, $row, R $rr"
  else
    failures=$((failures + bad))
  fi
}

start_shotcut clip.mkv
# Where the monitor shows the clip's picture, before any filter draws over it.
for _ in $(seq 20); do
  grab monitor
  read -r pl pt pr pb <<<"$(box_of monitor picture)"
  [ "$pl" = none ] || break
  sleep 0.5
done
pw=$((pr - pl + 1)) ph=$((pb - pt + 1))
if [ "$pl" = none ] || [ $pw -lt 200 ] || [ $((pw * h - ph * w)) -gt $((2 * w)) ] || [ $((ph * w - pw * h)) -gt $((2 * w)) ]; then
  echo "FAIL: the monitor's picture, $pl $pt $pr $pb, is not the ${w}x$h clip's"
  exit 1
fi
echo "ok   Shotcut shows the clip's picture at $pl $pt $pr $pb (${pw}x$ph)"
# on_screen X Y W H: the window box "L T R B" that the frame's rectangle X Y W H covers.
on_screen() {
  python3 -c "print($pl + round($1 * $pw / $w), $pt + round($2 * $ph / $h), $pl + round(($1 + $3) * $pw / $w) - 1, $pt + round(($2 + $4) * $ph / $h) - 1)"
}
# Frame pixels per window pixel.
scale() { python3 -c "print(round($1 * $w / $pw))"; }

add_filter hovane
# By X, By Y and Size typed into the panel's numbers (its rows lie 26 pixels apart).
bx=100 by=150 size=30
for row in "177 $bx" "203 $by" "229 $size"; do
  read -r y v <<<"$row"
  click 544 "$y" 1 0.5
  xdotool key ctrl+a; xdotool type "$v"; xdotool key Tab; sleep 1.5
done
bytes=$bx,$by,$size,200,127,10

# Before any drag the rectangle is where the bytes put the lens (well inside the picture here).
read -r x0 y0 r2 <<<"$(python3 -c "
q = lambda x, d: (2 * x + d) // (2 * d)
cx, up, r = q($w * $bx, 255), q($h * (255 - $by), 255), q($w * $size, 127)
print(cx - r, $h - 1 - up - r, 2 * r)")"
want=$(on_screen $x0 $y0 $r2 $r2)
placed=$(settled placed "$want")
if [ "$placed" = none ]; then
  echo "FAIL: Shotcut draws no rectangle on its monitor: $(grep -i -E 'qml|warn' shotcut.log | tail -3)"
  exit 1
fi
near "the rectangle where By X $bx, By Y $by, Size $size put the lens ($x0 $y0 $r2 $r2)" "$placed" "$want" 2

# Its centre (the round handle, 16 pixels across) up and right: the rectangle moved, its size kept.
read -r l t r b <<<"$placed"
mx=60 my=-30
drag $(((l + r) / 2)) $(((t + b) / 2)) $mx $my
want="$((l + mx)) $((t + my)) $((r + mx)) $((b + my))"
moved=$(settled moved "$want")
near "the rectangle after the centre's drag" "$moved" "$want" 2
save_project "$work/saved.mlt"
read -r x y rw rh <<<"$(saved_rect)"
[ -n "${rh:-}" ] || { echo "FAIL: no rect in the saved project:"; grep -A12 '<filter' saved.mlt; exit 1; }
near "Shotcut's saved rect after the move" "$x $y" "$((x0 + $(scale $mx))) $((y0 + $(scale $my)))" 3
near "the moved rect's size, 2R of the bytes" "$rw $rh" "$r2 $r2" 0
rendered "$x" "$y" "$rw" "$rh"

# Its lower right handle (8 pixels square, in the corner) up and left: a smaller rectangle,
# saved again (the project has its name now: Ctrl+S saves it without asking).
read -r l t r b <<<"$moved"
sx=-40 sy=-50
drag $((r - 3)) $((b - 3)) $sx $sy
want="$l $t $((r + sx)) $((b + sy))"
near "the rectangle after the handle's drag" "$(settled sized "$want")" "$want" 2
if [ -n "$picture" ]; then
  ffmpeg -nostdin -y -v error -f rawvideo -pix_fmt rgb24 -video_size ${gw}x$gh -i sized.rgb \
    -vf "crop=$pw:$ph:$((pl - gx)):$((pt - gy))" "$picture"
fi
cp saved.mlt first.mlt
xdotool key ctrl+s
wait_for 20 "project saved again" bash -c '! cmp -s saved.mlt first.mlt'
sleep 1
read -r x1 y1 rw1 rh1 <<<"$(saved_rect)"
near "Shotcut's saved rect after the handle's drag" "$x1 $y1 $rw1 $rh1" \
  "$x $y $((rw + $(scale $sx))) $((rh + $(scale $sy)))" 3
rendered "$x1" "$y1" "$rw1" "$rh1"

if [ $failures -ne 0 ]; then
  echo "$failures checks failed"
  exit 1
fi
echo "all checks passed"
