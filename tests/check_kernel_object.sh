#!/bin/bash
# The kernel's objects, compiled for AVX2 and FMA (kernel.cpp) and, where the
# build has the wide lanes, for AVX-512 (kernel_wide.cpp), must define no
# symbol the linker could share with other code (weak or unique: inline
# functions, template instances). Otherwise the linker may keep an AVX copy
# for code that runs before the processor check, or an AVX-512 copy for the
# four-lane kernel's, which would crash only on processors without AVX-512.
#
# Usage: check_kernel_object.sh SOLVER_LIBRARY [NM] [wide]
set -u
library="$1"
nmTool="${2:-nm}"
lanes="${3:-}"
nm() { "$nmTool" "$@"; }
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

objects=(kernel)
[ "$lanes" = "wide" ] && objects+=(kernel_wide)
for object in "${objects[@]}"; do
  # DW.ref.__gxx_personality_v0 (instrumented builds) is data, the address of
  # the C++ runtime's unwinding routine, the same in every object that has it.
  shared=$(nm -A --defined-only "$library" | grep "[/:]$object\.cpp\.o:" | awk '$2 ~ /^[WVui]$/' |
    grep -v ' DW\.ref\.__gxx_personality_v0$')
  [ -z "$shared" ] || fail "the $object object defines shareable symbols:"$'\n'"$(echo "$shared" | c++filt)"
done
nm -A --defined-only "$library" | grep -q '[/:]kernel\.cpp\.o:.* T .*solveColumns' ||
  fail "no kernel object with its entry points in $library"
if [ "$lanes" = "wide" ]; then
  nm -A --defined-only "$library" | grep -q '[/:]kernel_wide\.cpp\.o:.* T .*solveColumnsWide' ||
    fail "no wide kernel object with its entry point in $library"
  # Its one entry point is all it defines for others: anything else global
  # would be a copy the linker could pick.
  others=$(nm -A --defined-only "$library" | grep '[/:]kernel_wide\.cpp\.o:' | awk '$2 ~ /^[A-Z]$/' |
    grep -v -e ' T .*solveColumnsWide' -e ' DW\.ref\.__gxx_personality_v0$')
  [ -z "$others" ] || fail "the wide kernel object defines other global symbols:"$'\n'"$others"
else
  ! nm -A --defined-only "$library" | grep -q '[/:]kernel_wide\.cpp\.o:' ||
    fail "a build without the wide lanes has a wide kernel object"
fi
if [ "$failures" -eq 0 ]; then echo "kernel objects: ok (${objects[*]})"; else exit 1; fi
