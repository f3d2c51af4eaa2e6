#!/bin/bash
# The study engine's goals, measured in one run, in turns, each way in an
# Octave process of its own (bench/study_engine.m): the million-case Monte
# Carlo of a year with 1-3 solar units per case by feedersweep_study given
# its plan, against one direct five-output call of feedersweep on the same
# cases made beforehand, on all threads and on one; with 2 units per case,
# the study and the case making (loadsOf in chunks) against the study
# functions of commit REV (default 11a7b23) on the same module.
#   bench/study_engine.sh [ROUNDS [REV]]
# With "engine", the whole study of 1-3 units per case (after a warm-up
# study in the same process) on one thread and on
# all, this tree against commit REV's own build (bench/module_at.sh: its
# modules, its engine and its study functions), in alternating turns, then
# each side's median and the ratio of REV's median time to this tree's:
#   bench/study_engine.sh engine REV [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
module=build/linux/octave
[ -f "$module/feedersweep_engine.oct" ] || { echo "build the preset linux first" >&2; exit 1; }
run() { octave-cli --no-history --no-init-file bench/study_engine.m "$module" "$@" </dev/null; }
echo "$(nproc) hardware threads, $(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -1), $(date -u +%Y-%m-%d)"

if [ "${1:-}" = engine ]; then
  revision="${2:?usage: bench/study_engine.sh engine REV [ROUNDS]}"
  rounds="${3:-5}"
  otherModule="$(dirname "$(bench/module_at.sh "$revision")")/octave"
  [ -f "$otherModule/feedersweep_engine.oct" ] || { echo "$revision's build has no engine oct-file" >&2; exit 1; }
  times="$(mktemp "${TMPDIR:-/tmp}/feedersweep-study-turns.XXXXXX")"
  trap 'rm -f "$times"' EXIT
  for ((round = 1; round <= rounds; round++)); do
    echo "round $round"
    for threads in 1 0; do
      # Which side goes first alternates, so neither always meets a warmer machine.
      sides=(here "$revision")
      [ $((round % 2)) -eq 0 ] && sides=("$revision" here)
      for side in "${sides[@]}"; do
        if [ "$side" = here ]; then
          line="$(run warm "$threads" 1-3)"
        else
          line="$(module="$otherModule" FEEDERSWEEP_STUDY_LABEL="of $revision" run warm "$threads" 1-3)"
        fi
        echo "  $side: $line"
        echo "$side $threads $(sed -n -E 's/.* ([0-9.]+) s  RSS.*/\1/p' <<<"$line")" >>"$times"
      done
    done
  done
  median() { awk -v side="$1" -v threads="$2" '$1 == side && $2 == threads { print $3 }' "$times" | sort -g |
             awk '{ t[NR] = $1 } END { print NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2 }'; }
  for threads in 1 0; do
    here="$(median here "$threads")"
    there="$(median "$revision" "$threads")"
    awk -v here="$here" -v there="$there" -v threads="$threads" -v other="$revision" 'BEGIN {
      printf "threads %s: median %.3f s here, %.3f s at %s: %.2fx its speed\n", threads == 0 ? "all" : threads,
             here, there, other, there / here }'
  done
  exit 0
fi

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
old() { FEEDERSWEEP_STUDY_FOLDER="$older" FEEDERSWEEP_STUDY_LABEL="of $revision" run "$@"; }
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
