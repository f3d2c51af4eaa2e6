#!/bin/bash
# Structure of the Windows deliverable: an x86-64 DLL that exports the two
# entry points and nothing else, imports only the host's libraries and system
# DLLs (the GCC runtime linked in), and is baseline x86-64 throughout.
set -u
module="$1"
objdump="${2:-x86_64-w64-mingw32-objdump}"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

headers=$("$objdump" -p "$module") || { echo "FAIL: $objdump cannot read $module"; exit 1; }
grep -q 'file format pei-x86-64' <<<"$headers" || fail "not a PE32+ x86-64 image"
sed -n '/^Characteristics/,/^$/p' <<<"$headers" | grep -qw DLL || fail "not a DLL"

# The export table: "[   0] +base[   1] 0000 mexFunction" lines.
exports=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$headers" | awk 'NF > 1 && $0 !~ /Table/ {print $NF}' | sort | tr '\n' ' ')
[ "$exports" = "mexFunction mexfilerequiredapiversion " ] ||
  fail "exports are not exactly the two entry points: $exports"

# Imported DLLs: the host's two libraries and what every Windows has. The C++
# runtime's DLLs (libstdc++-6, libgcc_s_seh-1, libwinpthread-1) must not appear.
allowed=" libmx.dll libmex.dll KERNEL32.dll msvcrt.dll "
imports=$(sed -n 's/^\s*DLL Name: //p' <<<"$headers" | sort -u | tr '\n' ' ')
for dll in $imports; do
  [[ "$allowed" == *" $dll "* ]] || fail "imports $dll (allowed: $allowed)"
done
for dll in libmx.dll libmex.dll; do
  [[ " $imports" == *" $dll "* ]] || fail "does not import $dll (imports: $imports)"
done
echo "imports: $imports"

# Baseline x86-64: no VEX-encoded instruction anywhere (AVX, AVX2 and FMA all
# are), and no ymm or zmm register.
vex=$("$objdump" -d --no-show-raw-insn "$module" |
      awk -F'\t' 'NF >= 2 {split($2, op, " "); if (op[1] ~ /^v/ && op[1] !~ /^ver[rw]$/ || $2 ~ /%[yz]mm/) print}' | head -5)
[ -z "$vex" ] || fail "AVX or FMA instructions in a baseline build:"$'\n'"$vex"

if [ "$failures" -eq 0 ]; then echo "module structure: ok"; else exit 1; fi
