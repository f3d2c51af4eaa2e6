#!/bin/bash
# The merge job (submitted by submit.sh with --dependency=afterok on the job
# array; run by local.sh once every slice has ended well): joins the
# STUDY_SLICES slices in STUDY_RESULTS into merged.mat, and writes the text
# of STUDY_SUMMARY(r), when set, to summary.txt (see merge_slices.m).
#SBATCH --job-name=feedersweep-merge
#SBATCH --cpus-per-task=1
#SBATCH --time=00:20:00
# Memory: the slices read and the merged result, about 200 bytes a case
# (more with Keep or Reduce), beside Octave's own 300 MB: 2G holds 8 million
# cases. No #SBATCH --mem here, which a cluster without memory in its node
# table refuses: submit.sh passes STUDY_MERGE_MEMORY (2G, say) as --mem.
set -euo pipefail
# Every name reaches Octave through its environment, never inside the code
# it runs, so no folder name is read as code. The module as in slice.sh.
exec octave-cli --no-history --no-init-file --eval "
  module = getenv('FEEDERSWEEP_PATH');
  if isempty(module), pkg load feedersweep; end
  addpath(getenv('FEEDERSWEEP_SLURM'), getenv('STUDY_PATH'));
  if ~isempty(module), addpath(module); end
  merge_slices(getenv('STUDY_RESULTS'), str2double(getenv('STUDY_SLICES')), getenv('STUDY_SUMMARY'));" </dev/null
