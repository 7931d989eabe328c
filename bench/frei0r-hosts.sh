#!/usr/bin/env bash
# The frei0r filters in ffmpeg beside their peers, in one run: 200 frames of 1920x1080 through
# `ffmpeg -f null` with each Kestil filter, frei0r's distort0r, lenscorrection and emboss,
# ffmpeg's own lenscorrection, and `null`. Each filter gets a frame already in its own pixel
# format (one frame, looped), and the same pipeline with `null` in its place is subtracted:
# what is left is the filter's cost per frame.
#   bench/frei0r-hosts.sh [FILTER_DIR]     (default build/release/frei0r-1)
# REPEAT=N takes the best of N runs each (default 3); FRAMES=N another length (a lens builds its
# map on the first frame, so longer runs show the cost per frame without it);
# KESTIL_FREI0R_THREADS as the filters take it.
set -euo pipefail
cd "$(dirname "$0")/.."
filters=$(realpath "${1:-build/release/frei0r-1}")
export FREI0R_PATH="$filters:/usr/lib/frei0r-1:/usr/local/lib/frei0r-1"
frames=${FRAMES:-200} repeat=${REPEAT:-3}
mapfile -t effects < <(cmake/effect-names)
mapfile -t lenses < <(cmake/effect-names --lenses)
for e in "${effects[@]}"; do
  [ -e "$filters/kestil_$e.so" ] || { echo "no $filters/kestil_$e.so: build first" >&2; exit 1; }
done
[ -e /usr/lib/frei0r-1/distort0r.so ] || { echo "frei0r-plugins is not installed (scripts/install-deps)" >&2; exit 1; }

# seconds FORMAT FILTER: the best wall time of the pipeline over `repeat` runs.
seconds() {
  local best="" t0 t1 t i
  for i in $(seq 1 "$repeat"); do
    t0=$(date +%s.%N)
    ffmpeg -nostdin -v error -f lavfi \
      -i "testsrc2=size=1920x1080:rate=25:duration=0.04,format=$1,loop=loop=$((frames - 1)):size=1:start=0" \
      -vf "$2" -frames:v $frames -f null -
    t1=$(date +%s.%N)
    t=$(echo "$t1 - $t0" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
  done
  echo "$best"
}

declare -A base
for fmt in bgra rgba yuv420p; do
  base[$fmt]=$(seconds $fmt null)
done

# name format filter: every effect of the list, then its peers
runs=()
for e in "${effects[@]}"; do
  runs+=("kestil_$e bgra frei0r=kestil_$e")
done
runs+=(
  "frei0r_distort0r bgra frei0r=distort0r"
  "frei0r_lenscorrection rgba frei0r=lenscorrection"
  "frei0r_emboss rgba frei0r=emboss"
  "ffmpeg_lenscorrection yuv420p lenscorrection=k1=-0.2:k2=-0.02"
)
declare -A cost
echo "ms per frame, 1920x1080, $frames frames, best of $repeat (null: bgra ${base[bgra]} s, rgba ${base[rgba]} s, yuv420p ${base[yuv420p]} s)"
for run in "${runs[@]}"; do
  read -r name fmt filter <<<"$run"
  t=$(seconds "$fmt" "$filter")
  cost[$name]=$(echo "($t - ${base[$fmt]}) * 1000 / $frames" | bc -l)
  printf "%-24s %8.2f\n" "$name" "${cost[$name]}"
done

status=0
for lens in "${lenses[@]}"; do
  ratio=$(echo "${cost[kestil_$lens]} / ${cost[frei0r_distort0r]}" | bc -l)
  verdict=ok; [ "$(echo "$ratio <= 0.5" | bc -l)" = 1 ] || { verdict="over the 0.5 target"; status=1; }
  printf "kestil_%-8s / distort0r = %.3f  %s\n" "$lens" "$ratio" "$verdict"
done
ratio=$(echo "${cost[kestil_emboss]} / ${cost[frei0r_emboss]}" | bc -l)
verdict=ok; [ "$(echo "$ratio <= 0.35" | bc -l)" = 1 ] || { verdict="over the 0.35 target"; status=1; }
printf "kestil_emboss   / frei0r emboss = %.3f  %s\n" "$ratio" "$verdict"
exit $status
