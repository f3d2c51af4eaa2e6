#!/bin/bash
# Slice k of K of the study, in Octave on the task's CPUs: a task of the job
# array submit.sh submits (k the task's index, K from STUDY_SLICES), or run by
# local.sh as slice.sh k K. Saves slice-k-of-K.mat in STUDY_RESULTS (see
# run_slice.m).
# The #SBATCH lines are the defaults of every task; submit.sh's sbatch
# options override them.
#SBATCH --job-name=feedersweep-slice
#SBATCH --cpus-per-task=2
#SBATCH --time=01:00:00
set -euo pipefail
k="${1:-${SLURM_ARRAY_TASK_ID:?not a task of a job array}}"
K="${2:-${STUDY_SLICES:?no STUDY_SLICES: submit with submit.sh}}"
threads="${STUDY_THREADS:-${SLURM_CPUS_PER_TASK:-1}}"
for number in "$k" "$K" "$threads"; do
  [[ "$number" =~ ^[0-9]+$ ]] || { echo "slice.sh: \"$number\" is not a whole number (k, K, STUDY_THREADS)" >&2; exit 2; }
done
# Names reach Octave through its environment, never inside its code; the
# study's arguments are MATLAB expressions by design.
exec octave-cli --no-history --no-init-file --eval "
  addpath(getenv('FEEDERSWEEP_PATH'), getenv('FEEDERSWEEP_SLURM'), getenv('STUDY_PATH'));
  run_slice(getenv('STUDY_RESULTS'), $k, $K, $threads, getenv('STUDY_FUNCTION'), {$STUDY_ARGUMENTS});" </dev/null
