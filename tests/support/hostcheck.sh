# Shell helpers for the tests that run Kestil inside the real video hosts and compare their
# frames with `kestil render`'s, byte for byte (sourced; $kestil names kestil, $failures counts).

# need PROGRAM...: each must be installed, or the test fails.
need() {
  for program in "$@"; do
    command -v "$program" >/dev/null || { echo "FAIL: $program is not installed (scripts/install-deps installs it)"; exit 1; }
  done
}

# raw FILE.png: its pixels as BGRA on stdout.
raw() { ffmpeg -nostdin -y -v error -i "$1" -f rawvideo -pix_fmt bgra -; }

# same WHAT GOT WANT: compares two raw files.
same() {
  if cmp -s "$2" "$3"; then
    echo "ok   $1"
  else
    echo "FAIL $1: $(cmp "$2" "$3" 2>&1 | head -1)"
    failures=$((failures + 1))
  fi
}

# reference PLUGIN IN.png BYTES(comma-separated or empty) OUT.raw: kestil render's pixels.
reference() {
  local params=()
  [ -n "$3" ] && params=(--params "$3")
  "$kestil" render "$1" "$2" ref.png "${params[@]}" >/dev/null
  raw ref.png >"$4"
}

# melt_profile W H: a profile at the clip's size, square pixels, so that MLT scales nothing.
melt_profile() {
  cat >profile <<PROFILE
description=Kestil test
frame_rate_num=25
frame_rate_den=1
width=$1
height=$2
progressive=1
sample_aspect_num=1
sample_aspect_den=1
display_aspect_num=$1
display_aspect_den=$2
colorspace=601
PROFILE
}

# frame N FILE.raw W H: frame N (from 0) of raw BGRA video.
frame() { dd if="$2" bs=$(($3 * $4 * 4)) skip="$1" count=1 status=none; }
