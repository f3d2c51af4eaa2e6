#!/bin/bash
# Task k of a job array of K tasks (sbatch --array=1-K, see submit.sh): solves
# slice k of K of the hosting-capacity study in Octave, on the task's CPUs,
# and saves it as slice-k-of-K.mat (MATLAB's v7 format) in STUDY_RESULTS.
#SBATCH --job-name=hosting-capacity
#SBATCH --cpus-per-task=2
#SBATCH --time=00:30:00
set -euo pipefail
octave-cli --no-history --no-init-file --eval "
  addpath('$FEEDERSWEEP_PATH', '$FEEDERSWEEP_EXAMPLES', '$FEEDERSWEEP_EXAMPLES/slurm');
  hosting_capacity_slice($SLURM_ARRAY_TASK_ID, $SLURM_ARRAY_TASK_COUNT, $STUDY_CASES, ${SLURM_CPUS_PER_TASK:-1}, '$STUDY_RESULTS')"
