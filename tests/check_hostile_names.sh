#!/bin/bash
# examples/slurm/ where every name a user gives holds what a shell or Octave's
# parser would act on: spaces, both quotes, $VARIABLE, a newline, ";" and
# command substitutions, $(...) and `...`, that would leave files named x, y,
# z and w in the folder a shell ran them in or in HOME. The results folder,
# the module's and the study's folders, the current folder, HOME and TMPDIR
# are all named so: local.sh must run, merge (merge_slices) and write the
# summary, giving exactly one run's result; an example's picture
# (save_picture, whose print Octave hands to ghostscript through a shell)
# must be saved there. Values that would be read as
# code, a summary function's name or a thread count, are refused before
# anything runs; so is a results folder sbatch would read fields of. No such
# file may appear anywhere, nothing may stay in TMPDIR.
#
# Usage: check_hostile_names.sh MODULE_FOLDER
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
moduleFolder="$(realpath "$1")"
work="$(mktemp -d "${TMPDIR:-/tmp}/feedersweep-names.XXXXXX")"
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; for log in "$work"/*/*.log "$work"/*.out; do [ -f "$log" ] && { echo "--- $log"; tail -n 8 "$log"; }; done; failures=$((failures + 1)); }

hostile='sp ace '"'"'q'"'"' "dq" $HOME $(touch x) $(cd;touch y) `cd;touch z`; touch w'$'\n''new line'
home="$work/home $hostile"
tmp="$work/tmp $hostile"
here="$work/here $hostile"
results="$work/results $hostile"
mkdir "$home" "$tmp" "$here"
cp -R "$moduleFolder" "$work/module $hostile"
cp -R "$root/tests/user_study" "$work/study $hostile"
export HOME="$home" TMPDIR="$tmp" FEEDERSWEEP_PATH="$work/module $hostile" STUDY_PATH="$work/study $hostile"
export STUDY_THREADS=1
cd "$here"

cases=3000
echo "=== local.sh, 2 slices, merged with a summary"
if STUDY_RESULTS="$results" STUDY_SUMMARY=feeder_summary "$root/examples/slurm/local.sh" 2 feeder_study "$cases" \
     > "$work/local.out" 2>&1; then
  CHECK_RESULTS="$results" octave-cli --no-history --no-init-file --eval "
    addpath(getenv('FEEDERSWEEP_PATH'), getenv('STUDY_PATH'));
    whole = feeder_study($cases);
    merged = load(fullfile(getenv('CHECK_RESULTS'), 'merged.mat'));
    summary = fileread(fullfile(getenv('CHECK_RESULTS'), 'summary.txt'));
    if ~isequal(rmfield(merged.r, 'elapsed'), rmfield(whole, 'elapsed')) || ~strcmp(summary, feeder_summary(whole))
      error('check:differs', 'the merged result or its summary differs from one run');
    end" </dev/null > "$work/compare.out" 2>&1 || fail "the merged result in \"$results\""
  left="$(cd "$results" && ls -A | grep -Ev '^(slice-[12]-of-2\.mat|slice-[12]\.log|merged\.mat|merge\.log|summary\.txt)$' || true)"
  [ -z "$left" ] || fail "beside the results: $left"
else
  fail "local.sh in hostile folders exited non-zero"
fi

echo "=== an example's picture saved there"
CHECK_PICTURE="$results/picture $hostile.png" timeout 60 octave-cli --no-history --no-init-file --eval "
  addpath('$root/examples');
  figureHandle = figure('visible', 'off');
  plot(1:3);
  save_picture(figureHandle, getenv('CHECK_PICTURE'));" </dev/null > "$work/picture.out" 2>&1 \
  && [ -s "$results/picture $hostile.png" ] || fail "save_picture into \"$results\""
rm -f "$results/picture $hostile.png"

echo "=== values read as code, refused"
refused=(
  # what | the setting | the script and its arguments | its output or log holds
  "a summary name|STUDY_SUMMARY=x');system('touch x');%|local.sh 1 feeder_study 10|STUDY_SUMMARY must be a function name"
  "a thread count|STUDY_THREADS=1);system('touch x');%|local.sh 1 feeder_study 10|is not a whole number"
  "sbatch's % fields|STUDY_RESULTS=$work/%j|submit.sh 1 feeder_study 10|sbatch would read the %"
)
for entry in "${refused[@]}"; do
  IFS='|' read -r what setting command expected <<< "$entry"
  read -r -a argv <<< "$command"
  status=0
  env STUDY_RESULTS="$results refused" "$setting" "$root/examples/slurm/${argv[0]}" "${argv[@]:1}" \
    > "$work/refused.out" 2>&1 || status=$?
  if [ "$status" -eq 0 ] || ! { cat "$work/refused.out"; cat "$results refused"/*.log 2>/dev/null || true; } | grep -qF "$expected"; then
    fail "$what: exit $status, no \"$expected\""
  else
    echo "ok   $what: refused"
  fi
done

ran="$(find "$work" \( -name x -o -name y -o -name z -o -name w \) -print 2>/dev/null)"
[ -z "$ran" ] || fail "a name was run as code: $ran"
[ -z "$(ls -A "$tmp")" ] || fail "left in TMPDIR: $(ls -A "$tmp")"
[ "$failures" -eq 0 ] || exit 1
echo "PASS: hostile names through examples/slurm/"
