#!/bin/bash
# The Octave package as a user installs it: `pkg install` of the tarball into
# a fresh package prefix (its lists of installed packages in files of its
# own, HOME an empty folder, so nothing of the user's is read or changed),
# `pkg load feedersweep`, then the MATLAB-language suite against the module
# and m-files pkg installed, and a bit-for-bit comparison with the build's
# Octave module (the same flags). Finally `pkg uninstall` leaves the prefix
# empty and HOME untouched.
#
# Usage: check_octave_package.sh OCTAVE_CLI PACKAGE_TARBALL REFERENCE_MODULE_FOLDER
set -euo pipefail
octave="$1"
tarball="$(realpath "$2")"
reference="$(realpath "$3")"
root="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/feedersweep-package.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir "$work/home" "$work/prefix" "$work/archprefix"

# pkg runs make with as many jobs as OMP_NUM_THREADS allows (else one per
# processor); the machine is shared.
export OMP_NUM_THREADS="${OMP_NUM_THREADS:-6}"
export HOME="$work/home" CHECK_WORK="$work" CHECK_TARBALL="$tarball" CHECK_REFERENCE="$reference"
"$octave" --no-history --no-init-file --eval "
work = getenv('CHECK_WORK');
pkg('prefix', fullfile(work, 'prefix'), fullfile(work, 'archprefix'));
pkg('local_list', fullfile(work, 'local_packages'));
pkg('global_list', fullfile(work, 'global_packages'));
pkg('install', '-local', getenv('CHECK_TARBALL'));
pkg('load', 'feedersweep');
installed = pkg('list', 'feedersweep');
fprintf('installed feedersweep %s in %s and %s\n', installed{1}.version, installed{1}.dir, installed{1}.archprefix);
moduleFolder = fileparts(which('feedersweep'));
for name = {'feedersweep', 'feedersweep_study', 'feedersweep_merge'}
  if ~strncmp(which(name{1}), work, numel(work))
    error('check_octave_package:notInstalled', '%s is not the installed one: %s', name{1}, which(name{1}));
  end
end
addpath(fullfile('$root', 'tests', 'octave'));
run_tests(moduleFolder);
expect_mapped_from(moduleFolder, {'feedersweep.oct'});
compare_modules(moduleFolder, getenv('CHECK_REFERENCE'));
pkg('unload', 'feedersweep');
pkg('uninstall', '-local', 'feedersweep');
" </dev/null
leftovers="$(find "$work/prefix" "$work/archprefix" "$work/home" -mindepth 1 -print)"
[ -z "$leftovers" ] || { echo "FAIL: uninstalling left behind or HOME holds:"; echo "$leftovers"; exit 1; }
echo "Octave package: ok"
