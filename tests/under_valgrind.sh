#!/bin/bash
# Runs a program under valgrind and tells "valgrind cannot start it on this
# processor" apart from a failure of ours.
#   tests/under_valgrind.sh MODULE_DIR VALGRIND [VALGRIND_OPTIONS...] PROGRAM [ARGS...]
#
# Valgrind 3.19 decodes only the instructions the processor advertises in
# cpuid. A virtual processor may run RDTSCP without listing it; a library
# Octave loads at start (libhwy, through GraphicsMagick and libjxl) executes it
# in its initialiser, and valgrind stops the process with SIGILL before any
# line of ours has run. That is no verdict on our code, so it ends with
# SKIP_EXIT (CTest's SKIP_RETURN_CODE) after a line "NOT RUN: ..." naming the
# library and the instruction. It is a skip only when all of it holds:
#   - valgrind reported an instruction it does not decode and the process
#     ended on SIGILL;
#   - no frame of the report lies in an object of ours (a file in MODULE_DIR
#     or one named feedersweep*);
#   - valgrind had read no object of ours before the report, so no module of
#     ours had been loaded.
# Anything else keeps the program's own exit status (valgrind's
# --error-exitcode included), so a report inside our modules still fails.
#
# The log goes to a file (valgrind's -v lists each object as it is read, which
# is how the order is known) and is shown afterwards without the -v lines.
set -uo pipefail
readonly SKIP_EXIT=77
moduleDir="$(cd "${1:?usage: under_valgrind.sh MODULE_DIR VALGRIND ...}" && pwd)"
valgrind="${2:?usage: under_valgrind.sh MODULE_DIR VALGRIND ...}"
shift 2

scratch="$(mktemp -d "${TMPDIR:-/tmp}/under-valgrind.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
log="$scratch/valgrind.log"

"$valgrind" -v --log-file="$log" "$@"
status=$?
# -v's own lines start "--PID--"; the report and the error summary "==PID==".
[ -f "$log" ] && grep -v -E '^--[0-9]+-- ' "$log" >&2

is_ours() {
  case "$1" in
    "$moduleDir"/*) return 0 ;;
  esac
  case "$(basename -- "$1")" in
    feedersweep*) return 0 ;;
  esac
  return 1
}

if [ "$status" -eq 0 ] || [ ! -f "$log" ] || ! grep -q 'unhandled instruction bytes:' "$log" ||
   ! grep -q 'Process terminating with default action of signal 4 (SIGILL)' "$log"; then
  exit "$status"
fi

# Objects read before the report, the report's bytes and its frames.
reportLine="$(grep -n -m1 'unhandled instruction bytes:' "$log" | cut -d: -f1)"
while IFS= read -r object; do
  if is_ours "$object"; then
    echo "under_valgrind: valgrind stopped at an instruction it does not decode after loading $object" >&2
    exit "$status"
  fi
done < <(head -n "$reportLine" "$log" | sed -n -E 's/^--[0-9]+-- Reading syms from (.*)$/\1/p')

bytes="$(sed -n -E "${reportLine}s/.*unhandled instruction bytes: (.*)$/\1/p" "$log")"
# The frames of "Unrecognised instruction at address ...", up to the next
# blank report line.
frames="$(sed -n -E '/Unrecognised instruction at address/,/^==[0-9]+== *$/{s/^==[0-9]+== +(at|by) 0x[0-9A-Fa-f]+: (.*)$/\2/p}' "$log")"
if [ -z "$frames" ]; then
  exit "$status"
fi
while IFS= read -r frame; do
  object="$(sed -n -E 's/.*\(in (.*)\)$/\1/p' <<<"$frame")"
  if [ -n "$object" ] && is_ours "$object"; then
    echo "under_valgrind: the instruction valgrind does not decode was run by our code: $frame" >&2
    exit "$status"
  fi
  case "$frame" in
    *feedersweep*) echo "under_valgrind: the instruction valgrind does not decode was run by our code: $frame" >&2
                   exit "$status" ;;
  esac
done <<<"$frames"
top="$(head -1 <<<"$frames")"
library="$(sed -n -E 's/.*\(in (.*)\)$/\1/p' <<<"$top")"
if [ -z "$library" ]; then
  # A frame with a source line belongs to something built with debug
  # information, which ours is; without the object's name it is not proven
  # foreign.
  exit "$status"
fi
function="${top% (in *}"

# The instruction's name from its bytes, where binutils can say it.
instruction=""
if command -v objdump >/dev/null; then
  for byte in $bytes; do printf "\\x$(printf '%02x' "$((byte))")"; done >"$scratch/bytes"
  instruction="$(objdump -D -b binary -m i386:x86-64 "$scratch/bytes" 2>/dev/null |
                 sed -n -E 's/^ +0:\t([0-9a-f]{2} )+ *\t([a-z0-9]+).*$/\2/p' | head -1)"
fi
[ -n "$instruction" ] || instruction="an instruction"
echo "NOT RUN: valgrind cannot run $instruction (bytes $bytes) in $library, at $function, before any feedersweep module was loaded: this processor does not advertise it to valgrind"
exit "$SKIP_EXIT"
