#!/bin/bash
# feedersweep_cases with the most units allowed (65536 of one kind) in a
# chunk of the study's default size (10,000 cases), in Octave under a memory
# limit of 1 GiB above its own start: drawn at once, the units of one chunk
# take tens of GB. Making loads must go block by block: a Size handle that
# ends the run at its first call shows the block it was handed (the whole
# 10,000 cases, a bounded number of units) and that nothing larger was
# allocated before it, alone and in a study. What was drawn (drawnOf) of so many is refused with
# feedersweep:cases:memory, and of a few cases it fits.
#
# Usage: check_cases_memory.sh OCTAVE_CLI MODULE_FOLDER
set -euo pipefail
octave="$1"
export CHECK_MODULE="$(realpath "$2")"
room_kib=1048576   # above Octave's own start: far more than a block, far less than a chunk drawn at once
run() {
  "$octave" --no-history --no-init-file --eval "
    addpath(getenv('CHECK_MODULE'));
    if strcmp('$1', 'probe')
      printf('%s\n', regexp(fileread('/proc/self/status'), 'VmSize:\s*(\d+)', 'tokens', 'once'){1});
      exit(0);
    end
    % Sizes for case 1 alone (a study makes it first, for its fingerprint),
    % the end of the run for a chunk.
    pick = {@(u) u, @(u) error('check:block', 'block of %d x %d', size(u, 1), size(u, 2))};
    stop = @(u) feval(pick{1 + (size(u, 2) > 1)}, u);
    many = struct('Kind', 'generation', 'Size', stop, 'Units', 65536);
    plain = struct('Kind', 'generation', 'Size', [0 5e3], 'Units', 65536);
    loadsOf = feedersweep_cases(zeros(35, 1), 'Add', many);
    [plainOf, drawnOf] = feedersweep_cases(zeros(35, 1), 'Add', plain);
    feeder = struct('Z', complex(0.3 * ones(34, 1), 0.2));
    try
      switch '$1'
        case 'loads'
          loadsOf(1, 10000);
        case 'study'
          feedersweep_study(feeder.Z, loadsOf, 12660 * ones(35, 1), 20000);
        case 'drawn'
          drawnOf(1, 10000);
        case 'few'
          units = drawnOf(1, 8);
          loads = plainOf(1, 8);
          printf('made %d x %d draws and %d x %d loads\n', size(units.power), size(loads));
      end
    catch failure
      printf('%s: %s\n', failure.identifier, failure.message);
    end" </dev/null 2>&1
}
size_kib="$(run probe | tail -1)"
limit=$((size_kib + room_kib))
failed=0
cases=(
  # case   what its last line must hold
  "loads   feedersweep:cases:sizeFailed: .*block of [0-9]+ x 10000"
  "study   feedersweep:study:loadsFailed: .*cases 1..10000.*block of [0-9]+ x 10000"
  "drawn   feedersweep:cases:memory: The 65536 units of kind 1 for 10000 cases"
  "few     made 65536 x 8 draws and 35 x 8 loads"
)
for entry in "${cases[@]}"; do
  name="${entry%% *}"
  expected="$(echo "${entry#* }" | sed 's/^ *//')"
  got="$( (ulimit -v "$limit"; run "$name") | tail -1)"
  if [[ "$got" =~ $expected ]]; then
    rows="$(echo "$got" | sed -n 's/.*block of \([0-9]*\) x.*/\1/p')"
    if [ -n "$rows" ] && [ "$rows" -ge 65536 ]; then
      echo "FAIL $name: the handle got every unit at once: $got"; failed=1
    else
      echo "ok   $name: $got"
    fi
  else
    echo "FAIL $name under $limit KiB: expected /$expected/, got: $got"; failed=1
  fi
done
exit $failed
