#!/bin/bash
# Saving a study's result on a disk that fills: Octave's save reports no
# failed write and leaves a short file, which must never be renamed into
# place. Each case below writes into a folder that is, where this process may
# mount one, a small tmpfs of its own (in a mount namespace of its own, so
# nothing stays mounted whatever ends the script), and else a folder under a
# file-size limit (ulimit -f, with SIGXFSZ ignored, so writes fail as on a
# full disk). Every case must fail with feedersweep:study:outputFailed (or,
# through the slice scripts, exit non-zero naming it), give the system's
# reason, and leave the folder holding exactly what it held before (an older
# result of the same name untouched): no short result, no temporary file.
# On the tmpfs, build_feedersweep into it too (feedersweep:build:output).
#
# Usage: check_full_disk.sh MODULE_FOLDER
set -euo pipefail
# FEEDERSWEEP_FULL_DISK_LIMIT=1 takes the file-size limit where a tmpfs could
# be mounted too.
if [ -z "${FEEDERSWEEP_FULL_DISK_NAMESPACE:-}${FEEDERSWEEP_FULL_DISK_LIMIT:-}" ] && [ "$(id -u)" = 0 ] \
   && unshare --mount --propagation private true 2>/dev/null; then
  export FEEDERSWEEP_FULL_DISK_NAMESPACE=1
  exec unshare --mount --propagation private "$0" "$@"
fi
root="$(cd "$(dirname "$0")/.." && pwd)"
moduleFolder="$(realpath "$1")"
work="$(mktemp -d "${TMPDIR:-/tmp}/feedersweep-full-disk.XXXXXX")"
disk="$work/disk"
trap 'umount "$disk" 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir "$disk"
room_kib=600   # the disk: less than any result saved below, more than the slices' logs
if [ -n "${FEEDERSWEEP_FULL_DISK_NAMESPACE:-}" ] && mount -t tmpfs -o size=${room_kib}k tmpfs "$disk"; then
  echo "a tmpfs of $room_kib KiB"
  limited() { "$@"; }
else
  echo "a file-size limit of $room_kib KiB in place of a full disk"
  limited() { (ulimit -f "${limit_kib:-$room_kib}"; trap '' XFSZ; "$@"); }
fi
export FEEDERSWEEP_PATH="$moduleFolder" STUDY_PATH="$root/tests/user_study" STUDY_THREADS=1
export CHECK_DISK="$disk" CHECK_WORK="$work"
octave_run() {
  octave-cli --no-history --no-init-file --eval "addpath(getenv('FEEDERSWEEP_PATH'), getenv('STUDY_PATH'), '$root/examples/slurm');
    try, $1; catch failure, fprintf(2, '%s: %s\n', failure.identifier, failure.message); exit(1); end" </dev/null
}

# Slices of a study too large for the disk, made on an ordinary one, and the
# whole study with a kept output: a result of about 2 MB.
octave_run "
  for k = 1:2
    feeder_study(4000, 'Slice', [k 2], 'Output', fullfile(getenv('CHECK_WORK'), sprintf('slice-%d-of-2.mat', k)));
  end
  r = feeder_study(4000, 'Keep', {'V'});
  save('-v7', fullfile(getenv('CHECK_WORK'), 'large.mat'), 'r');" > "$work/setup.out" 2>&1 \
  || { cat "$work/setup.out"; exit 1; }
slice_kib=$(( ($(stat -c %s "$work/slice-1-of-2.mat") + $(stat -c %s "$work/slice-2-of-2.mat")) / 1024 ))

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# What the disk holds but the slices' logs, which local.sh writes there.
holding() { (cd "$disk" && ls -lA --time-style=+%s.%N | sed 1d | grep -v '\.log$' || true); }
# One case: its name, what it puts on the disk first, what its output must
# hold, the command.
check_case() {
  local name="$1" before="$2" expected="$3" listing after status=0
  shift 3
  find "$disk" -mindepth 1 -delete
  eval "$before"
  listing="$(holding)"
  limited "$@" > "$work/case.out" 2>&1 || status=$?
  if [ "$status" -eq 0 ]; then
    fail "$name: reported success"
  elif ! grep -Eq "$expected" "$work/case.out"; then
    fail "$name: no /$expected/ in its output:"; tail -n 5 "$work/case.out"
  else
    echo "ok   $name: $(grep -Eo "$expected" "$work/case.out" | head -1)"
  fi
  after="$(holding)"
  [ "$after" = "$listing" ] || { fail "$name: the disk held before:"; echo "$listing"; echo "and after:"; echo "$after"; }
}

reason="outputFailed: .*(no space left on the device, ENOSPC|beyond the largest file this process may write, EFBIG)"
study="feeder_study(4000, 'Keep', {'V'}, 'Output', fullfile(getenv('CHECK_DISK'), 'r.mat'))"
merge="feedersweep_merge(fullfile(getenv('CHECK_WORK'), 'large.mat'), 'Output', fullfile(getenv('CHECK_DISK'), 'merged.mat'))"
older='cp "$work/slice-1-of-2.mat" "$disk/r.mat"'
# The merge of slices in a folder on the disk, where the merged result does
# not fit beside them: on the tmpfs the rest of it is filled, under the limit
# each slice fits and the merged result, as large as both, does not.
slices='cp "$work"/slice-*-of-2.mat "$disk/"'
if mountpoint -q "$disk" 2>/dev/null; then
  slices="$slices; head -c \$(( (room_kib - slice_kib - 16) * 1024 )) /dev/zero > \"\$disk/fill\" 2>/dev/null || true"
fi

check_case "a study's Output"                    ""        "$reason" octave_run "$study"
check_case "a study's Output over an older file" "$older"  "$reason" octave_run "$study"
check_case "feedersweep_merge's Output"          ""        "$reason" octave_run "$merge"
limit_kib=$((slice_kib * 3 / 4)) check_case "merge_slices beside its slices" "$slices" "$reason" \
  octave_run "merge_slices(getenv('CHECK_DISK'), 2)"
check_case "local.sh into the disk"              ""        "slices 1 2 of 2 failed" \
  env STUDY_RESULTS="$disk" "$root/examples/slurm/local.sh" 2 feeder_study 4000 "'Keep'" "{'V'}"
# The slices fill the one disk their logs are on: a slice's message can
# find the disk still full of the other's temporary file, but the slice that
# fails last finds both removed, so at least one log says why.
grep -qs "could not be saved as" "$disk"/slice-1.log "$disk"/slice-2.log ||
  fail "local.sh: no slice's log says why: $(tail -n 3 "$disk"/slice-*.log)"
if mountpoint -q "$disk" 2>/dev/null; then
  # The module built into the disk, filled but for less than the module;
  # under a file-size limit the compiler's own objects would fail first.
  check_case "build_feedersweep into the disk" "head -c \$(( (room_kib - 32) * 1024 )) /dev/zero > \"\$disk/fill\"" \
    "feedersweep:build:output: .*could not write all of" octave_run "addpath('$root/matlab'); build_feedersweep(getenv('CHECK_DISK'))"
fi
[ "$failures" -eq 0 ] || exit 1
echo "PASS: no save on a full disk reported success or left a file"
