# Sourced by submit.sh and local.sh: reads "K STUDY [ARGUMENT ...]" from the
# command line and sets and exports what slice.sh and merge.sh read.
# Arguments after STUDY up to "--" are MATLAB expressions given to the
# study function first; the rest stays in "${rest[@]}".
if [ $# -lt 2 ] || ! [[ "$1" =~ ^[1-9][0-9]*$ ]] || ! [[ "$2" =~ ^[A-Za-z][A-Za-z0-9_]*$ ]]; then
  echo "usage: $(basename "$0") K STUDY [ARGUMENT ...]${usageTail:-}" >&2
  echo "  K slices (a whole number from 1), STUDY a function name; see examples/slurm/README.md" >&2
  exit 2
fi
export STUDY_SLICES="$1" STUDY_FUNCTION="$2"
shift 2
arguments=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do arguments+=("$1"); shift; done
[ $# -gt 0 ] && shift
rest=("$@")
STUDY_ARGUMENTS="$(IFS=,; printf '%s' "${arguments[*]}")"
export STUDY_ARGUMENTS
export FEEDERSWEEP_SLURM="$here"
export FEEDERSWEEP_PATH="$(realpath -m "${FEEDERSWEEP_PATH:-$here/../../build/linux/octave}")"
# Split on ":" alone: a folder's name may hold a newline.
IFS=: read -r -d '' -a folders < <(printf '%s' "${STUDY_PATH:-$PWD}") || true
for index in "${!folders[@]}"; do folders[index]="$(realpath -m "${folders[index]}")"; done
STUDY_PATH="$(IFS=:; printf '%s' "${folders[*]}")"
export STUDY_PATH
export STUDY_RESULTS="$(realpath -m "${STUDY_RESULTS:-results}")"
export STUDY_SUMMARY="${STUDY_SUMMARY:-}"
if ! [[ "$STUDY_SUMMARY" =~ ^([A-Za-z][A-Za-z0-9_]*)?$ ]]; then
  echo "$(basename "$0"): STUDY_SUMMARY must be a function name; given \"$STUDY_SUMMARY\"" >&2
  exit 2
fi
mkdir -p "$STUDY_RESULTS"
