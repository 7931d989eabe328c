#!/usr/bin/env bash
# The native MLT module in melt: its filters are found and described, and every frame melt
# renders through one is byte for byte what `kestil render` makes of the same picture with the
# bytes its properties stand for: by name, keyframed, on several workers at once; bad values,
# tiny frames and other image formats give a defined result and a line in MLT's log.
#   melt_module.sh MODULE.so DATA_DIR KESTIL KDENLIVE_DIR
# MLT finds the module through a repository folder of its own (links to the system's modules
# and this one), so nothing of the system is touched.
set -euo pipefail
module=$1 data=$2 kestil=$3 kdenlive=$4
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/kestil-mlt-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0
source "$here/../support/hostcheck.sh"
need melt ffmpeg pkg-config "$kestil"
[ -f "$module" ] || { echo "FAIL: $module is missing"; exit 1; }

system_modules=$(pkg-config --variable=moduledir mlt-framework-7)
system_data=$(pkg-config --variable=mltdatadir mlt-framework-7)
mkdir repo mltdata
ln -s "$system_modules"/*.so repo/
ln -s "$module" repo/
ln -s "$system_data"/* mltdata/
ln -s "$data/kestil" mltdata/kestil
export MLT_REPOSITORY=$work/repo MLT_DATA=$work/mltdata

# Every filter is found, and describes each of its properties.
for name in vantrel sperrow bodrin thessal hovane emboss; do
  if ! melt -query "filter=kestil.$name" >query.txt 2>&1 || ! grep -q "identifier: kestil.$name" query.txt; then
    echo "FAIL melt -query filter=kestil.$name: $(head -3 query.txt)"
    failures=$((failures + 1))
  else
    echo "ok   melt -query filter=kestil.$name"
  fi
done
grep -q 'identifier: sensitivy' <(melt -query filter=kestil.emboss 2>&1) || { echo "FAIL emboss's sensitivy is not described"; failures=$((failures + 1)); }

# Kdenlive's descriptions name the filter and only properties it describes, each with the
# filter's own default in the filter's own units (Kdenlive writes a description's default into
# the project as it stands; the rectangle, which the filter leaves unset, is Kdenlive's).
need xmllint python3
for name in vantrel sperrow bodrin thessal hovane emboss; do
  xml=$kdenlive/kestil_native_$name.xml
  melt -query "filter=kestil.$name" 2>/dev/null >query.txt
  sed -n 's/^ *- identifier: //p' query.txt | sort >described.txt
  awk '/^ *- identifier:/ { id = $3 } /^ +default:/ { d = $2; gsub(/"/, "", d); print id "=" d }' query.txt | sort >defaults.txt
  xmllint --xpath '//parameter/@name' "$xml" 2>/dev/null | sed 's/ *name="\([^"]*\)"/\1\n/g' | sed '/^$/d' | sort >named.txt
  python3 -c 'import sys, xml.etree.ElementTree as T
for p in T.parse(sys.argv[1]).iter("parameter"):
    if p.get("type") != "animatedrect": print(p.get("name") + "=" + p.get("default"))' "$xml" | sort >given.txt
  if [ "$(xmllint --xpath 'string(/effect/@tag)' "$xml" 2>/dev/null)" != "kestil.$name" ] || [ ! -s named.txt ] ||
    [ -n "$(comm -23 named.txt described.txt)" ]; then
    echo "FAIL $xml: tag or parameters the filter does not describe: $(comm -23 named.txt described.txt | tr '\n' ' ')"
    failures=$((failures + 1))
  elif [ -n "$(comm -23 given.txt defaults.txt)" ]; then
    echo "FAIL $xml: defaults other than the filter's: $(comm -23 given.txt defaults.txt | tr '\n' ' ')"
    failures=$((failures + 1))
  else
    echo "ok   $xml names kestil.$name's $(wc -l <named.txt) properties, with their defaults"
  fi
done

w=320 h=240 n=50
melt_profile $w $h
ffmpeg -nostdin -y -v error -f lavfi -i "testsrc2=size=${w}x$h:rate=25" -frames:v $n -c:v ffv1 -pix_fmt bgra clip.mkv
ffmpeg -nostdin -y -v error -i clip.mkv "clip-%d.png"  # clip-1.png is frame 0
# render MELT-ARGS...: out.raw, the frames as BGRA; melt's log in melt.err.
render() {
  melt -profile profile clip.mkv "$@" -consumer avformat:out.nut vcodec=rawvideo pix_fmt=bgra an=1 2>melt.err
  ffmpeg -nostdin -y -v error -i out.nut -f rawvideo -pix_fmt bgra - >out.raw
}
# check WHAT PLUGIN BYTES FRAME...: those frames of out.raw against kestil render.
check() {
  local what=$1 plugin=$2 bytes=$3 f
  shift 3
  for f in "$@"; do
    reference "$plugin" "clip-$((f + 1)).png" "$bytes" want.raw
    frame "$f" out.raw $w $h >got.raw
    same "$what, frame $f" got.raw want.raw
  done
}
# logged WHAT TEXT: melt's log holds TEXT.
logged() {
  if grep -q "$2" melt.err; then echo "ok   $1 is logged"; else echo "FAIL $1: no \"$2\" in the log: $(head -3 melt.err)"; failures=$((failures + 1)); fi
}

# Each effect at its defaults and at bytes given by name, over real_time=-1 (one worker).
cases=(
  "vantrel - -"
  "vantrel by_x=90,by_y=170,size=60,dioptry=230,proportion=80,curvatura=200,cubatura=40 90,170,60,230,80,200,40"
  "sperrow - -"
  "sperrow by_x=150,by_y=110,size=70,dioptry=180,curvatura=30,height=220 150,110,70,180,30,220"
  "bodrin by_x=77,by_y=153,size=90,dioptry=230,proportion=60,curvatura=5 77,153,90,230,60,5"
  "thessal - -"
  "hovane - -"
  "hovane by_x=77,by_y=200,size=120 77,200,120,200,127,10"
  "emboss - -"
  "emboss light=180,ambient=40,sensitivy=200,method=Bump 180,40,200,2"
  "emboss method=1 200,50,127,1"
)
for line in "${cases[@]}"; do
  read -r name props bytes <<<"$line"
  [ "$props" = - ] && props="" bytes=""
  render -filter "kestil.$name" ${props//,/ } real_time=-1
  check "melt kestil.$name ${props}" "$name" "$bytes" 0 $((n - 1))
done

# Keyframes: by_x 51 on the first frame, 204 on the last, linear between (frame 24: 125.94,
# the byte 126); on four workers at once, every frame as on one.
for rt in -1 -4; do
  render -filter kestil.hovane "by_x=0=51;49=204" real_time=$rt
  check "melt keyframes real_time=$rt" hovane 51,127,100,200,127,10 0
  check "melt keyframes real_time=$rt" hovane 126,127,100,200,127,10 24
  check "melt keyframes real_time=$rt" hovane 204,127,100,200,127,10 49
done

# A rectangle places a lens: centre on the pixel holding its centre (column ⌊x + w/2⌋, row
# ⌊y + h/2⌋ from the top), radius half its width; where that is what some bytes give, the frame
# is those bytes'. On 320x240: hovane By X 51, By Y 200, Size 60 give column 64, row 187 from
# the top, R 151; vantrel 90, 170, 60 give column 113, row 159, R 75. By X etc. yield to rect.
rects=(
  "hovane rect=-87,186,302,2 51,200,60,200,127,10"
  "hovane rect=-27.03125%,75%,94.375%,6.25% 51,200,60,200,127,10"
  "hovane rect=-87,186,302,2,by_x=0,size=10 51,200,60,200,127,10"
  "vantrel rect=38,158,150,2,dioptry=230,proportion=80,curvatura=200,cubatura=40 90,170,60,230,80,200,40"
)
for line in "${rects[@]}"; do
  read -r name props bytes <<<"$line"
  rect=${props%%,[a-z]*} rest=${props#"$rect"}
  render -filter "kestil.$name" "${rect//,/ }" ${rest//,/ } real_time=-1
  check "melt kestil.$name ${props}" "$name" "$bytes" 0 $((n - 1))
done

# Soft edges: off (0) is the effect itself. A feather blends the lens into the picture: where
# the lens leaves a pixel alone it stays so, every byte lies between the picture's and the
# lens's, some pixels are blends and the middle is the lens's. A rim line draws its colour.
render -filter kestil.hovane feather=0 rim_width=0 rim_color=0xff0000ff real_time=-1
check "melt feather=0 rim_width=0 (the effect)" hovane "" 0 $((n - 1))
soft() {  # soft WHAT LENS.raw OUT.raw SOURCE.raw COLOUR(hex bgra or -)
  python3 - "$@" <<'PY'
import sys
what, lens, out, src, colour = sys.argv[1:6]
L, O, S = (open(f, 'rb').read() for f in (lens, out, src))
blend = same = drawn = bad = 0
for i in range(0, len(S), 4):
    l, o, s = L[i:i+4], O[i:i+4], S[i:i+4]
    if colour != '-' and o == bytes.fromhex(colour) and l != o:
        drawn += 1
        continue
    if l == s:
        bad += o != s
    elif o == l:
        same += 1
    elif all(min(a, b) <= c <= max(a, b) for a, b, c in zip(l, s, o)):
        blend += 1
    else:
        bad += 1
ok = bad == 0 and blend > 0 and same > 0 and (colour == '-' or drawn > 0)
print(('ok   ' if ok else 'FAIL ') + f'{what}: {blend} pixels blended, {same} the lens\'s, {drawn} of the rim line, {bad} wrong')
sys.exit(0 if ok else 1)
PY
}
render -filter kestil.hovane "rect=100 60 140 120" proportion=90 real_time=-1
frame 0 out.raw $w $h >lens.raw
raw clip-1.png >source.raw
render -filter kestil.hovane "rect=100 60 140 120" proportion=90 feather=16 real_time=-1
frame 0 out.raw $w $h >got.raw
soft "melt feather=16" lens.raw got.raw source.raw - || failures=$((failures + 1))
render -filter kestil.hovane "rect=100 60 140 120" proportion=90 feather=16 rim_width=2 rim_color=0x00ff00ff real_time=-1
frame 0 out.raw $w $h >got.raw
soft "melt feather=16 rim_width=2 rim_color=green" lens.raw got.raw source.raw 00ff00ff || failures=$((failures + 1))
for bad in "feather=nan" "feather=-3" "rim_width=nan"; do
  render -filter kestil.hovane "$bad" real_time=-1
  check "melt $bad (no soft edge)" hovane "" 0
  logged "$bad" "is not a width"
done

# Bad values: held to 0 … 255 (a method to its last), NaN keeps the default; each logged.
render -filter kestil.hovane size=300 by_x=-20 real_time=-1
check "melt size=300 by_x=-20 (held)" hovane 0,127,255,200,127,10 0
logged "a value out of range" "out of range"
render -filter kestil.hovane by_x=nan real_time=-1
check "melt by_x=nan (the default)" hovane "" 0
logged "a value that is not a number" "not a number"
render -filter kestil.emboss method=7 real_time=-1
check "melt method=7 (held)" emboss 200,50,127,2 0
logged "a method out of range" "out of range"
render -filter kestil.emboss method=Shiny real_time=-1
check "melt method=Shiny (the default)" emboss "" 0
logged "a method of no name" "not a method"

# A rectangle of no size, or not a rectangle: the bytes place the lens; logged.
for rect in "10 10 0 20" "10 10 40 -5" "a b c d" "10 10" "nan 0 40 40"; do
  render -filter kestil.hovane "rect=$rect" real_time=-1
  check "melt rect=\"$rect\" (the bytes place it)" hovane "" 0
  logged "rect \"$rect\"" "has no size"
done

# Tiny frames: 1x1 and 2x2 come out as melt makes them without the filter (it turns frames of
# 3x3 and less into white itself); an image format other than rgba is converted by MLT.
for size in 1x1 2x2; do
  melt_profile "${size%x*}" "${size#*x}"
  melt -quiet -profile profile clip.mkv out=2 -consumer avformat:plain.nut vcodec=rawvideo pix_fmt=bgra an=1 2>/dev/null
  for props in "" "rect=0 0 1 1 feather=3 rim_width=1"; do
    melt -quiet -profile profile clip.mkv out=2 -filter kestil.hovane ${props:+"${props%% f*}" ${props#* 1 1 }} \
      -consumer avformat:lens.nut vcodec=rawvideo pix_fmt=bgra an=1 2>/dev/null
    ffmpeg -nostdin -y -v error -i plain.nut -f rawvideo -pix_fmt bgra plain.raw
    ffmpeg -nostdin -y -v error -i lens.nut -f rawvideo -pix_fmt bgra lens.raw
    same "melt $size frames ${props}" lens.raw plain.raw
  done
done
melt_profile $w $h
if melt -quiet -profile profile clip.mkv out=4 -filter kestil.emboss -consumer avformat:yuv.nut vcodec=rawvideo pix_fmt=yuv422p an=1 2>melt.err &&
  [ "$(ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames -of csv=p=0 yuv.nut)" = 5 ]; then
  echo "ok   melt to yuv422p: five frames"
else
  echo "FAIL melt to yuv422p: $(head -3 melt.err)"
  failures=$((failures + 1))
fi

if [ $failures -ne 0 ]; then
  echo "$failures checks failed"
  exit 1
fi
echo "all checks passed"
