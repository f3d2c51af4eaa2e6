#!/bin/bash
# Structure of a macOS deliverable, which cannot be loaded here. The file's
# extension says which MATLAB loads it and so what it must be:
#   .mexmaci64  an x86-64 bundle for macOS 10.14, release 0x2020B, FMA in the
#               solver and none in the entry point (it runs the processor
#               check)
#   .mexmaca64  an arm64 (Apple Silicon) bundle for macOS 11, release
#               0x2023B, signed (ad hoc), NEON fused multiply-adds in the
#               solver
# Both link exactly the host's two libraries (through the run-path), the C++
# runtime, libSystem and Cocoa, and export only the two entry points.
#
# Usage: check_macos_bundle.sh BUNDLE OBJDUMP NM [SOLVER_LIBRARY]
# With the solver library it also checks that the kernel's object, compiled
# for the solver's instruction set, defines no weak symbol the linker could
# keep for baseline code.
set -u
bundle="$1"
objdump="${2:-llvm-objdump-14}"
nm="${3:-llvm-nm-14}"
solver="${4:-}"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

case "$bundle" in
  *.mexmaci64) cpu=X86_64 oldest=10.14 release=0x2020b ;;
  *.mexmaca64) cpu=ARM64 oldest=11.0 release=0x2023b ;;
  *) echo "FAIL: $bundle is neither .mexmaci64 nor .mexmaca64"; exit 1 ;;
esac

headers=$("$objdump" --macho --private-headers "$bundle") || { echo "FAIL: $objdump cannot read $bundle"; exit 1; }
header=$(sed -n '/magic/{n;p;q}' <<<"$headers")
read -r magic cputype _ _ filetype _ _ flags <<<"$header"
[ "$magic $cputype $filetype" = "MH_MAGIC_64 $cpu BUNDLE" ] || fail "not an $cpu bundle: $header"
[[ " $flags " == *" TWOLEVEL "* ]] || fail "not linked with two-level names: $header"

# The oldest system: LC_BUILD_VERSION's minos, or the older
# LC_VERSION_MIN_MACOSX.
minimum=$(awk '/cmd LC_BUILD_VERSION/ {b = 1} b && $1 == "minos" {print $2; exit}
               /cmd LC_VERSION_MIN_MACOSX/ {v = 1} v && $1 == "version" {print $2; exit}' <<<"$headers")
[ "$minimum" = "$oldest" ] || fail "minimum macOS is '${minimum}', not $oldest"

libraries=$(awk '/cmd LC_(LOAD|LOAD_WEAK|REEXPORT|LAZY_LOAD)_DYLIB/ {d = 1; next} d && $1 == "name" {print $2; d = 0}' <<<"$headers" | sort | tr '\n' ' ')
expected=$(printf '%s\n' @rpath/libmx.dylib @rpath/libmex.dylib /usr/lib/libc++.1.dylib /usr/lib/libSystem.B.dylib \
                         /System/Library/Frameworks/Cocoa.framework/Versions/A/Cocoa | sort | tr '\n' ' ')
[ "$libraries" = "$expected" ] || fail "links"$'\n'"  $libraries"$'\n'"instead of"$'\n'"  $expected"

exports=$("$nm" --defined-only --extern-only "$bundle" | awk '{print $NF}' | sort | tr '\n' ' ')
[ "$exports" = "_mexFunction _mexfilerequiredapiversion " ] || fail "exports are not exactly the two entry points: $exports"

version=$("$objdump" -d --no-show-raw-insn --disassemble-symbols=_mexfilerequiredapiversion "$bundle")
code=$((release))
if [ "$cpu" = X86_64 ]; then
  grep -qiE "\\\$($release|$code)," <<<"$version" || fail "mexfilerequiredapiversion does not store release $release:"$'\n'"$version"
  if "$objdump" -d --no-show-raw-insn --disassemble-symbols=_mexFunction "$bundle" | grep -qE '%ymm|vfmadd|vfmsub|vfnmadd'; then
    fail "mexFunction uses AVX or FMA before the processor check"
  fi
  "$objdump" -d --no-show-raw-insn "$bundle" | grep -qE 'vfmadd|vfmsub|vfnmadd' || fail "the solver has no FMA instructions"
else
  # A 32-bit constant is built from its halves: mov of the low 16 bits, movk
  # of the high ones.
  low=$((code & 0xffff)) high=$((code >> 16))
  grep -qiE "mov[[:space:]]+w[0-9]+, #($low|$(printf '0x%x' $low))\$" <<<"$version" &&
    grep -qiE "movk[[:space:]]+w[0-9]+, #($high|$(printf '0x%x' $high)), lsl #16" <<<"$version" ||
    fail "mexfilerequiredapiversion does not store release $release:"$'\n'"$version"
  # Apple Silicon runs signed code only; the linker signs ad hoc.
  grep -q 'cmd LC_CODE_SIGNATURE' <<<"$headers" || fail "no code signature: Apple Silicon would not load it"
  # Apple's syntax (fmla.2d) or the generic one (fmla v0.2d, ...).
  "$objdump" -d --no-show-raw-insn "$bundle" | grep -qE 'fmla(\.2d|[[:space:]]+v[0-9]+\.2d)' ||
    fail "the solver has no NEON fused multiply-adds"
fi

if [ -n "$solver" ]; then
  kernel=$("$nm" -m -A --defined-only "$solver" | grep -E '[/:]kernel\.cpp\.o: ')
  [ -n "$kernel" ] || fail "no kernel object in $solver"
  weak=$(grep -E ' weak (private )?external ' <<<"$kernel")
  [ -z "$weak" ] || fail "the kernel object defines weak symbols:"$'\n'"$weak"
fi

if [ "$failures" -eq 0 ]; then echo "bundle structure: ok"; else exit 1; fi
