#!/bin/bash
# The merge job (submitted by submit.sh with --dependency=afterok on the job
# array; run by local.sh once every slice has ended well): joins the
# STUDY_SLICES slices in STUDY_RESULTS into merged.mat, and writes the text
# of STUDY_SUMMARY(r), when set, to summary.txt (see merge_slices.m).
#SBATCH --job-name=feedersweep-merge
#SBATCH --cpus-per-task=1
#SBATCH --time=00:20:00
set -euo pipefail
# Every name reaches Octave through its environment, never inside the code
# it runs, so no folder name is read as code.
exec octave-cli --no-history --no-init-file --eval "
  addpath(getenv('FEEDERSWEEP_PATH'), getenv('FEEDERSWEEP_SLURM'), getenv('STUDY_PATH'));
  merge_slices(getenv('STUDY_RESULTS'), str2double(getenv('STUDY_SLICES')), getenv('STUDY_SUMMARY'));" </dev/null
