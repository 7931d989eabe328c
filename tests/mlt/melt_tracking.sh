#!/usr/bin/env bash
# Tracking: MLT's opencv.tracker follows a square moving over a still picture; its rectangle
# keyframes go into kestil.hovane's rect, and every frame is the lens centred where the tracker
# says. The tracker's centres fall between the 1/255 steps of By X and By Y, so the reference
# is kestil_lens_at: the lens from its settings record, centre and radius written in from the
# tracker's rectangle by the documented rule.
#   melt_tracking.sh MODULE.so DATA_DIR LENS_AT
set -euo pipefail
module=$1 data=$2 lens_at=$3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/kestil-tracking-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0
source "$here/../support/hostcheck.sh"
need melt ffmpeg pkg-config
[ -f "$module" ] || { echo "FAIL: $module is missing"; exit 1; }
[ -x "$lens_at" ] || { echo "FAIL: $lens_at is missing"; exit 1; }
system_modules=$(pkg-config --variable=moduledir mlt-framework-7)
[ -f "$system_modules/libmltopencv.so" ] || { echo "FAIL: MLT's opencv module is not installed (libmlt7)"; exit 1; }
mkdir repo mltdata
ln -s "$system_modules"/*.so repo/
ln -s "$module" repo/
ln -s "$(pkg-config --variable=mltdatadir mlt-framework-7)"/* mltdata/
ln -s "$data/kestil" mltdata/kestil
export MLT_REPOSITORY=$work/repo MLT_DATA=$work/mltdata

w=320 h=240 n=30
melt_profile $w $h
# A 40 × 40 square that moves 3 columns right and 2 rows down a frame over a grid.
ffmpeg -nostdin -y -v error -f lavfi -i "color=c=0x304050:size=${w}x$h:rate=25,drawgrid=w=16:h=16:t=1:c=0x80a0c0" -f lavfi -i "color=c=0xf0d020:size=40x40:rate=25" \
  -filter_complex "[0][1]overlay=x='37+3*n':y='50+2*n'" -frames:v $n -c:v ffv1 -pix_fmt bgra clip.mkv
ffmpeg -nostdin -y -v error -i clip.mkv -f rawvideo -pix_fmt bgra clip.raw

# The tracker's first pass, as Kdenlive runs it: its keyframes land in "results".
melt -profile profile clip.mkv out=$((n - 1)) -attach opencv.tracker rect="37 50 40 40" algo=KCF steps=1 \
  -consumer xml:tracked.mlt all=1 real_time=-1 2>tracker.err
results=$(sed -n 's:.*<property name="results">\([^<]*\)</property>.*:\1:p' tracked.mlt)
[ -n "$results" ] || { echo "FAIL: opencv.tracker left no results: $(tail -c 300 tracker.err)"; exit 1; }
first=$(tr ';' '\n' <<<"$results" | head -1) last=$(tr ';' '\n' <<<"$results" | tail -1)
echo "ok   opencv.tracker: $first … $last"
# The square's last position, as the tracker should find it: within a few pixels.
read -r _ lx ly _ <<<"$(tr '=~' '  ' <<<"$last")"
if [ $((lx - (37 + 3 * (n - 1)))) -lt -4 ] || [ $((lx - (37 + 3 * (n - 1)))) -gt 4 ] ||
  [ $((ly - (50 + 2 * (n - 1)))) -lt -4 ] || [ $((ly - (50 + 2 * (n - 1)))) -gt 4 ]; then
  echo "FAIL: the tracker lost the square: $last"
  failures=$((failures + 1))
fi

# The keyframes into the lens, on four workers.
melt -profile profile clip.mkv out=$((n - 1)) -filter kestil.hovane "rect=$results" real_time=-4 \
  -consumer avformat:out.nut vcodec=rawvideo pix_fmt=bgra an=1 2>melt.err
ffmpeg -nostdin -y -v error -i out.nut -f rawvideo -pix_fmt bgra out.raw
off_grid=0 bad=0
while IFS= read -r key; do
  read -r f x y rw rh _ <<<"$(tr '=~' '  ' <<<"$key")"
  cx=$(((2 * x + rw) / 2)) row=$(((2 * y + rh) / 2)) r=$(((rw + 1) / 2))  # ⌊x + w/2⌋, ⌊y + h/2⌋, w/2 rounded
  # Off the grid: no By X gives this column (⌊(2 w b + 255) / 510⌋ for b in 0 … 255).
  on=0
  for b in $(seq 0 255); do [ $(((2 * w * b + 255) / 510)) -eq "$cx" ] && { on=1; break; }; done
  [ $on -eq 0 ] && off_grid=$((off_grid + 1))
  frame "$f" clip.raw $w $h | "$lens_at" hovane $w $h - "$cx" "$row" "$r" >want.raw
  frame "$f" out.raw $w $h >got.raw
  if ! cmp -s got.raw want.raw; then
    echo "FAIL frame $f (rect $x $y $rw $rh: centre $cx, $row, R $r): $(cmp got.raw want.raw 2>&1 | head -1)"
    bad=$((bad + 1))
  fi
done < <(tr ';' '\n' <<<"$results")
if [ $bad -eq 0 ]; then
  echo "ok   all $n frames are the lens centred where the tracker says ($off_grid of them off the By X grid)"
else
  failures=$((failures + bad))
fi
[ $off_grid -gt 0 ] || { echo "FAIL: every centre was on the byte grid, which the test means to go past"; failures=$((failures + 1)); }

if [ $failures -ne 0 ]; then
  echo "$failures checks failed"
  exit 1
fi
echo "all checks passed"
