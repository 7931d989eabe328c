#!/usr/bin/env bash
# The frei0r filters in ffmpeg beside their peers, in one run: 200 frames of 1920x1080 through
# `ffmpeg -f null` with each Kestil filter, frei0r's distort0r, lenscorrection and emboss,
# ffmpeg's own lenscorrection, and `null`. Each filter gets a frame already in its own pixel
# format (one frame, looped), and the same pipeline with `null` in its place is subtracted:
# what is left is the filter's cost per frame. Kestil emboss runs each of its methods on one
# thread (KESTIL_FREI0R_THREADS=1) and on the filter's default threads, beside frei0r emboss.
#   bench/frei0r-hosts.sh [FILTER_DIR]     (default build/release/frei0r-1)
# REPEAT=N takes the best of N runs each (default 3), the runs taken in turns so that a change
# in the machine's speed touches every filter alike; FRAMES=N another length (a lens builds its
# map on the first frame, so longer runs show the cost per frame without it);
# KESTIL_FREI0R_THREADS as the lenses take it; FILTER_THREADS, ffmpeg's -filter_threads (1).
set -euo pipefail
cd "$(dirname "$0")/.."
filters=$(realpath "${1:-build/release/frei0r-1}")
export FREI0R_PATH="$filters:/usr/lib/frei0r-1:/usr/local/lib/frei0r-1"
frames=${FRAMES:-200} repeat=${REPEAT:-3} filter_threads=${FILTER_THREADS:-1}
mapfile -t effects < <(cmake/effect-names)
mapfile -t lenses < <(cmake/effect-names --lenses)
for e in "${effects[@]}"; do
  [ -e "$filters/kestil_$e.so" ] || { echo "no $filters/kestil_$e.so: build first" >&2; exit 1; }
done
[ -e /usr/lib/frei0r-1/distort0r.so ] || { echo "frei0r-plugins is not installed (scripts/install-deps)" >&2; exit 1; }

# seconds THREADS FORMAT FILTER: the wall time of one run of the pipeline, the Kestil filters
# on THREADS threads ("" for their default).
seconds() {
  local t0 t1
  t0=$(date +%s.%N)
  KESTIL_FREI0R_THREADS=$1 ffmpeg -nostdin -v error -filter_threads "$filter_threads" -f lavfi \
    -i "testsrc2=size=1920x1080:rate=25:duration=0.04,format=$2,loop=loop=$((frames - 1)):size=1:start=0" \
    -vf "$3" -frames:v $frames -f null -
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc -l
}

# name format filter [threads]: the Kestil lenses on KESTIL_FREI0R_THREADS as given.
lens_threads=${KESTIL_FREI0R_THREADS:-}
emboss="frei0r=kestil_emboss:0.784|0.196|0.498"  # Light 200, Ambient 50, Sensitivy 127
runs=(
  "null_bgra bgra null"
  "null_rgba rgba null"
  "null_yuv420p yuv420p null"
)
# every effect of the list, then emboss's methods, then the peers
for e in "${effects[@]}"; do
  runs+=("kestil_$e bgra frei0r=kestil_$e")
done
runs+=(
  "kestil_emboss_emboss_1 bgra $emboss|0 1"
  "kestil_emboss_rayball_1 bgra $emboss|0.5 1"
  "kestil_emboss_bump_1 bgra $emboss|1 1"
  "kestil_emboss_emboss bgra $emboss|0"
  "kestil_emboss_rayball bgra $emboss|0.5"
  "kestil_emboss_bump bgra $emboss|1"
  "frei0r_distort0r bgra frei0r=distort0r"
  "frei0r_lenscorrection rgba frei0r=lenscorrection"
  "frei0r_emboss rgba frei0r=emboss"
  "ffmpeg_lenscorrection yuv420p lenscorrection=k1=-0.2:k2=-0.02"
)
declare -A best cost
for i in $(seq 1 "$repeat"); do
  for run in "${runs[@]}"; do
    read -r name fmt filter threads <<<"$run"
    case $name in kestil_emboss_*) ;; *) threads=$lens_threads ;; esac
    t=$(seconds "${threads:-}" "$fmt" "$filter")
    if [ -z "${best[$name]:-}" ] || [ "$(echo "$t < ${best[$name]}" | bc -l)" = 1 ]; then best[$name]=$t; fi
  done
done
echo "ms per frame, 1920x1080, $frames frames, best of $repeat, -filter_threads $filter_threads" \
  "(null: bgra ${best[null_bgra]} s, rgba ${best[null_rgba]} s, yuv420p ${best[null_yuv420p]} s);" \
  "a _1 suffix: on one thread"
for run in "${runs[@]}"; do
  read -r name fmt filter threads <<<"$run"
  case $name in null_*) continue ;; esac
  cost[$name]=$(echo "(${best[$name]} - ${best[null_$fmt]}) * 1000 / $frames" | bc -l)
  printf "%-24s %8.2f\n" "$name" "${cost[$name]}"
done

status=0
for lens in "${lenses[@]}"; do
  ratio=$(echo "${cost[kestil_$lens]} / ${cost[frei0r_distort0r]}" | bc -l)
  verdict=ok; [ "$(echo "$ratio <= 0.5" | bc -l)" = 1 ] || { verdict="over the 0.5 target"; status=1; }
  printf "kestil_%-8s / distort0r = %.3f  %s\n" "$lens" "$ratio" "$verdict"
done
for name in kestil_emboss kestil_emboss_{emboss,rayball,bump}{_1,}; do
  ratio=$(echo "${cost[$name]} / ${cost[frei0r_emboss]}" | bc -l)
  verdict=ok; [ "$(echo "$ratio <= 0.35" | bc -l)" = 1 ] || { verdict="over the 0.35 target"; status=1; }
  printf "%-23s / frei0r emboss = %.3f  %s\n" "$name" "$ratio" "$verdict"
done
exit $status
