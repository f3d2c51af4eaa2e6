#!/bin/bash
# The merge job (submitted by submit.sh with --dependency=afterok on the job
# array; run by local.sh once every slice has ended well): joins the
# STUDY_SLICES slices in STUDY_RESULTS into merged.mat, and writes the text
# of STUDY_SUMMARY(r), when set, to summary.txt (see merge_slices.m).
#SBATCH --job-name=feedersweep-merge
#SBATCH --cpus-per-task=1
#SBATCH --time=00:20:00
set -euo pipefail
quote() { printf '%s' "${1//\'/\'\'}"; }
exec octave-cli --no-history --no-init-file --eval "
  addpath('$(quote "$FEEDERSWEEP_PATH")', '$(quote "$FEEDERSWEEP_SLURM")', '$(quote "$STUDY_PATH")');
  merge_slices('$(quote "$STUDY_RESULTS")', $STUDY_SLICES, '${STUDY_SUMMARY:-}');" </dev/null
