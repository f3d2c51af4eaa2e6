#!/bin/bash
# Packs the Octave package FOLDER/feedersweep-VERSION.tar.gz from this source
# tree, laid out as `pkg install` expects it:
#   feedersweep-VERSION/DESCRIPTION  from DESCRIPTION.in: the version, and the
#                                    date of the tree's last commit (today's
#                                    outside a git checkout)
#   feedersweep-VERSION/COPYING      the tree's LICENSE
#   feedersweep-VERSION/INDEX
#   feedersweep-VERSION/inst/        the help file feedersweep.m and the study
#                                    functions, with the private/ they share
#   feedersweep-VERSION/post_install.m  puts the help file beside the module
#   feedersweep-VERSION/src/         the Makefile, the build script it runs
#                                    (matlab/build_feedersweep.m) and the C++
#                                    sources that compiles (solver/, call/,
#                                    octave/feedersweep.cc)
# pkg install runs make in src/, puts the module it builds in the package's
# folder for this architecture and the m-files in its own folder, then runs
# post_install. Prints the package's path.
#
# Usage: make_package.sh VERSION FOLDER
set -euo pipefail
version="$1"
folder="$(realpath -m "$2")"
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
date="$(git -C "$root" log -1 --format=%cs 2>/dev/null || date -u +%F)"

name="feedersweep-$version"
staging="$(mktemp -d "${TMPDIR:-/tmp}/feedersweep-package.XXXXXX")"
trap 'rm -rf "$staging"' EXIT
package="$staging/$name"
mkdir -p "$package/inst" "$package/src"
sed -e "s/@VERSION@/$version/" -e "s/@DATE@/$date/" "$here/DESCRIPTION.in" > "$package/DESCRIPTION"
cp "$root/LICENSE" "$package/COPYING"
cp "$here/INDEX" "$package/INDEX"
cp "$root"/matlab/feedersweep*.m "$package/inst/"
cp -R "$root/matlab/private" "$package/inst/"
cp "$here/post_install.m" "$package/"
cp "$here/Makefile" "$package/src/"
mkdir -p "$package/src/matlab" "$package/src/octave"
cp "$root/matlab/build_feedersweep.m" "$package/src/matlab/"
cp "$root/octave/feedersweep.cc" "$package/src/octave/"
(cd "$root" && find solver call -type f \( -name '*.cpp' -o -name '*.h' \) -exec cp --parents {} "$package/src/" \;)

mkdir -p "$folder"
(cd "$staging" && tar --sort=name --owner=0 --group=0 --numeric-owner -czf "$folder/$name.tar.gz" "$name")
echo "$folder/$name.tar.gz"
