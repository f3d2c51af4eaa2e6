#!/bin/bash
# This tree's kernel against another tree's, raced in turns in one program
# (bench/kernel_turns.cpp): on a shared machine, separate runs of one
# benchmark differ by more than most kernel changes do. The other tree's
# kernel.h must declare the same interface as this one's. This tree's kernel
# is built as the Linux deliverable's: its own lanes and, for a processor
# with AVX-512, the eight-lane kernel beside them.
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
# A tree with the lane choice (40febd9 on) defines it too: renamed with the rest.
g++ "${flags[@]}" -mavx2 -mfma -DsolveColumns=otherSolveColumns -DkernelDivide=otherKernelDivide \
  -DkernelLargestModulus=otherKernelLargestModulus -DwideLanesRunOn=otherWideLanesRunOn \
  -DwideLanesRunHere=otherWideLanesRunHere -DlanesFor=otherLanesFor -c "$other/kernel.cpp" -o "$out/other.o"
g++ "${flags[@]}" -mavx2 -mfma -DFEEDERSWEEP_WIDE_LANES -c solver/kernel.cpp -o "$out/this.o"
g++ "${flags[@]}" -mavx512f -mavx512dq -mavx512vl -mfma -DFEEDERSWEEP_WIDE_LANES -c solver/kernel_wide.cpp \
  -o "$out/this_wide.o"
g++ "${flags[@]}" bench/kernel_turns.cpp solver/schedule.cpp solver/workers.cpp solver/workers_linux.cpp solver/workers_placement_linux.cpp \
  solver/workers_posix.cpp sample/case_mix.cpp \
  sample/sample_feeder.cpp "$out/other.o" "$out/this.o" "$out/this_wide.o" -pthread -o "$out/kernel_turns"
"$out/kernel_turns" "$@"
