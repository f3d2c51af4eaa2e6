#!/bin/bash
# The study engine's goals, measured in one run, in turns, each way in an
# Octave process of its own (bench/study_engine.m): the million-case Monte
# Carlo of a year with 1-3 solar units per case by feedersweep_study given
# its plan, against one direct five-output call of feedersweep on the same
# cases made beforehand, on all threads and on one; with 2 units per case,
# the study and the case making (loadsOf in chunks) against the study
# functions of commit REV (default 11a7b23) on the same module.
#   bench/study_engine.sh [ROUNDS [REV]]
set -euo pipefail
cd "$(dirname "$0")/.."
module=build/linux/octave
[ -f "$module/feedersweep_engine.oct" ] || { echo "build the preset linux first" >&2; exit 1; }
rounds="${1:-3}"
revision="${2:-11a7b23}"
older="$(mktemp -d "${TMPDIR:-/tmp}/feedersweep-study-older.XXXXXX")"
trap 'rm -rf "$older"' EXIT
for file in $(git ls-tree --name-only "$revision" matlab/ | grep '/feedersweep_[a-z]*\.m$'); do
  git show "$revision:$file" > "$older/$(basename "$file")"
done
mkdir "$older/private"
for file in $(git ls-tree --name-only "$revision" matlab/private/); do
  git show "$revision:$file" > "$older/private/$(basename "$file")"
done
run() { octave-cli --no-history --no-init-file bench/study_engine.m "$module" "$@" </dev/null; }
old() { FEEDERSWEEP_STUDY_FOLDER="$older" FEEDERSWEEP_STUDY_LABEL="of $revision" run "$@"; }
echo "$(nproc) hardware threads, $(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -1), $(date -u +%Y-%m-%d)"
for ((round = 1; round <= rounds; round++)); do
  echo "round $round"
  for threads in 0 1; do
    run study "$threads" 1-3
    run direct "$threads" 1-3
  done
  run study 0 2
  old study 0 2
  run cases 0 2
  run cases 1 2
  old cases 0 2
done
