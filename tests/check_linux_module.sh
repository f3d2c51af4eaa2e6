#!/bin/bash
# Structure of the Linux deliverable: what it exports, what it needs, and that
# the entry point itself (which runs the processor check) uses no AVX, and
# the FMA build has its AVX-512 kernel too; an AArch64 build (no processor
# check) must fuse in NEON registers instead.
#
# Usage: check_linux_module.sh MODULE fma|baseline [OBJDUMP]
set -u
module="$1"
flavour="${2:-fma}"
objdumpTool="${3:-objdump}"
objdump() { "$objdumpTool" "$@"; }
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

exports=$(objdump -T "$module" | awk '$2 == "g" && $4 == ".text" {print $(NF-1), $NF}' | sort)
expected=$'MEX mexFunction\nMEX mexfilerequiredapiversion'
[ "$exports" = "$expected" ] || fail "exports are not exactly the two entry points at version MEX:"$'\n'"$exports"

others=$(objdump -T "$module" | awk '$2 == "g" && $4 != "*UND*" && $4 != "*ABS*" && $NF != "mexFunction" && $NF != "mexfilerequiredapiversion"')
[ -z "$others" ] || fail "other global symbols exported:"$'\n'"$others"

needed=$(readelf -d "$module" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
for library in libmx.so libmex.so; do
  [[ " $needed" == *" $library "* ]] || fail "does not need $library (needs: $needed)"
done
for library in libstdc++.so.6; do
  [[ " $needed" != *" $library "* ]] || fail "needs $library; the C++ runtime must be linked in"
done

if readelf -d "$module" | grep -qE '\((RUNPATH|RPATH)\)'; then
  fail "has a run path; in a host it must find the host's libmx/libmex only"
fi

newest() { objdump -T "$module" | grep -oE "\($1_[0-9.]+\)" | tr -d '()' | sed "s/$1_//" | sort -V | tail -1; }
glibcxx=$(newest GLIBCXX)
if [ -n "$glibcxx" ] && [ "$(printf '%s\n3.4.28\n' "$glibcxx" | sort -V | tail -1)" != "3.4.28" ]; then
  fail "needs GLIBCXX_$glibcxx, newer than MATLAB R2022b's 3.4.28"
fi
echo "newest GLIBCXX: ${glibcxx:-none}; newest GLIBC: $(newest GLIBC)"

if readelf -h "$module" | grep -qE 'Machine: +AArch64'; then
  objdump -d --no-show-raw-insn "$module" | grep -qE 'fmla[[:space:]]+v[0-9]+\.2d' ||
    fail "the solver has no NEON fused multiply-adds"
else
  if objdump -d --no-show-raw-insn "$module" --disassemble=mexFunction | grep -qE '%ymm|vfmadd|vfmsub|vfnmadd'; then
    fail "mexFunction uses AVX or FMA before the processor check"
  fi
  if ! objdump -d --no-show-raw-insn "$module" | grep -qE 'vfmadd|vfmsub|vfnmadd'; then
    [ "$flavour" = "baseline" ] || fail "the solver has no FMA instructions"
  fi
  # The FMA build carries the kernel a second time, for AVX-512 (eight lanes).
  if [ "$flavour" = "fma" ] && ! objdump -d --no-show-raw-insn "$module" | grep -qE 'vfmadd[0-9a-z]*pd[[:space:]]+%zmm'; then
    fail "the solver has no eight-lane (AVX-512) kernel"
  fi
fi

if [ "$failures" -eq 0 ]; then echo "module structure: ok"; else exit 1; fi
