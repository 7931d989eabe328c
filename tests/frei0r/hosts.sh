#!/usr/bin/env bash
# The frei0r filters in the real hosts: every frame a host renders through a Kestil filter is
# byte for byte what `kestil render` makes of the same picture with the same parameter bytes.
# Frames are compared as raw BGRA (PNG, FFV1 and raw video only: nothing lossy on the way).
#   hosts.sh ffmpeg|melt|gstreamer FILTER_DIR KESTIL
# A host program that is missing fails the test.
set -euo pipefail
host=$1 filters=$2 kestil=$3
here=$(cd "$(dirname "$0")" && pwd)
root=$(realpath "$(dirname "$0")/../..")
export FREI0R_PATH=$filters
work=$(mktemp -d /tmp/kestil-frei0r-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0

source "$here/../support/hostcheck.sh"
need ffmpeg "$kestil"

# value BYTE: the parameter value that stands for a byte.
value() { awk -v b="$1" 'BEGIN { printf "%.12f", b / 255 }'; }

# Bytes for each effect: custom ones, and ones given out of range (clamped).
custom_bytes() {
  case $1 in
    vantrel | thessal) echo 90,170,60,230,80,200,40 ;;
    sperrow) echo 150,110,70,180,30,220 ;;
    bodrin | hovane) echo 77,153,90,230,60,5 ;;
    emboss) echo 180,40,200,2 ;;
    *) echo "hosts.sh: no custom bytes for $1: give it a line here" >&2; return 1 ;;
  esac
}
# ffmpeg's parameter list for bytes: value per byte (the emboss method as 0, 0.5, 1).
ffmpeg_params() {
  local name=$1 list="" i=0 b
  IFS=, read -ra bytes <<<"$2"
  for b in "${bytes[@]}"; do
    if [ "$name" = emboss ] && [ $i -eq 3 ]; then
      list+="$(awk -v b="$b" 'BEGIN { print b / 2 }')|"
    else
      list+="$(value "$b")|"
    fi
    i=$((i + 1))
  done
  echo "${list%|}"
}

# references PLUGIN BYTES PICTURE-PATTERN FRAMES [FILTER]: kestil render's pixels for the
# pictures PATTERN (with %d from 1), as raw video, after an ffmpeg filter (crop) if given.
references() {
  local params=() i
  [ -n "$2" ] && params=(--params "$2")
  for i in $(seq 1 "$4"); do
    # shellcheck disable=SC2059
    "$kestil" render "$1" "$(printf "$3" "$i")" "ref-$i.png" "${params[@]}" >/dev/null
  done
  ffmpeg -nostdin -y -v error -i ref-%d.png ${5:+-vf "$5"} -f rawvideo -pix_fmt bgra -
  rm -f ref-*.png
}

# params_file PLUGIN BYTES FILE: a parameter file as kestil setup saves it.
params_file() { printf 'kestil-params 1\nplugin %s\nbytes %s\n' "$1" "$2" >"$3"; }

# The words `kestil info PLUGIN --as HOST --params-file` prints for a parameter file, used as
# printed, give each host the frames kestil render gives with that file.
as_cases=("hovane 77,153,90,230,60,5" "emboss 180,40,200,2" "vantrel 90,170,60,230,80,200,40")

