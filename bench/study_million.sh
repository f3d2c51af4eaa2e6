#!/bin/bash
# A million-case hosting-capacity study (examples/hosting_capacity_cases.m)
# two ways, each in an Octave process of its own so that each shows its own
# peak resident memory: feedersweep_study making the cases chunk by chunk,
# and one direct call of feedersweep on all the cases made at once (with the
# same per-case figures computed from its outputs). With --chunks, the study
# again for each chunk size given, to choose the default. With --mex, the
# same by the Linux MEX deliverable through the forwarding libraries
# (build/linux/octave-mexa64) instead of the oct-file (build/linux/octave).
#   bench/study_million.sh [--mex] [--chunks SIZE ...]
set -euo pipefail
cd "$(dirname "$0")/.."
module=build/linux/octave
if [ "${1:-}" = "--mex" ]; then
  shift
  module=build/linux/octave-mexa64
  export LD_LIBRARY_PATH="$PWD/$module${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
fi
[ -f "$module/feedersweep.oct" ] || [ -f "$module/feedersweep.mex" ] || { echo "build the preset linux first" >&2; exit 1; }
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
