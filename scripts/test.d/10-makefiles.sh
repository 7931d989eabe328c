#!/usr/bin/env bash
# The Linux tree once more with the Unix Makefiles generator (preset `makefiles`,
# build/makefiles), always from scratch: Ninja sees every file of the build in one graph,
# while each folder's Makefile knows only the rules of its own targets, so a file made in one
# folder and read in another builds only through a dependency between their targets. One
# target that reads another folder's files (the resource tests read a plug-in's .res) is
# built alone first, then everything in parallel, then the whole test suite runs (about a
# second), as the same sources must pass whichever generator built them.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=$(nproc)
start=$(date +%s)
rm -rf build/makefiles
cmake --preset makefiles >/dev/null
cmake --build --preset makefiles -j "$jobs" --target kestil_resource_tests
cmake --build --preset makefiles -j "$jobs"
ctest --preset makefiles -j "$jobs"
echo "makefiles stage: $(( $(date +%s) - start )) s"
