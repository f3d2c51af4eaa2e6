#!/bin/bash
# This tree's kernel against another tree's, raced in turns in one program
# (bench/kernel_turns.cpp): on a shared machine, separate runs of one
# benchmark differ by more than most kernel changes do. The other tree's
# kernel.h must declare the same interface as this one's. This tree's kernel
# is built as the Linux deliverable's: its own lanes and, for a processor
# with AVX-512, the eight-lane kernel beside them; an other tree that has
# eight lanes (kernel_wide.cpp) races with its eight as well.
# KERNEL_TURNS_BASELINE=1 builds both kernels for baseline x86-64 instead
# (the preset baseline's kernel: two lanes, no FMA, no eight lanes).
#   bench/kernel_turns.sh OTHER_SOLVER_DIR [CASES [ROUNDS]]
# e.g. git archive HEAD~1 solver | tar -x -C /tmp/other && bench/kernel_turns.sh /tmp/other/solver
set -euo pipefail
other="$(cd "$1" && pwd)"
shift
cd "$(dirname "$0")/.."
here="$(pwd)"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
# The flags of the linux preset's kernel: AVX2 and FMA, no contraction.
flags=(-std=c++17 -O3 -DNDEBUG -ffp-contract=off -I"$here/solver" -I"$here/sample")
own=(-mavx2 -mfma -DFEEDERSWEEP_WIDE_LANES)
wide=(-mavx512f -mavx512dq -mavx512vl -mfma -DFEEDERSWEEP_WIDE_LANES)
if [ "${KERNEL_TURNS_BASELINE:-0}" = 1 ]; then own=(); fi
# The other tree's entry points renamed; one with the lane choice (40febd9
# on) defines that too.
renamed=(-DsolveColumns=otherSolveColumns -DkernelDivide=otherKernelDivide
  -DkernelLargestModulus=otherKernelLargestModulus -DwideLanesRunOn=otherWideLanesRunOn
  -DwideLanesRunHere=otherWideLanesRunHere -DlanesFor=otherLanesFor -DsolveColumnsWide=otherSolveColumnsWide)
objects=("$out/other.o" "$out/this.o")
if [ ${#own[@]} -gt 0 ] && [ -f "$other/kernel_wide.cpp" ]; then
  g++ "${flags[@]}" "${renamed[@]}" "${own[@]}" -c "$other/kernel.cpp" -o "$out/other.o"
  g++ "${flags[@]}" "${renamed[@]}" "${wide[@]}" -c "$other/kernel_wide.cpp" -o "$out/other_wide.o"
  objects+=("$out/other_wide.o")
  flags+=(-DOTHER_WIDE_LANES)
else
  g++ "${flags[@]}" "${renamed[@]}" ${own[@]+"${own[@]}"} -U FEEDERSWEEP_WIDE_LANES -c "$other/kernel.cpp" -o "$out/other.o"
fi
g++ "${flags[@]}" ${own[@]+"${own[@]}"} -c solver/kernel.cpp -o "$out/this.o"
if [ ${#own[@]} -gt 0 ]; then
  g++ "${flags[@]}" "${wide[@]}" -c solver/kernel_wide.cpp -o "$out/this_wide.o"
  objects+=("$out/this_wide.o")
fi
g++ "${flags[@]}" bench/kernel_turns.cpp solver/schedule.cpp solver/workers.cpp solver/workers_linux.cpp solver/workers_placement_linux.cpp \
  solver/workers_posix.cpp sample/case_mix.cpp \
  sample/sample_feeder.cpp "${objects[@]}" -pthread -o "$out/kernel_turns"
"$out/kernel_turns" "$@"
