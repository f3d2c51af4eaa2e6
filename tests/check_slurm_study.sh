#!/bin/bash
# examples/slurm/ on a real one-node Slurm cluster made for this run in a
# temporary folder: its own munge key and socket, its own ports, spool and
# state folders, no systemd. Submits a user-style study function
# (tests/user_study/feeder_study.m) as a job array of 4 tasks and the merge
# job, waits for them within a bound, and checks that the merged result equals
# one single-process run of the same cases (isequal, the time taken aside);
# then runs one slice again alone (STUDY_TASKS) and checks the new merge.
#
# The script runs as a child subreaper (tests/subreaper.cpp), so every process
# it starts, and every process those leave behind, stays among its
# descendants: also a job's process that escapes with setsid and a cleared
# environment, which a probe job leaves on purpose and the script must find.
# Every daemon is stopped by its process id when the script ends, also when it
# fails or is interrupted; the script fails, naming them, if any other
# descendant is still running then, and ends them.
#
# Usage: check_slurm_study.sh SUBREAPER MODULE_FOLDER|PACKAGE [CASES]
#   SUBREAPER      the subreaper program (tests/subreaper.cpp, built)
#   MODULE_FOLDER  the Octave module with the study functions beside it; or
#   PACKAGE        the Octave package's tarball: installed with pkg install
#                  -local into a fresh HOME, its own slurm/ scripts run with
#                  FEEDERSWEEP_PATH unset and no build tree, as a user who
#                  installed the package alone
set -euo pipefail
if [ -z "${FEEDERSWEEP_SLURM_TEST_REAPS:-}" ]; then
  export FEEDERSWEEP_SLURM_TEST_REAPS=1
  exec "$1" "$0" "$@"
fi
PATH="$PATH:/usr/sbin:/sbin"
root="$(cd "$(dirname "$0")/.." && pwd)"
moduleFolder="$(realpath "$2")"
cases="${3:-40000}"
tasks=4
startTimeout=30  # s, for the daemons to start and the node to come up
jobTimeout=120   # s, for the array and the merge job to end

