#!/bin/bash
# Ctrl-C during a study, as at Octave's prompt: an interactive octave-cli reads
# commands from a pipe, starts a study of a million cases on one thread (about
# ten seconds), and gets SIGINT a second into it. The study must stop at the
# next chunk (within a few seconds, not when the million are done), Octave must
# return to its prompt, the variable the study was to be assigned to must keep
# its old value, and the study's 'Output' file must not exist, under its name
# or any other.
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

wait_for_text() {
  local text="$1" seconds="$2" waited
  for ((waited = 0; waited < seconds * 10; waited++)); do
    grep -qF "$text" "$work/out" && return 0
    sleep 0.1
  done
  echo "FAIL: no \"$text\" from Octave within $seconds s"
  exit 1
}

mkdir "$work/results"
mkfifo "$work/commands"
octave-cli --no-history --no-init-file --interactive < "$work/commands" > "$work/out" 2>&1 &
octavePid=$!
exec 7> "$work/commands"
cat >&7 <<EOF
addpath('$moduleFolder', '$root/examples');
feeder = sample_feeder();
loadsOf = @(first, count) feeder.peakLoad * feeder.yearLevel(mod(first - 1:first + count - 2, 8760) + 1);
r = 'kept';
feedersweep_study(feeder.Z, loadsOf, 12660 * ones(35, 1), 100, 'ChunkSize', 20000, 'Threads', 1);
disp('ready')
EOF
wait_for_text ready 60
echo "started = tic; r = feedersweep_study(feeder.Z, loadsOf, 12660 * ones(35, 1), 1e6, 'ChunkSize', 20000, 'Threads', 1, 'Output', '$work/results/r.mat'); disp('study ended')" >&7
sleep 1
kill -INT "$octavePid"
echo "fprintf('back at the prompt after %.2f s, r is %s\n', toc(started), class(r)); disp(r)" >&7
wait_for_text "back at the prompt" 30
echo "exit" >&7
exec 7>&-
wait "$octavePid"
octavePid=""

line="$(grep -F "back at the prompt" "$work/out")"
echo "$line"
seconds="$(echo "$line" | sed -n 's/.* after \([0-9.]*\) s.*/\1/p')"
failures=0
grep -qF "study ended" "$work/out" && { echo "FAIL: the study ran to its end"; failures=$((failures + 1)); }
grep -qxF "kept" "$work/out" || { echo "FAIL: r does not keep its old value"; failures=$((failures + 1)); }
left="$(ls -A "$work/results")"
[ -z "$left" ] || { echo "FAIL: the interrupted study left files: $left"; failures=$((failures + 1)); }
# Stopping waits for the running chunk of 20,000 cases, a fraction of a second.
awk -v s="$seconds" 'BEGIN { exit !(s < 4) }' || { echo "FAIL: stopped only after $seconds s"; failures=$((failures + 1)); }
[ "$failures" -eq 0 ] || exit 1
echo "PASS: the interrupted study stopped at a chunk boundary, assigned nothing and saved no file"
