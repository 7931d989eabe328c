#!/usr/bin/env bash
# The frei0r filters under ThreadSanitizer: many instances updated from many threads at once,
# one instance called from several threads at once (MLT's "threads"), each instance's own row
# threads. A tree of its own in build/tsan-frei0r with only the filters and their harness.
# JOBS sets the build's parallelism (default: the cores).
set -euo pipefail
cd "$(dirname "$0")/../.."
tree=build/tsan-frei0r
cmake -S . -B "$tree" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
  -DCMAKE_C_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_MODULE_LINKER_FLAGS=-fsanitize=thread \
  -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread -DKESTIL_BENCH=OFF >/dev/null
cmake --build "$tree" --target kestil_frei0r_tests -j "${JOBS:-$(nproc)}"
echo "== frei0r filters under ThreadSanitizer"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "$tree/bin/kestil_frei0r_tests" --gtest_filter='*Frei0rFrames.*'
