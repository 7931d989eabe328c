#!/usr/bin/env bash
# Fuzzes every plug-in through xFilter for about a minute: a clang-14 tree with libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer in build/fuzz, started from the seed corpus
# in tests/fuzz/corpus. Fails on any crash, sanitizer report or broken check.
# FUZZ_SECONDS sets the run's length (default 60).
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${FUZZ_SECONDS:-60}
tree=build/fuzz
cmake -S . -B "$tree" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DKESTIL_SANITIZE=ON -DKESTIL_FUZZ=ON -DKESTIL_BENCH=OFF >/dev/null
cmake --build "$tree" --target kestil_fuzz -j "$(nproc)"

# New inputs go to a scratch corpus in the tree; the seeds in the repository stay as they are.
work="$tree/corpus" artifacts="$tree/artifacts"
mkdir -p "$work" "$artifacts"
echo "== fuzz: ${seconds} s over $(ls tests/fuzz/corpus | wc -l) seeds"
"$tree/bin/kestil_fuzz" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 -max_len=1024 \
  -print_final_stats=1 -artifact_prefix="$artifacts/" "$work" tests/fuzz/corpus
