#!/bin/bash
# The Slurm example (examples/slurm/) on a real one-node Slurm cluster made for
# this run in a temporary folder: its own munge key and socket, its own ports,
# spool and state folders, no systemd. Submits the hosting-capacity study as a
# job array of 4 tasks and the merge job, waits for them within a bound, and
# checks that the merged result equals one single-process study of the same
# cases (isequal, the time taken aside).
#
# Every daemon is started here and stopped by its process id when the script
# ends, also when it fails or is interrupted; the processes they start (job
# steps and the jobs' Octave processes) carry a marker in their environment, by
# which any left over are found and stopped. The script fails if anything of
# this run is still running at its end.
#
# Usage: check_slurm_study.sh MODULE_FOLDER [CASES]
#   MODULE_FOLDER  the Octave module with the study functions beside it
set -euo pipefail
PATH="$PATH:/usr/sbin:/sbin"
root="$(cd "$(dirname "$0")/.." && pwd)"
moduleFolder="$(realpath "$1")"
cases="${2:-40000}"
tasks=4
startTimeout=30  # s, for the daemons to start and the node to come up
jobTimeout=120   # s, for the array and the merge job to end

for program in munged slurmctld slurmd sbatch scontrol sinfo scancel octave-cli; do
  command -v "$program" >/dev/null || { echo "FAIL: $program is not installed (tools/install-deps installs it)"; exit 1; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/feedersweep-slurm.XXXXXX")"
marker="FEEDERSWEEP_SLURM_RUN=$work"
daemons=()
controllerUp=""

# Processes whose environment holds this run's marker, other than this shell.
marked_processes() {
  local environ pid
  for environ in /proc/[0-9]*/environ; do
    pid="${environ#/proc/}"
    pid="${pid%/environ}"
    [ "$pid" != "$$" ] || continue
    { tr '\0' '\n' < "$environ"; } 2>/dev/null | grep -qxF "$marker" && echo "$pid"
  done
  return 0
}

stop() {
  local status=$? pid left waited
  trap - EXIT INT TERM
  set +e
  if [ $status -ne 0 ]; then
    for log in "$work"/*.out "$work"/*.log "$work"/results/*.log; do
      [ -f "$log" ] && { echo "--- $log"; tail -n 20 "$log"; }
    done
  fi
  [ -n "$controllerUp" ] && scancel --quiet --user="$(id -un)" 2>/dev/null
  for ((index = ${#daemons[@]} - 1; index >= 0; index--)); do
    pid="${daemons[index]}"
    kill -TERM "$pid" 2>/dev/null
    for ((waited = 0; waited < 50; waited++)); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  for pid in $(marked_processes); do
    kill -KILL "$pid" 2>/dev/null
  done
  sleep 0.2
  left="$(marked_processes)"
  if [ -n "$left" ]; then
    echo "FAIL: still running after the test:"
    ps -o pid,args -p $left
    status=1
  fi
  rm -rf "$work"
  exit $status
}
trap stop EXIT
trap 'exit 130' INT TERM

start_daemon() {
  local name="$1"
  shift
  env "$marker" "$@" > "$work/$name.out" 2>&1 &
  daemons+=("$!")
}

# A port nothing listens on, from a range above the ones services use.
free_port() {
  local port
  while true; do
    port=$((20000 + RANDOM % 30000))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return; }
  done
}

wait_for() {
  local what="$1" seconds="$2" waited
  shift 2
  for ((waited = 0; waited < seconds * 10; waited++)); do
    "$@" && return 0
    sleep 0.1
  done
  echo "FAIL: $what within $seconds s"
  exit 1
}

# --- munge ------------------------------------------------------------------
dd if=/dev/urandom of="$work/munge.key" bs=1024 count=1 status=none
chmod 400 "$work/munge.key"
socket="$work/munge.socket"
start_daemon munged munged --foreground --force --socket="$socket" --key-file="$work/munge.key" \
  --pid-file="$work/munged.pid" --log-file="$work/munged.log" --seed-file="$work/munged.seed"
wait_for "munged to open its socket" "$startTimeout" test -S "$socket"

# --- Slurm ------------------------------------------------------------------
host="$(hostname -s)"
user="$(id -un)"
mkdir -p "$work/state" "$work/spool" "$work/results"
export SLURM_CONF="$work/slurm.conf"
cat > "$SLURM_CONF" <<EOF
ClusterName=feedersweep-test
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$(free_port)
SlurmdPort=$(free_port)
SlurmUser=$user
SlurmdUser=$user
AuthType=auth/munge
AuthInfo=socket=$socket
CredType=cred/munge
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
MpiDefault=none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
AccountingStorageType=accounting_storage/none
JobAcctGatherType=jobacct_gather/none
JobCompType=jobcomp/none
ReturnToService=2
NodeName=$host NodeAddr=127.0.0.1 CPUs=$(nproc) State=UNKNOWN
PartitionName=test Nodes=$host Default=YES MaxTime=INFINITE State=UP
EOF
start_daemon slurmctld slurmctld -D -f "$SLURM_CONF"
controller_answers() { scontrol ping 2>/dev/null | grep -q 'is UP'; }
wait_for "slurmctld to answer" "$startTimeout" controller_answers
controllerUp=yes
start_daemon slurmd slurmd -D -f "$SLURM_CONF" -N "$host"
node_idle() { [ "$(sinfo -h -N -o %T 2>/dev/null)" = "idle" ]; }
wait_for "the node to come up idle" "$startTimeout" node_idle
echo "one-node cluster up after $SECONDS s"

# --- The study --------------------------------------------------------------
started=$SECONDS
jobs="$(env "$marker" FEEDERSWEEP_PATH="$moduleFolder" STUDY_CASES="$cases" STUDY_RESULTS="$work/results" \
        "$root/examples/slurm/submit.sh" "$tasks" --cpus-per-task=1 --time=00:05:00)"
array="${jobs%% *}"
merge="${jobs##* }"
echo "submitted: array $array, merge job $merge"
job_field() { scontrol show job "$1" -o 2>/dev/null | tr ' ' '\n' | sed -n "s/^$2=//p" | head -1; }
merge_ended() {
  local state
  state="$(job_field "$merge" JobState)"
  case "$state" in
    COMPLETED) return 0 ;;
    PENDING) [ "$(job_field "$merge" Reason)" != "DependencyNeverSatisfied" ] && return 1 ;;
    RUNNING | CONFIGURING | COMPLETING) return 1 ;;
  esac
  echo "FAIL: merge job $merge ended $state ($(job_field "$merge" Reason))"
  exit 1
}
wait_for "the array and the merge job to complete" "$jobTimeout" merge_ended
echo "array and merge job done in $((SECONDS - started)) s"
cat "$work/results/merge.log"

# --- Merged equals one run ----------------------------------------------------
octave-cli --no-history --no-init-file --eval "
  addpath('$moduleFolder', '$root/examples');
  whole = hosting_capacity_study($cases);
  merged = load('$work/results/merged.mat');
  slices = dir('$work/results/slice-*-of-$tasks.mat');
  if numel(slices) ~= $tasks
    error('slurm_study:slices', 'found %d slice files, expected $tasks', numel(slices));
  end
  if ~isequal(rmfield(merged.r, 'elapsed'), rmfield(whole, 'elapsed'))
    error('slurm_study:differs', 'the merged result differs from one run of the same cases');
  end
  fprintf('merged result of %d slices equals one run of %d cases\n', numel(slices), diff(whole.cases) + 1);" \
  </dev/null
echo "PASS: Slurm study, $SECONDS s in all"
