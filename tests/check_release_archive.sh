#!/bin/bash
# The release archive as a user gets it: unpacks it into an empty folder,
# checks that it holds what tools/release promises (the modules being the ones
# just built), and runs the Octave suite against the Linux module found there.
# Then, as an Octave user would, it runs the example in the unpacked folder,
# which finds no module for Octave and builds matlab/feedersweep.oct with
# build_feedersweep from the archive's sources alone; runs the suite against
# that module and checks that it gives the bits of the build's Octave module
# (the same flags). Last, the Octave package tools/release writes beside the
# archive is installed with pkg and tested (check_octave_package.sh).
#
# Octave loads only files named .mex, and the Linux module imports libmx.so
# and libmex.so, which Octave lacks: the suite's folder therefore holds links
# named feedersweep.mex, feedersweep.m and the study functions' files (and
# their private/ folder) to the unpacked files, and the dynamic linker is
# pointed at the build's forwarding libmx.so and libmex.so.
# Octave's part runs only when the suite (tests/octave/run_tests.m) exists.
# The example's picture is kept, as feeder_day.png beside the archive.
#
# Usage: check_release_archive.sh ARCHIVE [FORWARDING_LIBRARY_FOLDER [OCTAVE_MODULE_FOLDER]]
set -euo pipefail
archive="$(realpath "$1")"
root="$(cd "$(dirname "$0")/.." && pwd)"
forwarders="$(realpath -m "${2:-$root/build/linux/octave-mexa64}")"
octaveBuild="$(realpath -m "${3:-$root/build/linux/octave}")"
picture="$(dirname "$archive")/feeder_day.png"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

work="$(mktemp -d "${TMPDIR:-/tmp}/feedersweep-archive.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir "$work/unpacked"
(cd "$work/unpacked" && cmake -E tar xf "$archive")

name="$(basename "$archive" .zip)"
top=$(ls -A "$work/unpacked")
[ "$top" = "$name" ] || fail "the archive should hold the one folder $name; it holds: $top"
unpacked="$work/unpacked/$name"

for file in matlab/feedersweep.mexa64 matlab/feedersweep.mexw64 matlab/feedersweep.mexmaci64 \
            matlab/feedersweep.mexmaca64 README.md LICENSE ARCHITECTURE.md mex/feedersweep.cpp octave/feedersweep.cc \
            mex/feedersweep_engine.cpp octave/feedersweep_engine.cc study/engine.cpp; do
  [ -f "$unpacked/$file" ] || fail "$file is missing"
done
# Every page the README links to and every MATLAB-language file is there, as
# in the repository.
pages=()
for page in "$root"/docs/*.md; do pages+=("docs/$(basename "$page")"); done
mfiles=()
for mfile in "$root"/matlab/*.m "$root"/matlab/private/*.m; do mfiles+=("${mfile#"$root/"}"); done
[ -n "$(ls -A "$unpacked/examples" 2>/dev/null)" ] || fail "examples/ is missing or empty"
[ -n "$(ls "$unpacked"/solver/*.cpp 2>/dev/null)" ] || fail "solver/ has no sources"
[ ! -e "$unpacked/matlab/feedersweep.oct" ] || fail "matlab/feedersweep.oct is in the archive; build_feedersweep makes it"
for module in feedersweep feedersweep_engine; do
  for built in build/linux/$module.mexa64 build/windows/$module.mexw64 build/macos/$module.mexmaci64 \
               build/macos-arm64/$module.mexmaca64; do
    cmp -s "$root/$built" "$unpacked/matlab/$(basename "$built")" || fail "matlab/$(basename "$built") is not $built"
  done
done
for file in README.md LICENSE ARCHITECTURE.md "${mfiles[@]}" "${pages[@]}"; do
  cmp -s "$root/$file" "$unpacked/$file" || fail "$file differs from the repository's"
done
[ "$failures" -eq 0 ] || exit 1
echo "archive contents: ok"

if [ ! -f "$root/tests/octave/run_tests.m" ]; then
  echo "no Octave suite (tests/octave/run_tests.m): the module was not run"
  exit 0
fi
for library in libmx.so libmex.so; do
  [ -f "$forwarders/$library" ] || { echo "FAIL: no forwarding $library in $forwarders"; exit 1; }
done
suiteFolder="$work/octave"
mkdir "$suiteFolder"
ln -s "$unpacked/matlab/feedersweep.mexa64" "$suiteFolder/feedersweep.mex"
ln -s "$unpacked/matlab/feedersweep_engine.mexa64" "$suiteFolder/feedersweep_engine.mex"
for file in "$unpacked"/matlab/feedersweep*.m; do
  ln -s "$file" "$suiteFolder/$(basename "$file")"
done
ln -s "$unpacked/matlab/private" "$suiteFolder/private"
cd "$work"
LD_LIBRARY_PATH="$forwarders${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
  octave-cli --no-history --no-init-file --eval \
  "addpath('$root/tests/octave'); run_tests('$suiteFolder'); expect_mapped_from('$unpacked/matlab', {'feedersweep.mexa64', 'feedersweep_engine.mexa64'}); expect_mapped_from('$forwarders', {'libmx.so', 'libmex.so'})" \
  </dev/null

echo "=== the example in Octave, in the unpacked archive: build_feedersweep builds the module"
[ -f "$octaveBuild/feedersweep.oct" ] || { echo "FAIL: no Octave build in $octaveBuild to compare with"; exit 1; }
octave-cli --no-history --no-init-file --eval \
  "cd('$unpacked'); pictureFile = '$picture'; run('examples/feeder_day.m')" </dev/null
[ -f "$unpacked/matlab/feedersweep.oct" ] || fail "the example built no matlab/feedersweep.oct"
[ -s "$picture" ] || fail "the example wrote no picture $picture"
[ "$failures" -eq 0 ] || exit 1
octave-cli --no-history --no-init-file --eval \
  "cd('$work'); addpath('$root/tests/octave'); run_tests('$unpacked/matlab'); compare_modules('$unpacked/matlab', '$octaveBuild')" \
  </dev/null

echo "=== the Octave package beside the archive"
package="${archive%.zip}.tar.gz"
[ -f "$package" ] || { echo "FAIL: no Octave package $package beside the archive"; exit 1; }
"$root/tests/check_octave_package.sh" octave-cli "$package" "$octaveBuild"
