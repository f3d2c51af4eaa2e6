#!/bin/bash
# build_feedersweep in Octave from source trees whose folders have names a
# shell would act on: spaces, both quotes, $VARIABLE, a newline, and command
# substitutions, $(...) and `...`, that would leave files named x, y and z in
# the folder a shell ran them in or in HOME; HOME and TMPDIR named so too. The build must give the module
# of the build's own Octave module, bit for bit, and no such file may appear
# anywhere. A source file of such a name is refused with
# feedersweep:build:unsafeName. A missing compiler and a failed compile must
# end in feedersweep:build:noCompiler and feedersweep:build:compile with the
# compiler's own words. A refused or failed build writes no module.
#
# Usage: check_build_script.sh OCTAVE_CLI REFERENCE_MODULE_FOLDER
set -euo pipefail
octave="$1"
reference="$(realpath "$2")"
root="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/feedersweep-build.XXXXXX")"
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

hostile='sp ace '"'"'q'"'"' "dq" $HOME $(touch x) $(cd;touch y) `cd;touch z`'$'\n''new line'
# HOME and TMPDIR of such names too: mkoctfile puts temporary files under
# TMPDIR, and a shell would act on either.
home="$work/home $hostile"
tmp="$work/tmp $hostile"
mkdir "$home" "$tmp"
# A copy of the tree's build script and sources under a hostile name.
copy_tree() {
  mkdir -p "$1/matlab"
  cp "$root/matlab/build_feedersweep.m" "$1/matlab/"
  mkdir -p "$1/octave"
  cp -R "$root/solver" "$root/call" "$root/study" "$root/mex" "$1/"
  cp "$root/octave/feedersweep.cc" "$root/octave/feedersweep_engine.cc" "$1/octave/"
}
tree="$work/$hostile"
copy_tree "$tree"
broken="$work/broken $hostile"
copy_tree "$broken"
echo '#error feedersweep broken on purpose' >> "$broken/solver/kernel.cpp"
odd="$work/odd"
copy_tree "$odd"
touch "$odd/solver/\$(touch x).cpp"

# Octave gets every name through the environment, never inside its code.
run_octave() {
  HOME="$home" TMPDIR="$tmp" CHECK_TREE="$1" CHECK_OUTPUT="$2" CHECK_IDENTIFIER="$3" CHECK_TEXT="$4" \
    "$octave" --no-history --no-init-file --eval \
    "addpath('$root/tests/octave'); check_build(getenv('CHECK_TREE'), getenv('CHECK_OUTPUT'), getenv('CHECK_IDENTIFIER'), getenv('CHECK_TEXT'))" \
    </dev/null || fail "$5"
}

echo "=== a build from a hostile folder into its matlab/ folder, and into a relative hostile folder"
run_octave "$tree" "$tree/matlab" "" "" "build into the tree's own folder"
run_octave "$tree" "out $hostile" "" "" "build into a relative folder"
if [ -f "$tree/matlab/feedersweep.oct" ] && [ -f "$tree/matlab/out $hostile/feedersweep.oct" ]; then
  HOME="$home" FIRST="$tree/matlab" SECOND="$tree/matlab/out $hostile" "$octave" --no-history --no-init-file \
    --eval "addpath('$root/tests/octave'); compare_modules(getenv('FIRST'), '$reference'); compare_modules(getenv('SECOND'), '$reference')" \
    </dev/null || fail "the modules built differ from $reference"
  # On x86-64 Linux the flag table gives the kernel its AVX-512 compilation too.
  if [ "$(uname -s -m)" = "Linux x86_64" ] &&
    [ "$(objdump -d --no-show-raw-insn "$tree/matlab/feedersweep.oct" | grep -cE 'vfmadd[0-9a-z]*pd[[:space:]]+%zmm')" = 0 ]; then
    fail "the oct-file has no eight-lane (AVX-512) kernel"
  fi
fi

echo "=== a source file of a hostile name"
run_octave "$odd" "$work/odd out" feedersweep:build:unsafeName '$(touch x).cpp' "a source of a hostile name"
echo "=== no compiler"
CXX=feedersweep-no-such-compiler run_octave "$tree" "$work/no compiler" feedersweep:build:noCompiler \
  "feedersweep-no-such-compiler: not found" "a missing compiler"
echo "=== a compiler command holding shell code"
CXX='g++ $(cd;touch x)' run_octave "$tree" "$work/odd compiler" feedersweep:build:unsafeName \
  'mkoctfile -p CXX' "a compiler command holding shell code"
echo "=== a failed compile"
CXXFLAGS='-DTHE_CALLERS_OWN' run_octave "$broken" "$work/broken out" feedersweep:build:compile \
  "feedersweep broken on purpose" "a failed compile"

ran=$(find "$work" \( -name x -o -name y -o -name z \) -print 2>/dev/null)
[ -z "$ran" ] || fail "a name was run as shell code: $ran"
[ -z "$(ls -A "$tmp")" ] || fail "the build left behind: $(ls -A "$tmp")"
[ "$failures" -eq 0 ] || exit 1
echo "build_feedersweep: ok"
