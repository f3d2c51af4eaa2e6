#!/bin/bash
# Ctrl-C during a study, as at Octave's prompt: an interactive octave-cli reads
# commands from a pipe and runs a study with 'Output'; it gets SIGINT
#   while solving: a second into a million cases on one thread (about ten
#     seconds), which must stop at the next chunk, within a few seconds;
#   while solving a plan in one call of the engine: half a second into
#     four million cases on one thread (a few seconds), which must stop
#     after the piece of 20,000 cases it is solving;
#   while saving: once the save's temporary file exists, in a study keeping
#     its outputs (some 300 MB to save).
# Either way Octave must return to its prompt, the variable the study was to
# be assigned to must keep its old value, and the results folder must hold
# no temporary file: nothing at all, or, if the interrupt came only once the
# file was renamed, the run's whole result under its name.
#
# Usage: check_study_interrupt.sh MODULE_FOLDER
set -euo pipefail
moduleFolder="$(realpath "$1")"
root="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/feedersweep-interrupt.XXXXXX")"
octavePid=""
stop() {
  local status=$?
  [ -n "$octavePid" ] && kill -KILL "$octavePid" 2>/dev/null && wait "$octavePid" 2>/dev/null
  [ $status -ne 0 ] && [ -f "$work/out" ] && { echo "--- Octave's output"; cat "$work/out"; }
  rm -rf "$work"
  exit $status
}
trap stop EXIT

wait_for() {
  local what="$1" seconds="$2" waited
  shift 2
  for ((waited = 0; waited < seconds * 20; waited++)); do
    "$@" && return 0
    sleep 0.05
  done
  echo "FAIL: no $what within $seconds s"
  exit 1
}
said() { grep -qF "$1" "$work/out"; }
saving() { [ -n "$(find "$work/results" -name '*partial*' -type f)" ]; }

mkdir "$work/results"
mkfifo "$work/commands"
octave-cli --no-history --no-init-file --interactive < "$work/commands" > "$work/out" 2>&1 &
octavePid=$!
exec 7> "$work/commands"
cat >&7 <<EOF
addpath('$moduleFolder', '$root/examples');
feeder = sample_feeder();
loadsOf = @(first, count) feeder.peakLoad * feeder.yearLevel(mod(first - 1:first + count - 2, 8760) + 1);
[~, ~, plan] = feedersweep_cases(feeder.peakLoad, 'Profile', feeder.yearLevel, 'Cycle', true, 'Spread', [0.9 1.1]);
feedersweep_study(feeder.Z, loadsOf, 12660 * ones(35, 1), 100, 'ChunkSize', 20000, 'Threads', 1);
disp('ready')
EOF
wait_for "ready from Octave" 60 said ready

failures=0
cases=(
  # what            the study's cases and options                                     interrupt when
  "while solving|1e6, 'ChunkSize', 20000, 'Threads', 1|sleep 1"
  "while solving|4e6, 'ChunkSize', 20000, 'Threads', 1|sleep 0.5|plan"
  "while saving|200000, 'Keep', {'S', 'V', 'I'}|wait_for \"temporary file of the save\" 60 saving"
)
for c in "${!cases[@]}"; do
  IFS='|' read -r what study when loads <<< "${cases[c]}"
  echo "r = 'kept'; started = tic; r = feedersweep_study(feeder.Z, ${loads:-loadsOf}, 12660 * ones(35, 1), $study, 'Output', '$work/results/r.mat'); disp('study ended')" >&7
  eval "$when"
  kill -INT "$octavePid"
  echo "fprintf('case $c back at the prompt after %.2f s, r is %s\n', toc(started), class(r)); disp(r)" >&7
  wait_for "prompt from Octave" 60 said "case $c back at the prompt"
  line="$(grep -F "case $c back at the prompt" "$work/out")"
  echo "$what: $line"
  after="$(sed -n "/case $c back at the prompt/,\$p" "$work/out")"
  echo "$after" | grep -qxF "kept" || { echo "FAIL $what: r does not keep its old value"; failures=$((failures + 1)); }
  left="$(ls -A "$work/results")"
  if [ "$left" = "r.mat" ]; then
    echo "disp(load('$work/results/r.mat').r.cases); disp('loaded case $c')" >&7
    wait_for "load from Octave" 60 said "loaded case $c"
    echo "$what: interrupted after the rename, the whole result saved"
    rm "$work/results/r.mat"
  elif [ -n "$left" ]; then
    echo "FAIL $what: the interrupted study left: $left"; failures=$((failures + 1))
  fi
  if [ "$what" = "while solving" ]; then
    grep -qF "study ended" "$work/out" && { echo "FAIL $what: the study ran to its end"; failures=$((failures + 1)); }
    [ -z "$left" ] || { echo "FAIL $what: a file was saved"; failures=$((failures + 1)); }
    # Stopping waits for the running chunk of 20,000 cases, a fraction of a second.
    seconds="$(echo "$line" | sed -n 's/.* after \([0-9.]*\) s.*/\1/p')"
    awk -v s="$seconds" 'BEGIN { exit !(s < 4) }' || { echo "FAIL: stopped only after $seconds s"; failures=$((failures + 1)); }
  fi
done
echo "exit" >&7
exec 7>&-
wait "$octavePid"
octavePid=""
[ "$failures" -eq 0 ] || exit 1
echo "PASS: an interrupted study assigned nothing and left no file but a whole result"
