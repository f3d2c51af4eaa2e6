#!/bin/bash
# examples/slurm/ for someone who installed the Octave package and nothing
# else: HOME a fresh folder, `pkg install -local` of the tarball, no build
# tree and FEEDERSWEEP_PATH unset. The package's own slurm/local.sh runs a
# user-style study (tests/user_study/feeder_study.m) in 2 processes and
# merges it, which must equal one run, feedersweep_summary's text its
# summary.txt; `lookfor feedersweep` finds the
# module; the package's examples folder holds the sample feeder.
#
# Usage: check_package_slices.sh OCTAVE_CLI PACKAGE_TARBALL [CASES]
set -euo pipefail
octave="$1"
tarball="$(realpath "$2")"
cases="${3:-6000}"
root="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/feedersweep-package-slices.XXXXXX")"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; for log in "$work"/run/results/*.log "$work"/*.out; do [ -f "$log" ] && { echo "--- $log"; tail -n 20 "$log"; }; done; exit 1; }
mkdir "$work/home" "$work/run"
# pkg runs make with as many jobs as OMP_NUM_THREADS allows; the machine is
# shared.
export OMP_NUM_THREADS="${OMP_NUM_THREADS:-6}" HOME="$work/home" CHECK_TARBALL="$tarball"
unset FEEDERSWEEP_PATH
installed="$("$octave" --no-history --no-init-file --eval "
  pkg('install', '-local', getenv('CHECK_TARBALL'));
  found = pkg('list', 'feedersweep');
  printf('%s\n', found{1}.dir);" </dev/null | tail -n 1)"
[ -x "$installed/slurm/local.sh" ] || fail "the package holds no slurm/local.sh in $installed"

cd "$work/run"
STUDY_PATH="$root/tests/user_study" STUDY_THREADS=1 STUDY_SUMMARY=feedersweep_summary \
  "$installed/slurm/local.sh" 2 feeder_study "$cases" > "$work/study.out" 2>&1 || fail "the package's local.sh exited $?"
grep -q "^Study of cases 1\.\.$cases " results/summary.txt || fail "summary.txt is not feedersweep_summary's text"
"$octave" --no-history --no-init-file --eval "
  pkg load feedersweep
  addpath('$root/tests/user_study');
  whole = feeder_study($cases);
  merged = load('$work/run/results/merged.mat');
  if ~isequal(rmfield(merged.r, 'elapsed'), rmfield(whole, 'elapsed'))
    error('package_slices:differs', 'the merged result differs from one run of the same cases');
  end
  found = evalc('lookfor feedersweep');
  if isempty(regexp(found, '(^|\n)feedersweep +FEEDERSWEEP +Load flow', 'once'))
    error('package_slices:lookfor', 'lookfor feedersweep does not find the module:\n%s', found);
  end
  addpath(fullfile('$installed', 'examples'));
  feeder = sample_feeder();
  printf('merged result of 2 processes equals one run; lookfor finds the module; the sample feeder of %d branches\n', numel(feeder.Z));" \
  </dev/null || fail "the installed package's results"
echo "PASS: the slice scripts from the installed package alone"
