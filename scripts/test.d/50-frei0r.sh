#!/usr/bin/env bash
# The frei0r filters under ThreadSanitizer: many instances updated from many threads at once,
# one instance called from several threads at once (MLT's "threads"), each instance's own row
# threads. A tree of its own (preset tsan, build/tsan) with only the filters and their harness.
# JOBS sets the build's parallelism (default: the cores).
set -euo pipefail
cd "$(dirname "$0")/../.."
tree=build/tsan
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "${JOBS:-$(nproc)}"
echo "== frei0r filters under ThreadSanitizer"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "$tree/bin/kestil_frei0r_tests" --gtest_filter='*Frei0rFrames.*'
