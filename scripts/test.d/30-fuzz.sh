#!/usr/bin/env bash
# Fuzzes for about a minute in all, in a clang-14 tree with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer (preset fuzz, build/fuzz): every plug-in through xFilter
# (kestil_fuzz, from the seeds in tests/fuzz/corpus), then each of kestil's parsers (see
# tests/fuzz/CMakeLists.txt) from its seeds. Fails on any crash, sanitizer report or broken
# check.
# FUZZ_SECONDS sets the whole run's length (default 60): the plug-ins get 40 % of it and at
# least 25 s, the clip path (kestil_fuzz_clip, a whole render per input) 15 % and at least 5 s,
# the parsers share the rest, at least 2 s each. FUZZ_JOBS caps the build's jobs.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${FUZZ_SECONDS:-60}
tree=build/fuzz
# The parser targets hand each input to kestil's readers as a file in $TMPDIR; a target that
# crashes cannot remove it, so they work in a folder of the tree.
export TMPDIR="$PWD/$tree/tmp"
mkdir -p "$TMPDIR"
parsers=(png params pe elf res)
# The preset fuzz builds every fuzz target and the seeds made from the build's outputs.
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${FUZZ_JOBS:-$(nproc)}"

effects=$(( seconds * 40 / 100 ))
(( effects < 25 )) && effects=25
clip=$(( seconds * 15 / 100 ))
(( clip < 5 )) && clip=5
each=$(( (seconds - effects - clip) / ${#parsers[@]} ))
(( each < 2 )) && each=2

# New inputs go to scratch corpora in the tree; the seeds in the repository stay as they are.
artifacts="$tree/artifacts"
mkdir -p "$tree/corpus" "$artifacts"
echo "== fuzz: plug-ins ${effects} s over $(ls tests/fuzz/corpus | wc -l) seeds"
"$tree/bin/kestil_fuzz" -max_total_time="$effects" -timeout=30 -rss_limit_mb=4096 -max_len=1024 \
  -print_final_stats=1 -artifact_prefix="$artifacts/" "$tree/corpus" tests/fuzz/corpus
source scripts/fuzz-targets.sh
for name in "${parsers[@]}" clip; do
  [[ $name == clip ]] && each=$clip
  echo "== fuzz: $name ${each} s"
  mkdir -p "$tree/corpus-$name"
  "$tree/bin/kestil_fuzz_$name" -max_total_time="$each" $(fuzz_options "$name") -print_final_stats=1 \
    -artifact_prefix="$artifacts/$name-" "$tree/corpus-$name" $(fuzz_seeds "$name" "$tree")
done
