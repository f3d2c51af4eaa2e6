#!/bin/bash
# The merge job (sbatch --dependency=afterok on the array, see submit.sh):
# joins the K slices in STUDY_RESULTS into merged.mat and writes the study's
# summary to summary.txt and to the job's log.
#SBATCH --job-name=hosting-capacity-merge
#SBATCH --cpus-per-task=1
#SBATCH --time=00:10:00
set -euo pipefail
octave-cli --no-history --no-init-file --eval "
  addpath('$FEEDERSWEEP_PATH', '$FEEDERSWEEP_EXAMPLES', '$FEEDERSWEEP_EXAMPLES/slurm');
  hosting_capacity_merge('$STUDY_RESULTS');"
