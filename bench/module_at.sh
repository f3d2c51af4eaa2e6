#!/bin/bash
# Builds the Linux module of another commit, for racing it against this
# build with call_compare:
#   bench/module_at.sh REV        prints the path of REV's feedersweep.mexa64
# e7edf1e is the first plain build (one solver call per case, per-case
# vectors); 89471f6 the last one that solved into blocks of its own and
# copied the results into the outputs.
set -euo pipefail
cd "$(dirname "$0")/.."
rev="$(git rev-parse --short "${1:?usage: bench/module_at.sh REV}")"
tree="build/at-$rev/source"
if [ ! -d "$tree" ]; then
  mkdir -p "build/at-$rev"
  git worktree add --detach "$tree" "$rev" >/dev/null 2>&1
fi
# Older trees may lack presets; configure them directly, as their README did.
cmake -S "$tree" -B "build/at-$rev/build" -DCMAKE_BUILD_TYPE=Release -DFEEDERSWEEP_TESTS=OFF \
      -DFEEDERSWEEP_BENCH=OFF >/dev/null
cmake --build "build/at-$rev/build" -j "$(nproc)" >/dev/null
find "build/at-$rev/build" -name feedersweep.mexa64 -print -quit
