#!/usr/bin/env bash
# The Linux tree once more with the Unix Makefiles generator (preset `makefiles`,
# build/makefiles), always from scratch: Ninja sees every file of the build in one graph,
# while each folder's Makefile knows only the rules of its own targets, so a file made in one
# folder and read in another builds only through a dependency between their targets. One
# target that reads another folder's files (the resource tests read a plug-in's .res) is
# built alone first, then everything in parallel, then the test suite runs, as the same
# sources must pass whichever generator built them. The editors themselves (Kdenlive, Shotcut,
# OBS Studio: label `editor`) run in the release tree only: they test what the editor makes of
# the build's files, which no generator changes.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=$(nproc)
start=$(date +%s)
rm -rf build/makefiles
cmake --preset makefiles >/dev/null
cmake --build --preset makefiles -j "$jobs" --target kestil_resource_tests
cmake --build --preset makefiles -j "$jobs"
ctest --preset makefiles -j "$jobs" -LE editor
echo "makefiles stage: $(( $(date +%s) - start )) s"