run_ffmpeg() {
  local w h name frames=3
  for size in 320x240 200x120; do
    w=${size%x*} h=${size#*x}
    local wide=$(((w + 15) / 16 * 16))
    ffmpeg -nostdin -y -v error -f lavfi -i "testsrc2=size=$size:rate=25" -frames:v $frames "in-$size-%d.png"
    # Rows are padded when the width is not a multiple of 16: the documented workaround pads the
    # frame, filters it and crops it back. The lens then sees the padded frame.
    [ "$wide" -ne "$w" ] && ffmpeg -nostdin -y -v error -i "in-$size-%d.png" -vf "pad=$wide:$h" "padded-$size-%d.png"
    for name in $("$root/cmake/effect-names"); do
      local bytes list
      bytes=$(custom_bytes $name)
      # Defaults; custom bytes; the first two out of range (clamped to 255 and 0).
      local clamped="255,0,${bytes#*,*,}"
      for set in "" "$bytes" "$clamped"; do
        list=""
        if [ -n "$set" ]; then
          list=":$(ffmpeg_params $name "$set")"
          [ "$set" = "$clamped" ] && list=":1.5|-2|$(ffmpeg_params $name "$set" | cut -d'|' -f3-)"
        fi
        if [ "$wide" -eq "$w" ]; then
          ffmpeg -nostdin -y -v error -i "in-$size-%d.png" -vf "frei0r=kestil_$name$list" -f rawvideo -pix_fmt bgra got.raw
          references $name "$set" "in-$size-%d.png" $frames >want.raw
          same "ffmpeg $size kestil_$name$list, $frames frames" got.raw want.raw
        else
          ffmpeg -nostdin -y -v error -i "in-$size-%d.png" \
            -vf "pad=ceil(iw/16)*16:ih,frei0r=kestil_$name$list,crop=$w:$h:0:0" -f rawvideo -pix_fmt bgra got.raw
          references $name "$set" "padded-$size-%d.png" $frames "crop=$w:$h:0:0" >want.raw
          same "ffmpeg $size padded to $wide, kestil_$name$list, $frames frames" got.raw want.raw
        fi
      done
    done
  done
  # A thread count it cannot take: one note from a filter for the whole process, however many
  # instances of it there are.
  for threads in seventy 65 -3; do
    KESTIL_FREI0R_THREADS=$threads ffmpeg -nostdin -y -v error -i "in-200x120-%d.png" \
      -vf "pad=208:120,frei0r=kestil_emboss,frei0r=kestil_emboss,crop=200:120:0:0" -f rawvideo -pix_fmt bgra \
      got.raw 2>threads.err
    if [ "$(grep -c "KESTIL_FREI0R_THREADS='$threads' is not a number of threads" threads.err)" = 1 ] &&
      [ "$(wc -l <threads.err)" = 1 ]; then
      echo "ok   ffmpeg KESTIL_FREI0R_THREADS=$threads gets one note"
    else
      echo "FAIL ffmpeg KESTIL_FREI0R_THREADS=$threads: not one note: $(head -c 300 threads.err)"
      failures=$((failures + 1))
    fi
  done

  # Every width from 1 to 400, and 1080 (a portrait phone clip turned upright), as it is: ffmpeg
  # 5.1 pads the rows of the frames it hands over to 16 pixels, and the filters read them so.
  # The six filters in turn. One ffmpeg run cuts the pictures, one filters them all (a branch,
  # and so an instance, per width), one reads kestil's pictures back.
  ffmpeg -nostdin -y -v error -f lavfi -i "testsrc2=size=1088x12:rate=25" -frames:v 1 wide.png
  local names=(vantrel sperrow bodrin thessal hovane emboss) widths=() wrong="" w i
  for w in $(seq 1 400) 1080; do widths+=("$w"); done
  mkdir -p widths refs
  local cut="[0]split=${#widths[@]}" outs=() filter_outs=() ref_ins=() ref_outs=() n=0
  local filtered=$cut
  for w in "${widths[@]}"; do cut+="[s$w]" filtered+="[s$w]"; done
  for w in "${widths[@]}"; do
    cut+=";[s$w]crop=$w:12:0:0[c$w]"
    filtered+=";[s$w]crop=$w:12:0:0,frei0r=kestil_${names[$((w % 6))]}[f$w]"
    outs+=(-map "[c$w]" "widths/w$w.png")
    filter_outs+=(-map "[f$w]" -f rawvideo -pix_fmt bgra "widths/got$w.raw")
  done
  echo "$cut" >cut.txt
  echo "$filtered" >filtered.txt
  ffmpeg -nostdin -y -v error -i wide.png -filter_complex_script cut.txt "${outs[@]}"
  ffmpeg -nostdin -y -v error -i wide.png -filter_complex_script filtered.txt "${filter_outs[@]}"
  for i in "${!names[@]}"; do
    local some=()
    for w in "${widths[@]}"; do [ $((w % 6)) -eq "$i" ] && some+=("widths/w$w.png"); done
    "$kestil" render "${names[$i]}" "${some[@]}" --out-dir refs --quiet
  done
  for w in "${widths[@]}"; do
    ref_ins+=(-i "refs/w$w.png")
    ref_outs+=(-map "$n:v" -f rawvideo -pix_fmt bgra "refs/want$w.raw")
    n=$((n + 1))
  done
  ffmpeg -nostdin -y -v error "${ref_ins[@]}" "${ref_outs[@]}"
  for w in "${widths[@]}"; do
    cmp -s "widths/got$w.raw" "refs/want$w.raw" || wrong+=" $w"
  done
  if [ -z "$wrong" ]; then
    echo "ok   ffmpeg at every width from 1 to 400 and 1080, no pad or crop"
  else
    echo "FAIL ffmpeg, widths$wrong: frames differ from kestil render's"
    failures=$((failures + 1))
  fi

  local line name bytes vf
  for line in "${as_cases[@]}"; do
    read -r name bytes <<<"$line"
    params_file $name "$bytes" p.txt
    vf=$("$kestil" info $name --as ffmpeg --params-file p.txt)
    ffmpeg -nostdin -y -v error -i "in-320x240-%d.png" -vf "$vf" -f rawvideo -pix_fmt bgra got.raw
    references $name "$bytes" "in-320x240-%d.png" $frames >want.raw
    same "ffmpeg -vf \"$vf\" (kestil info --as ffmpeg)" got.raw want.raw
  done
}


run_melt() {
  need melt
  local w=320 h=240 n=50
  melt_profile $w $h
  ffmpeg -nostdin -y -v error -f lavfi -i "testsrc2=size=${w}x$h:rate=25" -frames:v $n -c:v ffv1 -pix_fmt bgra clip.mkv
  ffmpeg -nostdin -y -v error -i clip.mkv "clip-%d.png"  # clip-1.png is frame 0
  render() { melt -quiet -profile profile clip.mkv "$@" -consumer avformat:out.nut vcodec=rawvideo pix_fmt=bgra an=1 real_time=-1 2>melt.err; ffmpeg -nostdin -y -v error -i out.nut -f rawvideo -pix_fmt bgra - >out.raw; }

  # By index and by name; a lens and emboss (which MLT hands over as BGRA).
  render -filter frei0r.kestil_hovane 0="$(value 77)" 1="$(value 200)" Size="$(value 120)"
  for f in 0 24 49; do
    reference hovane "clip-$((f + 1)).png" 77,200,120,200,127,10 want.raw
    frame $f out.raw $w $h >got.raw
    same "melt kestil_hovane frame $f" got.raw want.raw
  done
  render -filter frei0r.kestil_emboss Light="$(value 150)" 2="$(value 60)" Method=0.5
  for f in 0 49; do
    reference emboss "clip-$((f + 1)).png" 150,50,60,1 want.raw
    frame $f out.raw $w $h >got.raw
    same "melt kestil_emboss frame $f" got.raw want.raw
  done

  # A keyframed centre: 0.2 on the first frame, 0.8 on the last (bytes 51 and 204), moving between.
  render -filter frei0r.kestil_hovane "0=0=0.2;49=0.8"
  reference hovane clip-1.png 51,127,100,200,127,10 want.raw
  frame 0 out.raw $w $h >got.raw
  same "melt keyframes, first frame" got.raw want.raw
  reference hovane clip-50.png 204,127,100,200,127,10 want.raw
  frame 49 out.raw $w $h >got.raw
  same "melt keyframes, last frame" got.raw want.raw
  reference hovane clip-26.png 51,127,100,200,127,10 first.raw
  reference hovane clip-26.png 204,127,100,200,127,10 last.raw
  frame 25 out.raw $w $h >got.raw
  if cmp -s got.raw first.raw || cmp -s got.raw last.raw; then
    echo "FAIL melt keyframes: the lens does not move between them"
    failures=$((failures + 1))
  else
    echo "ok   melt keyframes: the lens moves between them"
  fi

  # threads=2: MLT makes the instance half the height and calls it with both halves at once;
  # each half comes out as a picture of its own (on one core MLT keeps the whole frame).
  render -filter frei0r.kestil_hovane threads=2 0="$(value 90)"
  frame 0 out.raw $w $h >got.raw
  if [ "$(nproc)" -ge 2 ]; then
    : >want.raw
    for half in 0 1; do
      ffmpeg -nostdin -y -v error -i clip-1.png -vf "crop=$w:$((h / 2)):0:$((half * h / 2))" half.png
      reference hovane half.png 90,127,100,200,127,10 part.raw
      cat part.raw >>want.raw
      rm -f half.png
    done
  else
    reference hovane clip-1.png 90,127,100,200,127,10 want.raw
  fi
  same "melt threads=2: each strip a picture of its own" got.raw want.raw

  local line name bytes words
  for line in "${as_cases[@]}"; do
    read -r name bytes <<<"$line"
    params_file $name "$bytes" p.txt
    words=$("$kestil" info $name --as melt --params-file p.txt)
    # shellcheck disable=SC2086 # the words as a shell splits them
    render $words
    for f in 0 49; do
      reference $name "clip-$((f + 1)).png" "$bytes" want.raw
      frame $f out.raw $w $h >got.raw
      same "melt $words (kestil info --as melt) frame $f" got.raw want.raw
    done
  done
}

run_gstreamer() {
  need gst-launch-1.0 gst-inspect-1.0
  # A registry of its own, so that the filters under test are the ones found.
  export GST_REGISTRY=$work/registry.bin
  gst-inspect-1.0 frei0r-filter-kestil-bodrin >/dev/null ||
    { echo "FAIL: GStreamer does not find frei0r-filter-kestil-bodrin (gstreamer1.0-plugins-bad's frei0r bridge)"; exit 1; }
  local n=3 size w h
  for size in 176x144 175x97; do
    w=${size%x*} h=${size#*x}
    local caps="video/x-raw,format=BGRA,width=$w,height=$h"
    gst-launch-1.0 -q videotestsrc num-buffers=$n pattern=ball ! "$caps" ! filesink location=src.raw
    for i in $(seq 0 $((n - 1))); do
      frame $i src.raw $w $h | ffmpeg -y -v error -f rawvideo -pix_fmt bgra -s "$size" -i - "src-$i.png"
    done
    # Each: element, its properties (- for none), the bytes they stand for.
    local cases=(
      "frei0r-filter-kestil-bodrin by-x=$(value 77),size=$(value 150),curvatura=$(value 3) 77,127,150,200,127,3"
      "frei0r-filter-kestil-vantrel - 127,127,100,200,127,100,100"
      "frei0r-filter-kestil-emboss light=$(value 160),method=1 160,50,127,2"
    )
    local line element props bytes
    for line in "${cases[@]}"; do
      read -r element props bytes <<<"$line"
      props=${props//,/ }
      [ "$props" = - ] && props=""
      gst-launch-1.0 -q videotestsrc num-buffers=$n pattern=ball ! "$caps" ! \
        "$element" $props ! "$caps" ! filesink location=out.raw
      for i in $(seq 0 $((n - 1))); do
        reference "${element#frei0r-filter-kestil-}" "src-$i.png" "$bytes" want.raw
        frame $i out.raw $w $h >got.raw
        same "gstreamer $size $element $props frame $i" got.raw want.raw
      done
    done
    local name words
    for line in "${as_cases[@]}"; do
      read -r name bytes <<<"$line"
      params_file $name "$bytes" p.txt
      words=$("$kestil" info $name --as gstreamer --params-file p.txt)
      # shellcheck disable=SC2086 # the element and its properties as a shell splits them
      gst-launch-1.0 -q videotestsrc num-buffers=$n pattern=ball ! "$caps" ! $words ! "$caps" ! filesink location=out.raw
      for i in $(seq 0 $((n - 1))); do
        reference $name "src-$i.png" "$bytes" want.raw
        frame $i out.raw $w $h >got.raw
        same "gstreamer $size $words (kestil info --as gstreamer) frame $i" got.raw want.raw
      done
    done
  done
}

case $host in
  ffmpeg) run_ffmpeg ;;
  melt) run_melt ;;
  gstreamer) run_gstreamer ;;
  *) echo "usage: hosts.sh ffmpeg|melt|gstreamer FILTER_DIR KESTIL" >&2; exit 2 ;;
esac
if [ $failures -ne 0 ]; then
  echo "$failures comparisons failed"
  exit 1
fi
echo "all frames equal kestil render's"
