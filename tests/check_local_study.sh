#!/bin/bash
# examples/slurm/local.sh on this machine, as its README shows it: a
# user-style study function (tests/user_study/feeder_study.m) in 3
# processes, merged, must equal one single-process run of the same cases
# (isequal, the time taken aside); a study whose slices fail must exit
# non-zero, name them, and leave no merged.mat.
#
# Usage: check_local_study.sh MODULE_FOLDER [CASES]
#   MODULE_FOLDER  the Octave module with the study functions beside it
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
moduleFolder="$(realpath "$1")"
cases="${2:-30000}"
work="$(mktemp -d "${TMPDIR:-/tmp}/feedersweep-local.XXXXXX")"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; for log in "$work"/*/*.log "$work"/*.out; do [ -f "$log" ] && { echo "--- $log"; tail -n 20 "$log"; }; done; exit 1; }
export FEEDERSWEEP_PATH="$moduleFolder" STUDY_PATH="$root/tests/user_study" STUDY_THREADS=1

cd "$work"
"$root/examples/slurm/local.sh" 3 feeder_study "$cases" > "$work/study.out" 2>&1 || fail "local.sh exited $?"
for k in 1 2 3; do [ -f "results/slice-$k-of-3.mat" ] || fail "no results/slice-$k-of-3.mat"; done
octave-cli --no-history --no-init-file --eval "
  addpath('$moduleFolder', '$root/tests/user_study');
  whole = feeder_study($cases);
  merged = load('$work/results/merged.mat');
  if ~isequal(rmfield(merged.r, 'elapsed'), rmfield(whole, 'elapsed'))
    error('local_study:differs', 'the merged result differs from one run of the same cases');
  end
  fprintf('merged result of 3 processes equals one run of %d cases\n', diff(whole.cases) + 1);" </dev/null \
  || fail "the merged result"

if STUDY_RESULTS="$work/failing" "$root/examples/slurm/local.sh" 2 feeder_study -1 > "$work/failing.out" 2>&1; then
  fail "a study of -1 cases: local.sh exited 0"
fi
grep -q "slices 1 2 of 2 failed" "$work/failing.out" || fail "the failing slices are not named"
[ ! -e "$work/failing/merged.mat" ] || fail "a failed study left merged.mat"
echo "PASS: local study in 3 processes"
