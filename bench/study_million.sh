#!/bin/bash
# A million-case hosting-capacity study (examples/hosting_capacity_study.m)
# two ways, each in an Octave process of its own so that each shows its own
# peak resident memory: feedersweep_study making the cases chunk by chunk,
# and one direct call of feedersweep on all the cases made at once (with the
# same per-case figures computed from its outputs). With --chunks, the study
# again for each chunk size given, to choose the default. With --against REV,
# the study of this tree and the study functions of commit REV (on the same
# module), ROUNDS times each, alternating, so that both are measured in one
# run on one machine's load. With --mex first, all of it by the Linux MEX
# deliverable through the forwarding libraries (build/linux/octave-mexa64)
# instead of the oct-file (build/linux/octave).
#   bench/study_million.sh [--mex] [--chunks SIZE ... | --against REV [ROUNDS]]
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
if [ "${1:-}" = "--against" ]; then
  revision="$2"
  rounds="${3:-3}"
  older="$(mktemp -d "${TMPDIR:-/tmp}/feedersweep-study-older.XXXXXX")"
  trap 'rm -rf "$older"' EXIT
  for file in $(git ls-tree --name-only "$revision" matlab/ | grep '/feedersweep_[a-z]*\.m$'); do
    git show "$revision:$file" > "$older/$(basename "$file")"
  done
  mkdir "$older/private"
  for file in $(git ls-tree --name-only "$revision" matlab/private/); do
    git show "$revision:$file" > "$older/private/$(basename "$file")"
  done
  for ((round = 1; round <= rounds; round++)); do
    FEEDERSWEEP_STUDY_FOLDER="$older" FEEDERSWEEP_STUDY_LABEL="study of $revision" run study
    run study
  done
  exit 0
fi
run study
run direct
