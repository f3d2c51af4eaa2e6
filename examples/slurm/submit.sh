#!/bin/bash
# Submits the hosting-capacity study (examples/study_hosting_capacity.m) to
# Slurm: a job array of K tasks, task k solving slice k of K, and a merge job
# that starts once every task has succeeded. Prints the two job ids.
#   examples/slurm/submit.sh [K] [sbatch options for both jobs ...]
# Environment:
#   FEEDERSWEEP_PATH  folder of the module and the study functions
#                     (default: build/linux/octave of this source tree)
#   STUDY_CASES       cases of the study (default 1000000)
#   STUDY_RESULTS     folder for the slices, the logs, merged.mat and
#                     summary.txt (default: ./results); on a cluster, a
#                     folder every node sees
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
tasks="${1:-4}"
shift || true
export FEEDERSWEEP_EXAMPLES="$(dirname "$here")"
export FEEDERSWEEP_PATH="$(realpath -m "${FEEDERSWEEP_PATH:-$(dirname "$FEEDERSWEEP_EXAMPLES")/build/linux/octave}")"
export STUDY_CASES="${STUDY_CASES:-1000000}"
export STUDY_RESULTS="$(realpath -m "${STUDY_RESULTS:-results}")"
mkdir -p "$STUDY_RESULTS"
array=$(sbatch --parsable --array=1-"$tasks" --output="$STUDY_RESULTS/slice-%a.log" "$@" "$here/study_slices.sh")
merge=$(sbatch --parsable --dependency=afterok:"${array%%;*}" --output="$STUDY_RESULTS/merge.log" "$@" \
               "$here/study_merge.sh")
echo "$array $merge"