for program in munged slurmctld slurmd sbatch scontrol sinfo scancel octave-cli; do
  command -v "$program" >/dev/null || { echo "FAIL: $program is not installed (tools/install-deps installs it)"; exit 1; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/feedersweep-slurm.XXXXXX")"
daemons=()
controllerUp=""
finished=""

# The running descendants of this shell, into the array found. Bash builtins
# only, so the scan starts no process of its own.
descendants() {
  local stat line pid rest node
  local -A parentOf=()
  found=()
  for stat in /proc/[0-9]*/stat; do
    { read -r line < "$stat"; } 2>/dev/null || continue
    pid="${line%% *}"
    rest="${line##*) }"  # after the command's name, which may hold spaces
    [ "${rest%% *}" != Z ] || continue
    rest="${rest#* }"
    parentOf[$pid]="${rest%% *}"
  done
  for pid in "${!parentOf[@]}"; do
    node="${parentOf[$pid]}"
    while [ -n "$node" ] && [ "$node" -gt 1 ]; do
      [ "$node" = "$$" ] && { found+=("$pid"); break; }
      node="${parentOf[$node]:-}"
    done
  done
}

show_processes() {
  ps -o pid,ppid,sid,args -p "$(IFS=,; printf '%s' "$*")" || true
}

stop() {
  local status=$? pid waited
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
  descendants
  if [ ${#found[@]} -gt 0 ]; then
    echo "FAIL: still running after the test, now ended:"
    show_processes "${found[@]}"
    kill -KILL "${found[@]}" 2>/dev/null
    status=1
    sleep 0.2
    descendants
    [ ${#found[@]} -eq 0 ] || { echo "FAIL: could not end:"; show_processes "${found[@]}"; }
  fi
  rm -rf "$work"
  [ $status -eq 0 ] && [ -n "$finished" ] && echo "PASS: Slurm study, $SECONDS s in all"
  exit $status
}
trap stop EXIT
trap 'exit 130' INT TERM

start_daemon() {
  local name="$1"
  shift
  "$@" > "$work/$name.out" 2>&1 &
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

# --- The module: a folder, or the package installed for a user of its own -----
scripts="$root/examples/slurm"
loadModule="addpath('$moduleFolder');"
if [[ "$moduleFolder" == *.tar.gz ]]; then
  mkdir "$work/home"
  export HOME="$work/home" OMP_NUM_THREADS="${OMP_NUM_THREADS:-6}" CHECK_TARBALL="$moduleFolder"
  scripts="$(octave-cli --no-history --no-init-file --eval "
    pkg('install', '-local', getenv('CHECK_TARBALL'));
    found = pkg('list', 'feedersweep');
    printf('%s\n', fullfile(found{1}.dir, 'slurm'));" </dev/null | tail -n 1)"
  loadModule="pkg load feedersweep;"
  moduleFolder=""
  echo "installed the package; its scripts in $scripts"
fi

# --- The study --------------------------------------------------------------
job_field() { scontrol show job "$1" -o 2>/dev/null | tr ' ' '\n' | sed -n "s/^$2=//p" | head -1; }
job_ended() {
  local state
  state="$(job_field "$1" JobState)"
  case "$state" in
    COMPLETED) return 0 ;;
    PENDING) [ "$(job_field "$1" Reason)" != "DependencyNeverSatisfied" ] && return 1 ;;
    RUNNING | CONFIGURING | COMPLETING) return 1 ;;
  esac
  echo "FAIL: job $1 ended $state ($(job_field "$1" Reason))"
  exit 1
}
# Submits the study's tasks $1 (as --array takes them) and its merge job, and
# waits for both.
run_study() {
  local jobs array merge started=$SECONDS
  jobs="$(FEEDERSWEEP_PATH="$moduleFolder" STUDY_PATH="$root/tests/user_study" STUDY_RESULTS="$work/results" \
          STUDY_TASKS="$1" "$scripts/submit.sh" "$tasks" feeder_study "$cases" \
          -- --cpus-per-task=2 --time=00:05:00)"
  array="${jobs%% *}"
  merge="${jobs##* }"
  echo "submitted tasks $1: array $array, merge job $merge"
  # The slices' CPUs are not the merge job's.
  [ "$(job_field "$merge" NumCPUs)" = 1 ] || { echo "FAIL: the merge job has $(job_field "$merge" NumCPUs) CPUs"; exit 1; }
  wait_for "the array and the merge job to complete" "$jobTimeout" job_ended "$merge"
  echo "array and merge job done in $((SECONDS - started)) s"
  cat "$work/results/merge.log"
}
merged_equals_one_run() {
  octave-cli --no-history --no-init-file --eval "
    $loadModule
    addpath('$root/tests/user_study');
    whole = feeder_study($cases);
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
}
run_study "1-$tasks"
merged_equals_one_run

# --- A lost slice run again, as the README says ---------------------------------
rm "$work/results/slice-3-of-$tasks.mat" "$work/results/merged.mat"
run_study 3
merged_equals_one_run

# --- A process that escapes its job is found ----------------------------------
# Its own session, no environment, no file of the job open: only its
# ancestry ties it to this test.
probe="$(sbatch --parsable --output="$work/probe.log" \
               --wrap 'setsid env -i sleep 301 </dev/null >/dev/null 2>&1 & echo started')"
wait_for "the probe job to complete" "$startTimeout" job_ended "$probe"
escaped=()
for ((waited = 0; waited < 50 && ${#escaped[@]} == 0; waited++)); do
  descendants
  for pid in "${found[@]}"; do
    [ "$(tr '\0' ' ' < "/proc/$pid/cmdline" 2>/dev/null)" = "sleep 301 " ] && escaped+=("$pid")
  done
  [ ${#escaped[@]} -gt 0 ] || sleep 0.1
done
[ ${#escaped[@]} -eq 1 ] || { echo "FAIL: the probe job's escaped sleep was not found among the test's processes"; exit 1; }
kill -KILL "${escaped[0]}"
echo "found the probe job's escaped process (pid ${escaped[0]}) and ended it"
finished=yes
