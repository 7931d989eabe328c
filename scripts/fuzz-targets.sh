# What each of kestil's parser fuzz targets starts from and how it is run, for
# scripts/test.d/30-fuzz.sh and scripts/fuzz-long (sourced by both).

# The seed folders of target $1 in the fuzz tree $2.
fuzz_seeds() {
  case $1 in
    png|params) echo "tests/fuzz/corpus-$1" ;;
    pe|elf|res) echo "$2/fuzz-seeds/$1" ;;
    clip) clip_seeds "$2/fuzz-seeds/clip" >&2 && echo "$2/fuzz-seeds/clip" ;;
  esac
}

# Small clips for kestil_fuzz_clip in folder $1, made with ffmpeg once: a first byte that chooses
# the input kind, the output and the plug-in (tests/fuzz/fuzz_clip.cpp), then the clip.
clip_seeds() (
  set -euo pipefail
  dir=$1
  [[ -f $dir/done ]] && exit 0
  mkdir -p "$dir"
  work=$(mktemp -d "${TMPDIR:-/tmp}/kestil-clip-seeds-XXXXXX")
  trap 'rm -rf "$work"' EXIT
  src="-f lavfi -i testsrc2=s=32x24:r=10:d=0.3"
  ffmpeg -nostdin -v error -y $src -c:v ffv1 "$work/a.mkv"
  ffmpeg -nostdin -v error -y $src -f lavfi -i sine=d=0.3 -c:v libx264 -bf 2 -c:a aac "$work/b.mp4"
  ffmpeg -nostdin -v error -y $src -c:v libvpx-vp9 "$work/c.webm"
  ffmpeg -nostdin -v error -y $src "$work/d.y4m"
  ffmpeg -nostdin -v error -y $src -c:v libx264 -f matroska "$work/e.mkv"
  ffmpeg -nostdin -v error -y $src "$work/f%d.png"
  for clip in a.mkv b.mp4 c.webm d.y4m e.mkv; do
    for first in 0 4 8 12 16 28; do
      { printf "\\x$(printf %02x $first)"; cat "$work/$clip"; } >"$dir/$clip-$first"
    done
  done
  for first in 1 5 9 13 17; do
    { printf "\\x$(printf %02x $first)"; cat "$work/f1.png"; printf 'KSTLFRM\n'; cat "$work/f2.png"
      printf 'KSTLFRM\n'; cat "$work/f3.png"; } >"$dir/seq-$first"
  done
  touch "$dir/done"
)

# libFuzzer options of target $1: its dictionary, its inputs' largest size and its limits.
fuzz_options() {
  local common="-timeout=30 -rss_limit_mb=2048"
  case $1 in
    png) echo "$common -dict=tests/fuzz/png.dict -max_len=4096" ;;
    params) echo "$common -dict=tests/fuzz/params.dict -max_len=2048" ;;
    pe|elf|res) echo "$common -dict=tests/fuzz/resources.dict -max_len=65536" ;;
    # A whole render per input, at most 6 frames of 256 x 256: seconds at the most, and
    # FFmpeg's threads and frames beside the sanitizers' shadow memory.
    clip) echo "-timeout=20 -rss_limit_mb=3072 -max_len=65536" ;;
  esac
}
