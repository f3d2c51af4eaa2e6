#!/bin/bash
# Submits a study to Slurm: a job array of K tasks, task k solving slice k of
# K (slice.sh), and a merge job that starts once every task has succeeded
# (merge.sh). Prints the two job ids.
#   examples/slurm/submit.sh K STUDY [ARGUMENT ...] [-- SBATCH_OPTION ...]
#     STUDY     a study function: STUDY(ARGUMENT..., 'Slice', [k K], 'Threads', t)
#               returns slice k's result (see README.md)
#     ARGUMENT  MATLAB expressions the function gets first (1e6, 'winter')
#     SBATCH_OPTION  options of sbatch for both jobs (--partition=batch)
# Environment:
#   STUDY_PATH        the folders of the study function, separated by ":"
#                     (default: the current folder)
#   STUDY_RESULTS     the folder for the slices, the logs and merged.mat
#                     (default: ./results); on a cluster, one every node sees
#   STUDY_SUMMARY     a function of the merged r returning text for
#                     summary.txt (default: none)
#   STUDY_TASKS       the tasks to submit, as sbatch --array takes them
#                     (default: 1-K); "5,9" runs slices 5 and 9 of K again,
#                     and a merge job after them
#   FEEDERSWEEP_PATH  the folder of the module and the study functions
#                     (default: build/linux/octave of this source tree)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
usageTail=" [-- SBATCH_OPTION ...]"
source "$here/study_environment.sh"
# sbatch reads % in a log file's name as a field of the job (%a, %j).
if [[ "$STUDY_RESULTS" == *%* ]]; then
  echo "submit.sh: sbatch would read the % of STUDY_RESULTS \"$STUDY_RESULTS\" as a job field; name it without" >&2
  exit 2
fi
array=$(sbatch --parsable --array="${STUDY_TASKS:-1-$STUDY_SLICES}" --output="$STUDY_RESULTS/slice-%a.log" "${rest[@]}" \
               "$here/slice.sh")
merge=$(sbatch --parsable --dependency=afterok:"${array%%;*}" --output="$STUDY_RESULTS/merge.log" "${rest[@]}" \
               "$here/merge.sh")
echo "$array $merge"
