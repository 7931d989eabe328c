# Shotcut 22.12 under Xvfb for the tests that drive it (sourced with $here, $module, $data, $qml
# and $kestil set): it makes the test's work folder and goes into it ($work, removed at exit
# with every process in $pids), sets failures=0 and sources hostcheck.sh.
# Shotcut finds filter panels only in share/shotcut/qml/filters beside the folder its program
# lies in (the link resolved), so it runs as a copy of the program in a prefix of its own, whose
# share/shotcut links to the system's folders plus the Kestil panels; MLT gets a module folder
# of links with Kestil's module; settings go to a home of its own. Nothing of the system is
# touched. The main window opens at 0,0 in its default size, so the panel's places are fixed.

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

need shotcut melt ffmpeg xdotool Xvfb pkg-config "$kestil"
[ -f "$module" ] || { echo "FAIL: $module is missing"; exit 1; }
[ -f "$qml/kestil_hovane/meta.qml" ] || { echo "FAIL: $qml holds no Kestil panels"; exit 1; }

mkdir repo mltdata home
ln -s "$(pkg-config --variable=moduledir mlt-framework-7)"/*.so repo/
ln -s "$module" repo/
ln -s "$(pkg-config --variable=mltdatadir mlt-framework-7)"/* mltdata/
ln -s "$data/kestil" mltdata/kestil
system_share=$(dirname "$(dirname "$(readlink -f "$(command -v shotcut)")")")/share/shotcut
mkdir -p prefix/bin prefix/share/shotcut/qml/filters
cp "$(readlink -f "$(command -v shotcut)")" prefix/bin/shotcut
for f in "$system_share"/*; do [ "${f##*/}" = qml ] || ln -s "$f" prefix/share/shotcut/; done
for f in "$system_share"/qml/*; do [ "${f##*/}" = filters ] || ln -s "$f" prefix/share/shotcut/qml/; done
ln -s "$system_share"/qml/filters/* prefix/share/shotcut/qml/filters/
ln -s "$qml"/kestil_* prefix/share/shotcut/qml/filters/
export HOME=$PWD/home XDG_CONFIG_HOME=$PWD/home/.config XDG_DATA_HOME=$PWD/home/.local/share
export XDG_RUNTIME_DIR=$PWD/home MLT_REPOSITORY=$PWD/repo MLT_DATA=$PWD/mltdata
# Debian 12's Shotcut 22.12 on its Qt 5.15.8 draws no item of a filter's monitor overlay
# (Shotcut's own rectangles and grid as well as ours): the overlay is drawn over the video in
# the monitor's scene with a depth test that hides it. Without a depth buffer Qt Quick draws
# the scene in order, and the overlay shows.
export QSG_NO_DEPTH_BUFFER=1

# wait_for SECONDS WHAT COMMAND...: until COMMAND succeeds, or the test fails.
wait_for() {
  local limit=$1 what=$2
  shift 2
  for _ in $(seq $((limit * 4))); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.25
  done
  echo "FAIL: Shotcut: no $what after ${limit}s: $(grep -i -E 'error|kestil' shotcut.log | tail -3)"
  exit 1
}

# start_shotcut CLIP: a display of its own (Xvfb picks a free number and says which), and
# Shotcut on it with CLIP open in its player, its filters read.
start_shotcut() {
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>display >xvfb.log 2>&1 &
  pids+=($!)
  for _ in $(seq 80); do [ -s display ] && break; sleep 0.25; done
  [ -s display ] || { echo "FAIL: Xvfb did not start: $(head -3 xvfb.log)"; exit 1; }
  export DISPLAY=:$(head -1 display)
  prefix/bin/shotcut --noupgrade "$1" >shotcut.log 2>&1 &
  pids+=($!)
  wait_for 60 "window" xdotool search --onlyvisible --name "Shotcut"
  wait_for 30 "Kestil filters in its list" grep -q 'added filter "Kestil Hovane"' shotcut.log
  sleep 3  # the main window lays itself out
}

# click X Y [BUTTON [PAUSE]]: a click at window coordinates.
click() { xdotool mousemove "$1" "$2" click "${3:-1}"; sleep "${4:-1}"; }

# add_filter SEARCH: the one filter the search lists added to the clip, its panel shown.
add_filter() {
  click 103 398 1 2  # the Filters tab of the left dock
  click 21 368 1 2   # its + (add a filter)
  xdotool type --delay 40 "$1"
  sleep 1.5
  click 102 207 1 3  # the first filter listed
}

# save_project FILE: Ctrl+S, FILE typed into the file dialog.
save_project() {
  xdotool key ctrl+s
  sleep 2.5
  xdotool type "$1"
  xdotool key Return
  wait_for 20 "saved project" test -s "$1"
  sleep 1
}
