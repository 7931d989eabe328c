#!/usr/bin/env bash
# Runs a host command over a copy of the plug-in folder (the plug-ins and the libraries beside
# them) in which one plug-in is broken, once for each way of breaking it, and expects the
# command to fail and name that plug-in's file. The untouched copy must pass first, so that a
# failure is the broken plug-in's doing.
#   broken_plugin.sh PLUGIN_DIR SUPPORT_LIBRARY WORK_DIR COMMAND ARGS...
# Every {} among ARGS stands for the copied folder. SUPPORT_LIBRARY serves as a library that
# loads but has no xFilter.
set -uo pipefail
plugins=$1 support=$2 work=$3
shift 3
passed=0 failed=0
# way of breaking it, plug-in
for scenario in "intact -" "truncated bodrin" "missing hovane" "no-xFilter emboss"; do
  read -r how victim <<<"$scenario"
  dir=$work/$how
  rm -rf "$dir" && mkdir -p "$dir" || exit 2
  cp "$plugins"/*.prm "$dir"/ || exit 2
  cp "$plugins"/*.so "$plugins"/*.dll "$dir"/ 2>/dev/null
  case $how in
    truncated) truncate -s 100 "$dir/$victim.prm" ;;
    missing) rm "$dir/$victim.prm" ;;
    no-xFilter) cp "$support" "$dir/$victim.prm" ;;
  esac
  args=()
  for a in "$@"; do args+=("${a//\{\}/$dir}"); done
  output=$("${args[@]}" 2>&1)
  status=$?
  if [ "$how" = intact ]; then
    if [ "$status" -ne 0 ]; then
      echo "BROKEN PLUG-IN TEST: the intact copy fails already (exit status $status):"
      echo "$output"
      exit 1
    fi
  elif [ "$status" -ne 0 ] && grep -q "$victim\.prm" <<<"$output"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "BROKEN PLUG-IN NOT REPORTED: $victim.prm $how: exit status $status, output:"
    echo "$output"
  fi
done
rm -rf "$work"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
