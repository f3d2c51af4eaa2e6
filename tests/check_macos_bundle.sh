#!/bin/bash
# Structure of the macOS deliverable, which cannot be loaded here: an x86-64
# bundle for macOS 10.14, linking exactly the host's two libraries (through
# the run-path), the C++ runtime, libSystem and Cocoa, exporting only the two
# entry points, reporting release 0x2020B, with FMA in the solver and none in
# the entry point (it runs the processor check).
#
# Usage: check_macos_bundle.sh BUNDLE OBJDUMP NM [SOLVER_LIBRARY]
# With the solver library it also checks that the kernel's object, compiled
# for AVX2, defines no weak symbol the linker could keep for baseline code.
set -u
bundle="$1"
objdump="${2:-llvm-objdump-14}"
nm="${3:-llvm-nm-14}"
solver="${4:-}"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

headers=$("$objdump" --macho --private-headers "$bundle") || { echo "FAIL: $objdump cannot read $bundle"; exit 1; }
header=$(sed -n '/magic/{n;p;q}' <<<"$headers")
read -r magic cputype _ _ filetype _ _ flags <<<"$header"
[ "$magic $cputype $filetype" = "MH_MAGIC_64 X86_64 BUNDLE" ] || fail "not an x86-64 bundle: $header"
[[ " $flags " == *" TWOLEVEL "* ]] || fail "not linked with two-level names: $header"

# macOS 10.14 as the oldest system: LC_BUILD_VERSION's minos, or the older
# LC_VERSION_MIN_MACOSX.
minimum=$(awk '/cmd LC_BUILD_VERSION/ {b = 1} b && $1 == "minos" {print $2; exit}
               /cmd LC_VERSION_MIN_MACOSX/ {v = 1} v && $1 == "version" {print $2; exit}' <<<"$headers")
[ "$minimum" = "10.14" ] || fail "minimum macOS is '${minimum}', not 10.14"

libraries=$(awk '/cmd LC_(LOAD|LOAD_WEAK|REEXPORT|LAZY_LOAD)_DYLIB/ {d = 1; next} d && $1 == "name" {print $2; d = 0}' <<<"$headers" | sort | tr '\n' ' ')
expected=$(printf '%s\n' @rpath/libmx.dylib @rpath/libmex.dylib /usr/lib/libc++.1.dylib /usr/lib/libSystem.B.dylib \
                         /System/Library/Frameworks/Cocoa.framework/Versions/A/Cocoa | sort | tr '\n' ' ')
[ "$libraries" = "$expected" ] || fail "links"$'\n'"  $libraries"$'\n'"instead of"$'\n'"  $expected"

exports=$("$nm" --defined-only --extern-only "$bundle" | awk '{print $NF}' | sort | tr '\n' ' ')
[ "$exports" = "_mexFunction _mexfilerequiredapiversion " ] || fail "exports are not exactly the two entry points: $exports"

version=$("$objdump" -d --no-show-raw-insn --disassemble-symbols=_mexfilerequiredapiversion "$bundle")
grep -qiE '\$(0x2020b|131595),' <<<"$version" || fail "mexfilerequiredapiversion does not store release 0x2020B:"$'\n'"$version"

if "$objdump" -d --no-show-raw-insn --disassemble-symbols=_mexFunction "$bundle" | grep -qE '%ymm|vfmadd|vfmsub|vfnmadd'; then
  fail "mexFunction uses AVX or FMA before the processor check"
fi
"$objdump" -d --no-show-raw-insn "$bundle" | grep -qE 'vfmadd|vfmsub|vfnmadd' || fail "the solver has no FMA instructions"

if [ -n "$solver" ]; then
  kernel=$("$nm" -m -A --defined-only "$solver" | grep -E '[/:]kernel\.cpp\.o: ')
  [ -n "$kernel" ] || fail "no kernel object in $solver"
  weak=$(grep -E ' weak (private )?external ' <<<"$kernel")
  [ -z "$weak" ] || fail "the kernel object defines weak symbols:"$'\n'"$weak"
fi

if [ "$failures" -eq 0 ]; then echo "bundle structure: ok"; else exit 1; fi
