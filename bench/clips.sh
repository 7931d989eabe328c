#!/usr/bin/env bash
# Whole clips through kestil against ffmpeg's own filters and against the same transcode with
# no filter: a 1080p clip of FRAMES frames (240 unless given), every run encoded with libx264 at
# the same settings. Prints seconds, frames a second and the ratio to the plain transcode.
#   bash bench/clips.sh [BUILD_DIR] [FRAMES]
set -euo pipefail
build=${1:-build/release}
frames=${2:-240}
kestil="$build/bin/kestil"
[ -x "$kestil" ] || { echo "bench/clips.sh: no kestil at $kestil (build the release preset first)" >&2; exit 1; }
work=$(mktemp -d /tmp/kestil-bench-clips-XXXXXX)
trap 'rm -rf "$work"' EXIT
x264=(-c:v libx264 -preset "${PRESET:-veryfast}" -crf 23)
kx264=(--preset "${PRESET:-veryfast}" --crf 23)
clip="$work/clip.mp4"
ffmpeg -nostdin -v error -f lavfi -i "testsrc2=s=1920x1080:r=25" -frames:v "$frames" -c:v libx264 -preset veryfast \
  -pix_fmt yuv420p "$clip"
export FREI0R_PATH=/usr/lib/frei0r-1

base=0
run() {  # NAME COMMAND...
  local name=$1; shift
  local t0 t1 secs
  t0=$(date +%s.%N)
  "$@" >/dev/null 2>"$work/err" || { echo "$name: failed"; cat "$work/err"; return 1; }
  t1=$(date +%s.%N)
  secs=$(echo "$t1 - $t0" | bc -l)
  [ "$base" = 0 ] && base=$secs
  printf '%-34s %7.2f s %8.1f fps %6.2f x the plain transcode time\n' "$name" "$secs" \
    "$(echo "$frames / $secs" | bc -l)" "$(echo "$secs / $base" | bc -l)"
}

ff() { ffmpeg -nostdin -v error -y -i "$clip" "$@"; }
echo "clip: 1920x1080, $frames frames, libx264 ${PRESET:-veryfast} crf 23, $(nproc) cores"
run "ffmpeg, no filter"                ff "${x264[@]}" "$work/o.mp4"
for p in $("$(dirname "$0")/../cmake/effect-names"); do
  run "kestil $p (defaults)"           "$kestil" render "$p" "$clip" "$work/o.mp4" "${kx264[@]}" --quiet
done
run "kestil bodrin, lens > frame"      "$kestil" render bodrin "$clip" "$work/o.mp4" "${kx264[@]}" --quiet \
  --params 127,127,255,200,127,10
# What any effect over BGRA pays before its own work: the two colour conversions alone.
run "ffmpeg bgra round trip"           ff -sws_flags bilinear -vf format=bgra,format=yuv420p "${x264[@]}" "$work/o.mp4"
run "ffmpeg lenscorrection"            ff -vf lenscorrection=k1=0.2:k2=0.1 "${x264[@]}" "$work/o.mp4"
run "ffmpeg frei0r distort0r"          ff -vf frei0r=distort0r "${x264[@]}" "$work/o.mp4"
run "ffmpeg frei0r emboss"             ff -vf frei0r=emboss "${x264[@]}" "$work/o.mp4"
# Emboss scaling with the encoder out of the way: lossless FFV1 into matroska.
base=0
run "kestil emboss, 8 threads, ffv1"   "$kestil" render emboss "$clip" "$work/o.mkv" --codec ffv1 --threads 8 --quiet
run "kestil emboss, 1 thread, ffv1"    "$kestil" render emboss "$clip" "$work/o.mkv" --codec ffv1 --threads 1 --quiet
base=0
run "kestil emboss, 8 threads, x264"   "$kestil" render emboss "$clip" "$work/o.mp4" "${kx264[@]}" --threads 8 --quiet
run "kestil emboss, 1 thread, x264"    "$kestil" render emboss "$clip" "$work/o.mp4" "${kx264[@]}" --threads 1 --quiet
# The same with the fastest libx264 preset, which caps the effect's scaling least.
base=0
run "kestil emboss, 8 threads, ultrafast" "$kestil" render emboss "$clip" "$work/o.mp4" --preset ultrafast --threads 8 --quiet
run "kestil emboss, 1 thread, ultrafast"  "$kestil" render emboss "$clip" "$work/o.mp4" --preset ultrafast --threads 1 --quiet
