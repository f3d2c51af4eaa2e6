#!/bin/bash
# A million-case hosting-capacity study (examples/hosting_capacity_study.m)
# two ways, each in an Octave process of its own so that each shows its own
# peak resident memory: feedersweep_study making the cases chunk by chunk,
# and one direct call of feedersweep on all the cases made at once (with the
# same per-case figures computed from its outputs). With --chunks, the study
# again for each chunk size given, to choose the default.
#   bench/study_million.sh [--chunks SIZE ...]
set -euo pipefail
cd "$(dirname "$0")/.."
module=build/linux/octave
[ -f "$module/feedersweep.mex" ] || { echo "build the preset linux first" >&2; exit 1; }
run() { octave-cli --no-history --no-init-file bench/study_million.m "$module" "$@" </dev/null; }
echo "$(nproc) hardware threads, $(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -1), $(date -u +%Y-%m-%d)"
if [ "${1:-}" = "--chunks" ]; then
  shift
  for size in "$@"; do
    run study "$size"
  done
  exit 0
fi
run study
run direct
