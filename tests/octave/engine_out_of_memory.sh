#!/bin/bash
# The study engine out of memory as it makes a run's outputs: a plan's
# study of a million cases in one call of the engine, on one thread, under
# a limit that leaves room for the m-code's own arrays but not for the
# run's per-case fields (about 81 MB), which the engine makes. It must fail with
# feedersweep:study:memory in the engine's own words (not the m-code's), the
# caller's variable untouched and the session going on; with room for the
# chunk the same study must end well, so the limit is what failed it.
#   engine_out_of_memory.sh OCTAVE_CLI MODULE_FOLDER
set -euo pipefail
octave="$1"
module="$2"
study() {
  MODULE="$module" PROBE="$1" "$octave" --no-history --no-init-file --eval "
    addpath(getenv('MODULE'));
    if strcmp(getenv('PROBE'), 'probe')
      status = fileread('/proc/self/status');
      tokens = regexp(status, 'VmSize:\s*(\d+)', 'tokens', 'once');
      printf('%s\n', tokens{1});
      exit(0);
    end
    base = (20000 + 1000 * (1:35).') * (1 + 0.4i);
    base(1) = 0;
    [~, ~, plan] = feedersweep_cases(base, 'Seed', 3, 'Spread', [0.9 1.1]);
    r = 42;
    try
      r = feedersweep_study(complex(0.3 * ones(34, 1), 0.2), plan, 12660 * ones(35, 1), 1e6, ...
                            'ChunkSize', 1e6, 'Threads', 1);
      printf('no failure\n');
    catch failure
      printf('%s: %s\n', failure.identifier, failure.message);
    end
    printf('r is %s\n', class(r));
    x = ones(10);
    printf('session goes on\n');" 2>&1
}
size_kib="$(study probe | tail -1)"
failed=0
# KiB beyond Octave's start: the per-case fields do not fit in the first,
# they do in the second.
for room_kib in 40000 400000; do
  got="$( (ulimit -v $((size_kib + room_kib)); study run) | tail -3 | tr '\n' ' ')"
  echo "limit of $room_kib KiB beyond the start: $got"
  if [ "$room_kib" -eq 40000 ]; then
    [[ "$got" == "feedersweep:study:memory: "*"The cases asked for do not fit in memory; "*"r is double session goes on " ]] || failed=1
  else
    [[ "$got" == "no failure r is struct session goes on " ]] || failed=1
  fi
done
exit $failed
