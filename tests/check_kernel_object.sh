#!/bin/bash
# The kernel's object, compiled for AVX2 and FMA, must define no symbol the
# linker could share with baseline code (weak or unique: inline functions,
# template instances). Otherwise the linker may keep its AVX copy for code
# that runs before the processor check.
#
# Usage: check_kernel_object.sh SOLVER_LIBRARY [NM]
set -u
library="$1"
nmTool="${2:-nm}"
nm() { "$nmTool" "$@"; }
# DW.ref.__gxx_personality_v0 (instrumented builds) is data, the address of
# the C++ runtime's unwinding routine, the same in every object that has it.
shared=$(nm -A --defined-only "$library" | grep '[/:]kernel\.cpp\.o:' | awk '$2 ~ /^[WVui]$/' |
  grep -v ' DW\.ref\.__gxx_personality_v0$')
if [ -n "$shared" ]; then
  echo "FAIL: the kernel object defines shareable symbols:"
  echo "$shared" | c++filt
  exit 1
fi
if ! nm -A --defined-only "$library" | grep -q '[/:]kernel\.cpp\.o:.* T .*solveColumns'; then
  echo "FAIL: no kernel object with its entry points in $library"
  exit 1
fi
echo "kernel object: ok"
