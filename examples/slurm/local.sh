#!/bin/bash
# Runs a study on this machine as K processes, one per slice (slice.sh), each
# on its share of the processors, then merges them (merge.sh): what
# submit.sh does on Slurm, with the same study function, arguments,
# environment and files.
#   examples/slurm/local.sh K STUDY [ARGUMENT ...]
# Each slice writes STUDY_RESULTS/slice-k.log; the merge's output goes to
# STUDY_RESULTS/merge.log and here. Exits non-zero, without merging, when a
# slice fails; stopping it stops every slice. STUDY_THREADS sets the threads
# of each slice (default: the processors shared out, at least 1).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/study_environment.sh"
share=$(( $(nproc) / STUDY_SLICES ))
export STUDY_THREADS="${STUDY_THREADS:-$(( share > 1 ? share : 1 ))}"
slices=()
trap '[ ${#slices[@]} -gt 0 ] && kill "${slices[@]}" 2>/dev/null; exit 130' INT TERM
for ((k = 1; k <= STUDY_SLICES; k++)); do
  "$here/slice.sh" "$k" "$STUDY_SLICES" > "$STUDY_RESULTS/slice-$k.log" 2>&1 &
  slices+=("$!")
done
failed=()
for ((k = 1; k <= STUDY_SLICES; k++)); do
  wait "${slices[k - 1]}" || failed+=("$k")
done
trap - INT TERM
if [ ${#failed[@]} -gt 0 ]; then
  echo "local.sh: slices ${failed[*]} of $STUDY_SLICES failed; see $STUDY_RESULTS/slice-k.log" >&2
  exit 1
fi
"$here/merge.sh" 2>&1 | tee "$STUDY_RESULTS/merge.log"
