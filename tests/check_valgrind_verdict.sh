#!/bin/bash
# tests/under_valgrind.sh's verdict against stand-ins for valgrind, so that
# every processor checks what only some make valgrind do:
#   - an undecoded instruction in a foreign library at start-up, SIGILL:
#     "NOT RUN: ..." naming the library and the instruction, the skip code;
#   - the same instruction in a module of ours, or in a foreign library after
#     one of ours was loaded: a failure;
#   - a valgrind that starts: the program's own status, as without the check.
#   tests/check_valgrind_verdict.sh
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/valgrind-verdict.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
moduleDir="$scratch/module"
mkdir -p "$moduleDir"

# The stand-in: writes the log a real valgrind writes for STANDIN_CASE, then
# ends as valgrind would (SIGILL for an undecoded instruction), or runs the
# program for "starts".
cat >"$scratch/valgrind" <<'STANDIN'
#!/bin/bash
log=/dev/stderr
while [ $# -gt 0 ]; do
  case "$1" in
    --log-file=*) log="${1#--log-file=}"; shift ;;
    -*) shift ;;
    *) break ;;
  esac
done
if [ "$STANDIN_CASE" = starts ]; then
  echo "==4242== Memcheck, a memory error detector" >"$log"
  "$@"
  exit $?
fi
{
  echo "==4242== Memcheck, a memory error detector"
  echo "--4242-- Reading syms from /usr/bin/octave-cli-7.3.0"
  echo "--4242-- Reading syms from /usr/lib/x86_64-linux-gnu/libGraphicsMagick-Q16.so.3"
  [ "$STANDIN_CASE" = after-load ] && echo "--4242-- Reading syms from $STANDIN_MODULE_DIR/feedersweep.oct"
  echo "--4242-- Reading syms from /usr/lib/x86_64-linux-gnu/libhwy.so.1.0.3"
  echo "vex amd64->IR: unhandled instruction bytes: 0xF 0x1 0xF9 0x89 0xD7 0x48 0xC1 0xE2 0x20 0x48"
  echo "vex amd64->IR:   REX=0 REX.W=0 REX.R=0 REX.X=0 REX.B=0"
  echo "vex amd64->IR:   VEX=0 VEX.L=0 VEX.nVVVV=0x0 ESC=0F"
  echo "vex amd64->IR:   PFX.66=0 PFX.F2=0 PFX.F3=0"
  echo "==4242== valgrind: Unrecognised instruction at address 0x6b4f1c7."
  if [ "$STANDIN_CASE" = ours ]; then
    echo "==4242==    at 0x6B4F1C7: solveColumns (in $STANDIN_MODULE_DIR/feedersweep.mex)"
    echo "==4242==    by 0x6B40012: mexFunction (in $STANDIN_MODULE_DIR/feedersweep.mex)"
  else
    echo "==4242==    at 0x6B4F1C7: hwy::platform::TimerResolution() (in /usr/lib/x86_64-linux-gnu/libhwy.so.1.0.3)"
    echo "==4242==    by 0x6B40012: ??? (in /usr/lib/x86_64-linux-gnu/libhwy.so.1.0.3)"
    echo "==4242==    by 0x4005F2D: call_init (dl-init.c:70)"
  fi
  echo "==4242== Your program just tried to execute an instruction that Valgrind"
  echo "==4242== did not recognise."
  echo "==4242== "
  echo "==4242== Process terminating with default action of signal 4 (SIGILL)"
  echo "==4242==  Illegal opcode at address 0x6B4F1C7"
  echo "==4242== "
} >"$log"
kill -ILL $$
STANDIN
chmod +x "$scratch/valgrind"

failures=0
# case, program, expected exit status, a text the output must hold
while IFS='|' read -r standinCase program expected holds; do
  output="$(STANDIN_CASE="$standinCase" STANDIN_MODULE_DIR="$moduleDir" \
            "$here/under_valgrind.sh" "$moduleDir" "$scratch/valgrind" --error-exitcode=1 $program 2>&1)"
  status=$?
  if [ "$status" -ne "$expected" ] || ! grep -qF -- "$holds" <<<"$output" ||
     { [ "$expected" -ne 77 ] && grep -q 'NOT RUN' <<<"$output"; }; then
    echo "FAIL $standinCase ($program): exit $status, expected $expected and \"$holds\" in:"
    sed 's/^/  | /' <<<"$output"
    failures=$((failures + 1))
  else
    echo "PASS $standinCase ($program): exit $status"
  fi
done <<'CASES'
foreign|true|77|NOT RUN: valgrind cannot run rdtscp (bytes 0xF 0x1 0xF9
foreign|true|77|in /usr/lib/x86_64-linux-gnu/libhwy.so.1.0.3, at hwy::platform::TimerResolution()
ours|true|132|run by our code: solveColumns
after-load|true|132|after loading
starts|true|0|Memcheck
starts|false|1|Memcheck
CASES
[ "$failures" -eq 0 ] || exit 1
echo "all verdicts as expected"
